#include "bridges/app_check/firebase_app_check_plugin.h"

#include <utility>

#include "app_check/debug_provider.h"
#include "embedding/standard_codec.h"
#include "runtime/app.h"

namespace firebase_app_check_windows {

using firebase::Future;
using firebase::app_check::AppCheck;
using firebase::app_check::AppCheckToken;
using flutter::EncodableMap;
using flutter::EncodableValue;

namespace {

constexpr char kUnknownErrorMessage[] = "An unknown error occurred";

// The client of the App named `app_name`, or null when there is no such App.
AppCheck* ClientOf(const std::string& app_name) {
  firebase::App* app = firebase::App::GetInstance(app_name.c_str());
  return app == nullptr ? nullptr : AppCheck::GetInstance(app);
}

FlutterError NoAppError(const std::string& app_name) {
  return FlutterError("no-app", "No Firebase App named \"" + app_name + "\" exists; call initializeApp first.");
}

FlutterError ErrorOf(const Future<AppCheckToken>& future) {
  std::string message = future.error_message();
  return FlutterError(AppCheckErrorCode(future.error()), message.empty() ? kUnknownErrorMessage : message);
}

// Asks the App's client for a token and answers `result` with what `convert`
// makes of it: nothing when the client gave no token, an error when it failed.
template <typename T, typename Convert>
void AnswerWithToken(const std::string& app_name, bool force_refresh,
                     std::function<void(ErrorOr<std::optional<T>>)> result, Convert convert) {
  AppCheck* client = ClientOf(app_name);
  if (client == nullptr) {
    result(NoAppError(app_name));
    return;
  }
  client->GetAppCheckToken(force_refresh)
      .OnCompletion([result = std::move(result), convert](const Future<AppCheckToken>& future) {
        if (future.error() != 0) {
          result(ErrorOf(future));
        } else if (future.result() == nullptr) {
          result(std::optional<T>());
        } else {
          result(std::optional<T>(convert(*future.result())));
        }
      });
}

}  // namespace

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

void TokenStreamHandler::DropListener() {
  if (!listener_) return;
  if (AppCheck* client = ClientOf(app_name_)) client->RemoveAppCheckListener(listener_.get());
  auto it = state_->listeners.find(app_name_);
  if (it != state_->listeners.end() && it->second == listener_.get()) state_->listeners.erase(it);
  listener_.reset();
}

std::unique_ptr<flutter::StreamHandlerError<EncodableValue>> TokenStreamHandler::OnListenInternal(
    const EncodableValue*, std::unique_ptr<flutter::EventSink<EncodableValue>>&& events) {
  DropListener();
  listener_ = std::make_unique<FlutterAppCheckListener>(std::move(events));
  state_->listeners[app_name_] = listener_.get();
  // A valid cached token is sent at once.
  if (AppCheck* client = ClientOf(app_name_)) client->AddAppCheckListener(listener_.get());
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
  for (const auto& [app_name, listener] : state_->listeners) {
    if (AppCheck* client = ClientOf(app_name)) client->RemoveAppCheckListener(listener);
  }
  state_->listeners.clear();
  state_->channels.clear();
}

void FirebaseAppCheckPlugin::Activate(const std::string&, const std::string*, const std::string*,
                                      const std::string* debug_token, const std::string*,
                                      std::function<void(std::optional<FlutterError>)> result) {
  auto* factory = firebase::app_check::DebugAppCheckProviderFactory::GetInstance();
  // An empty token keeps the one set earlier, or APP_CHECK_DEBUG_TOKEN.
  if (debug_token != nullptr && !debug_token->empty()) factory->SetDebugToken(*debug_token);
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
  AppCheck* client = ClientOf(app_name);
  if (client == nullptr) {
    result(NoAppError(app_name));
    return;
  }
  client->SetTokenAutoRefreshEnabled(is_token_auto_refresh_enabled);
  result(std::nullopt);
}

void FirebaseAppCheckPlugin::RegisterTokenListener(const std::string& app_name,
                                                   std::function<void(ErrorOr<std::string>)> result) {
  if (ClientOf(app_name) == nullptr) {
    result(NoAppError(app_name));
    return;
  }
  std::string name = std::string(kPluginChannelPrefix) + "firebase_app_check/token/" + app_name;
  auto channel = std::make_unique<flutter::EventChannel<EncodableValue>>(
      state_->messenger, name, &flutter::StandardMethodCodec::GetInstance());
  // Replaces the handler of an earlier registration for this App, whose
  // destruction detaches its listener.
  channel->SetStreamHandler(std::make_unique<TokenStreamHandler>(app_name, state_));
  state_->channels[app_name] = std::move(channel);
  result(name);
}

void FirebaseAppCheckPlugin::GetLimitedUseAppCheckToken(const std::string& app_name,
                                                        std::function<void(ErrorOr<std::string>)> result) {
  AppCheck* client = ClientOf(app_name);
  if (client == nullptr) {
    result(NoAppError(app_name));
    return;
  }
  client->GetLimitedUseAppCheckToken().OnCompletion([result](const Future<AppCheckToken>& future) {
    if (future.error() != 0) {
      result(ErrorOf(future));
    } else if (future.result() == nullptr) {
      result(FlutterError("unknown", "Failed to get limited use token"));
    } else {
      result(future.result()->token);
    }
  });
}

}  // namespace firebase_app_check_windows
