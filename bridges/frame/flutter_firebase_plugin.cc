#include "bridges/frame/flutter_firebase_plugin.h"

namespace {

std::map<std::string, FlutterFirebasePlugin*>& Registry() {
  static auto* registry = new std::map<std::string, FlutterFirebasePlugin*>();
  return *registry;
}

}  // namespace

void RegisterFlutterFirebasePlugin(const std::string& channel_name, FlutterFirebasePlugin* plugin) {
  // A null plugin would be called later for every App; take it as removal.
  if (plugin == nullptr) {
    Registry().erase(channel_name);
    return;
  }
  Registry()[channel_name] = plugin;
}

namespace firebase_bridges {

const std::map<std::string, FlutterFirebasePlugin*>& RegisteredFirebasePlugins() { return Registry(); }

}  // namespace firebase_bridges
