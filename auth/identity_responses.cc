/*
 * Implements the account-info and account-update readers that need more than one member access.
 * Every account-info reader goes through user(), which yields the first parsed user or null, so
 * with no users each reader returns an empty string, false, 0 or an empty list. CopyProviders
 * turns the parsed provider entries of both answers into plain ProviderUserInfo values.
 */
#include "auth/identity_responses.h"

#include <memory>

namespace firebase {
namespace auth {
namespace {

// Null entries are skipped, so the result can be shorter than the reserved size. Fields are copied
// in ProviderUserInfo's declaration order.
std::vector<ProviderUserInfo> CopyProviders(const std::vector<std::unique_ptr<fbs::ProviderUserInfoT>>& infos) {
  std::vector<ProviderUserInfo> copies;
  copies.reserve(infos.size());
  for (const auto& info : infos) {
    if (info == nullptr) continue;
    copies.push_back({info->providerId, info->displayName, info->photoUrl, info->federatedId, info->email,
                      info->phoneNumber});
  }
  return copies;
}

}  // namespace

// Only the first user is read; any further users in the answer are ignored.
const fbs::UserT* GetAccountInfoResponse::user() const {
  const auto& users = data().users;
  return users.empty() ? nullptr : users.front().get();
}

std::string GetAccountInfoResponse::local_id() const { return user() ? user()->localId : std::string(); }
std::string GetAccountInfoResponse::email() const { return user() ? user()->email : std::string(); }
std::string GetAccountInfoResponse::display_name() const { return user() ? user()->displayName : std::string(); }
std::string GetAccountInfoResponse::photo_url() const { return user() ? user()->photoUrl : std::string(); }
std::string GetAccountInfoResponse::phone_number() const { return user() ? user()->phoneNumber : std::string(); }
bool GetAccountInfoResponse::email_verified() const { return user() && user()->emailVerified; }
// Reports only whether a hash is present; no reader returns the hash itself.
bool GetAccountInfoResponse::has_password() const { return user() && !user()->passwordHash.empty(); }
int64_t GetAccountInfoResponse::last_login_at() const { return user() ? user()->lastLoginAt : 0; }
int64_t GetAccountInfoResponse::created_at() const { return user() ? user()->createdAt : 0; }

std::vector<ProviderUserInfo> GetAccountInfoResponse::provider_user_infos() const {
  return user() ? CopyProviders(user()->providerUserInfo) : std::vector<ProviderUserInfo>();
}

std::vector<ProviderUserInfo> SetAccountInfoResponse::provider_user_infos() const {
  return CopyProviders(data().providerUserInfo);
}

}  // namespace auth
}  // namespace firebase
