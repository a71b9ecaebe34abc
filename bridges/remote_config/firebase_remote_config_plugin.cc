/*
 * Routes each host API call to the RemoteConfig of the App named in the call. A failed lookup is
 * answered at once; otherwise the reply waits on the client's future, through helpers that share
 * one error mapping. Channel values are converted to the client's types on the way in (seconds to
 * milliseconds, defaults to Variants), and the reverse happens on the way out (bytes and source
 * names, status strings, clamped integers). The update stream handler keeps one listener
 * registration and one event sink per App name, and replaces or removes them on listen and cancel.
 */
#include "bridges/remote_config/firebase_remote_config_plugin.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "bridges/frame/client_lookup.h"
#include "embedding/event_channel.h"
#include "embedding/standard_codec.h"
#include "runtime/app.h"
#include "runtime/future.h"

namespace firebase_remote_config_windows {

using firebase::App;
using firebase::Future;
using firebase::FutureBase;
using firebase::Variant;
using firebase::remote_config::ConfigInfo;
using firebase::remote_config::ConfigKeyValueVariant;
using firebase::remote_config::ConfigSettings;
using firebase::remote_config::RemoteConfig;
using firebase::remote_config::ValueInfo;
using flutter::EncodableMap;
using flutter::EncodableValue;

namespace {

// Passed to every lookup and reply helper so that lookup and future errors share one client name
// and one code mapping.
constexpr firebase_bridges::ClientKind kRemoteConfig{"Remote Config", &ErrorCodeForFutureError};

// The App's RemoteConfig, or the error to answer with.
ErrorOr<RemoteConfig*> FindRemoteConfig(const std::string& app_name) {
  return firebase_bridges::FindClient<RemoteConfig>(app_name, kRemoteConfig);
}

// Answers `result` when `future` completes: the failure, or nothing.
template <typename T>
void ReplyWhenDone(const Future<T>& future, std::function<void(std::optional<FlutterError>)> result) {
  firebase_bridges::ReplyWhenComplete<T>(future, kRemoteConfig, std::move(result));
}

// Answers `result` with the future's bool when it succeeds.
void ReplyWithBool(const Future<bool>& future, std::function<void(ErrorOr<bool> reply)> result) {
  // The lambda builds the success reply by dereferencing the finished future's bool result.
  firebase_bridges::ReplyWhenComplete<bool>(future, kRemoteConfig, std::move(result),
                                            [](const Future<bool>& done) { return *done.result(); });
}

// Seconds to milliseconds, saturating.
uint64_t ToMilliseconds(int64_t seconds) {
  // The cast assumes a value that is not negative, which SetConfigSettings checks first.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t value = static_cast<uint64_t>(seconds);
  // For example, 60 becomes 60000; any value above kMax / 1000 would overflow when multiplied, so
  // it returns kMax instead.
  return value > kMax / 1000 ? kMax : value * 1000;
}

Variant ToVariant(const EncodableValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return Variant(*text);
  // An int32 is widened to int64, so both integer widths reach the client as the same Variant
  // type.
  if (const auto* number = std::get_if<int32_t>(&value)) return Variant(int64_t{*number});
  if (const auto* number = std::get_if<int64_t>(&value)) return Variant(*number);
  if (const auto* number = std::get_if<double>(&value)) return Variant(*number);
  if (const auto* flag = std::get_if<bool>(&value)) return Variant(*flag);
  return Variant(std::string());
}

// Any source other than remote or default is reported as "static".
const char* SourceName(firebase::remote_config::ValueSource source) {
  switch (source) {
    case firebase::remote_config::kValueSourceRemoteValue:
      return "remote";
    case firebase::remote_config::kValueSourceDefaultValue:
      return "default";
    default:
      return "static";
  }
}

const char* FetchStatusName(const ConfigInfo& info) {
  switch (info.last_fetch_status) {
    case firebase::remote_config::kLastFetchStatusSuccess:
      return "success";
    case firebase::remote_config::kLastFetchStatusFailure:
      // A failure whose reason is throttling gets its own status; any other failure reason stays
      // "failure".
      return info.last_fetch_failure_reason == firebase::remote_config::kFetchFailureReasonThrottled ? "throttle"
                                                                                                      : "failure";
    default:
      // Any status other than success or failure counts as no fetch yet.
      return "noFetchYet";
  }
}

// Listen and cancel both derive the App name here, so a cancel with the same arguments finds the
// entry its listen stored.
std::string ListenAppName(const EncodableValue* arguments) {
  if (arguments != nullptr) {
    if (const auto* map = std::get_if<EncodableMap>(arguments)) {
      auto it = map->find(EncodableValue("appName"));
      if (it != map->end()) {
        if (const auto* name = std::get_if<std::string>(&it->second)) return *name;
      }
    }
  }
  // Reached when there are no arguments, they are not a map, or "appName" is missing or is not a
  // string.
  return kDefaultListenAppName;
}

}  // namespace

std::string ErrorCodeForFutureError(int error) {
  switch (error) {
    case 0:
      return "invalid";
    case firebase::remote_config::kFutureErrorThrottled:
      return "throttle";
    case firebase::remote_config::kFutureErrorInvalidSettings:
      return kInvalidArgumentCode;
    default:
      return "unknown";
  }
}

// The plugin's pointer is given to SetUp before its ownership moves to the registrar, which then
// keeps it alive.
void FirebaseRemoteConfigPlugin::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
  auto plugin = std::make_unique<FirebaseRemoteConfigPlugin>();
  FirebaseRemoteConfigHostApi::SetUp(registrar->messenger(), plugin.get());
  registrar->AddPlugin(std::move(plugin));
  // Update events carry only standard lists of strings, so the standard method codec is enough
  // here.
  flutter::EventChannel<EncodableValue> channel(registrar->messenger(), kConfigUpdatedChannel,
                                                &flutter::StandardMethodCodec::GetInstance());
  channel.SetStreamHandler(std::make_unique<ConfigUpdateStreamHandler>());
  App::RegisterLibrary(kLibraryName, kLibraryVersion);
}

void FirebaseRemoteConfigPlugin::Fetch(const std::string& app_name, VoidResult result) {
  ErrorOr<RemoteConfig*> remote_config = FindRemoteConfig(app_name);
  // A failed lookup is answered at once, and no future is started.
  if (remote_config.has_error()) return result(remote_config.error());
  ReplyWhenDone(remote_config.value()->Fetch(), std::move(result));
}

void FirebaseRemoteConfigPlugin::FetchAndActivate(const std::string& app_name,
                                                  std::function<void(ErrorOr<bool> reply)> result) {
  ErrorOr<RemoteConfig*> remote_config = FindRemoteConfig(app_name);
  if (remote_config.has_error()) return result(remote_config.error());
  ReplyWithBool(remote_config.value()->FetchAndActivate(), std::move(result));
}

void FirebaseRemoteConfigPlugin::Activate(const std::string& app_name,
                                          std::function<void(ErrorOr<bool> reply)> result) {
  ErrorOr<RemoteConfig*> remote_config = FindRemoteConfig(app_name);
  if (remote_config.has_error()) return result(remote_config.error());
  ReplyWithBool(remote_config.value()->Activate(), std::move(result));
}

void FirebaseRemoteConfigPlugin::SetConfigSettings(const std::string& app_name,
                                                   const RemoteConfigPigeonSettings& settings, VoidResult result) {
  // Checked before the App lookup, so negative settings get "invalid-argument" even for an unknown
  // App, and ToMilliseconds never sees a negative value.
  if (settings.fetch_timeout_seconds() < 0 || settings.minimum_fetch_interval_seconds() < 0) {
    return result(FlutterError(kInvalidArgumentCode,
                               "fetchTimeoutSeconds and minimumFetchIntervalSeconds must not be negative."));
  }
  ErrorOr<RemoteConfig*> remote_config = FindRemoteConfig(app_name);
  if (remote_config.has_error()) return result(remote_config.error());
  ConfigSettings config_settings;
  config_settings.fetch_timeout_in_milliseconds = ToMilliseconds(settings.fetch_timeout_seconds());
  config_settings.minimum_fetch_interval_in_milliseconds = ToMilliseconds(settings.minimum_fetch_interval_seconds());
  ReplyWhenDone(remote_config.value()->SetConfigSettings(config_settings), std::move(result));
}

void FirebaseRemoteConfigPlugin::SetDefaults(const std::string& app_name, const EncodableMap& default_parameters,
                                             VoidResult result) {
  // Checked before the App, so that a bad map fails the same way whatever
  // the App.
  std::vector<ConfigKeyValueVariant> defaults;
  defaults.reserve(default_parameters.size());
  for (const auto& [key, value] : default_parameters) {
    // std::get throws on a key that is not a string before any App is touched. The c_str() pointer
    // refers into default_parameters, which stays alive until SetDefaults returns.
    defaults.push_back({std::get<std::string>(key).c_str(), ToVariant(value)});
  }
  ErrorOr<RemoteConfig*> remote_config = FindRemoteConfig(app_name);
  if (remote_config.has_error()) return result(remote_config.error());
  // The client receives the vector as a pointer and a count.
  ReplyWhenDone(remote_config.value()->SetDefaults(defaults.data(), defaults.size()), std::move(result));
}

void FirebaseRemoteConfigPlugin::EnsureInitialized(const std::string& app_name, VoidResult result) {
  ErrorOr<RemoteConfig*> remote_config = FindRemoteConfig(app_name);
  if (remote_config.has_error()) return result(remote_config.error());
  ReplyWhenDone(remote_config.value()->EnsureInitialized(), std::move(result));
}

void FirebaseRemoteConfigPlugin::SetCustomSignals(const std::string& app_name, const EncodableMap& custom_signals,
                                                  VoidResult result) {
  // No lookup is made, so an unknown App also gets "unimplemented".
  result(FlutterError("unimplemented", "SetCustomSignals is not supported on Windows."));
}

void FirebaseRemoteConfigPlugin::GetAll(const std::string& app_name,
                                        std::function<void(ErrorOr<EncodableMap> reply)> result) {
  ErrorOr<RemoteConfig*> found = FindRemoteConfig(app_name);
  if (found.has_error()) return result(found.error());
  RemoteConfig* remote_config = found.value();
  EncodableMap all;
  // Only the keys of GetAll are used; each key's raw bytes and its source are read again with
  // GetData.
  for (const auto& [key, typed] : remote_config->GetAll()) {
    ValueInfo info;
    std::vector<unsigned char> bytes = remote_config->GetData(key.c_str(), &info);
    // The bytes are copied into a uint8_t vector, the byte type that EncodableValue carries.
    all[EncodableValue(key)] = EncodableValue(EncodableMap{
        {EncodableValue("value"), EncodableValue(std::vector<uint8_t>(bytes.begin(), bytes.end()))},
        {EncodableValue("source"), EncodableValue(SourceName(info.source))},
    });
  }
  result(std::move(all));
}

void FirebaseRemoteConfigPlugin::GetProperties(const std::string& app_name,
                                               std::function<void(ErrorOr<EncodableMap> reply)> result) {
  ErrorOr<RemoteConfig*> found = FindRemoteConfig(app_name);
  if (found.has_error()) return result(found.error());
  RemoteConfig* remote_config = found.value();
  ConfigSettings settings = remote_config->GetConfigSettings();
  ConfigInfo info = remote_config->GetInfo();
  // The client's values are unsigned, but the reply carries signed integers, so anything above the
  // int64 maximum is clamped to it.
  auto to_int64 = [](uint64_t value) {
    return static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max()));
  };
  // Millisecond settings are divided down to whole seconds, truncating: 1500 ms gives 1. The fetch
  // time is passed on without conversion.
  result(EncodableMap{
      {EncodableValue("fetchTimeout"), EncodableValue(to_int64(settings.fetch_timeout_in_milliseconds / 1000))},
      {EncodableValue("minimumFetchInterval"),
       EncodableValue(to_int64(settings.minimum_fetch_interval_in_milliseconds / 1000))},
      {EncodableValue("lastFetchTime"), EncodableValue(to_int64(info.fetch_time))},
      {EncodableValue("lastFetchStatus"), EncodableValue(FetchStatusName(info))},
  });
}

std::unique_ptr<flutter::StreamHandlerError<EncodableValue>> ConfigUpdateStreamHandler::OnListenInternal(
    const EncodableValue* arguments, std::unique_ptr<flutter::EventSink<EncodableValue>>&& events) {
  std::string app_name = ListenAppName(arguments);
  ErrorOr<RemoteConfig*> found = FindRemoteConfig(app_name);
  if (found.has_error()) {
    // The lookup error's code and message are reused, with no details.
    return std::make_unique<flutter::StreamHandlerError<EncodableValue>>(found.error().code(), found.error().message(),
                                                                         nullptr);
  }
  RemoteConfig* remote_config = found.value();
  // The sink is shared so that the listener callback and the stored Listen entry both keep it
  // alive.
  std::shared_ptr<flutter::EventSink<EncodableValue>> sink(std::move(events));
  auto registration = remote_config->AddOnConfigUpdateListener(
      [sink](firebase::remote_config::ConfigUpdate&& update, firebase::remote_config::RemoteConfigError error) {
        if (error != firebase::remote_config::kRemoteConfigErrorNone) {
          // Any client error is sent as the same fixed code and message; the error's value is not
          // passed on.
          sink->Error("firebase_remote_config", "Error listening for config updates.");
          return;
        }
        flutter::EncodableList keys;
        // Keys are moved out of the update, which the callback receives as an rvalue.
        for (std::string& key : update.updated_keys) keys.emplace_back(std::move(key));
        sink->Success(EncodableValue(std::move(keys)));
      });
  auto it = listens_.find(app_name);
  // A second listen for the same App removes the earlier registration before replacing it, so each
  // App has at most one listener.
  if (it != listens_.end()) it->second.registration.Remove();
  listens_[app_name] = Listen{registration, std::move(sink)};
  return nullptr;
}

std::unique_ptr<flutter::StreamHandlerError<EncodableValue>> ConfigUpdateStreamHandler::OnCancelInternal(
    const EncodableValue* arguments) {
  // A cancel for an App with no entry does nothing and still reports no error.
  auto it = listens_.find(ListenAppName(arguments));
  if (it != listens_.end()) {
    it->second.registration.Remove();
    listens_.erase(it);
  }
  return nullptr;
}

}  // namespace firebase_remote_config_windows
