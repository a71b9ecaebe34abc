// The debug provider: exchanges a debug token (registered for the project in
// the service's console) for attestation tokens. It is meant for development
// machines and tests, where no platform attestation exists.
//
// DebugAppCheckProviderFactory is a process-wide singleton, destroyed at
// exit. It makes one provider per App and owns it; an App's provider goes
// when the App is deleted.
//
// Threads: every member may be called from any thread. A provider runs its
// exchanges one after another on its own scheduler thread and calls the
// completion there; only "Missing debug token" is answered at once on the
// calling thread.
#ifndef QUILLMERE_APP_CHECK_DEBUG_PROVIDER_H_
#define QUILLMERE_APP_CHECK_DEBUG_PROVIDER_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app_check/app_check.h"
#include "rest/cancel_token.h"
#include "runtime/scheduler.h"

namespace firebase {
namespace app_check {

inline constexpr char kDebugTokenVariable[] = "APP_CHECK_DEBUG_TOKEN";

class DebugAppCheckProvider : public AppCheckProvider {
 public:
  // Copies what the exchange needs from the App's options, and the debug
  // token (empty: read APP_CHECK_DEBUG_TOKEN at each request).
  DebugAppCheckProvider(App* app, std::string debug_token);
  // Cancels the exchange in flight (its caller is answered with an error)
  // and any that would still start, drops the transfer-worker reference,
  // then stops the scheduler, whose thread is by then free to end.
  ~DebugAppCheckProvider() override;

  DebugAppCheckProvider(const DebugAppCheckProvider&) = delete;
  DebugAppCheckProvider& operator=(const DebugAppCheckProvider&) = delete;

  void GetToken(Completion completion_callback) override;
  void GetLimitedUseToken(Completion completion_callback) override;

 private:
  void Exchange(bool limited_use, Completion completion);

  const std::string project_id_;
  const std::string app_id_;
  const std::string api_key_;
  const std::string debug_token_;
  bool holds_transfer_worker_ = false;
  // Shared with every exchange this provider starts.
  const std::shared_ptr<rest::CancelToken> cancel_;
  scheduler::Scheduler scheduler_;
};

class DebugAppCheckProviderFactory : public AppCheckProviderFactory {
 public:
  static DebugAppCheckProviderFactory* GetInstance();

  // The token given to providers created from now on; providers made
  // earlier keep theirs.
  void SetDebugToken(const std::string& token);

  // The App's provider, made on the first call for that App.
  AppCheckProvider* CreateProvider(App* app) override;

  ~DebugAppCheckProviderFactory() override;

 private:
  // Holds a transfer-worker reference of its own, taken before this
  // singleton's exit-time destructor is registered: libcurl and OpenSSL
  // register their exit handlers when the worker first starts, so they then
  // run after this destructor has stopped the worker, not before (a worker
  // thread outliving OpenSSL's cleanup leaks its per-thread state).
  DebugAppCheckProviderFactory();
  // Called when an App is deleted: its provider goes with it.
  static void OnAppCleanup(void* provider);
  void RemoveProvider(DebugAppCheckProvider* provider);

  bool holds_transfer_worker_ = false;
  std::mutex mutex_;
  std::string debug_token_;  // guarded by mutex_
  std::map<App*, std::unique_ptr<DebugAppCheckProvider>> providers_;  // guarded by mutex_
};

}  // namespace app_check
}  // namespace firebase

#endif  // QUILLMERE_APP_CHECK_DEBUG_PROVIDER_H_
