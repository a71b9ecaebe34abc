// The authentication bridge's registration entry point, called by the host's
// plugin registration list with the engine's registrar for
// "FirebaseAuthPluginCApi".
#ifndef QUILLMERE_BRIDGES_AUTH_FIREBASE_AUTH_PLUGIN_C_API_H_
#define QUILLMERE_BRIDGES_AUTH_FIREBASE_AUTH_PLUGIN_C_API_H_

#include "embedding/plugin_registry.h"

extern "C" FLUTTER_PLUGIN_EXPORT void FirebaseAuthPluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

#endif  // QUILLMERE_BRIDGES_AUTH_FIREBASE_AUTH_PLUGIN_C_API_H_
