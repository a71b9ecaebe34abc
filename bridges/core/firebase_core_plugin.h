// The core bridge: lets the application create and list Apps and reports each
// App's options with the constants other bridges attach to it.
//
// Thread rules: every operation runs on the platform thread and answers there.
#ifndef QUILLMERE_BRIDGES_CORE_FIREBASE_CORE_PLUGIN_H_
#define QUILLMERE_BRIDGES_CORE_FIREBASE_CORE_PLUGIN_H_

#include <string>

#include "bridges/core/messages.h"
#include "embedding/plugin_registrar.h"

namespace firebase {
class App;
}  // namespace firebase

namespace firebase_core_windows {

class FirebaseCorePlugin : public flutter::Plugin, public FirebaseCoreHostApi, public FirebaseAppHostApi {
 public:
  static constexpr char kLibraryName[] = "flutter-fire-core";
  static constexpr char kLibraryVersion[] = "4.14.0";

  // Creates the plugin, installs both APIs on the registrar's messenger, hands
  // the plugin to the registrar and registers the library version.
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);

  FirebaseCorePlugin() = default;
  ~FirebaseCorePlugin() override = default;
  FirebaseCorePlugin(const FirebaseCorePlugin&) = delete;
  FirebaseCorePlugin& operator=(const FirebaseCorePlugin&) = delete;

  // FirebaseCoreHostApi.
  void InitializeApp(const std::string& app_name, const CoreFirebaseOptions& initialize_app_request,
                     std::function<void(ErrorOr<CoreInitializeResponse> reply)> result) override;
  void InitializeCore(std::function<void(ErrorOr<flutter::EncodableList> reply)> result) override;
  void OptionsFromResource(std::function<void(ErrorOr<CoreFirebaseOptions> reply)> result) override;

  // FirebaseAppHostApi: accepted and answered; this platform has nothing to
  // change for them and never deletes an App.
  void SetAutomaticDataCollectionEnabled(const std::string& app_name, bool enabled,
                                         std::function<void(std::optional<FlutterError> reply)> result) override;
  void SetAutomaticResourceManagementEnabled(const std::string& app_name, bool enabled,
                                             std::function<void(std::optional<FlutterError> reply)> result) override;
  void Delete(const std::string& app_name, std::function<void(std::optional<FlutterError> reply)> result) override;

  // The reply describing one App.
  static CoreInitializeResponse ResponseForApp(firebase::App* app);

 private:
  bool core_initialized_ = false;
};

}  // namespace firebase_core_windows

#endif  // QUILLMERE_BRIDGES_CORE_FIREBASE_CORE_PLUGIN_H_
