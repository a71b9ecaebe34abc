#include "bridges/app_check/firebase_app_check_plugin_c_api.h"

#include "bridges/app_check/firebase_app_check_plugin.h"
#include "embedding/plugin_registrar.h"

void FirebaseAppCheckPluginCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  // Without a running engine there is no registrar: nothing to register with.
  if (registrar == nullptr) return;
  firebase_app_check_windows::FirebaseAppCheckPlugin::RegisterWithRegistrar(
      flutter::GetPluginRegistrarWindows(registrar));
}
