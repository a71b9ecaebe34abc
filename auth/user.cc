/*
 * Implements the User facade on top of AuthData. Every accessor goes through Read or ReadUser,
 * which hands a callback the current record, or null when nobody is signed in, so each value is
 * copied out inside one ReadUser call, and separate accessors are separate reads. Operations
 * forward to the matching AuthData method, and a facade with no AuthData gets a future that has
 * already failed with kAuthErrorNoSignedInUser.
 */
#include "auth/user.h"

#include <optional>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "auth/auth_data.h"

namespace firebase {
namespace auth {

namespace {

using internal::AuthData;
using internal::UserData;

// Reads one field of the record, or its empty value when signed out.
template <typename F>
auto Read(const AuthData* auth_data, F&& field) -> std::decay_t<decltype(field(std::declval<const UserData&>()))> {
  using T = std::decay_t<decltype(field(std::declval<const UserData&>()))>;
  // Answered without touching AuthData: T() is empty text, false, or a zeroed UserMetadata.
  if (auth_data == nullptr) return T();
  // T is the field lambda's decayed return type, so uid gives std::string and is_anonymous gives
  // bool; the value is copied inside the callback, before ReadUser returns.
  return auth_data->ReadUser([&](const UserData* user) { return user != nullptr ? T(field(*user)) : T(); });
}

// Each T instantiates its own static store, so NoUserFuture<void> and NoUserFuture<AuthResult>
// never share one.
template <typename T>
Future<T> NoUserFuture() {
  // A facade over no Auth has no future store; a store of its own, alive
  // for the process, answers for it.
  static auto* futures = new ReferenceCountedFutureImpl(0);
  // The handle is completed before the future is made, so the caller receives a future that has
  // already finished with the error.
  SafeFutureHandle<T> handle = futures->SafeAlloc<T>();
  futures->Complete(handle, kAuthErrorNoSignedInUser, kNoSignedInUserMessage);
  return futures->MakeFuture(handle);
}

}  // namespace

UserInfoInterface::~UserInfoInterface() = default;

User::~User() = default;

// A null AuthData means a default-constructed facade; HasUser reflects the present moment, so the
// answer can change between calls.
bool User::is_valid() const { return auth_data_ != nullptr && auth_data_->HasUser(); }

std::string User::uid() const { return Read(auth_data_, [](const UserData& u) { return u.uid; }); }
std::string User::email() const { return Read(auth_data_, [](const UserData& u) { return u.email; }); }
std::string User::display_name() const { return Read(auth_data_, [](const UserData& u) { return u.display_name; }); }
std::string User::photo_url() const { return Read(auth_data_, [](const UserData& u) { return u.photo_url; }); }
std::string User::provider_id() const { return Read(auth_data_, [](const UserData& u) { return u.provider_id; }); }
std::string User::phone_number() const { return Read(auth_data_, [](const UserData& u) { return u.phone_number; }); }
bool User::is_anonymous() const { return Read(auth_data_, [](const UserData& u) { return u.is_anonymous; }); }
bool User::is_email_verified() const {
  return Read(auth_data_, [](const UserData& u) { return u.is_email_verified; });
}

UserMetadata User::metadata() const {
  // The brace order follows UserMetadata's fields: last sign-in first, then creation.
  return Read(auth_data_, [](const UserData& u) { return UserMetadata{u.last_sign_in_timestamp, u.creation_timestamp}; });
}

std::vector<UserInfo> User::provider_data() const {
  return Read(auth_data_, [](const UserData& u) {
    std::vector<UserInfo> infos;
    // Each linked provider is copied into a UserInfo value in the record's order, so the vector
    // stays usable after a later sign-out.
    for (const UserInfoData& info : u.provider_data) infos.emplace_back(info);
    return infos;
  });
}

std::optional<UserSnapshot> User::Snapshot() const {
  if (auth_data_ == nullptr) return std::nullopt;
  // One ReadUser call copies every field, so the snapshot cannot mix two users the way consecutive
  // accessors can; tokens are not copied.
  return auth_data_->ReadUser([](const UserData* u) -> std::optional<UserSnapshot> {
    if (u == nullptr) return std::nullopt;
    UserSnapshot snapshot;
    snapshot.uid = u->uid;
    snapshot.email = u->email;
    snapshot.display_name = u->display_name;
    snapshot.photo_url = u->photo_url;
    snapshot.provider_id = u->provider_id;
    snapshot.phone_number = u->phone_number;
    snapshot.is_anonymous = u->is_anonymous;
    snapshot.is_email_verified = u->is_email_verified;
    snapshot.metadata = UserMetadata{u->last_sign_in_timestamp, u->creation_timestamp};
    for (const UserInfoData& info : u->provider_data) snapshot.provider_data.emplace_back(info);
    return snapshot;
  });
}

Future<std::string> User::GetToken(bool force_refresh) {
  // Only a missing AuthData is answered here; with one, both force_refresh and the signed-out case
  // are left to AuthData::GetToken.
  if (auth_data_ == nullptr) return NoUserFuture<std::string>();
  return auth_data_->GetToken(force_refresh);
}

// Every operation below follows this pattern: forward to AuthData when there is one, otherwise
// return NoUserFuture's already-failed future of the matching result type.
Future<void> User::Reload() { return auth_data_ ? auth_data_->Reload() : NoUserFuture<void>(); }
Future<void> User::Delete() { return auth_data_ ? auth_data_->Delete() : NoUserFuture<void>(); }
Future<void> User::SendEmailVerification() {
  return auth_data_ ? auth_data_->SendEmailVerification() : NoUserFuture<void>();
}
Future<void> User::SendEmailVerificationBeforeUpdatingEmail(const std::string& new_email) {
  return auth_data_ ? auth_data_->SendEmailVerificationBeforeUpdatingEmail(new_email) : NoUserFuture<void>();
}
Future<void> User::UpdatePassword(const std::string& password) {
  return auth_data_ ? auth_data_->UpdatePassword(password) : NoUserFuture<void>();
}
Future<void> User::UpdateUserProfile(const UserProfile& profile) {
  return auth_data_ ? auth_data_->UpdateUserProfile(profile) : NoUserFuture<void>();
}
Future<AuthResult> User::LinkWithCredential(const AuthCredential& credential) {
  return auth_data_ ? auth_data_->LinkWithCredential(credential) : NoUserFuture<AuthResult>();
}
Future<AuthResult> User::Unlink(const std::string& provider_id) {
  return auth_data_ ? auth_data_->Unlink(provider_id) : NoUserFuture<AuthResult>();
}
Future<void> User::Reauthenticate(const AuthCredential& credential) {
  return auth_data_ ? auth_data_->Reauthenticate(credential) : NoUserFuture<void>();
}
Future<AuthResult> User::ReauthenticateAndRetrieveData(const AuthCredential& credential) {
  return auth_data_ ? auth_data_->ReauthenticateAndRetrieveData(credential) : NoUserFuture<AuthResult>();
}
Future<AuthResult> User::LinkWithProvider(const FederatedOAuthProviderData& provider) {
  return auth_data_ ? auth_data_->LinkWithProvider() : NoUserFuture<AuthResult>();
}
Future<AuthResult> User::ReauthenticateWithProvider(const FederatedOAuthProviderData& provider) {
  return auth_data_ ? auth_data_->ReauthenticateWithProvider() : NoUserFuture<AuthResult>();
}
Future<User> User::UpdatePhoneNumberCredential(const AuthCredential& credential) {
  return auth_data_ ? auth_data_->UpdatePhoneNumberCredential() : NoUserFuture<User>();
}

}  // namespace auth
}  // namespace firebase
