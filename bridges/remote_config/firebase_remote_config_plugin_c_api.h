// The Remote Config bridge's registration entry point, called by the host's
// plugin registration list with the engine's registrar for
// "FirebaseRemoteConfigPluginCApi".
#ifndef QUILLMERE_BRIDGES_REMOTE_CONFIG_FIREBASE_REMOTE_CONFIG_PLUGIN_C_API_H_
#define QUILLMERE_BRIDGES_REMOTE_CONFIG_FIREBASE_REMOTE_CONFIG_PLUGIN_C_API_H_

#include "embedding/plugin_registry.h"

void FirebaseRemoteConfigPluginCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);

#endif  // QUILLMERE_BRIDGES_REMOTE_CONFIG_FIREBASE_REMOTE_CONFIG_PLUGIN_C_API_H_
