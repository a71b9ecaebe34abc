// The fixed list of plugins the host registers with the engine once the view
// controller exists, in the order the application expects.
#ifndef QUILLMERE_HOST_PLUGIN_REGISTRATION_H_
#define QUILLMERE_HOST_PLUGIN_REGISTRATION_H_

#include <span>

#include "embedding/plugin_registry.h"

namespace quillmere {

struct PluginEntry {
  const char* plugin_name;
  void (*register_with_registrar)(FlutterDesktopPluginRegistrarRef registrar);
};

// Every plugin in registration order. Entries whose provider is not part of
// this build (another maker's plugin library on a platform without it) have a
// null entry point and are skipped.
std::span<const PluginEntry> PluginRegistrationList();

// Asks `registry` for each plugin's registrar and calls its entry point.
void RegisterPlugins(flutter::PluginRegistry* registry);

}  // namespace quillmere

#endif  // QUILLMERE_HOST_PLUGIN_REGISTRATION_H_
