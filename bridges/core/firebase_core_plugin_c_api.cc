#include "bridges/core/firebase_core_plugin_c_api.h"

#include "bridges/core/firebase_core_plugin.h"
#include "embedding/plugin_registrar.h"

void FirebaseCorePluginCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  // Without a running engine there is no registrar: nothing to register with.
  if (registrar == nullptr) return;
  firebase_core_windows::FirebaseCorePlugin::RegisterWithRegistrar(flutter::GetPluginRegistrarWindows(registrar));
}
