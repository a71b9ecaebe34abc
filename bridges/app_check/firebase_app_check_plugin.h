// The app attestation bridge: activates the debug provider, answers token
// requests from each App's attestation client, switches auto-refresh, and
// streams each App's new tokens on an event channel.
//
// Thread rules: handlers, stream handlers and the bridge's maps live on the
// platform thread. Token replies come from the future's completion: on the
// debug provider's thread when the provider was asked, at once on the
// platform thread when a cached token answered. Token events are sent from
// the thread that obtained the token.
#ifndef QUILLMERE_BRIDGES_APP_CHECK_FIREBASE_APP_CHECK_PLUGIN_H_
#define QUILLMERE_BRIDGES_APP_CHECK_FIREBASE_APP_CHECK_PLUGIN_H_

#include <map>
#include <memory>
#include <string>

#include "app_check/app_check.h"
#include "bridges/app_check/messages.h"
#include "embedding/encodable_value.h"
#include "embedding/event_channel.h"
#include "embedding/event_sink.h"
#include "embedding/plugin_registrar.h"
#include "embedding/stream_handler.h"

namespace firebase_app_check_windows {

// Shared by every bridge's event channels.
inline constexpr char kPluginChannelPrefix[] = "plugins.flutter.io/";

// The code of a FlutterError for a client error code.
std::string AppCheckErrorCode(int error);

// Sends each new token as {"token": text} on one event channel.
class FlutterAppCheckListener : public firebase::app_check::AppCheckListener {
 public:
  explicit FlutterAppCheckListener(std::unique_ptr<flutter::EventSink<flutter::EncodableValue>> sink)
      : sink_(std::move(sink)) {}
  void OnAppCheckTokenChanged(const firebase::app_check::AppCheckToken& token) override;

 private:
  std::unique_ptr<flutter::EventSink<flutter::EncodableValue>> sink_;
};

namespace internal {

// What the plugin and its stream handlers share. Platform thread only.
struct BridgeState {
  flutter::BinaryMessenger* messenger = nullptr;
  std::map<std::string, std::unique_ptr<flutter::EventChannel<flutter::EncodableValue>>> channels;
  // The listener each App's stream currently feeds.
  std::map<std::string, FlutterAppCheckListener*> listeners;
};

}  // namespace internal

// The stream handler of one App's token channel. It finds the App's client
// by name each time, so that it never holds a client that has gone.
class TokenStreamHandler : public flutter::StreamHandler<flutter::EncodableValue> {
 public:
  TokenStreamHandler(std::string app_name, std::shared_ptr<internal::BridgeState> state)
      : app_name_(std::move(app_name)), state_(std::move(state)) {}
  // Detaches its listener: a handler replaced by a second registration must
  // not leave the client calling a destroyed listener.
  ~TokenStreamHandler() override;

 protected:
  std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> OnListenInternal(
      const flutter::EncodableValue* arguments,
      std::unique_ptr<flutter::EventSink<flutter::EncodableValue>>&& events) override;
  std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> OnCancelInternal(
      const flutter::EncodableValue* arguments) override;

 private:
  void DropListener();

  const std::string app_name_;
  std::shared_ptr<internal::BridgeState> state_;
  std::unique_ptr<FlutterAppCheckListener> listener_;
};

class FirebaseAppCheckPlugin : public flutter::Plugin, public FirebaseAppCheckHostApi {
 public:
  static constexpr char kLibraryName[] = "flutter-fire-app-check";
  static constexpr char kLibraryVersion[] = "0.4.7";

  // Creates the plugin, installs the host API on the registrar's messenger,
  // hands the plugin to the registrar and registers the library version.
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);

  explicit FirebaseAppCheckPlugin(flutter::BinaryMessenger* messenger);
  // Detaches every listener it fed and forgets its channels.
  ~FirebaseAppCheckPlugin() override;
  FirebaseAppCheckPlugin(const FirebaseAppCheckPlugin&) = delete;
  FirebaseAppCheckPlugin& operator=(const FirebaseAppCheckPlugin&) = delete;

  void Activate(const std::string& app_name, const std::string* android_provider, const std::string* apple_provider,
                const std::string* debug_token, const std::string* web_provider,
                std::function<void(std::optional<FlutterError> reply)> result) override;
  void GetToken(const std::string& app_name, bool force_refresh,
                std::function<void(ErrorOr<std::optional<std::string>> reply)> result) override;
  void GetTokenResult(const std::string& app_name, bool force_refresh,
                      std::function<void(ErrorOr<std::optional<InternalAppCheckTokenResult>> reply)> result) override;
  void SetTokenAutoRefreshEnabled(const std::string& app_name, bool is_token_auto_refresh_enabled,
                                  std::function<void(std::optional<FlutterError> reply)> result) override;
  void RegisterTokenListener(const std::string& app_name,
                             std::function<void(ErrorOr<std::string> reply)> result) override;
  void GetLimitedUseAppCheckToken(const std::string& app_name,
                                  std::function<void(ErrorOr<std::string> reply)> result) override;

 private:
  std::shared_ptr<internal::BridgeState> state_;
};

}  // namespace firebase_app_check_windows

#endif  // QUILLMERE_BRIDGES_APP_CHECK_FIREBASE_APP_CHECK_PLUGIN_H_
