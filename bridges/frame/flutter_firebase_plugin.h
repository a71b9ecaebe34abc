// The process-wide registry through which bridges attach per-App constants to
// the core bridge's initialize replies and hear about re-initialisation.
//
// Thread rules: registration and reads happen on the platform thread only
// (plugin registration and channel handlers), so the registry takes no lock.
#ifndef QUILLMERE_BRIDGES_FRAME_FLUTTER_FIREBASE_PLUGIN_H_
#define QUILLMERE_BRIDGES_FRAME_FLUTTER_FIREBASE_PLUGIN_H_

#include <map>
#include <string>

#include "embedding/encodable_value.h"
#include "embedding/plugin_registry.h"

namespace firebase {
class App;
}  // namespace firebase

class FlutterFirebasePlugin {
 public:
  virtual ~FlutterFirebasePlugin() = default;
  // Constants the application needs for `app`, delivered with every
  // initialize reply under the plugin's registered channel name.
  virtual flutter::EncodableMap PluginConstantsForApp(firebase::App* app) = 0;
  // Called when the application initialises the core a second time (a hot
  // restart): the plugin drops state that belonged to the old session.
  virtual void OnCoreReinitialized() = 0;
};

// Stores `plugin` under `channel_name`, replacing an earlier registration of
// the same name; a null `plugin` removes the name. The registry does not own
// the plugins. Exported from the executable under its decorated name, so that
// plugins in other libraries can find the registry.
FLUTTER_PLUGIN_EXPORT void RegisterFlutterFirebasePlugin(const std::string& channel_name, FlutterFirebasePlugin* plugin);

namespace firebase_bridges {
// Every registration, ordered by channel name.
const std::map<std::string, FlutterFirebasePlugin*>& RegisteredFirebasePlugins();
}  // namespace firebase_bridges

#endif  // QUILLMERE_BRIDGES_FRAME_FLUTTER_FIREBASE_PLUGIN_H_
