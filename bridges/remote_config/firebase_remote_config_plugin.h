// The Remote Config bridge: the application's fetch, activate, defaults,
// settings and reads for one App's RemoteConfig, and the event channel on
// which configuration updates would be streamed.
//
// Thread rules: channel handlers and the stream handler run on the platform
// thread. Fetch replies come from the client's scheduler thread, every other
// reply at once from the platform thread.
#ifndef QUILLMERE_BRIDGES_REMOTE_CONFIG_FIREBASE_REMOTE_CONFIG_PLUGIN_H_
#define QUILLMERE_BRIDGES_REMOTE_CONFIG_FIREBASE_REMOTE_CONFIG_PLUGIN_H_

#include <map>
#include <memory>
#include <string>

#include "bridges/frame/client_lookup.h"
#include "bridges/remote_config/messages.h"
#include "embedding/event_sink.h"
#include "embedding/plugin_registrar.h"
#include "embedding/stream_handler.h"
#include "remote_config/remote_config.h"

namespace firebase_remote_config_windows {

// The event channel for configuration updates.
inline constexpr char kPluginChannelPrefix[] = "plugins.flutter.io/";
inline constexpr char kConfigUpdatedChannel[] = "plugins.flutter.io/firebase_remote_config_updated";
// The App an update listen without an "appName" argument is for.
inline constexpr char kDefaultListenAppName[] = "[DEFAULT]";

// Error codes of replies beyond those of the client's futures.
using firebase_bridges::kNoAppCode;
inline constexpr char kInvalidArgumentCode[] = "invalid-argument";

// The reply code for a future's error number: 1 "throttle", 3
// "invalid-argument", 0 "invalid" (never sent: 0 is success), any other
// "unknown".
std::string ErrorCodeForFutureError(int error);

class FirebaseRemoteConfigPlugin : public flutter::Plugin, public FirebaseRemoteConfigHostApi {
 public:
  static constexpr char kLibraryName[] = "flutter-fire-rc";
  static constexpr char kLibraryVersion[] = "6.6.0";

  // Creates the plugin, installs the host API and the update event channel
  // on the registrar's messenger, hands the plugin to the registrar and
  // registers the library version.
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);

  FirebaseRemoteConfigPlugin() = default;
  ~FirebaseRemoteConfigPlugin() override = default;
  FirebaseRemoteConfigPlugin(const FirebaseRemoteConfigPlugin&) = delete;
  FirebaseRemoteConfigPlugin& operator=(const FirebaseRemoteConfigPlugin&) = delete;

  // FirebaseRemoteConfigHostApi. An unknown App is answered with "no-app".
  void Fetch(const std::string& app_name, VoidResult result) override;
  void FetchAndActivate(const std::string& app_name, std::function<void(ErrorOr<bool> reply)> result) override;
  void Activate(const std::string& app_name, std::function<void(ErrorOr<bool> reply)> result) override;
  // Negative values are refused with "invalid-argument"; seconds beyond what
  // milliseconds can hold saturate.
  void SetConfigSettings(const std::string& app_name, const RemoteConfigPigeonSettings& settings,
                         VoidResult result) override;
  // Keys must be strings (otherwise the call fails as a whole); values that
  // are not strings, integers, doubles or booleans become "".
  void SetDefaults(const std::string& app_name, const flutter::EncodableMap& default_parameters,
                   VoidResult result) override;
  void EnsureInitialized(const std::string& app_name, VoidResult result) override;
  // Always "unimplemented".
  void SetCustomSignals(const std::string& app_name, const flutter::EncodableMap& custom_signals,
                        VoidResult result) override;
  // Key -> {"value": bytes, "source": "remote" | "default" | "static"}.
  void GetAll(const std::string& app_name, std::function<void(ErrorOr<flutter::EncodableMap> reply)> result) override;
  // {"fetchTimeout": s, "minimumFetchInterval": s, "lastFetchTime": ms,
  //  "lastFetchStatus": "success" | "failure" | "throttle" | "noFetchYet"}.
  void GetProperties(const std::string& app_name,
                     std::function<void(ErrorOr<flutter::EncodableMap> reply)> result) override;
};

// Listens for configuration updates of the App named by the listen
// arguments' "appName" (default "[DEFAULT]"). The client has no update
// stream on this platform, so the stream stays silent; a listen for an App
// that does not exist is refused with "no-app".
class ConfigUpdateStreamHandler : public flutter::StreamHandler<flutter::EncodableValue> {
 public:
  ConfigUpdateStreamHandler() = default;

 protected:
  std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> OnListenInternal(
      const flutter::EncodableValue* arguments,
      std::unique_ptr<flutter::EventSink<flutter::EncodableValue>>&& events) override;
  std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> OnCancelInternal(
      const flutter::EncodableValue* arguments) override;

 private:
  struct Listen {
    firebase::remote_config::ConfigUpdateListenerRegistration registration;
    std::shared_ptr<flutter::EventSink<flutter::EncodableValue>> sink;
  };
  // By App name; platform thread only.
  std::map<std::string, Listen> listens_;
};

}  // namespace firebase_remote_config_windows

#endif  // QUILLMERE_BRIDGES_REMOTE_CONFIG_FIREBASE_REMOTE_CONFIG_PLUGIN_H_
