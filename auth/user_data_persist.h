// UserDataPersist: keeps an Auth's signed-in user in the platform's secure
// store (runtime/secure_store) under the App's name, so the next run starts
// signed in, and deletes it there on sign-out.
//
// It stores whenever the stored form would change (a new user, a rotated
// refresh token, a new id token, a profile change), not only when the user
// changes, and never writes the same text twice in a row. When the store
// cannot be reached or refuses, the Auth carries on in memory and one
// warning per Auth says that the user will not be remembered after this run.
//
// Threads: called on the thread that changed the user (the Auth's scheduler
// thread, the refresh thread, a SignOut caller) and blocks it for the store
// round trip. Its lock is taken inside the Auth's listeners mutex and outside
// the user mutex (it reads the user record while holding it).
#ifndef QUILLMERE_AUTH_USER_DATA_PERSIST_H_
#define QUILLMERE_AUTH_USER_DATA_PERSIST_H_

#include <memory>
#include <string>

#include "auth/auth.h"
#include "runtime/mutex.h"
#include "runtime/secure_store/user_secure_manager.h"
#include "runtime/thread_annotations.h"

namespace firebase {
namespace auth {
namespace internal {

class AuthData;
struct UserData;

inline constexpr char kSecureStoreDomain[] = "auth";
// Part of the one warning an Auth logs when the secure store fails it.
inline constexpr char kNotRememberedWarning[] = "will not be remembered after this run";

class UserDataPersist : public AuthStateListener {
 public:
  UserDataPersist(AuthData* auth_data, std::unique_ptr<app::secure::UserSecureManager> manager);
  ~UserDataPersist() override;

  // Stores or deletes as the current state asks.
  void NotifyAuthState(Auth* auth) override;

  // Stores the signed-in user if its stored form changed; deletes the stored
  // user when nobody is signed in and something may be stored.
  void SaveIfChanged();

  // Reads the stored user of this App. False (and a log line) when nothing
  // usable is stored.
  bool Load(UserData* user);

 private:
  void ReportFailure(const std::string& message) QM_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  AuthData* const auth_data_;
  const std::string app_name_;
  std::unique_ptr<app::secure::UserSecureManager> manager_;

  Mutex mutex_{Mutex::kModeNonRecursive};
  // What the store holds as far as this Auth knows; empty: nothing (or
  // unknown, after a failure).
  std::string stored_ QM_GUARDED_BY(mutex_);
  bool maybe_stored_ QM_GUARDED_BY(mutex_) = true;
  bool warned_ QM_GUARDED_BY(mutex_) = false;
};

}  // namespace internal
}  // namespace auth
}  // namespace firebase

#endif  // QUILLMERE_AUTH_USER_DATA_PERSIST_H_
