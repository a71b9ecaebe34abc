// AuthData: the working part of an Auth: the user record, the listener
// lists, the scheduler on which operations run, the futures, the token
// refresher, the persistence listener and the function-registry entries.
//
// Locks, outermost first:
//   the process-wide Auth registry mutex (recursive): the App -> Auth map;
//     held by GetAuth while an Auth starts up, by the destructor while it
//     leaves, and by listener destructors while they detach;
//   listeners_mutex_ (recursive): the listener lists and the load-pending
//     flag; held for a whole notification, so listeners may add or remove
//     listeners from inside their call;
//   the persistence listener's and the token refresher's mutexes;
//   user_mutex_ (recursive): the user record. Never held while listeners
//     are called, while a request is sent or while waiting for anything;
//   the process-wide listener-membership mutex and config_mutex_ (leaves).
//
// Operations run on scheduler_ (one thread); requests are built, sent and
// read there. The user record may change on that thread, on the refresh
// thread (through the scheduler) and on any thread that calls SignOut.
#ifndef QUILLMERE_AUTH_AUTH_DATA_H_
#define QUILLMERE_AUTH_AUTH_DATA_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/auth.h"
#include "auth/auth_functions.h"
#include "auth/auth_request.h"
#include "auth/identity_responses.h"
#include "auth/token_refresher.h"
#include "auth/user_data.h"
#include "auth/user_data_persist.h"
#include "runtime/app.h"
#include "runtime/mutex.h"
#include "runtime/reference_counted_future_impl.h"
#include "runtime/scheduler.h"
#include "runtime/semaphore.h"
#include "runtime/thread_annotations.h"
#include "runtime/wall_clock.h"

namespace firebase {
namespace auth {
namespace internal {

// A token that expires within this many seconds is refreshed before use.
inline constexpr int64_t kTokenFreshnessMarginSeconds = 300;

inline constexpr char kNotSupportedOnDesktopMessage[] = "Operation is not supported on non-mobile systems.";
inline constexpr char kPhoneNotSupportedMessage[] = "Phone Auth is not supported on desktop";
inline constexpr char kNoIdTokenMessage[] = "The service answered without an id token.";

// The process-wide lock of the App -> Auth map.
Mutex& AuthRegistryMutex();
// Guards every listener's list of the Auths it is added to; a leaf.
Mutex& ListenerMembershipMutex();
// The Auth of `app`, or null; the caller holds AuthRegistryMutex().
Auth* FindAuthLocked(App* app);

// Makes every Auth started from now on keep its user through managers made
// by `factory` instead of the platform's store (null: the platform's again).
using UserSecureManagerFactory = std::unique_ptr<app::secure::UserSecureManager> (*)(const std::string& domain,
                                                                                     const std::string& key);
void SetUserSecureManagerFactoryForTesting(UserSecureManagerFactory factory);

// Calls every registered (function, context) pair on auth-state changes, for
// clients that reach the Auth through the function registry.
class FunctionRegistryAuthStateListener : public AuthStateListener {
 public:
  void NotifyAuthState(Auth* auth) override;
  void Add(AuthStateFunction function, void* context);
  void Remove(AuthStateFunction function, void* context);

 private:
  Mutex mutex_{Mutex::kModeRecursive};
  std::vector<std::pair<AuthStateFunction, void*>> functions_ QM_GUARDED_BY(mutex_);
};

// Releases a semaphore at the first notification it sees.
class CurrentUserBlockListener : public AuthStateListener {
 public:
  void NotifyAuthState(Auth* auth) override { notified_.Post(); }
  void Wait() { notified_.Wait(); }

 private:
  Semaphore notified_;
};

class AuthData {
 public:
  AuthData(App* app, Auth* auth);
  ~AuthData();

  AuthData(const AuthData&) = delete;
  AuthData& operator=(const AuthData&) = delete;

  // Start-up: transfer worker, registry entries, stored user, refresh
  // thread, registry listener, then the first notification on the
  // scheduler. Called once, by GetAuth, with the registry mutex held.
  void StartUp();
  // Everything StartUp started, stopped in reverse. Called by ~Auth.
  void ShutDown();

  App* app() const { return app_; }
  Auth* auth() const { return auth_; }
  WallClock* clock() const { return clock_; }
  ReferenceCountedFutureImpl& futures() { return futures_; }
  TokenRefresher& refresher() { return refresher_; }

  // --- Auth operations ---
  User CurrentUser();
  Future<AuthResult> SignInAnonymously();
  Future<AuthResult> CreateUserWithEmailAndPassword(const std::string& email, const std::string& password);
  Future<AuthResult> SignInWithEmailAndPassword(const std::string& email, const std::string& password);
  Future<AuthResult> SignInWithCustomToken(const std::string& token);
  Future<AuthResult> SignInAndRetrieveDataWithCredential(const AuthCredential& credential);
  Future<User> SignInWithCredential(const AuthCredential& credential);
  Future<AuthResult> SignInWithProvider();
  Future<FetchProvidersResult> FetchProvidersForEmail(const std::string& email);
  Future<void> SendPasswordResetEmail(const std::string& email);
  void SignOut();

  void UseEmulator(const std::string& host, uint32_t port);
  std::string language_code() const;
  void SetLanguageCode(std::optional<std::string> language_code);

  // --- User operations ---
  Future<std::string> GetToken(bool force_refresh);
  Future<void> Reload();
  Future<void> Delete();
  Future<void> SendEmailVerification();
  Future<void> SendEmailVerificationBeforeUpdatingEmail(const std::string& new_email);
  Future<void> UpdatePassword(const std::string& password);
  Future<void> UpdateUserProfile(const UserProfile& profile);
  Future<AuthResult> LinkWithCredential(const AuthCredential& credential);
  Future<AuthResult> Unlink(const std::string& provider_id);
  Future<void> Reauthenticate(const AuthCredential& credential);
  Future<AuthResult> ReauthenticateAndRetrieveData(const AuthCredential& credential);
  Future<AuthResult> LinkWithProvider();
  Future<AuthResult> ReauthenticateWithProvider();
  Future<User> UpdatePhoneNumberCredential();

  // --- The user record ---
  bool HasUser() const QM_LOCKS_EXCLUDED(user_mutex_);
  std::optional<UserData> CopyUser() const QM_LOCKS_EXCLUDED(user_mutex_);
  // Runs `read` on the record (null when signed out) under the user mutex.
  template <typename F>
  auto ReadUser(F&& read) const QM_LOCKS_EXCLUDED(user_mutex_) {
    MutexLock lock(user_mutex_);
    return read(static_cast<const UserData*>(user_.get()));
  }
  User user_facade() { return User(this); }

  // --- Listeners ---
  void AddAuthStateListener(AuthStateListener* listener) QM_LOCKS_EXCLUDED(user_mutex_);
  void RemoveAuthStateListener(AuthStateListener* listener);
  void AddIdTokenListener(IdTokenListener* listener) QM_LOCKS_EXCLUDED(user_mutex_);
  void RemoveIdTokenListener(IdTokenListener* listener);
  void NotifyAuthStateListeners() QM_LOCKS_EXCLUDED(user_mutex_);
  void NotifyIdTokenListeners() QM_LOCKS_EXCLUDED(user_mutex_);
  // Removes every listener (shut-down).
  void RemoveAllListeners();
  size_t auth_state_listener_count() const;
  size_t id_token_listener_count() const;
  // Returns once everything scheduled before the call (the first
  // notification included) has run. Not on the scheduler thread.
  void WaitForScheduledWork();

  // --- Function registry ---
  FunctionRegistryAuthStateListener& registry_listener() { return registry_listener_; }

  // For the token refresher: a forced refresh whose future the refresh
  // thread waits for.
  Future<std::string> RefreshTokenForRefresher();

  // Installs `user` as the signed-in user without notifying anyone (tests
  // and start-up).
  void InstallUserForTesting(const UserData& user);

 private:
  // What a fresh-token operation does with the token once it has one, on
  // the scheduler thread.
  using TokenTask = std::function<void(const std::string& id_token)>;
  using FailTask = std::function<void(int error, const std::string& message)>;

  RequestContext Context() const;

  // Schedules `work` on the scheduler thread.
  void Schedule(std::function<void()> work);
  // Schedules: fetch the signed-in user's id token (refreshing it when
  // needed, notifying of a new one); then `task` with it, or `fail` with the
  // token's error. `uid` is the user the operation was started for: when
  // another user is signed in by then, the operation fails with
  // kAuthErrorNoSignedInUser instead of acting on the wrong account.
  void ScheduleWithFreshToken(const std::string& uid, FailTask fail, TokenTask task);

  // On the scheduler thread: the id token of the signed-in user, refreshed
  // when forced or about to expire. Returns an AuthError; the message is
  // set on failure. When `notify` and the token changed, id-token listeners
  // hear of it.
  int FetchToken(bool force_refresh, bool notify, std::string* token, std::string* message)
      QM_LOCKS_EXCLUDED(user_mutex_);
  // The cached id token when it is still fresh (on any thread).
  bool FreshCachedToken(std::string* token) const QM_LOCKS_EXCLUDED(user_mutex_);

  // The sign-in completion: on success reads the account, installs the user
  // and notifies; completes `complete` with the error or the result.
  // `required_uid` (re-authentication): the answer must be that user.
  // `sign_out_uid`: when the answer is one of the errors that mean the
  // signed-in user's own credential is dead, sign out that user.
  struct SignInOutcome {
    int error = kAuthErrorNone;
    std::string message;
    AdditionalUserInfo additional_user_info;
  };
  SignInOutcome CompleteSignIn(const SignInResponse& response, bool anonymous_from_response,
                               bool password_sign_in, const std::string& required_uid,
                               const std::string& sign_out_uid) QM_LOCKS_EXCLUDED(user_mutex_);
  // Runs a sign-in request (built on the scheduler thread by `make`) and
  // completes `handle` with an AuthResult.
  template <typename Response>
  void RunSignIn(SafeFutureHandle<AuthResult> handle,
                 std::function<std::unique_ptr<AuthRequest>(const RequestContext&)> make,
                 bool anonymous_from_response, bool password_sign_in);
  // The request a credential signs in with; null when the credential is
  // rejected (then `error`/`message` say why).
  struct CredentialRequest {
    std::function<std::unique_ptr<AuthRequest>(const RequestContext&)> make;
    bool is_assertion = false;
    bool is_password = false;
    int error = kAuthErrorNone;
    std::string message;
  };
  CredentialRequest RequestForCredential(const AuthCredential& credential, bool for_link);
  // Performs `request` as a sign-in of the right response type and
  // completes through CompleteSignIn.
  SignInOutcome PerformSignIn(AuthRequest& request, bool is_assertion, bool password_sign_in,
                              const std::string& required_uid, const std::string& sign_out_uid);

  // Applies an account change's answer to the record of `uid`.
  bool ApplyAccountResult(const std::string& uid, const SetAccountInfoResponse& response)
      QM_LOCKS_EXCLUDED(user_mutex_);
  // Signs out `uid` if it is still the signed-in user.
  void SignOutIfCurrent(const std::string& uid) QM_LOCKS_EXCLUDED(user_mutex_);
  // Signs out `uid` when `error` says the user's own credential is dead.
  void SignOutOnCredentialError(int error, const std::string& uid) QM_LOCKS_EXCLUDED(user_mutex_);

  // What a user operation does on the scheduler thread once it holds a
  // fresh id token of the user `uid` it was started for.
  template <typename T>
  using UserTask =
      std::function<void(const SafeFutureHandle<T>& handle, const std::string& uid, const std::string& id_token)>;
  // A user operation: with nobody signed in its future fails at once;
  // otherwise `task` runs with a fresh id token (see ScheduleWithFreshToken),
  // and failing to get one fails the future.
  template <typename T>
  Future<T> RunUserOperation(UserTask<T> task);
  // On the scheduler thread: performs `request` for the signed-in user `uid`.
  // A refusal fails `handle` (and signs the user out when it says their own
  // credential is dead) and returns false.
  template <typename T, typename Response>
  bool PerformUserRequest(AuthRequest& request, const std::string& uid, const SafeFutureHandle<T>& handle,
                          Response* response);
  // PerformUserRequest for an account change, applied to the user's record;
  // false (`handle` failed) when refused or when `uid` is no longer the
  // signed-in user.
  template <typename T>
  bool ApplyAccountChange(AuthRequest& request, const std::string& uid, const SafeFutureHandle<T>& handle);
  // On the scheduler thread: sends an email the signed-in user `uid` asked
  // for and completes `handle` with the answer.
  void SendUserEmail(AuthRequest& request, const std::string& uid, const SafeFutureHandle<void>& handle);
  // Replaces the record (null: signed out) and tells whoever must know.
  void ReplaceUser(std::unique_ptr<UserData> user) QM_LOCKS_EXCLUDED(user_mutex_);
  std::string CurrentUid() const QM_LOCKS_EXCLUDED(user_mutex_);

  // The first notification after start-up.
  void FirstNotification() QM_LOCKS_EXCLUDED(user_mutex_);

  template <typename T>
  Future<T> FailAtOnce(int error, const char* message);
  template <typename T>
  void FailHandle(const SafeFutureHandle<T>& handle, int error, const std::string& message);

  void RegisterFunctions();
  void UnregisterFunctions();

  App* const app_;
  Auth* const auth_;
  WallClock* const clock_;
  ReferenceCountedFutureImpl futures_{0};

  mutable Mutex user_mutex_{Mutex::kModeRecursive};
  std::unique_ptr<UserData> user_ QM_GUARDED_BY(user_mutex_);

  mutable Mutex listeners_mutex_{Mutex::kModeRecursive};
  std::vector<AuthStateListener*> auth_state_listeners_ QM_GUARDED_BY(listeners_mutex_);
  std::vector<IdTokenListener*> id_token_listeners_ QM_GUARDED_BY(listeners_mutex_);
  bool load_pending_ QM_GUARDED_BY(listeners_mutex_) = true;

  mutable Mutex config_mutex_{Mutex::kModeNonRecursive};
  std::string emulator_address_ QM_GUARDED_BY(config_mutex_);
  std::optional<std::string> language_code_ QM_GUARDED_BY(config_mutex_);

  TokenRefresher refresher_{this};
  std::unique_ptr<UserDataPersist> persist_;
  FunctionRegistryAuthStateListener registry_listener_;
  bool transfer_worker_started_ = false;
  bool started_ = false;

  // Last: its worker runs operations that use everything above, and is
  // stopped by ShutDown before anything else goes.
  scheduler::Scheduler scheduler_;
};

}  // namespace internal
}  // namespace auth
}  // namespace firebase

#endif  // QUILLMERE_AUTH_AUTH_DATA_H_
