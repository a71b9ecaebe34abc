#include "bridges/remote_config/firebase_remote_config_plugin.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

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

constexpr char kUnknownErrorMessage[] = "An unknown error occurred";

// The App's RemoteConfig, or the error to answer with.
RemoteConfig* FindRemoteConfig(const std::string& app_name, std::optional<FlutterError>* error) {
  App* app = App::GetInstance(app_name.c_str());
  if (app == nullptr) {
    *error = FlutterError(kNoAppCode, "No Firebase App named \"" + app_name + "\" exists; initialize it first.");
    return nullptr;
  }
  RemoteConfig* remote_config = RemoteConfig::GetInstance(app);
  if (remote_config == nullptr) {
    *error = FlutterError("unknown", "Remote Config could not start for the App \"" + app_name + "\".");
  }
  return remote_config;
}

// The error to answer a completed future with, or nothing on success.
std::optional<FlutterError> ErrorOf(const FutureBase& future) {
  if (future.error() == 0) return std::nullopt;
  std::string message = future.error_message();
  return FlutterError(ErrorCodeForFutureError(future.error()), message.empty() ? kUnknownErrorMessage : message);
}

// Calls `done` with the future once it completes (at once when it already
// has). A future that can never complete (its client is gone) is answered
// as an error instead of being left open.
template <typename T>
void WhenComplete(const Future<T>& future, std::function<void(const Future<T>&)> done) {
  if (future.status() == firebase::kFutureStatusInvalid) {
    done(future);
    return;
  }
  future.OnCompletion(std::move(done));
}

std::optional<FlutterError> GoneError(const FutureBase& future) {
  if (future.status() != firebase::kFutureStatusInvalid) return ErrorOf(future);
  return FlutterError("unknown", "The Remote Config client of this App is gone.");
}

// Seconds to milliseconds, saturating.
uint64_t ToMilliseconds(int64_t seconds) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t value = static_cast<uint64_t>(seconds);
  return value > kMax / 1000 ? kMax : value * 1000;
}

Variant ToVariant(const EncodableValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return Variant(*text);
  if (const auto* number = std::get_if<int32_t>(&value)) return Variant(int64_t{*number});
  if (const auto* number = std::get_if<int64_t>(&value)) return Variant(*number);
  if (const auto* number = std::get_if<double>(&value)) return Variant(*number);
  if (const auto* flag = std::get_if<bool>(&value)) return Variant(*flag);
  return Variant(std::string());
}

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
      return info.last_fetch_failure_reason == firebase::remote_config::kFetchFailureReasonThrottled ? "throttle"
                                                                                                      : "failure";
    default:
      return "noFetchYet";
  }
}

std::string ListenAppName(const EncodableValue* arguments) {
  if (arguments != nullptr) {
    if (const auto* map = std::get_if<EncodableMap>(arguments)) {
      auto it = map->find(EncodableValue("appName"));
      if (it != map->end()) {
        if (const auto* name = std::get_if<std::string>(&it->second)) return *name;
      }
    }
  }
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

void FirebaseRemoteConfigPlugin::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
  auto plugin = std::make_unique<FirebaseRemoteConfigPlugin>();
  FirebaseRemoteConfigHostApi::SetUp(registrar->messenger(), plugin.get());
  registrar->AddPlugin(std::move(plugin));
  flutter::EventChannel<EncodableValue> channel(registrar->messenger(), kConfigUpdatedChannel,
                                                &flutter::StandardMethodCodec::GetInstance());
  channel.SetStreamHandler(std::make_unique<ConfigUpdateStreamHandler>());
  App::RegisterLibrary(kLibraryName, kLibraryVersion);
}

void FirebaseRemoteConfigPlugin::Fetch(const std::string& app_name, VoidResult result) {
  std::optional<FlutterError> error;
  RemoteConfig* remote_config = FindRemoteConfig(app_name, &error);
  if (remote_config == nullptr) return result(std::move(error));
  WhenComplete<void>(remote_config->Fetch(),
                     [result](const Future<void>& future) { result(GoneError(future)); });
}

void FirebaseRemoteConfigPlugin::FetchAndActivate(const std::string& app_name,
                                                  std::function<void(ErrorOr<bool> reply)> result) {
  std::optional<FlutterError> error;
  RemoteConfig* remote_config = FindRemoteConfig(app_name, &error);
  if (remote_config == nullptr) return result(std::move(*error));
  WhenComplete<bool>(remote_config->FetchAndActivate(), [result](const Future<bool>& future) {
    if (std::optional<FlutterError> failure = GoneError(future)) return result(std::move(*failure));
    result(*future.result());
  });
}

void FirebaseRemoteConfigPlugin::Activate(const std::string& app_name,
                                          std::function<void(ErrorOr<bool> reply)> result) {
  std::optional<FlutterError> error;
  RemoteConfig* remote_config = FindRemoteConfig(app_name, &error);
  if (remote_config == nullptr) return result(std::move(*error));
  WhenComplete<bool>(remote_config->Activate(), [result](const Future<bool>& future) {
    if (std::optional<FlutterError> failure = GoneError(future)) return result(std::move(*failure));
    result(*future.result());
  });
}

void FirebaseRemoteConfigPlugin::SetConfigSettings(const std::string& app_name,
                                                   const RemoteConfigPigeonSettings& settings, VoidResult result) {
  if (settings.fetch_timeout_seconds() < 0 || settings.minimum_fetch_interval_seconds() < 0) {
    return result(FlutterError(kInvalidArgumentCode,
                               "fetchTimeoutSeconds and minimumFetchIntervalSeconds must not be negative."));
  }
  std::optional<FlutterError> error;
  RemoteConfig* remote_config = FindRemoteConfig(app_name, &error);
  if (remote_config == nullptr) return result(std::move(error));
  ConfigSettings config_settings;
  config_settings.fetch_timeout_in_milliseconds = ToMilliseconds(settings.fetch_timeout_seconds());
  config_settings.minimum_fetch_interval_in_milliseconds = ToMilliseconds(settings.minimum_fetch_interval_seconds());
  WhenComplete<void>(remote_config->SetConfigSettings(config_settings),
                     [result](const Future<void>& future) { result(GoneError(future)); });
}

void FirebaseRemoteConfigPlugin::SetDefaults(const std::string& app_name, const EncodableMap& default_parameters,
                                             VoidResult result) {
  // Checked before the App, so that a bad map fails the same way whatever
  // the App.
  std::vector<ConfigKeyValueVariant> defaults;
  defaults.reserve(default_parameters.size());
  for (const auto& [key, value] : default_parameters) {
    defaults.push_back({std::get<std::string>(key).c_str(), ToVariant(value)});
  }
  std::optional<FlutterError> error;
  RemoteConfig* remote_config = FindRemoteConfig(app_name, &error);
  if (remote_config == nullptr) return result(std::move(error));
  WhenComplete<void>(remote_config->SetDefaults(defaults.data(), defaults.size()),
                     [result](const Future<void>& future) { result(GoneError(future)); });
}

void FirebaseRemoteConfigPlugin::EnsureInitialized(const std::string& app_name, VoidResult result) {
  std::optional<FlutterError> error;
  RemoteConfig* remote_config = FindRemoteConfig(app_name, &error);
  if (remote_config == nullptr) return result(std::move(error));
  WhenComplete<ConfigInfo>(remote_config->EnsureInitialized(),
                           [result](const Future<ConfigInfo>& future) { result(GoneError(future)); });
}

void FirebaseRemoteConfigPlugin::SetCustomSignals(const std::string& app_name, const EncodableMap& custom_signals,
                                                  VoidResult result) {
  result(FlutterError("unimplemented", "SetCustomSignals is not supported on Windows."));
}

void FirebaseRemoteConfigPlugin::GetAll(const std::string& app_name,
                                        std::function<void(ErrorOr<EncodableMap> reply)> result) {
  std::optional<FlutterError> error;
  RemoteConfig* remote_config = FindRemoteConfig(app_name, &error);
  if (remote_config == nullptr) return result(std::move(*error));
  EncodableMap all;
  for (const auto& [key, typed] : remote_config->GetAll()) {
    ValueInfo info;
    std::vector<unsigned char> bytes = remote_config->GetData(key.c_str(), &info);
    all[EncodableValue(key)] = EncodableValue(EncodableMap{
        {EncodableValue("value"), EncodableValue(std::vector<uint8_t>(bytes.begin(), bytes.end()))},
        {EncodableValue("source"), EncodableValue(SourceName(info.source))},
    });
  }
  result(std::move(all));
}

void FirebaseRemoteConfigPlugin::GetProperties(const std::string& app_name,
                                               std::function<void(ErrorOr<EncodableMap> reply)> result) {
  std::optional<FlutterError> error;
  RemoteConfig* remote_config = FindRemoteConfig(app_name, &error);
  if (remote_config == nullptr) return result(std::move(*error));
  ConfigSettings settings = remote_config->GetConfigSettings();
  ConfigInfo info = remote_config->GetInfo();
  auto to_int64 = [](uint64_t value) {
    return static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max()));
  };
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
  std::optional<FlutterError> error;
  RemoteConfig* remote_config = FindRemoteConfig(app_name, &error);
  if (remote_config == nullptr) {
    return std::make_unique<flutter::StreamHandlerError<EncodableValue>>(error->code(), error->message(), nullptr);
  }
  std::shared_ptr<flutter::EventSink<EncodableValue>> sink(std::move(events));
  auto registration = remote_config->AddOnConfigUpdateListener(
      [sink](firebase::remote_config::ConfigUpdate&& update, firebase::remote_config::RemoteConfigError error) {
        if (error != firebase::remote_config::kRemoteConfigErrorNone) {
          sink->Error("firebase_remote_config", "Error listening for config updates.");
          return;
        }
        flutter::EncodableList keys;
        for (std::string& key : update.updated_keys) keys.emplace_back(std::move(key));
        sink->Success(EncodableValue(std::move(keys)));
      });
  auto it = listens_.find(app_name);
  if (it != listens_.end()) it->second.registration.Remove();
  listens_[app_name] = Listen{registration, std::move(sink)};
  return nullptr;
}

std::unique_ptr<flutter::StreamHandlerError<EncodableValue>> ConfigUpdateStreamHandler::OnCancelInternal(
    const EncodableValue* arguments) {
  auto it = listens_.find(ListenAppName(arguments));
  if (it != listens_.end()) {
    it->second.registration.Remove();
    listens_.erase(it);
  }
  return nullptr;
}

}  // namespace firebase_remote_config_windows
