/*
 * Implements the working part of a RemoteConfig. The constructor loads the App's file into the
 * layers and starts a save thread. After that, each change to the layers or the fetch record calls
 * RequestSave, and the save thread copies under mutex_ and writes outside it. Activate,
 * SetDefaults, SetConfigSettings and EnsureInitialized complete their futures on the caller's
 * thread. Fetch and FetchAndActivate go through StartFetch, which answers at once, joins a running
 * fetch, or schedules RunFetch behind a safe reference. The destructor cancels, clears that
 * reference and stops the scheduler before it answers leftover waiters and stops the save thread.
 */
#include "remote_config/remote_config_internal.h"

#include <set>
#include <system_error>
#include <utility>

#include "remote_config/config_file.h"
#include "remote_config/system_info.h"
#include "rest/transport_curl.h"
#include "runtime/app.h"
#include "runtime/log.h"

namespace firebase {
namespace remote_config {
namespace internal {
namespace {

// The casts keep the stored numbers, so the fetch record must use the same codes as the public
// LastFetchStatus and FetchFailureReason.
ConfigInfo ToConfigInfo(const FetchInfo& info) {
  ConfigInfo result;
  result.fetch_time = info.fetch_time;
  result.last_fetch_status = static_cast<LastFetchStatus>(info.last_fetch_status);
  result.last_fetch_failure_reason = static_cast<FetchFailureReason>(info.last_fetch_failure_reason);
  result.throttled_end_time = info.throttled_end_time;
  return result;
}

// Only kDefaultNamespace is read. A layer with no entry for it, such as the defaults before any
// SetDefaults, gives null, and callers skip that layer.
const NamespaceConfig* FindNamespace(const ConfigLayer& layer) {
  auto it = layer.config.find(kDefaultNamespace);
  return it == layer.config.end() ? nullptr : &it->second;
}

}  // namespace

uint64_t RemoteConfigInternal::NowMs() const {
  int64_t ms = wall_clock_->NowMs();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

RemoteConfigInternal::RemoteConfigInternal(App* app)
    : app_(app),
      wall_clock_(app->wall_clock()),
      project_id_(app->options().project_id()),
      api_key_(app->options().api_key()),
      app_id_(app->options().app_id()),
      package_name_(app->options().package_name()),
      cancel_(std::make_shared<rest::CancelToken>()) {
  file_path_ = ConfigFilePath(package_name_, app->name());
  // With an empty path the layers start empty and every later save is skipped. The lock is taken
  // only because layers_ is guarded by mutex_; no other thread exists yet.
  if (!file_path_.empty()) {
    MutexLock lock(mutex_);
    LoadConfigFile(file_path_, &layers_);
  }
  transfer_worker_started_ = rest::StartTransferWorker();
  try {
    save_thread_ = std::thread(&RemoteConfigInternal::SaveLoop, this);
  } catch (const std::system_error& error) {
    LogError("Remote Config could not start its save thread: %s", error.what());
    // Leaves initialized_ false and save_thread_ not joinable, so the destructor skips its
    // stop-and-join step.
    return;
  }
  initialized_ = true;
}

RemoteConfigInternal::~RemoteConfigInternal() {
  // The fetch task holds the safe reference for its whole transfer, so the
  // transfer is ended first: otherwise clearing the reference waits out the
  // fetch time-out, which the application may have set to hours. A fetch
  // that would still start ends at once the same way.
  cancel_->Cancel();
  safe_this_.ClearReference();
  // Once the reference is cleared, a fetch task still queued finds no object and skips RunFetch.
  // Its waiters stay in fetch_waiters_ and are answered just below.
  scheduler_.CancelAllAndShutdownWorkerThread();
  std::vector<FetchWaiter> waiters;
  {
    MutexLock lock(mutex_);
    waiters.swap(fetch_waiters_);
    fetch_in_progress_ = false;
  }
  FetchOutcome stopped{kFutureErrorFetchFailed, "The Remote Config client was deleted before the fetch ran."};
  for (const FetchWaiter& waiter : waiters) waiter(stopped);
  if (save_thread_.joinable()) {
    {
      MutexLock lock(save_mutex_);
      save_stop_ = true;
    }
    save_wake_.notify_one();
    save_thread_.join();
  }
  if (transfer_worker_started_) rest::StopTransferWorker();
}

Future<ConfigInfo> RemoteConfigInternal::EnsureInitialized() {
  SafeFutureHandle<ConfigInfo> handle = futures_.SafeAlloc<ConfigInfo>(kRemoteConfigFnEnsureInitialized);
  // The file was loaded in the constructor, so there is nothing to wait for, and the current fetch
  // record is the result.
  futures_.CompleteWithResult(handle, kFutureErrorNone, nullptr, GetInfo());
  return futures_.MakeFuture(handle);
}

Future<bool> RemoteConfigInternal::Activate() {
  SafeFutureHandle<bool> handle = futures_.SafeAlloc<bool>(kRemoteConfigFnActivate);
  futures_.CompleteWithResult(handle, kFutureErrorNone, kNoErrorMessage, ActivateFetched());
  return futures_.MakeFuture(handle);
}

Future<void> RemoteConfigInternal::Fetch(uint64_t cache_expiration_in_seconds) {
  SafeFutureHandle<void> handle = futures_.SafeAlloc<void>(kRemoteConfigFnFetch);
  // The waiter runs at once on this thread, later on the scheduler thread from RunFetch, or from
  // the destructor with kFutureErrorFetchFailed.
  StartFetch(cache_expiration_in_seconds, [this, handle](const FetchOutcome& outcome) {
    futures_.Complete(handle, outcome.error, outcome.message.c_str());
  });
  return futures_.MakeFuture(handle);
}

Future<void> RemoteConfigInternal::FetchWithDefaultExpiration() {
  // Integer division: the default 43200000 ms becomes 43200 s, and a setting below 1000 ms becomes
  // 0, which always fetches.
  return Fetch(GetConfigSettings().minimum_fetch_interval_in_milliseconds / 1000);
}

Future<bool> RemoteConfigInternal::FetchAndActivate() {
  SafeFutureHandle<bool> handle = futures_.SafeAlloc<bool>(kRemoteConfigFnFetchAndActivate);
  // Values fetched earlier and never activated are activated even when this
  // fetch is not needed: the caller asked for the newest values to be live.
  StartFetch(GetConfigSettings().minimum_fetch_interval_in_milliseconds / 1000,
             [this, handle](const FetchOutcome& outcome) {
               // A failed or throttled fetch activates nothing and completes with false.
               if (outcome.error != kFutureErrorNone) {
                 futures_.CompleteWithResult(handle, outcome.error, outcome.message.c_str(), false);
               } else {
                 // Runs on the scheduler thread after a real fetch, or on the caller's thread when
                 // cached values made the fetch unnecessary.
                 futures_.CompleteWithResult(handle, kFutureErrorNone, kNoErrorMessage, ActivateFetched());
               }
             });
  return futures_.MakeFuture(handle);
}

Future<void> RemoteConfigInternal::SetDefaults(std::optional<NamespaceConfig> defaults) {
  SafeFutureHandle<void> handle = futures_.SafeAlloc<void>(kRemoteConfigFnSetDefaults);
  if (defaults) {
    {
      MutexLock lock(mutex_);
      // The namespace's whole map is replaced, so keys absent from the new defaults disappear.
      layers_.defaults.config[kDefaultNamespace] = std::move(*defaults);
    }
    RequestSave();
  }
  futures_.Complete(handle, kFutureErrorNone);
  return futures_.MakeFuture(handle);
}

Future<void> RemoteConfigInternal::SetConfigSettings(ConfigSettings settings) {
  SafeFutureHandle<void> handle = futures_.SafeAlloc<void>(kRemoteConfigFnSetConfigSettings);
  if (settings.fetch_timeout_in_milliseconds == 0) {
    // A time-out of 0 would mean "no limit" to the transport: one stalled
    // fetch would then block every later one for good.
    futures_.Complete(handle, kFutureErrorInvalidSettings, "The fetch timeout must be at least 1 millisecond.");
    return futures_.MakeFuture(handle);
  }
  {
    MutexLock lock(mutex_);
    // Any minimum fetch interval is accepted. The new time-out applies only to fetches started
    // later, because MakeFetchParams reads it when a fetch starts.
    settings_ = settings;
  }
  futures_.Complete(handle, kFutureErrorNone);
  return futures_.MakeFuture(handle);
}

ConfigSettings RemoteConfigInternal::GetConfigSettings() const {
  MutexLock lock(mutex_);
  return settings_;
}

ConfigInfo RemoteConfigInternal::GetInfo() const {
  MutexLock lock(mutex_);
  return ToConfigInfo(layers_.metadata.info);
}

void RemoteConfigInternal::SetConfigSetting(int32_t setting, std::string value) {
  {
    MutexLock lock(mutex_);
    // Keyed by the setting number: a second call with the same number replaces the first value.
    layers_.metadata.settings[setting] = std::move(value);
  }
  RequestSave();
}

bool RemoteConfigInternal::GetValue(std::string_view key, std::string* value, ValueSource* source) const {
  MutexLock lock(mutex_);
  // Active is searched before defaults, so a key present in both answers with the active value and
  // source remote.
  for (const auto& [layer, layer_source] :
       {std::pair<const ConfigLayer*, ValueSource>{&layers_.active, kValueSourceRemoteValue},
        {&layers_.defaults, kValueSourceDefaultValue}}) {
    const NamespaceConfig* values = FindNamespace(*layer);
    if (values == nullptr) continue;
    auto it = values->find(std::string(key));
    if (it == values->end()) continue;
    *value = it->second;
    *source = layer_source;
    return true;
  }
  value->clear();
  *source = kValueSourceStaticValue;
  return false;
}

std::vector<std::string> RemoteConfigInternal::GetKeysByPrefix(std::string_view prefix) const {
  std::set<std::string> keys;
  MutexLock lock(mutex_);
  for (const ConfigLayer* layer : {&layers_.active, &layers_.defaults}) {
    const NamespaceConfig* values = FindNamespace(*layer);
    if (values == nullptr) continue;
    // Keys with the prefix are contiguous in byte order, so the scan starts at lower_bound and
    // stops at the first mismatch. For prefix "ab" over "aa", "ab1", "abz", "ac" it takes "ab1"
    // and "abz". An empty prefix matches every key, and the set merges keys found in both layers.
    for (auto it = values->lower_bound(std::string(prefix)); it != values->end(); ++it) {
      if (it->first.compare(0, prefix.size(), prefix) != 0) break;
      keys.insert(it->first);
    }
  }
  return std::vector<std::string>(keys.begin(), keys.end());
}

bool RemoteConfigInternal::ActivateFetched() {
  {
    MutexLock lock(mutex_);
    // Equal timestamps mean the fetched layer is already active, so a second Activate after one
    // fetch returns false. The whole layer is copied, timestamp included.
    if (layers_.active.timestamp >= layers_.fetched.timestamp) return false;
    layers_.active = layers_.fetched;
  }
  // The write happens later on the save thread, so true does not mean the file is updated yet.
  RequestSave();
  return true;
}

LayeredConfigs RemoteConfigInternal::Snapshot() const {
  MutexLock lock(mutex_);
  return layers_;
}

FetchParams RemoteConfigInternal::MakeFetchParams() const {
  FetchParams params;
  rest::ServiceHost host = GetFetchHost();
  params.base_url = std::move(host.base_url);
  params.configured_host = host.configured;
  params.project_id = project_id_;
  params.api_key = api_key_;
  params.app_id = app_id_;
  params.package_name = package_name_;
  params.client_header = App::GetUserAgent();
  params.instance_id = MakeInstanceId();
  params.instance_id_token = MakeInstanceId();
  params.language_code = SystemLanguageTag();
  params.time_zone = SystemTimeZone();
  params.timeout_ms = GetConfigSettings().fetch_timeout_in_milliseconds;
  params.cancel = cancel_;
  return params;
}

void RemoteConfigInternal::StartFetch(uint64_t cache_expiration_in_seconds, FetchWaiter waiter) {
  FetchOutcome immediate;
  bool start = false;
  {
    MutexLock lock(mutex_);
    // A joined fetch ignores this call's cache expiration; the waiter gets the running fetch's
    // outcome.
    if (fetch_in_progress_) {
      fetch_waiters_.push_back(std::move(waiter));
      return;
    }
    const FetchInfo& info = layers_.metadata.info;
    // kUseCached leaves immediate at its defaults, so the waiter sees success with an empty
    // message.
    switch (DecideFetch(NowMs(), cache_expiration_in_seconds, layers_.fetched.timestamp, info.throttled_end_time)) {
      case FetchDecision::kThrottled:
        immediate.error = kFutureErrorThrottled;
        immediate.message = "Fetch throttled: the Remote Config service asked to wait until " +
                            std::to_string(info.throttled_end_time) + " ms since the epoch.";
        break;
      case FetchDecision::kUseCached:
        break;
      case FetchDecision::kFetch:
        // Set under the same lock as the check above, so two concurrent calls cannot both start a
        // fetch.
        fetch_in_progress_ = true;
        fetch_waiters_.push_back(std::move(waiter));
        start = true;
        break;
    }
  }
  if (!start) {
    waiter(immediate);
    return;
  }
  // Everything from outside (App registry, environment, files) is read here,
  // without the client's lock, so that the scheduled part touches nothing
  // but the network and this client.
  FetchParams params = MakeFetchParams();
  // The task holds the reference lock for all of RunFetch, which is why the destructor's
  // ClearReference waits for a running fetch.
  SafeReference<RemoteConfigInternal> reference = safe_this_;
  scheduler_.Schedule([reference, params = std::move(params)] {
    SafeReferenceLock<RemoteConfigInternal> lock(&reference);
    if (RemoteConfigInternal* self = lock.GetReference()) self->RunFetch(params);
  });
}

void RemoteConfigInternal::RunFetch(const FetchParams& params) {
  // The network request runs with no lock held; only recording its result takes mutex_.
  FetchResult result = internal::RunFetch(params);
  std::vector<FetchWaiter> waiters;
  {
    MutexLock lock(mutex_);
    // Cancelled only by the destructor: the service did not fail, so the
    // fetch record keeps what it said last.
    if (!result.cancelled) ApplyFetchResult(result, NowMs(), &layers_.fetched, &layers_.metadata.info);
    fetch_in_progress_ = false;
    // Swapped under the lock, so a Fetch after this point starts a new fetch instead of joining
    // this finished one.
    waiters.swap(fetch_waiters_);
  }
  // The fetch record (and the back-off it may carry) must survive a restart.
  if (!result.cancelled) RequestSave();
  if (result.cancelled) result.message = "The Remote Config client was deleted during the fetch.";
  FetchOutcome outcome;
  switch (result.kind) {
    case FetchResult::Kind::kSuccess:
      break;
    case FetchResult::Kind::kThrottled:
      outcome = {kFutureErrorThrottled, result.message};
      break;
    case FetchResult::Kind::kFailed:
      outcome = {kFutureErrorFetchFailed, result.message};
      break;
  }
  for (const FetchWaiter& waiter : waiters) waiter(outcome);
}

// Repeated requests before the save thread wakes set the same flag and lead to one write. After
// save_stop_, a request is dropped.
void RemoteConfigInternal::RequestSave() {
  {
    MutexLock lock(save_mutex_);
    if (save_stop_) return;
    save_pending_ = true;
  }
  save_wake_.notify_one();
}

void RemoteConfigInternal::SaveLoop() {
  while (true) {
    {
      MutexLock lock(save_mutex_);
      while (!save_pending_ && !save_stop_) save_wake_.wait(save_mutex_);
      // A save requested before the stop is still written.
      if (!save_pending_) return;
      save_pending_ = false;
      saving_ = true;
    }
    // Snapshot takes mutex_ only after save_mutex_ is released, which keeps save_mutex_ a leaf.
    // Edits made after the copy set save_pending_ again and are written in the next round.
    LayeredConfigs copy = Snapshot();
    if (!file_path_.empty()) SaveConfigFile(file_path_, copy);
    MutexLock lock(save_mutex_);
    saving_ = false;
    // notify_all, because several threads may be waiting in WaitForPendingSave.
    save_done_.notify_all();
  }
}

void RemoteConfigInternal::WaitForPendingSave() {
  // Without a save thread nothing ever clears save_pending_, so waiting would never end.
  if (!save_thread_.joinable()) return;
  // Returns as soon as save_stop_ is set, even with a write pending; that final write then happens
  // during the destructor's join.
  MutexLock lock(save_mutex_);
  while ((save_pending_ || saving_) && !save_stop_) save_done_.wait(save_mutex_);
}

}  // namespace internal
}  // namespace remote_config
}  // namespace firebase
