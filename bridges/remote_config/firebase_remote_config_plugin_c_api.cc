#include "bridges/remote_config/firebase_remote_config_plugin_c_api.h"

#include "bridges/remote_config/firebase_remote_config_plugin.h"
#include "embedding/plugin_registrar.h"

void FirebaseRemoteConfigPluginCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  // Without a running engine there is no registrar: nothing to register with.
  if (registrar == nullptr) return;
  firebase_remote_config_windows::FirebaseRemoteConfigPlugin::RegisterWithRegistrar(
      flutter::GetPluginRegistrarWindows(registrar));
}
