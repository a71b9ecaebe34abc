#include "bridges/auth/firebase_auth_plugin_c_api.h"

#include "bridges/auth/firebase_auth_plugin.h"
#include "embedding/plugin_registrar.h"

void FirebaseAuthPluginCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  // Without a running engine there is no registrar: nothing to register with.
  if (registrar == nullptr) return;
  firebase_auth_windows::FirebaseAuthPlugin::RegisterWithRegistrar(flutter::GetPluginRegistrarWindows(registrar));
}
