/*
 * Holds the host's plugin table in a fixed alphabetical order and registers it with the engine:
 * each entry pairs a plugin name with an entry point, which is null for a plugin not linked into
 * this build, and RegisterPlugins calls the non-null ones in table order.
 */
#include "host/plugin_registration.h"

#include "bridges/app_check/firebase_app_check_plugin_c_api.h"
#include "bridges/auth/firebase_auth_plugin_c_api.h"
#include "bridges/core/firebase_core_plugin_c_api.h"
#include "bridges/remote_config/firebase_remote_config_plugin_c_api.h"
#include "host/outside_plugins.h"

namespace quillmere {

namespace {

// Bridges that do not exist yet in this build are listed with their names so
// the order stays visible; their entry points are added with them.
constexpr PluginEntry kPlugins[] = {
    {"AppLinksPluginCApi", outside_plugins::AppLinksPluginCApiRegisterWithRegistrar},
    {"FileSelectorWindows", outside_plugins::FileSelectorWindowsRegisterWithRegistrar},
    {"FirebaseAppCheckPluginCApi", FirebaseAppCheckPluginCApiRegisterWithRegistrar},
    {"FirebaseAuthPluginCApi", FirebaseAuthPluginCApiRegisterWithRegistrar},
    {"FirebaseCorePluginCApi", FirebaseCorePluginCApiRegisterWithRegistrar},
    {"FirebaseDatabasePluginCApi", nullptr},
    {"FirebaseRemoteConfigPluginCApi", FirebaseRemoteConfigPluginCApiRegisterWithRegistrar},
    {"FlutterGemmaPlugin", outside_plugins::FlutterGemmaPluginRegisterWithRegistrar},
    {"FlutterSecureStorageWindowsPlugin", outside_plugins::FlutterSecureStorageWindowsPluginRegisterWithRegistrar},
    {"FlutterTtsPlugin", outside_plugins::FlutterTtsPluginRegisterWithRegistrar},
    {"LocalAuthPlugin", outside_plugins::LocalAuthPluginRegisterWithRegistrar},
    {"PowersyncFlutterLibsPlugin", outside_plugins::PowersyncFlutterLibsPluginRegisterWithRegistrar},
    {"SharePlusWindowsPluginCApi", outside_plugins::SharePlusWindowsPluginCApiRegisterWithRegistrar},
    {"SpeechToTextWindows", outside_plugins::SpeechToTextWindowsRegisterWithRegistrar},
    {"Sqlite3FlutterLibsPlugin", outside_plugins::Sqlite3FlutterLibsPluginRegisterWithRegistrar},
    {"SyncfusionPdfviewerWindowsPlugin", outside_plugins::SyncfusionPdfviewerWindowsPluginRegisterWithRegistrar},
    {"UrlLauncherWindows", outside_plugins::UrlLauncherWindowsRegisterWithRegistrar},
};

}  // namespace

// The span refers to a constexpr array at namespace scope, so it stays valid for the whole
// program.
std::span<const PluginEntry> PluginRegistrationList() { return kPlugins; }

// registry must not be null; it is dereferenced for each non-null entry.
void RegisterPlugins(flutter::PluginRegistry* registry) {
  for (const PluginEntry& entry : kPlugins) {
    // Null entries are skipped without notice: the database entry always, and the outside plugins
    // except on Windows builds that link them.
    if (entry.register_with_registrar == nullptr) continue;
    // The registrar is requested under the plugin's name, the same string the test lists.
    entry.register_with_registrar(registry->GetRegistrarForPlugin(entry.plugin_name));
  }
}

}  // namespace quillmere
