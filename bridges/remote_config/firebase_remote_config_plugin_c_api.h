// The Remote Config bridge's registration entry point, called by the host's
// plugin registration list with the engine's registrar for
// "FirebaseRemoteConfigPluginCApi".
#ifndef QUILLMERE_BRIDGES_REMOTE_CONFIG_FIREBASE_REMOTE_CONFIG_PLUGIN_C_API_H_
#define QUILLMERE_BRIDGES_REMOTE_CONFIG_FIREBASE_REMOTE_CONFIG_PLUGIN_C_API_H_

#include "embedding/plugin_registry.h"

// Exported under its plain name, as the engine looks it up.
extern "C" FLUTTER_PLUGIN_EXPORT void FirebaseRemoteConfigPluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

#endif  // QUILLMERE_BRIDGES_REMOTE_CONFIG_FIREBASE_REMOTE_CONFIG_PLUGIN_C_API_H_
