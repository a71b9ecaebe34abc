/*
 * Connects the application's core calls to the native App runtime. Registration installs one
 * object as both host APIs. InitializeApp turns incoming options into an App, and InitializeCore
 * lists every existing App; both describe an App through ResponseForApp, which gathers the
 * constants each registered bridge attaches to it. The only state is core_initialized_, which
 * tells a repeated InitializeCore apart from the first so the other bridges can be told to reset.
 */
#include "bridges/core/firebase_core_plugin.h"

#include <memory>
#include <utility>

#include "bridges/frame/flutter_firebase_plugin.h"
#include "runtime/app.h"

namespace firebase_core_windows {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

namespace {

// Maps both a null pointer and an empty string to absent, so an option the runtime leaves unset
// reaches the application as missing rather than as "".
std::optional<std::string> NonEmpty(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The four required strings are always copied, even when empty. The three optional ones are set
// only when present, so an absent field is never passed to the runtime as an empty string.
firebase::AppOptions ToAppOptions(const CoreFirebaseOptions& request) {
  firebase::AppOptions options;
  options.set_api_key(request.api_key().c_str());
  options.set_app_id(request.app_id().c_str());
  options.set_messaging_sender_id(request.messaging_sender_id().c_str());
  options.set_project_id(request.project_id().c_str());
  if (request.database_url()) options.set_database_url(request.database_url()->c_str());
  if (request.storage_bucket()) options.set_storage_bucket(request.storage_bucket()->c_str());
  if (request.tracking_id()) options.set_tracking_id(request.tracking_id()->c_str());
  return options;
}

}  // namespace

// plugin.get() is taken for both APIs before the pointer is moved into the registrar, since after
// std::move the local unique_ptr is null. After AddPlugin the registrar holds the object those
// APIs call into.
void FirebaseCorePlugin::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
  auto plugin = std::make_unique<FirebaseCorePlugin>();
  FirebaseCoreHostApi::SetUp(registrar->messenger(), plugin.get());
  FirebaseAppHostApi::SetUp(registrar->messenger(), plugin.get());
  registrar->AddPlugin(std::move(plugin));
  firebase::App::RegisterLibrary(kLibraryName, kLibraryVersion);
}

// Builds one map entry per registered bridge, keyed by its channel name, holding that bridge's
// constants for this App. With no bridges registered the map is empty.
CoreInitializeResponse FirebaseCorePlugin::ResponseForApp(firebase::App* app) {
  EncodableMap constants;
  for (const auto& [channel_name, plugin] : firebase_bridges::RegisteredFirebasePlugins()) {
    constants[EncodableValue(channel_name)] = EncodableValue(plugin->PluginConstantsForApp(app));
  }
  // Required options are passed through as the runtime returns them, so an unset messaging sender
  // ID reaches the application as "". The database URL and storage bucket go through NonEmpty and
  // arrive absent instead.
  const firebase::AppOptions& app_options = app->options();
  CoreFirebaseOptions options(app_options.api_key(), app_options.app_id(), app_options.messaging_sender_id(),
                              app_options.project_id());
  options.set_database_url(NonEmpty(app_options.database_url()));
  options.set_storage_bucket(NonEmpty(app_options.storage_bucket()));
  return CoreInitializeResponse(app->name(), std::move(options), std::move(constants));
}

void FirebaseCorePlugin::InitializeApp(const std::string& app_name, const CoreFirebaseOptions& initialize_app_request,
                                       std::function<void(ErrorOr<CoreInitializeResponse> reply)> result) {
  // When Create returns null, the caller gets an invalid-app-options error and no response.
  // Because of the early return, result runs exactly once on either path.
  firebase::App* app = firebase::App::Create(ToAppOptions(initialize_app_request), app_name.c_str());
  if (app == nullptr) {
    result(FlutterError("invalid-app-options",
                        "Could not create the app \"" + app_name +
                            "\": app ID, API key and project ID are required, in the options or in a "
                            "google-services.json file."));
    return;
  }
  result(ResponseForApp(app));
}

void FirebaseCorePlugin::InitializeCore(std::function<void(ErrorOr<EncodableList> reply)> result) {
  // On every call after the first, each registered bridge is told to reset before any App is
  // described, so the constants gathered below come from the reset state.
  if (core_initialized_) {
    for (const auto& [channel_name, plugin] : firebase_bridges::RegisteredFirebasePlugins()) {
      plugin->OnCoreReinitialized();
    }
  }
  core_initialized_ = true;
  EncodableList responses;
  // Builds one response per App the runtime currently holds, each wrapped as a custom value so the
  // codec writes it with its type code. With no Apps the reply is an empty list.
  for (firebase::App* app : firebase::App::GetApps()) {
    responses.emplace_back(flutter::CustomEncodableValue(ResponseForApp(app)));
  }
  result(std::move(responses));
}

void FirebaseCorePlugin::OptionsFromResource(std::function<void(ErrorOr<CoreFirebaseOptions> reply)> result) {
  // There is no options resource on this platform. Answering, rather than
  // leaving the call open, lets the application fall back to explicit options.
  result(FlutterError("options-from-resource-unavailable",
                      "This platform has no options resource; pass FirebaseOptions to initializeApp."));
}

// Answers success at once without reading the name or the flag.
// SetAutomaticResourceManagementEnabled and Delete below do the same.
void FirebaseCorePlugin::SetAutomaticDataCollectionEnabled(const std::string&, bool,
                                                           std::function<void(std::optional<FlutterError>)> result) {
  result(std::nullopt);
}

void FirebaseCorePlugin::SetAutomaticResourceManagementEnabled(
    const std::string&, bool, std::function<void(std::optional<FlutterError>)> result) {
  result(std::nullopt);
}

void FirebaseCorePlugin::Delete(const std::string&, std::function<void(std::optional<FlutterError>)> result) {
  result(std::nullopt);
}

}  // namespace firebase_core_windows
