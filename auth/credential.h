// Credentials: what a user proves their identity with when signing in,
// linking or re-authenticating. An AuthCredential is a cheap, copyable handle
// on an immutable credential made by one of the providers below; copies share
// it. Its secrets (passwords, tokens) are sent to the identity service and
// never logged.
//
// A default-constructed AuthCredential is invalid: operations given one fail
// with kAuthErrorInvalidCredential and send nothing. The providers accept any
// text (empty values included) and never end the process: what is missing is
// reported by the operation's future (an email credential without an email
// fails with kAuthErrorMissingEmail, for example).
//
// Threads: credentials are immutable and may be used from any thread.
#ifndef QUILLMERE_AUTH_CREDENTIAL_H_
#define QUILLMERE_AUTH_CREDENTIAL_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace firebase {
namespace auth {

namespace internal {
class CredentialImpl;
}  // namespace internal

class AuthCredential {
 public:
  AuthCredential() = default;

  bool is_valid() const { return impl_ != nullptr; }
  // "password", "phone", the federated provider's id ("google.com", ...), or
  // the id a generic OAuth credential was made with; empty when invalid.
  std::string provider() const;

  // For the client: the credential itself (null when invalid).
  const internal::CredentialImpl* impl() const { return impl_.get(); }

 private:
  friend class EmailAuthProvider;
  friend class FacebookAuthProvider;
  friend class GitHubAuthProvider;
  friend class GoogleAuthProvider;
  friend class TwitterAuthProvider;
  friend class OAuthProvider;
  friend class PhoneAuthProvider;
  explicit AuthCredential(std::shared_ptr<const internal::CredentialImpl> impl) : impl_(std::move(impl)) {}

  std::shared_ptr<const internal::CredentialImpl> impl_;
};

class EmailAuthProvider {
 public:
  static constexpr char kProviderId[] = "password";
  static AuthCredential GetCredential(const std::string& email, const std::string& password);
};

class FacebookAuthProvider {
 public:
  static constexpr char kProviderId[] = "facebook.com";
  static AuthCredential GetCredential(const std::string& access_token);
};

class GitHubAuthProvider {
 public:
  static constexpr char kProviderId[] = "github.com";
  static AuthCredential GetCredential(const std::string& token);
};

class GoogleAuthProvider {
 public:
  static constexpr char kProviderId[] = "google.com";
  // Either token may be empty; the id token is preferred when both are given.
  static AuthCredential GetCredential(const std::string& id_token, const std::string& access_token);
};

class TwitterAuthProvider {
 public:
  static constexpr char kProviderId[] = "twitter.com";
  static AuthCredential GetCredential(const std::string& token, const std::string& secret);
};

// Any other OAuth provider, named by its provider id.
class OAuthProvider {
 public:
  static AuthCredential GetCredential(const std::string& provider_id, const std::string& id_token,
                                      const std::string& access_token);
  // With the raw nonce whose hash the id token carries.
  static AuthCredential GetCredential(const std::string& provider_id, const std::string& id_token,
                                      const std::string& raw_nonce, const std::string& access_token);
};

// Phone sign-in is not available on desktop: a phone credential can be made
// (so that a caller can hand it on), but every operation given one fails with
// kAuthErrorApiNotAvailable and "Phone Auth is not supported on desktop".
class PhoneAuthProvider {
 public:
  static constexpr char kProviderId[] = "phone";
  static AuthCredential GetCredential(const std::string& verification_id, const std::string& code);
};

// A provider signed in through the browser or the platform's own flow. Not
// available on desktop: the operations that take one fail at once with -1
// and "Operation is not supported on non-mobile systems.".
struct FederatedOAuthProviderData {
  std::string provider_id;
  std::vector<std::string> scopes;
  std::map<std::string, std::string> custom_parameters;
};

}  // namespace auth
}  // namespace firebase

#endif  // QUILLMERE_AUTH_CREDENTIAL_H_
