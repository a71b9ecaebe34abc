// RemoteConfig: remote configuration for one App. The application sets
// in-app defaults, fetches the project's current template from the
// configuration service, activates what was fetched, and reads values with
// the layer they came from. The last activated values, the defaults and the
// fetch record are kept in a file per App, so they survive a restart.
//
// Values live in three layers: fetched (the last template fetched), active
// (what getters read first) and defaults (what getters read when the active
// layer lacks the key). Only Activate moves fetched values into the active
// layer.
//
// One object exists per App, made by GetInstance and kept until it is
// deleted or its App goes. Deleting the App first destroys the object's
// working part (with a warning); the object then answers every call as if
// empty.
//
// Threads: every member may be called from any thread. Futures of fetches
// complete on the client's own scheduler thread; all others complete at once
// on the calling thread. Getters never wait for the network. Do not delete
// the object from inside one of its completion callbacks.
#ifndef QUILLMERE_REMOTE_CONFIG_REMOTE_CONFIG_H_
#define QUILLMERE_REMOTE_CONFIG_REMOTE_CONFIG_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/future.h"
#include "runtime/variant.h"

namespace firebase {

class App;

namespace remote_config {

namespace internal {
class RemoteConfigInternal;
}  // namespace internal

// Where a value came from.
enum ValueSource {
  // In no layer: the getter answered its empty value.
  kValueSourceStaticValue = 0,
  // The active layer.
  kValueSourceRemoteValue = 1,
  // The defaults layer.
  kValueSourceDefaultValue = 2,
};

struct ValueInfo {
  ValueSource source = kValueSourceStaticValue;
  // False when the value's text does not read as the type asked for.
  bool conversion_successful = false;
};

enum LastFetchStatus {
  kLastFetchStatusSuccess = 0,
  kLastFetchStatusFailure = 1,
  // No fetch has finished yet.
  kLastFetchStatusPending = 2,
};

enum FetchFailureReason {
  // No fetch has failed.
  kFetchFailureReasonInvalid = 0,
  // The service asked the client to back off (HTTP 429).
  kFetchFailureReasonThrottled = 1,
  // No usable answer: a transport failure, an error status or a body that
  // does not read as a fetch response.
  kFetchFailureReasonError = 2,
};

// The record of the last fetch. Times are milliseconds since 1970-01-01 UTC.
struct ConfigInfo {
  uint64_t fetch_time = 0;
  LastFetchStatus last_fetch_status = kLastFetchStatusPending;
  FetchFailureReason last_fetch_failure_reason = kFetchFailureReasonInvalid;
  // Until then fetches are refused with kFutureErrorThrottled without asking
  // the service; 0 when the service never asked to back off.
  uint64_t throttled_end_time = 0;
};

// Error codes of the client's futures.
enum FutureError {
  kFutureErrorNone = 0,
  // The service asked to back off and the time it named has not passed.
  kFutureErrorThrottled = 1,
  // The fetch got no usable answer (see kFetchFailureReasonError); the
  // message says why.
  kFutureErrorFetchFailed = 2,
  // SetConfigSettings with a value out of range; nothing was stored.
  kFutureErrorInvalidSettings = 3,
};

struct ConfigSettings {
  // How long one fetch may take. Must be at least 1.
  uint64_t fetch_timeout_in_milliseconds = 30000;
  // How old fetched values may be before Fetch() asks the service again.
  // 0 makes every fetch ask.
  uint64_t minimum_fetch_interval_in_milliseconds = 43200000;
};

struct ConfigKeyValue {
  const char* key;
  const char* value;
};

struct ConfigKeyValueVariant {
  const char* key;
  Variant value;
};

// Listeners. This platform has no service stream of template updates, so no
// update is ever delivered; registering is accepted and does nothing.
struct ConfigUpdate {
  std::vector<std::string> updated_keys;
};

enum RemoteConfigError {
  kRemoteConfigErrorNone = 0,
  kRemoteConfigErrorUnknown = 1,
};

class ConfigUpdateListenerRegistration {
 public:
  // Stops the listener; does nothing for an empty registration (every
  // registration on this platform is empty).
  void Remove() {}
};

class RemoteConfig {
 public:
  // The object of `app`, made on first use. Null for a null App, or when the
  // object could not start (logged).
  static RemoteConfig* GetInstance(App* app);

  // Stops the client: a save still pending is written, a running fetch is
  // waited for (at most its time-out), pending futures read as invalid.
  ~RemoteConfig();

  RemoteConfig(const RemoteConfig&) = delete;
  RemoteConfig& operator=(const RemoteConfig&) = delete;

  App* app() const { return app_; }

  // Completes at once with the current ConfigInfo.
  Future<ConfigInfo> EnsureInitialized();
  Future<ConfigInfo> EnsureInitializedLastResult();

  // Makes the fetched values the active ones when they are newer. Completes
  // at once with whether anything changed.
  Future<bool> Activate();
  Future<bool> ActivateLastResult();

  // Fetches, unless fetched values are younger than
  // `cache_expiration_in_seconds` (0: always fetch). The first form uses the
  // minimum fetch interval setting. A fetch asked for while one runs
  // completes with that one. Errors: kFutureErrorThrottled,
  // kFutureErrorFetchFailed.
  Future<void> Fetch();
  Future<void> Fetch(uint64_t cache_expiration_in_seconds);
  Future<void> FetchLastResult();

  // Fetch() then Activate(); the result says whether activation changed the
  // active values. Fetched values that were never activated are activated
  // even when the fetch itself was not needed.
  Future<bool> FetchAndActivate();
  Future<bool> FetchAndActivateLastResult();

  // Replace every default. Pairs with a null key or value are skipped, a
  // later pair replaces an earlier one with the same key. Variant values
  // become text: strings as they are, integers in decimal, doubles in the
  // shortest text that reads back the same, booleans "true"/"false", blobs as
  // their bytes; null, vector and map values are skipped. A null array
  // changes nothing. Completes at once.
  Future<void> SetDefaults(const ConfigKeyValueVariant* defaults, size_t number_of_defaults);
  Future<void> SetDefaults(const ConfigKeyValue* defaults, size_t number_of_defaults);
  Future<void> SetDefaultsLastResult();

  // Stores both settings for the next fetch; completes at once. A fetch
  // time-out of 0 is refused with kFutureErrorInvalidSettings.
  Future<void> SetConfigSettings(ConfigSettings settings);
  Future<void> SetConfigSettingsLastResult();

  ConfigSettings GetConfigSettings();
  ConfigInfo GetInfo();

  // Stores a free-form setting with the configuration file (kept across
  // restarts; nothing in this client reads it back).
  void SetConfigSetting(int32_t setting, const char* value);

  // Typed getters: the active value, else the default, else the empty value
  // (false, 0, 0.0, "", no bytes) with source kValueSourceStaticValue.
  // Text converts to a number only when the whole of it reads as one (no
  // leading space, no trailing characters, in range); to a boolean only when
  // it is one of "1", "true", "t", "yes", "y", "on" (true) or "0", "false",
  // "f", "no", "n", "off" (false), case-sensitive. Other texts give 0 or true
  // with conversion_successful false.
  bool GetBoolean(const char* key, ValueInfo* info = nullptr);
  int64_t GetLong(const char* key, ValueInfo* info = nullptr);
  double GetDouble(const char* key, ValueInfo* info = nullptr);
  std::string GetString(const char* key, ValueInfo* info = nullptr);
  std::vector<unsigned char> GetData(const char* key, ValueInfo* info = nullptr);

  // Keys of the active and default layers, in byte order without
  // duplicates; with a prefix only those starting with it (none for null).
  std::vector<std::string> GetKeys();
  std::vector<std::string> GetKeysByPrefix(const char* prefix);
  // Every key with its value as the first type it reads as: integer, double,
  // boolean, else string.
  std::map<std::string, Variant> GetAll();

  ConfigUpdateListenerRegistration AddOnConfigUpdateListener(
      std::function<void(ConfigUpdate&&, RemoteConfigError)> listener);

 private:
  friend class internal::RemoteConfigInternal;
  explicit RemoteConfig(App* app);
  // Runs when the App goes before this object.
  static void OnAppCleanup(void* object);

  App* const app_;
  // Null once the App has gone.
  internal::RemoteConfigInternal* internal_;
};

}  // namespace remote_config
}  // namespace firebase

#endif  // QUILLMERE_REMOTE_CONFIG_REMOTE_CONFIG_H_
