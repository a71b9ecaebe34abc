// The working part of a RemoteConfig: the three layers and the fetch record,
// the file they are kept in and the thread that writes it, the fetches and
// their throttle, and the futures of every operation.
//
// Threads and locks:
//   mutex_ (recursive) guards the layers, the settings and the fetch state.
//     It is never held across the network or the disk: a fetch runs on the
//     scheduler thread with no lock and takes mutex_ only to record what it
//     got; the save thread copies under mutex_ and writes outside it.
//   save_mutex_ (leaf, after mutex_) guards the save thread's signal.
// Fetch waiters and completion callbacks run without mutex_, on the thread
// that finished the work (the scheduler thread for fetches that went out,
// the calling thread otherwise).
//
// Times are wall-clock milliseconds since 1970-01-01 UTC, so that they keep
// their meaning in the file across restarts.
#ifndef QUILLMERE_REMOTE_CONFIG_REMOTE_CONFIG_INTERNAL_H_
#define QUILLMERE_REMOTE_CONFIG_REMOTE_CONFIG_INTERNAL_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "remote_config/config_data.h"
#include "remote_config/fetch_request.h"
#include "remote_config/remote_config.h"
#include "rest/cancel_token.h"
#include "runtime/mutex.h"
#include "runtime/reference_counted_future_impl.h"
#include "runtime/safe_reference.h"
#include "runtime/scheduler.h"
#include "runtime/wall_clock.h"

namespace firebase {
namespace remote_config {
namespace internal {

// The client's asynchronous operations, one last-result slot each.
enum RemoteConfigFn {
  kRemoteConfigFnFetch = 0,
  kRemoteConfigFnEnsureInitialized = 1,
  kRemoteConfigFnActivate = 2,
  kRemoteConfigFnFetchAndActivate = 3,
  kRemoteConfigFnSetDefaults = 4,
  kRemoteConfigFnSetConfigSettings = 5,
  kRemoteConfigFnCount
};

// The message of successful activations.
inline constexpr char kNoErrorMessage[] = "No Error Message";

class RemoteConfigInternal {
 public:
  // Loads the App's file and starts the save thread. initialized() tells
  // whether that worked.
  explicit RemoteConfigInternal(App* app);
  // Waits for a running fetch, completes the futures of fetches that never
  // ran with kFutureErrorFetchFailed, writes a save still pending and stops
  // the threads.
  ~RemoteConfigInternal();

  RemoteConfigInternal(const RemoteConfigInternal&) = delete;
  RemoteConfigInternal& operator=(const RemoteConfigInternal&) = delete;

  // The working part of a public object; null once its App has gone.
  static RemoteConfigInternal* Of(RemoteConfig* remote_config) { return remote_config->internal_; }

  bool initialized() const { return initialized_; }
  // Empty when the data folder was not available: nothing is loaded or saved.
  const std::string& file_path() const { return file_path_; }

  Future<ConfigInfo> EnsureInitialized();
  Future<bool> Activate();
  Future<void> Fetch(uint64_t cache_expiration_in_seconds);
  // Fetch with the minimum fetch interval setting.
  Future<void> FetchWithDefaultExpiration();
  Future<bool> FetchAndActivate();
  // Replaces the defaults of the namespace and requests a save; nothing
  // only completes the future.
  Future<void> SetDefaults(std::optional<NamespaceConfig> defaults);
  Future<void> SetConfigSettings(ConfigSettings settings);
  FutureBase LastResult(RemoteConfigFn fn) { return futures_.LastResult(fn); }

  ConfigSettings GetConfigSettings() const;
  ConfigInfo GetInfo() const;
  void SetConfigSetting(int32_t setting, std::string value);

  // The active value of `key`, else the default. False (source static) when
  // neither layer has it.
  bool GetValue(std::string_view key, std::string* value, ValueSource* source) const;
  // Keys of both layers starting with `prefix`, in byte order, once each.
  std::vector<std::string> GetKeysByPrefix(std::string_view prefix) const;

  // Copies the fetched layer into the active one when it is newer. Returns
  // whether it did (and then requests a save).
  bool ActivateFetched();

  // A copy of everything, for tests.
  LayeredConfigs Snapshot() const;

  // Blocks until every save requested so far has been written (or has
  // failed). For the end of the process, whose exit would otherwise cut the
  // save thread off mid-way.
  void WaitForPendingSave();

 private:
  struct FetchOutcome {
    int error = kFutureErrorNone;
    std::string message;
  };
  using FetchWaiter = std::function<void(const FetchOutcome&)>;

  // Answers `waiter` at once when the fetch is not needed or refused, joins
  // it to the running fetch, or starts one on the scheduler.
  void StartFetch(uint64_t cache_expiration_in_seconds, FetchWaiter waiter);
  // The scheduled part: the request, then recording its result.
  void RunFetch(const FetchParams& params);
  FetchParams MakeFetchParams() const;

  // Wakes the save thread; requests made while it writes coalesce into one
  // more write.
  void RequestSave() QM_LOCKS_EXCLUDED(save_mutex_);
  void SaveLoop() QM_LOCKS_EXCLUDED(mutex_, save_mutex_);

  // Now on the App's wall clock; times before 1970 read as 0, which the
  // unsigned times of the fetch record cannot hold.
  uint64_t NowMs() const;

  App* const app_;
  WallClock* const wall_clock_;
  // Copied from the App's options, which never change.
  const std::string project_id_;
  const std::string api_key_;
  const std::string app_id_;
  const std::string package_name_;
  // Shared with every fetch; the destructor ends the one in flight with it.
  const std::shared_ptr<rest::CancelToken> cancel_;
  std::string file_path_;
  bool initialized_ = false;
  bool transfer_worker_started_ = false;

  mutable Mutex mutex_{Mutex::kModeRecursive};
  LayeredConfigs layers_ QM_GUARDED_BY(mutex_);
  ConfigSettings settings_ QM_GUARDED_BY(mutex_);
  bool fetch_in_progress_ QM_GUARDED_BY(mutex_) = false;
  // Everyone waiting for the fetch in progress.
  std::vector<FetchWaiter> fetch_waiters_ QM_GUARDED_BY(mutex_);

  // A leaf: never held while taking mutex_ or calling out.
  Mutex save_mutex_ QM_ACQUIRED_AFTER(mutex_){Mutex::kModeNonRecursive};
  std::condition_variable_any save_wake_;
  // Signalled when a write ends.
  std::condition_variable_any save_done_;
  bool save_pending_ QM_GUARDED_BY(save_mutex_) = false;
  bool saving_ QM_GUARDED_BY(save_mutex_) = false;
  bool save_stop_ QM_GUARDED_BY(save_mutex_) = false;
  std::thread save_thread_;

  ReferenceCountedFutureImpl futures_{kRemoteConfigFnCount};
  scheduler::Scheduler scheduler_;
  // Lets a scheduled fetch find out that the client has gone.
  SafeReference<RemoteConfigInternal> safe_this_{this};
};

}  // namespace internal
}  // namespace remote_config
}  // namespace firebase

#endif  // QUILLMERE_REMOTE_CONFIG_REMOTE_CONFIG_INTERNAL_H_
