/*
 * Turns each provider's inputs into an AuthCredential handle. Every GetCredential packs its
 * arguments into a CredentialImpl of one of three kinds (email, assertion or phone), and Share
 * places it in a shared const object. The returned handle is therefore always valid, and its
 * copies point at the same unchanging credential. Federated providers start from Assertion and
 * then add their own token fields.
 */
#include "auth/credential.h"

#include <memory>
#include <string>

#include "auth/credential_internal.h"

namespace firebase {
namespace auth {

namespace {

using internal::CredentialImpl;

// The const element type means no handle can change the credential after it is made; copying a
// handle only adds to the shared count.
std::shared_ptr<const CredentialImpl> Share(CredentialImpl impl) {
  return std::make_shared<const CredentialImpl>(std::move(impl));
}

// Sets only the kind and provider id; the caller fills the token fields, which otherwise stay
// empty.
AssertionCredential Assertion(AssertionCredential::Kind kind, const char* provider_id) {
  AssertionCredential assertion;
  assertion.kind = kind;
  assertion.provider_id = provider_id;
  return assertion;
}

}  // namespace

// A default-constructed handle has no impl, so it reports an empty provider.
std::string AuthCredential::provider() const { return impl_ ? impl_->provider_id() : std::string(); }

AuthCredential EmailAuthProvider::GetCredential(const std::string& email, const std::string& password) {
  return AuthCredential(Share(CredentialImpl::Email(email, password)));
}

AuthCredential FacebookAuthProvider::GetCredential(const std::string& access_token) {
  AssertionCredential assertion = Assertion(AssertionCredential::Kind::kAccessToken, kProviderId);
  assertion.access_token = access_token;
  return AuthCredential(Share(CredentialImpl::Assertion(std::move(assertion))));
}

AuthCredential GitHubAuthProvider::GetCredential(const std::string& token) {
  AssertionCredential assertion = Assertion(AssertionCredential::Kind::kAccessToken, kProviderId);
  assertion.access_token = token;
  return AuthCredential(Share(CredentialImpl::Assertion(std::move(assertion))));
}

// Both tokens are kept. AssertionPostBody later sends the id token when it is non-empty, and the
// access token only otherwise.
AuthCredential GoogleAuthProvider::GetCredential(const std::string& id_token, const std::string& access_token) {
  AssertionCredential assertion = Assertion(AssertionCredential::Kind::kGoogle, kProviderId);
  assertion.id_token = id_token;
  assertion.access_token = access_token;
  return AuthCredential(Share(CredentialImpl::Assertion(std::move(assertion))));
}

AuthCredential TwitterAuthProvider::GetCredential(const std::string& token, const std::string& secret) {
  AssertionCredential assertion = Assertion(AssertionCredential::Kind::kTwitter, kProviderId);
  assertion.access_token = token;
  assertion.oauth_secret = secret;
  return AuthCredential(Share(CredentialImpl::Assertion(std::move(assertion))));
}

AuthCredential OAuthProvider::GetCredential(const std::string& provider_id, const std::string& id_token,
                                            const std::string& access_token) {
  // Forwards an empty raw nonce, so AssertionPostBody adds no nonce field for this credential.
  return GetCredential(provider_id, id_token, std::string(), access_token);
}

// The provider id is the caller's text, not a constant: provider() returns it as given, and an
// empty one is caught only when VerifyAssertionRequest checks it.
AuthCredential OAuthProvider::GetCredential(const std::string& provider_id, const std::string& id_token,
                                            const std::string& raw_nonce, const std::string& access_token) {
  AssertionCredential assertion;
  assertion.kind = AssertionCredential::Kind::kOAuth;
  assertion.provider_id = provider_id;
  assertion.id_token = id_token;
  assertion.raw_nonce = raw_nonce;
  assertion.access_token = access_token;
  return AuthCredential(Share(CredentialImpl::Assertion(std::move(assertion))));
}

AuthCredential PhoneAuthProvider::GetCredential(const std::string& verification_id, const std::string& code) {
  return AuthCredential(Share(CredentialImpl::Phone(verification_id, code)));
}

}  // namespace auth
}  // namespace firebase
