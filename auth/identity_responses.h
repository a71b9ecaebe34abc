// The answers of the identity and token services, one class per method.
// Each only adds readers over the parsed body; a member the server did not
// send reads as empty, false or 0.
//
// Threads: as AuthResponse.
#ifndef QUILLMERE_AUTH_IDENTITY_RESPONSES_H_
#define QUILLMERE_AUTH_IDENTITY_RESPONSES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "auth/auth_response.h"

namespace firebase {
namespace auth {

// One linked provider of an account.
struct ProviderUserInfo {
  std::string provider_id;
  std::string display_name;
  std::string photo_url;
  std::string federated_id;
  std::string email;
  std::string phone_number;

  friend bool operator==(const ProviderUserInfo&, const ProviderUserInfo&) = default;
};

// The readers every sign-in answer has.
class SignInResponse : public AuthResponse {
 public:
  const std::string& local_id() const { return data().localId; }
  const std::string& id_token() const { return data().idToken; }
  const std::string& refresh_token() const { return data().refreshToken; }
  // Token lifetime in seconds.
  int64_t expires_in() const { return ParseExpiresIn(data().expiresIn); }
  // Seconds since 1970 when the id token expires: the server's time of the
  // answer plus its lifetime.
  int64_t token_expiration() const { return TokenExpiration(server_time(), data().expiresIn); }
};

// Also the answer of SignUpRequest.
class SignUpNewUserResponse : public SignInResponse {
 public:
  const std::string& email() const { return data().email; }
  // A new account without an email is anonymous.
  bool is_anonymous() const { return data().email.empty(); }
};

class VerifyPasswordResponse : public SignInResponse {};

class VerifyCustomTokenResponse : public SignInResponse {};

class VerifyAssertionResponse : public SignInResponse {
 public:
  // The credential's account exists with another provider.
  bool need_confirmation() const { return data().needConfirmation; }
  const std::string& provider_id() const { return data().providerId; }
  // The provider's profile of the user, as JSON object text.
  const std::string& raw_user_info() const { return data().rawUserInfo; }
};

// The first user of the answer; all empty when there is none.
class GetAccountInfoResponse : public AuthResponse {
 public:
  std::string local_id() const;
  std::string email() const;
  std::string display_name() const;
  std::string photo_url() const;
  std::string phone_number() const;
  bool email_verified() const;
  // Only whether the account has a password; the hash itself is not kept.
  bool has_password() const;
  // Milliseconds since 1970.
  int64_t last_login_at() const;
  int64_t created_at() const;
  std::vector<ProviderUserInfo> provider_user_infos() const;

 private:
  const fbs::UserT* user() const;
};

class SetAccountInfoResponse : public AuthResponse {
 public:
  const std::string& local_id() const { return data().localId; }
  const std::string& email() const { return data().email; }
  const std::string& display_name() const { return data().displayName; }
  const std::string& photo_url() const { return data().photoUrl; }
  bool has_password() const { return !data().passwordHash.empty(); }
  const std::string& id_token() const { return data().idToken; }
  const std::string& refresh_token() const { return data().refreshToken; }
  int64_t expires_in() const { return ParseExpiresIn(data().expiresIn); }
  int64_t token_expiration() const { return TokenExpiration(server_time(), data().expiresIn); }
  std::vector<ProviderUserInfo> provider_user_infos() const;
};

class DeleteAccountResponse : public AuthResponse {};

class GetOobConfirmationCodeResponse : public AuthResponse {};

class CreateAuthUriResponse : public AuthResponse {
 public:
  const std::vector<std::string>& all_providers() const { return data().allProviders; }
  bool registered() const { return data().registered; }
};

// The token service answers in snake_case.
class SecureTokenResponse : public AuthResponse {
 public:
  const std::string& id_token() const { return data().id_token; }
  const std::string& refresh_token() const { return data().refresh_token; }
  const std::string& access_token() const { return data().access_token; }
  int64_t expires_in() const { return ParseExpiresIn(data().expires_in); }
  int64_t token_expiration() const { return TokenExpiration(server_time(), data().expires_in); }
};

}  // namespace auth
}  // namespace firebase

#endif  // QUILLMERE_AUTH_IDENTITY_RESPONSES_H_
