// User: the signed-in user of an Auth, and the operations on that user's
// account (token, profile, email, password, reload, delete, link, unlink).
//
// A User is a facade over its Auth's current user record: it holds no data
// of its own, so every accessor reads what is signed in at the time of the
// call (empty text, false and 0 when nobody is). Copies are cheap. A User
// must not be used after its Auth has been destroyed.
//
// Several accessors in a row may straddle a sign-in on another thread; code
// that needs fields that belong together (a reply that describes the user)
// takes Snapshot() instead, which copies the whole record under one lock.
//
// Operations return futures (runtime/future.h) whose error is an AuthError
// (auth_error.h) with its message; they run on the Auth's scheduler thread,
// where the futures complete and their callbacks run, except that GetToken
// answered from the cache completes at once on the calling thread. An
// operation started while nobody is signed in completes at once with
// kAuthErrorNoSignedInUser and kNoSignedInUserMessage and sends nothing.
// Failures of the user's own credential (kAuthErrorUserDisabled,
// kAuthErrorUserNotFound, kAuthErrorUserTokenExpired) sign the user out.
//
// Threads: every member may be called from any thread.
#ifndef QUILLMERE_AUTH_USER_H_
#define QUILLMERE_AUTH_USER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "auth/credential.h"
#include "runtime/future.h"

namespace firebase {
namespace auth {

namespace internal {
class AuthData;
}  // namespace internal

struct AuthResult;

// What a user operation fails with when nobody is signed in (code
// kAuthErrorNoSignedInUser).
inline constexpr char kNoSignedInUserMessage[] = "No user is signed in.";

// The profile fields every identity has: the user itself and each provider
// linked to its account.
class UserInfoInterface {
 public:
  virtual ~UserInfoInterface();
  virtual std::string uid() const = 0;
  virtual std::string email() const = 0;
  virtual std::string display_name() const = 0;
  virtual std::string photo_url() const = 0;
  virtual std::string provider_id() const = 0;
  virtual std::string phone_number() const = 0;
};

// One provider linked to the account, as a value.
struct UserInfoData {
  // The provider's own id of the user (its federated id); may be empty.
  std::string uid;
  std::string email;
  std::string display_name;
  std::string photo_url;
  std::string provider_id;
  std::string phone_number;

  friend bool operator==(const UserInfoData&, const UserInfoData&) = default;
};

class UserInfo final : public UserInfoInterface {
 public:
  UserInfo() = default;
  explicit UserInfo(UserInfoData data) : data_(std::move(data)) {}

  std::string uid() const override { return data_.uid; }
  std::string email() const override { return data_.email; }
  std::string display_name() const override { return data_.display_name; }
  std::string photo_url() const override { return data_.photo_url; }
  std::string provider_id() const override { return data_.provider_id; }
  std::string phone_number() const override { return data_.phone_number; }
  const UserInfoData& data() const { return data_; }

 private:
  UserInfoData data_;
};

struct UserMetadata {
  // Milliseconds since 1970-01-01 UTC; 0 when unknown.
  int64_t last_sign_in_timestamp = 0;
  int64_t creation_timestamp = 0;
};

// The user record at one instant, without its tokens.
struct UserSnapshot {
  std::string uid;
  std::string email;
  std::string display_name;
  std::string photo_url;
  // "Firebase" for the user itself.
  std::string provider_id;
  std::string phone_number;
  bool is_anonymous = false;
  bool is_email_verified = false;
  UserMetadata metadata;
  // The linked providers, in the order the service lists them.
  std::vector<UserInfo> provider_data;
};

// A profile change: a field that is absent stays as it is; an empty text
// removes it from the account.
struct UserProfile {
  std::optional<std::string> display_name;
  std::optional<std::string> photo_url;
};

class User : public UserInfoInterface {
 public:
  // A facade over nothing: reads as signed out; operations fail with
  // kAuthErrorNoSignedInUser.
  User() = default;
  User(const User&) = default;
  User& operator=(const User&) = default;
  ~User() override;

  // Whether a user is signed in to this facade's Auth now.
  bool is_valid() const;

  std::string uid() const override;
  std::string email() const override;
  std::string display_name() const override;
  std::string photo_url() const override;
  std::string provider_id() const override;
  std::string phone_number() const override;
  bool is_anonymous() const;
  bool is_email_verified() const;
  UserMetadata metadata() const;
  std::vector<UserInfo> provider_data() const;
  // The whole record at once; empty when nobody is signed in.
  std::optional<UserSnapshot> Snapshot() const;

  // The id token. Answered from the cache (at once, on this thread) unless
  // `force_refresh` or the token expires within 300 seconds; otherwise
  // exchanged for a new one with the refresh token. Fails with
  // kAuthErrorNoSignedInUser when nobody is signed in (then with the code's
  // own message), and never succeeds with an empty token.
  Future<std::string> GetToken(bool force_refresh);

  // Reads the account again and merges it into the record (tokens stay).
  Future<void> Reload();
  // Deletes the account; on success the user is signed out.
  Future<void> Delete();
  Future<void> SendEmailVerification();
  // Mails `new_email` a link that changes the account's email once followed;
  // the record keeps the old email until then.
  Future<void> SendEmailVerificationBeforeUpdatingEmail(const std::string& new_email);
  Future<void> UpdatePassword(const std::string& password);
  Future<void> UpdateUserProfile(const UserProfile& profile);

  // Links another sign-in method to the account (an email credential turns
  // an anonymous account into an email account).
  Future<AuthResult> LinkWithCredential(const AuthCredential& credential);
  // Removes `provider_id` from the account.
  Future<AuthResult> Unlink(const std::string& provider_id);
  // Proves again that the user holds `credential`; it must belong to this
  // user (else kAuthErrorUserMismatch). On success the user is signed in
  // afresh with new tokens.
  Future<void> Reauthenticate(const AuthCredential& credential);
  Future<AuthResult> ReauthenticateAndRetrieveData(const AuthCredential& credential);

  // Not available on desktop: fail at once with -1 / kAuthErrorApiNotAvailable.
  Future<AuthResult> LinkWithProvider(const FederatedOAuthProviderData& provider);
  Future<AuthResult> ReauthenticateWithProvider(const FederatedOAuthProviderData& provider);
  Future<User> UpdatePhoneNumberCredential(const AuthCredential& credential);

 private:
  friend class internal::AuthData;
  explicit User(internal::AuthData* auth_data) : auth_data_(auth_data) {}

  internal::AuthData* auth_data_ = nullptr;
};

}  // namespace auth
}  // namespace firebase

#endif  // QUILLMERE_AUTH_USER_H_
