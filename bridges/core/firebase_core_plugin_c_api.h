// The core bridge's registration entry point, called by the host's plugin
// registration list with the engine's registrar for "FirebaseCorePluginCApi".
#ifndef QUILLMERE_BRIDGES_CORE_FIREBASE_CORE_PLUGIN_C_API_H_
#define QUILLMERE_BRIDGES_CORE_FIREBASE_CORE_PLUGIN_C_API_H_

#include "embedding/plugin_registry.h"

// Exported with its type-decorated name, as the host links it.
FLUTTER_PLUGIN_EXPORT void FirebaseCorePluginCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);

#endif  // QUILLMERE_BRIDGES_CORE_FIREBASE_CORE_PLUGIN_C_API_H_
