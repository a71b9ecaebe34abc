/*
 * Builds the requests sent to the identity service's relying-party and accounts endpoints and to
 * the secure token service. Each constructor or factory hands AuthRequest the service, the path
 * and a flag, and checks required inputs through RequireValue with a message naming what is
 * missing. It then fills the embedded fbs::RequestT through application_data() and calls
 * RegenerateBody(). A field changed after that call needs another RegenerateBody(), as SetIdToken
 * does. Federated credentials reach verifyAssertion as a form-encoded post body built by
 * AssertionPostBody.
 */
#include "auth/identity_requests.h"

#include "rest/service_url.h"
#include "runtime/log.h"

namespace firebase {
namespace auth {
namespace {

// Adds one "&name=value" pair. The leading "&" relies on the form already holding a pair, which
// AssertionPostBody ensures by starting with providerId. Only the value is percent-encoded, since
// the names are fixed literals.
void AppendFormValue(std::string* form, std::string_view name, std::string_view value) {
  form->append("&");
  form->append(name);
  form->append("=");
  form->append(rest::PercentEncode(value));
}

}  // namespace

std::string AssertionPostBody(const AssertionCredential& credential) {
  using Kind = AssertionCredential::Kind;
  // Builds the form that verifyAssertion carries as postBody. For kGoogle and kOAuth the id token
  // wins when it is non-empty: id token "t" with access token "a" gives providerId=...&id_token=t,
  // and the access token is dropped. With an empty id token the access token is sent instead.
  std::string form = "providerId=" + rest::PercentEncode(credential.provider_id);
  switch (credential.kind) {
    case Kind::kAccessToken:
      AppendFormValue(&form, "access_token", credential.access_token);
      break;
    case Kind::kGoogle:
    case Kind::kOAuth:
      if (!credential.id_token.empty()) {
        AppendFormValue(&form, "id_token", credential.id_token);
      } else {
        AppendFormValue(&form, "access_token", credential.access_token);
      }
      // Only generic OAuth credentials carry a nonce, and an empty one is left out rather than
      // sent as "nonce=".
      if (credential.kind == Kind::kOAuth && !credential.raw_nonce.empty()) {
        AppendFormValue(&form, "nonce", credential.raw_nonce);
      }
      break;
    // Twitter sends both the token and its secret; VerifyAssertionRequest requires both to be
    // non-empty.
    case Kind::kTwitter:
      AppendFormValue(&form, "access_token", credential.access_token);
      AppendFormValue(&form, "oauth_token_secret", credential.oauth_secret);
      break;
  }
  return form;
}

// Sets only returnSecureToken, so the body names no email, password or display name.
SignUpNewUserRequest::SignUpNewUserRequest(const RequestContext& context)
    : AuthRequest(context, IdentityService::kRelyingParty, RelyingPartyPath("signupNewUser"), true) {
  application_data().returnSecureToken = true;
  RegenerateBody();
}

// Unlike SignUpRequest, this constructor passes none of its inputs through RequireValue.
SignUpNewUserRequest::SignUpNewUserRequest(const RequestContext& context, std::string_view email,
                                           std::string_view password, std::string_view display_name)
    : AuthRequest(context, IdentityService::kRelyingParty, RelyingPartyPath("signupNewUser"), true) {
  fbs::RequestT& data = application_data();
  data.email = email;
  data.password = password;
  data.displayName = display_name;
  data.returnSecureToken = true;
  RegenerateBody();
}

// Uses the accounts service path rather than a relying-party one; email and password must be
// non-empty.
SignUpRequest::SignUpRequest(const RequestContext& context, std::string_view email, std::string_view password)
    : AuthRequest(context, IdentityService::kAccounts, "/v1/accounts:signUp", true) {
  RequireValue(email, "No email given");
  RequireValue(password, "No password given");
  fbs::RequestT& data = application_data();
  data.email = email;
  data.password = password;
  data.returnSecureToken = true;
  RegenerateBody();
}

// Adds an id token after construction, so the body must be rebuilt: the one the constructor made
// lacks the token.
void SignUpRequest::SetIdToken(std::string_view id_token) {
  RequireValue(id_token, "No id token given");
  application_data().idToken = id_token;
  RegenerateBody();
}

VerifyPasswordRequest::VerifyPasswordRequest(const RequestContext& context, std::string_view email,
                                             std::string_view password)
    : AuthRequest(context, IdentityService::kRelyingParty, RelyingPartyPath("verifyPassword"), true) {
  RequireValue(email, "No email given");
  RequireValue(password, "No password given");
  fbs::RequestT& data = application_data();
  data.email = email;
  data.password = password;
  data.returnSecureToken = true;
  RegenerateBody();
}

VerifyCustomTokenRequest::VerifyCustomTokenRequest(const RequestContext& context, std::string_view token)
    : AuthRequest(context, IdentityService::kRelyingParty, RelyingPartyPath("verifyCustomToken"), true) {
  RequireValue(token, "No token given.");
  application_data().token = token;
  application_data().returnSecureToken = true;
  RegenerateBody();
}

VerifyAssertionRequest::VerifyAssertionRequest(const RequestContext& context, const AssertionCredential& credential)
    : AuthRequest(context, IdentityService::kRelyingParty, RelyingPartyPath("verifyAssertion"), true) {
  using Kind = AssertionCredential::Kind;
  RequireValue(credential.provider_id, "No provider id given");
  // An id token counts only for kGoogle and kOAuth, so kAccessToken and kTwitter credentials
  // always need an access token, and Twitter also needs its secret. For example, a kGoogle
  // credential with an id token and no access token passes, but one with neither fails the
  // access-token check.
  const bool has_id_token = (credential.kind == Kind::kGoogle || credential.kind == Kind::kOAuth) &&
                            !credential.id_token.empty();
  if (!has_id_token) RequireValue(credential.access_token, "No access token given");
  if (credential.kind == Kind::kTwitter) RequireValue(credential.oauth_secret, "No OAuth secret given");
  fbs::RequestT& data = application_data();
  // The request's own url() serves as requestUri.
  data.requestUri = url();
  data.postBody = AssertionPostBody(credential);
  data.returnSecureToken = true;
  RegenerateBody();
}

GetAccountInfoRequest::GetAccountInfoRequest(const RequestContext& context, std::string_view id_token)
    : AuthRequest(context, IdentityService::kRelyingParty, RelyingPartyPath("getAccountInfo"), true) {
  RequireValue(id_token, "No id token given.");
  application_data().idToken = id_token;
  RegenerateBody();
}

SetAccountInfoRequest::SetAccountInfoRequest(const RequestContext& context)
    : AuthRequest(context, IdentityService::kRelyingParty, RelyingPartyPath("setAccountInfo"), true) {}

std::unique_ptr<SetAccountInfoRequest> SetAccountInfoRequest::CreateUpdatePasswordRequest(
    const RequestContext& context, std::string_view password, std::string_view id_token) {
  std::unique_ptr<SetAccountInfoRequest> request(new SetAccountInfoRequest(context));
  RequireValue(password, "No password given");
  RequireValue(id_token, "No id token given.");
  // Password changes carry the locale header; the profile and unlink requests below do not.
  request->AddLocaleHeader(context);
  fbs::RequestT& data = request->application_data();
  data.password = password;
  data.returnSecureToken = true;
  data.idToken = id_token;
  request->RegenerateBody();
  return request;
}

std::unique_ptr<SetAccountInfoRequest> SetAccountInfoRequest::CreateUpdateProfileRequest(
    const RequestContext& context, const std::optional<std::string>& display_name,
    const std::optional<std::string>& photo_url, std::string_view id_token) {
  std::unique_ptr<SetAccountInfoRequest> request(new SetAccountInfoRequest(context));
  RequireValue(id_token, "No id token given.");
  fbs::RequestT& data = request->application_data();
  // Each optional field has three outcomes: absent leaves the attribute alone, empty deletes it
  // through deleteAttribute, and any other text replaces it. For example, an empty display_name
  // with an absent photo_url gives deleteAttribute ["DISPLAY_NAME"] and no photoUrl.
  if (display_name) {
    if (display_name->empty()) {
      data.deleteAttribute.push_back("DISPLAY_NAME");
    } else {
      data.displayName = *display_name;
    }
  }
  if (photo_url) {
    if (photo_url->empty()) {
      data.deleteAttribute.push_back("PHOTO_URL");
    } else {
      data.photoUrl = *photo_url;
    }
  }
  data.returnSecureToken = true;
  data.idToken = id_token;
  request->RegenerateBody();
  return request;
}

std::unique_ptr<SetAccountInfoRequest> SetAccountInfoRequest::CreateUnlinkProviderRequest(
    const RequestContext& context, std::string_view provider_id, std::string_view id_token) {
  std::unique_ptr<SetAccountInfoRequest> request(new SetAccountInfoRequest(context));
  RequireValue(provider_id, "No provider id given");
  RequireValue(id_token, "No id token given.");
  fbs::RequestT& data = request->application_data();
  // An empty provider id is not added, so such a request names no provider to remove.
  if (!provider_id.empty()) data.deleteProvider.emplace_back(provider_id);
  data.returnSecureToken = true;
  data.idToken = id_token;
  request->RegenerateBody();
  return request;
}

DeleteAccountRequest::DeleteAccountRequest(const RequestContext& context, std::string_view id_token)
    : AuthRequest(context, IdentityService::kRelyingParty, RelyingPartyPath("deleteAccount"), true) {
  RequireValue(id_token, "No id token given.");
  application_data().idToken = id_token;
  RegenerateBody();
}

// Shared by the factories below. It sets the locale header and request type but does not build the
// body, because each factory first adds its own fields and then calls RegenerateBody.
GetOobConfirmationCodeRequest::GetOobConfirmationCodeRequest(const RequestContext& context,
                                                             const char* request_type)
    : AuthRequest(context, IdentityService::kRelyingParty, RelyingPartyPath("getOobConfirmationCode"), true) {
  AddLocaleHeader(context);
  application_data().requestType = request_type;
}

std::unique_ptr<GetOobConfirmationCodeRequest> GetOobConfirmationCodeRequest::CreateSendEmailVerificationRequest(
    const RequestContext& context, std::string_view id_token) {
  std::unique_ptr<GetOobConfirmationCodeRequest> request(
      new GetOobConfirmationCodeRequest(context, "VERIFY_EMAIL"));
  RequireValue(id_token, "No id token given.");
  request->application_data().idToken = id_token;
  request->RegenerateBody();
  return request;
}

std::unique_ptr<GetOobConfirmationCodeRequest> GetOobConfirmationCodeRequest::CreateSendPasswordResetEmailRequest(
    const RequestContext& context, std::string_view email) {
  std::unique_ptr<GetOobConfirmationCodeRequest> request(
      new GetOobConfirmationCodeRequest(context, "PASSWORD_RESET"));
  RequireValue(email, "No email token given.");
  request->application_data().email = email;
  request->RegenerateBody();
  return request;
}

std::unique_ptr<GetOobConfirmationCodeRequest>
GetOobConfirmationCodeRequest::CreateVerifyBeforeUpdateEmailRequest(const RequestContext& context,
                                                                    std::string_view new_email,
                                                                    std::string_view id_token) {
  std::unique_ptr<GetOobConfirmationCodeRequest> request(
      new GetOobConfirmationCodeRequest(context, "VERIFY_AND_CHANGE_EMAIL"));
  RequireValue(new_email, "No email given");
  RequireValue(id_token, "No id token given.");
  fbs::RequestT& data = request->application_data();
  data.newEmail = new_email;
  data.idToken = id_token;
  request->RegenerateBody();
  return request;
}

CreateAuthUriRequest::CreateAuthUriRequest(const RequestContext& context, std::string_view identifier)
    : AuthRequest(context, IdentityService::kRelyingParty, RelyingPartyPath("createAuthUri"), true) {
  RequireValue(identifier, "No identifier given.");
  application_data().identifier = identifier;
  // The continue URI is fixed; only the identifier comes from the caller.
  application_data().continueUri = "http://localhost";
  RegenerateBody();
}

// Exchanges a refresh token for new tokens through the secure token service. It is the only
// request here built with false as AuthRequest's last argument.
SecureTokenRequest::SecureTokenRequest(const RequestContext& context, std::string_view refresh_token)
    : AuthRequest(context, IdentityService::kSecureToken, "/v1/token", false) {
  RequireValue(refresh_token, "No refresh token given");
  application_data().grantType = "refresh_token";
  application_data().refreshToken = refresh_token;
  RegenerateBody();
}

}  // namespace auth
}  // namespace firebase
