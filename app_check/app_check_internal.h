// The working part of an AppCheck client: its futures, cached token,
// listeners and provider, and the process-wide table of clients by App.
//
// Locks, outermost first:
//   delivery_mutex_ (recursive): held for a whole token delivery (cache
//     update plus every listener call) and while a listener or token function
//     is added or removed, so that deliveries never interleave and nothing is
//     called once its removal has returned. Re-entrant for listeners that
//     add or remove from inside their call.
//   mutex_ (leaf): the cached token, the listener list, the token functions,
//     the auto-refresh flag and the provider. Never held while calling out.
// Serving a valid cached token takes only mutex_, so other clients asking
// for tokens never wait for a delivery in progress.
#ifndef QUILLMERE_APP_CHECK_APP_CHECK_INTERNAL_H_
#define QUILLMERE_APP_CHECK_APP_CHECK_INTERNAL_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app_check/app_check.h"
#include "app_check/app_check_functions.h"
#include "runtime/future.h"
#include "runtime/mutex.h"
#include "runtime/reference_counted_future_impl.h"
#include "runtime/safe_reference.h"
#include "runtime/wall_clock.h"

namespace firebase {
namespace app_check {
namespace internal {

// The client's asynchronous operations, one last-result slot each.
enum AppCheckFn {
  kAppCheckFnGetAppCheckToken = 0,
  kAppCheckFnGetAppCheckStringInternal = 1,
  kAppCheckFnGetLimitedUseAppCheckToken = 2,
  kAppCheckFnGetLimitedUseAppCheckStringInternal = 3,
  kAppCheckFnCount
};

inline constexpr char kNoProviderMessage[] = "No AppCheckProvider installed.";
inline constexpr char kAutoRefreshDisabledMessage[] =
    "No AppCheck token available, and auto refresh is disabled";
inline constexpr char kEmptyTokenMessage[] = "The App Check provider answered without a token.";

// A token is valid while now (whole seconds) × 1000 is below its expiry.
bool IsTokenValid(const AppCheckToken& token, int64_t now_seconds);

class AppCheckInternal {
 public:
  // Registers the function-registry entries 7-10 in `app`'s registry.
  explicit AppCheckInternal(App* app);
  // Unregisters them, waits for provider answers being handled, then drops
  // the futures (views left over read as invalid).
  ~AppCheckInternal();

  AppCheckInternal(const AppCheckInternal&) = delete;
  AppCheckInternal& operator=(const AppCheckInternal&) = delete;

  App* app() const { return app_; }
  // The working part of a public client.
  static AppCheckInternal* Of(AppCheck* client) { return client->internal_; }

  Future<AppCheckToken> GetAppCheckToken(bool force_refresh);
  Future<AppCheckToken> GetAppCheckTokenLastResult();
  Future<AppCheckToken> GetLimitedUseAppCheckToken();
  Future<AppCheckToken> GetLimitedUseAppCheckTokenLastResult();
  // Functions 7 and 10.
  Future<std::string> GetAppCheckTokenString();
  Future<std::string> GetLimitedUseAppCheckTokenString();

  void SetTokenAutoRefreshEnabled(bool enabled);
  bool token_auto_refresh_enabled() const;

  void AddAppCheckListener(AppCheckListener* listener);
  void RemoveAppCheckListener(AppCheckListener* listener);
  // Functions 8 and 9.
  void AddTokenFunction(AppCheckTokenFunction function, void* context);
  void RemoveTokenFunction(AppCheckTokenFunction function, void* context);

  AppCheckToken cached_token() const;

 private:
  using Answer = std::function<void(const AppCheckToken& token, int error, const std::string& message)>;

  // Delivers tokens to the registered token functions; always the first
  // entry of the listener list.
  class FunctionRegistryListener : public AppCheckListener {
   public:
    explicit FunctionRegistryListener(AppCheckInternal* owner) : owner_(owner) {}
    void OnAppCheckTokenChanged(const AppCheckToken& token) override;

   private:
    AppCheckInternal* owner_;
  };

  // The provider, asked for once from the process-wide factory; null when
  // there is neither.
  AppCheckProvider* GetProvider();
  // Asks the provider (normal or limited-use). A successful normal token is
  // cached and delivered before `answer` runs. `answer` runs exactly once, on
  // the provider's thread or at once on this one.
  void FetchToken(bool limited_use, Answer answer);
  // Stores `token` and calls every listener with it, as one delivery.
  void StoreAndDeliver(const AppCheckToken& token);
  // True (and *token set) when a valid token is cached.
  bool ValidCachedToken(AppCheckToken* token) const;
  // Now on the App's wall clock, in whole seconds since 1970.
  int64_t NowSeconds() const;
  bool IsListenerRegistered(AppCheckListener* listener) const;

  App* const app_;
  WallClock* const wall_clock_;
  ReferenceCountedFutureImpl futures_{kAppCheckFnCount};
  // Lets provider answers that arrive after destruction find nothing.
  SafeReference<AppCheckInternal> safe_this_{this};
  FunctionRegistryListener function_listener_{this};

  Mutex delivery_mutex_{Mutex::kModeRecursive};
  mutable Mutex mutex_{Mutex::kModeNonRecursive};
  AppCheckToken cached_token_ QM_GUARDED_BY(mutex_);
  std::vector<AppCheckListener*> listeners_ QM_GUARDED_BY(mutex_);
  std::vector<std::pair<AppCheckTokenFunction, void*>> token_functions_ QM_GUARDED_BY(mutex_);
  bool auto_refresh_ QM_GUARDED_BY(mutex_) = true;
  AppCheckProvider* provider_ QM_GUARDED_BY(mutex_) = nullptr;
};

// The client of `app` when one exists (no creation); null otherwise.
AppCheck* FindClient(App* app);
// Removes and destroys the client of `app`, if any.
void DestroyClient(App* app);
// The process-wide provider factory.
AppCheckProviderFactory* GetProviderFactory();

}  // namespace internal
}  // namespace app_check
}  // namespace firebase

#endif  // QUILLMERE_APP_CHECK_APP_CHECK_INTERNAL_H_
