// AppCheck: the app attestation client of one App. It obtains short-lived
// attestation tokens from a provider, caches the current one, tells listeners
// when a new one arrives, and offers tokens to the App's other clients
// through the App's function registry (see app_check/app_check_functions.h).
//
// One client exists per App. It is created with the App (module "app_check")
// or on first use by GetInstance, and lives until the App is deleted, which
// production code never does.
//
// Threads: every member may be called from any thread. A call answered from
// the cache completes its future at once on the calling thread; otherwise the
// provider answers on a thread of its own (the debug provider's scheduler
// thread), where the cache is updated, listeners are told and the future
// completes. Listeners are called one delivery at a time and never after
// RemoveAppCheckListener has returned; a listener may add or remove listeners
// from inside its call, but must not wait for another thread that is adding
// or removing listeners of the same client.
#ifndef QUILLMERE_APP_CHECK_APP_CHECK_H_
#define QUILLMERE_APP_CHECK_APP_CHECK_H_

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/future.h"

namespace firebase {

class App;

namespace app_check {

namespace internal {
class AppCheckInternal;
}  // namespace internal

// Error codes of the client's futures and of providers' answers.
enum AppCheckError {
  kAppCheckErrorNone = 0,
  // The attestation service could not be reached (no connection, TLS
  // failure, time-out).
  kAppCheckErrorServerUnreachable = 1,
  // No provider, no debug token, or an unusable service host.
  kAppCheckErrorInvalidConfiguration = 2,
  kAppCheckErrorSystemKeychain = 3,
  kAppCheckErrorUnsupportedProvider = 4,
  // The service refused the request or answered something unusable.
  kAppCheckErrorUnknown = 5,
};

struct AppCheckToken {
  std::string token;
  // Milliseconds since 1970-01-01 UTC.
  int64_t expire_time_millis = 0;

  friend bool operator==(const AppCheckToken&, const AppCheckToken&) = default;
};

// Where tokens come from. Implementations call the completion exactly once,
// on any thread, with a token and kAppCheckErrorNone or with an error code
// and message.
class AppCheckProvider {
 public:
  using Completion =
      std::function<void(const AppCheckToken& token, int error_code, const std::string& error_message)>;

  virtual ~AppCheckProvider();
  virtual void GetToken(Completion completion_callback) = 0;
  // The default logs a warning and answers with GetToken.
  virtual void GetLimitedUseToken(Completion completion_callback);
};

class AppCheckProviderFactory {
 public:
  virtual ~AppCheckProviderFactory();
  // The provider for `app`; the factory keeps ownership.
  virtual AppCheckProvider* CreateProvider(App* app) = 0;
};

class AppCheckListener {
 public:
  virtual ~AppCheckListener();
  // A new token was obtained (limited-use tokens are never delivered).
  virtual void OnAppCheckTokenChanged(const AppCheckToken& token) = 0;
};

class AppCheck {
 public:
  // The client of `app`, created on first use; null for a null App.
  static AppCheck* GetInstance(App* app);

  // The factory that clients without a provider ask for one (process-wide;
  // null for none). The factory must outlive every client that uses it.
  static void SetAppCheckProviderFactory(AppCheckProviderFactory* factory);

  ~AppCheck();
  AppCheck(const AppCheck&) = delete;
  AppCheck& operator=(const AppCheck&) = delete;

  App* app() const;

  // With auto-refresh off, the other clients' token requests (function 7)
  // fail instead of asking the provider when no valid token is cached.
  // GetAppCheckToken always asks. On by default.
  void SetTokenAutoRefreshEnabled(bool enabled);

  // The cached token while it is valid, unless `force_refresh`; otherwise a
  // new one from the provider, which then becomes the cached token and is
  // delivered to every listener before the future completes.
  Future<AppCheckToken> GetAppCheckToken(bool force_refresh);
  Future<AppCheckToken> GetAppCheckTokenLastResult();

  // A token from the provider's limited-use path; never cached, never
  // delivered to listeners.
  Future<AppCheckToken> GetLimitedUseAppCheckToken();
  Future<AppCheckToken> GetLimitedUseAppCheckTokenLastResult();

  // Appends `listener` (the caller keeps ownership) and, when a valid token
  // is cached, delivers it at once on this thread.
  void AddAppCheckListener(AppCheckListener* listener);
  // Removes every entry of `listener`. Waits for a delivery in progress on
  // another thread, so the listener may be destroyed once this returns.
  void RemoveAppCheckListener(AppCheckListener* listener);

 private:
  friend class internal::AppCheckInternal;
  explicit AppCheck(App* app);

  internal::AppCheckInternal* internal_;
};

}  // namespace app_check
}  // namespace firebase

#endif  // QUILLMERE_APP_CHECK_APP_CHECK_H_
