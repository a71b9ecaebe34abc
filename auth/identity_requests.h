// The requests of the identity and token services, one class per method.
// Each constructor sets the URL, the members its method takes (members not
// set stay empty and are not sent), its extra headers, and regenerates the
// body. A missing required argument is logged at error level (the line
// names the argument, never a value) and the request is still built.
//
// Threads: as AuthRequest.
#ifndef QUILLMERE_AUTH_IDENTITY_REQUESTS_H_
#define QUILLMERE_AUTH_IDENTITY_REQUESTS_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_request.h"

namespace firebase {
namespace auth {

// Provider ids of the credentials this client signs in with.
inline constexpr char kPasswordProviderId[] = "password";
inline constexpr char kFacebookProviderId[] = "facebook.com";
inline constexpr char kGitHubProviderId[] = "github.com";
inline constexpr char kGoogleProviderId[] = "google.com";
inline constexpr char kTwitterProviderId[] = "twitter.com";

// What a federated credential contributes to verifyAssertion.
struct AssertionCredential {
  enum class Kind {
    // Facebook, GitHub: an access token.
    kAccessToken,
    // Google: an id token, else an access token.
    kGoogle,
    // Generic OAuth: as Google, plus the raw nonce when there is one.
    kOAuth,
    // Twitter: a token and its secret.
    kTwitter,
  };
  Kind kind = Kind::kAccessToken;
  std::string provider_id;
  std::string id_token;
  std::string access_token;
  std::string raw_nonce;
  std::string oauth_secret;
};

// The form-encoded postBody of verifyAssertion: "providerId=" + id, then the
// credential's parts ("&id_token=", "&access_token=", "&nonce=",
// "&oauth_token_secret="). Every value is percent-encoded, so that "&", "=",
// "+" or "%" in a token cannot end it or add a parameter.
std::string AssertionPostBody(const AssertionCredential& credential);

class SignUpNewUserRequest : public AuthRequest {
 public:
  // An anonymous account.
  explicit SignUpNewUserRequest(const RequestContext& context);
  // An email account; each of the three is sent when not empty.
  SignUpNewUserRequest(const RequestContext& context, std::string_view email, std::string_view password,
                       std::string_view display_name);
};

// The accounts method: gives the (anonymous) user of `id_token` an email
// and password.
class SignUpRequest : public AuthRequest {
 public:
  SignUpRequest(const RequestContext& context, std::string_view email, std::string_view password);
  // The id token of the user to upgrade, set just before sending.
  void SetIdToken(std::string_view id_token);
};

class VerifyPasswordRequest : public AuthRequest {
 public:
  VerifyPasswordRequest(const RequestContext& context, std::string_view email, std::string_view password);
};

class VerifyCustomTokenRequest : public AuthRequest {
 public:
  VerifyCustomTokenRequest(const RequestContext& context, std::string_view token);
};

class VerifyAssertionRequest : public AuthRequest {
 public:
  VerifyAssertionRequest(const RequestContext& context, const AssertionCredential& credential);
};

class GetAccountInfoRequest : public AuthRequest {
 public:
  GetAccountInfoRequest(const RequestContext& context, std::string_view id_token);
};

class SetAccountInfoRequest : public AuthRequest {
 public:
  // A new password; sends "X-Firebase-Locale".
  static std::unique_ptr<SetAccountInfoRequest> CreateUpdatePasswordRequest(const RequestContext& context,
                                                                            std::string_view password,
                                                                            std::string_view id_token);
  // A profile change. A name or photo URL that is not given changes
  // nothing; an empty one clears the field (deleteAttribute "DISPLAY_NAME",
  // "PHOTO_URL").
  static std::unique_ptr<SetAccountInfoRequest> CreateUpdateProfileRequest(
      const RequestContext& context, const std::optional<std::string>& display_name,
      const std::optional<std::string>& photo_url, std::string_view id_token);
  // Unlinks `provider_id` from the account.
  static std::unique_ptr<SetAccountInfoRequest> CreateUnlinkProviderRequest(const RequestContext& context,
                                                                            std::string_view provider_id,
                                                                            std::string_view id_token);

 private:
  explicit SetAccountInfoRequest(const RequestContext& context);
};

class DeleteAccountRequest : public AuthRequest {
 public:
  DeleteAccountRequest(const RequestContext& context, std::string_view id_token);
};

// Mails with an action code; all send "X-Firebase-Locale".
class GetOobConfirmationCodeRequest : public AuthRequest {
 public:
  static std::unique_ptr<GetOobConfirmationCodeRequest> CreateSendEmailVerificationRequest(
      const RequestContext& context, std::string_view id_token);
  static std::unique_ptr<GetOobConfirmationCodeRequest> CreateSendPasswordResetEmailRequest(
      const RequestContext& context, std::string_view email);
  static std::unique_ptr<GetOobConfirmationCodeRequest> CreateVerifyBeforeUpdateEmailRequest(
      const RequestContext& context, std::string_view new_email, std::string_view id_token);

 private:
  GetOobConfirmationCodeRequest(const RequestContext& context, const char* request_type);
};

class CreateAuthUriRequest : public AuthRequest {
 public:
  CreateAuthUriRequest(const RequestContext& context, std::string_view identifier);
};

// The refresh-token exchange; never carries heartbeat headers.
class SecureTokenRequest : public AuthRequest {
 public:
  SecureTokenRequest(const RequestContext& context, std::string_view refresh_token);
};

}  // namespace auth
}  // namespace firebase

#endif  // QUILLMERE_AUTH_IDENTITY_REQUESTS_H_
