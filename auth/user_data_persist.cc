/*
 * Mirrors an Auth's current user into the secure store under the App's name. SaveIfChanged runs on
 * each auth-state notification and encodes the user inside the AuthData read callback. It writes
 * only when that text differs from stored_, and deletes only when nobody is signed in and
 * maybe_stored_ allows that something is there. Load reads the stored text at start-up and seeds
 * stored_, so an unchanged user is not written again. Store calls block with no timeout, and the
 * first failure logs a warning while later ones log only debug lines.
 */
#include "auth/user_data_persist.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "auth/auth_data.h"
#include "auth/user_data.h"
#include "runtime/log.h"

namespace firebase {
namespace auth {
namespace internal {

namespace {
constexpr int kWait = FutureBase::kWaitTimeoutInfinite;
}  // namespace

UserDataPersist::UserDataPersist(AuthData* auth_data, std::unique_ptr<app::secure::UserSecureManager> manager)
    : auth_data_(auth_data), app_name_(auth_data->app()->name()), manager_(std::move(manager)) {}

UserDataPersist::~UserDataPersist() = default;

// The Auth argument is unused; state is read through auth_data_.
void UserDataPersist::NotifyAuthState(Auth* auth) { SaveIfChanged(); }

void UserDataPersist::SaveIfChanged() {
  MutexLock lock(mutex_);
  std::optional<std::string> text = auth_data_->ReadUser([](const UserData* user) -> std::optional<std::string> {
    if (user == nullptr) return std::nullopt;
    return EncodeUserData(*user);
  });
  if (text.has_value()) {
    // Same text as the last successful write: nothing to send.
    if (*text == stored_) return;
    Future<void> save = manager_->SaveUserData(app_name_, *text);
    save.Wait(kWait);
    if (save.error() != app::secure::kUserSecureErrorNone) {
      // Whatever the store holds now is unknown: try again at the next change.
      stored_.clear();
      // Kept true so a later sign-out still sends the delete.
      maybe_stored_ = true;
      ReportFailure(save.error_message());
      return;
    }
    stored_ = std::move(*text);
    maybe_stored_ = true;
    return;
  }
  // Nobody signed in and nothing known to be stored: no delete is sent.
  if (!maybe_stored_) return;
  Future<void> remove = manager_->DeleteUserData(app_name_);
  remove.Wait(kWait);
  stored_.clear();
  // On a failed delete, maybe_stored_ stays true, so the next signed-out save retries it.
  if (remove.error() != app::secure::kUserSecureErrorNone) {
    ReportFailure(remove.error_message());
    return;
  }
  maybe_stored_ = false;
}

bool UserDataPersist::Load(UserData* user) {
  Future<std::string> load = manager_->LoadUserData(app_name_);
  load.Wait(kWait);
  // Nothing loadable, so a sign-out will skip the delete.
  if (load.error() != app::secure::kUserSecureErrorNone || load.result() == nullptr) {
    LogDebug("%s", load.error_message().c_str());
    MutexLock lock(mutex_);
    maybe_stored_ = false;
    return false;
  }
  const std::string& text = *load.result();
  // A decode failure leaves *user and maybe_stored_ as they were.
  switch (DecodeUserData(text, user)) {
    case DecodeResult::kOk:
      break;
    case DecodeResult::kUndecodable:
      LogWarning("Auth: Error decoding persistent user data.");
      return false;
    case DecodeResult::kUnverifiable:
      LogWarning("Auth: Error verifying persistent user data.");
      return false;
    case DecodeResult::kUnreadable:
      LogWarning("Auth: Error reading persistent user data.");
      return false;
  }
  MutexLock lock(mutex_);
  stored_ = text;
  maybe_stored_ = true;
  return true;
}

void UserDataPersist::ReportFailure(const std::string& message) {
  // Only the first failure per instance is a warning.
  if (warned_) {
    LogDebug("Auth: secure store: %s", message.c_str());
    return;
  }
  warned_ = true;
  LogWarning("Auth: the secure store is unavailable, so the signed-in user %s (%s)", kNotRememberedWarning,
             message.c_str());
}

}  // namespace internal
}  // namespace auth
}  // namespace firebase
