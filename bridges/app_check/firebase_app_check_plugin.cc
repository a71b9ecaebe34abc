/*
 * Connects the host API's calls to each named App's attestation client, looking the client up by
 * name on every call. Token requests go through AnswerWithToken or ReplyWhenComplete, which turn
 * the client's future into a reply once it completes. Token streams share one BridgeState between
 * the plugin and its handlers. RegisterTokenListener puts a channel for the App in that state,
 * listening creates a listener that the handler owns, records it and adds it to the client, and
 * cancel, handler destruction or plugin destruction removes it again.
 */
#include "bridges/app_check/firebase_app_check_plugin.h"

#include <utility>

#include "app_check/debug_provider.h"
#include "bridges/frame/client_lookup.h"
#include "embedding/standard_codec.h"
#include "runtime/app.h"

namespace firebase_app_check_windows {

using firebase::Future;
using firebase::app_check::AppCheck;
using firebase::app_check::AppCheckToken;
using flutter::EncodableMap;
using flutter::EncodableValue;

namespace {

// Given to every FindClient and ReplyWhenComplete call here, so lookup failures and future errors
// are worded and coded through AppCheckErrorCode.
constexpr firebase_bridges::ClientKind kAppCheck{"App Check", &AppCheckErrorCode};

// The client of the App named `app_name`, or null when there is no such App.
AppCheck* ClientOf(const std::string& app_name) {
  ErrorOr<AppCheck*> client = firebase_bridges::FindClient<AppCheck>(app_name, kAppCheck);
  // The error is dropped because its callers, which attach and detach listeners, owe no reply; a
  // missing App just means there is no client to update.
  return client.has_error() ? nullptr : client.value();
}

// Asks the App's client for a token and answers `result` with what `convert`
// makes of it: nothing when the client gave no token, an error when it failed.
template <typename T, typename Convert>
void AnswerWithToken(const std::string& app_name, bool force_refresh,
                     std::function<void(ErrorOr<std::optional<T>>)> result, Convert convert) {
  ErrorOr<AppCheck*> client = firebase_bridges::FindClient<AppCheck>(app_name, kAppCheck);
  // A failed lookup is answered with the lookup's own error, and no token is requested.
  if (client.has_error()) return result(client.error());
  firebase_bridges::ReplyWhenComplete<std::optional<T>>(
      client.value()->GetAppCheckToken(force_refresh), kAppCheck, std::move(result),
      [convert](const Future<AppCheckToken>& future) {
        // A completed future without a result becomes an empty optional, which GetToken sends as
        // null; a failed future is turned into an error by ReplyWhenComplete, not here.
        return future.result() == nullptr ? std::optional<T>() : std::optional<T>(convert(*future.result()));
      });
}

}  // namespace

// Only the four listed client codes get names; every other value, including 0 and negatives,
// becomes "unknown".
std::string AppCheckErrorCode(int error) {
  switch (error) {
    case firebase::app_check::kAppCheckErrorServerUnreachable:
      return "server-unreachable";
    case firebase::app_check::kAppCheckErrorInvalidConfiguration:
      return "invalid-configuration";
    case firebase::app_check::kAppCheckErrorSystemKeychain:
      return "system-keychain";
    case firebase::app_check::kAppCheckErrorUnsupportedProvider:
      return "unsupported-provider";
    default:
      return "unknown";
  }
}

void FlutterAppCheckListener::OnAppCheckTokenChanged(const AppCheckToken& token) {
  sink_->Success(EncodableValue(EncodableMap{{EncodableValue("token"), EncodableValue(token.token)}}));
}

TokenStreamHandler::~TokenStreamHandler() { DropListener(); }

// Does nothing without a listener. The client is told first, so it never keeps a pointer to the
// destroyed listener. The map entry is erased only while it still points at this listener, so a
// newer handler's entry for the same App survives.
void TokenStreamHandler::DropListener() {
  if (!listener_) return;
  if (AppCheck* client = ClientOf(app_name_)) client->RemoveAppCheckListener(listener_.get());
  auto it = state_->listeners.find(app_name_);
  if (it != state_->listeners.end() && it->second == listener_.get()) state_->listeners.erase(it);
  listener_.reset();
}

std::unique_ptr<flutter::StreamHandlerError<EncodableValue>> TokenStreamHandler::OnListenInternal(
    const EncodableValue*, std::unique_ptr<flutter::EventSink<EncodableValue>>&& events) {
  // A second listen without a cancel would otherwise leave two listeners on the client.
  DropListener();
  listener_ = std::make_unique<FlutterAppCheckListener>(std::move(events));
  // Recorded before it is attached, so the plugin's destructor can always find it.
  state_->listeners[app_name_] = listener_.get();
  // A valid cached token is sent at once.
  if (AppCheck* client = ClientOf(app_name_)) client->AddAppCheckListener(listener_.get());
  // Listening succeeds even when the App is gone; the stream then simply gets no events.
  return nullptr;
}

std::unique_ptr<flutter::StreamHandlerError<EncodableValue>> TokenStreamHandler::OnCancelInternal(
    const EncodableValue*) {
  DropListener();
  return nullptr;
}

void FirebaseAppCheckPlugin::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
  auto plugin = std::make_unique<FirebaseAppCheckPlugin>(registrar->messenger());
  FirebaseAppCheckHostApi::SetUp(registrar->messenger(), plugin.get());
  registrar->AddPlugin(std::move(plugin));
  firebase::App::RegisterLibrary(kLibraryName, kLibraryVersion);
}

FirebaseAppCheckPlugin::FirebaseAppCheckPlugin(flutter::BinaryMessenger* messenger)
    : state_(std::make_shared<internal::BridgeState>()) {
  state_->messenger = messenger;
}

FirebaseAppCheckPlugin::~FirebaseAppCheckPlugin() {
  // Listeners are detached and cleared before the channels are cleared. The handlers destroyed
  // with the channels still run DropListener, but they find their map entries already gone.
  for (const auto& [app_name, listener] : state_->listeners) {
    if (AppCheck* client = ClientOf(app_name)) client->RemoveAppCheckListener(listener);
  }
  state_->listeners.clear();
  state_->channels.clear();
}

void FirebaseAppCheckPlugin::Activate(const std::string&, const std::string*, const std::string*,
                                      const std::string* debug_token, const std::string*,
                                      std::function<void(std::optional<FlutterError>)> result) {
  // Only the debug provider is installed; the other provider arguments are ignored, and the reply
  // is always a success.
  auto* factory = firebase::app_check::DebugAppCheckProviderFactory::GetInstance();
  // An empty token keeps the one set earlier, or APP_CHECK_DEBUG_TOKEN.
  if (debug_token != nullptr && !debug_token->empty()) factory->SetDebugToken(*debug_token);
  // The factory is set for the whole attestation library, not just for the named App.
  AppCheck::SetAppCheckProviderFactory(factory);
  result(std::nullopt);
}

void FirebaseAppCheckPlugin::GetToken(const std::string& app_name, bool force_refresh,
                                      std::function<void(ErrorOr<std::optional<std::string>>)> result) {
  AnswerWithToken<std::string>(app_name, force_refresh, std::move(result),
                               [](const AppCheckToken& token) { return token.token; });
}

void FirebaseAppCheckPlugin::GetTokenResult(
    const std::string& app_name, bool force_refresh,
    std::function<void(ErrorOr<std::optional<InternalAppCheckTokenResult>>)> result) {
  AnswerWithToken<InternalAppCheckTokenResult>(
      app_name, force_refresh, std::move(result), [](const AppCheckToken& token) {
        return InternalAppCheckTokenResult(token.token, token.expire_time_millis);
      });
}

void FirebaseAppCheckPlugin::SetTokenAutoRefreshEnabled(const std::string& app_name,
                                                        bool is_token_auto_refresh_enabled,
                                                        std::function<void(std::optional<FlutterError>)> result) {
  ErrorOr<AppCheck*> client = firebase_bridges::FindClient<AppCheck>(app_name, kAppCheck);
  if (client.has_error()) return result(client.error());
  client.value()->SetTokenAutoRefreshEnabled(is_token_auto_refresh_enabled);
  result(std::nullopt);
}

void FirebaseAppCheckPlugin::RegisterTokenListener(const std::string& app_name,
                                                   std::function<void(ErrorOr<std::string>)> result) {
  ErrorOr<AppCheck*> client = firebase_bridges::FindClient<AppCheck>(app_name, kAppCheck);
  if (client.has_error()) return result(client.error());
  // For an App named "bridge" this gives "plugins.flutter.io/firebase_app_check/token/bridge", so
  // registering the same App again returns the same name.
  std::string name = std::string(kPluginChannelPrefix) + "firebase_app_check/token/" + app_name;
  auto channel = std::make_unique<flutter::EventChannel<EncodableValue>>(
      state_->messenger, name, &flutter::StandardMethodCodec::GetInstance());
  // Replaces the handler of an earlier registration for this App, whose
  // destruction detaches its listener.
  channel->SetStreamHandler(std::make_unique<TokenStreamHandler>(app_name, state_));
  // Assigning replaces, and so destroys, the earlier channel object for this App.
  state_->channels[app_name] = std::move(channel);
  result(name);
}

void FirebaseAppCheckPlugin::GetLimitedUseAppCheckToken(const std::string& app_name,
                                                        std::function<void(ErrorOr<std::string>)> result) {
  ErrorOr<AppCheck*> client = firebase_bridges::FindClient<AppCheck>(app_name, kAppCheck);
  if (client.has_error()) return result(client.error());
  firebase_bridges::ReplyWhenComplete<std::string>(
      client.value()->GetLimitedUseAppCheckToken(), kAppCheck, std::move(result),
      [](const Future<AppCheckToken>& future) -> ErrorOr<std::string> {
        // A missing result is an "unknown" error here, where the other token calls answer null.
        if (future.result() == nullptr) return FlutterError("unknown", "Failed to get limited use token");
        return future.result()->token;
      });
}

}  // namespace firebase_app_check_windows
