// Where plugins are registered: the engine hands out one registrar per plugin
// name. The registrar reference is opaque, as it is across the engine's C
// interface, so plugin entry points take it by value.
#ifndef QUILLMERE_EMBEDDING_PLUGIN_REGISTRY_H_
#define QUILLMERE_EMBEDDING_PLUGIN_REGISTRY_H_

#include <string>

// Marks a plugin's registration entry point (and what else the engine or
// other plugins look up by name) as exported from the executable.
#ifdef _WIN32
#define FLUTTER_PLUGIN_EXPORT __declspec(dllexport)
#else
#define FLUTTER_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

struct FlutterDesktopPluginRegistrar;
typedef FlutterDesktopPluginRegistrar* FlutterDesktopPluginRegistrarRef;

namespace flutter {

class PluginRegistry {
 public:
  PluginRegistry() = default;
  virtual ~PluginRegistry() = default;
  PluginRegistry(const PluginRegistry&) = delete;
  PluginRegistry& operator=(const PluginRegistry&) = delete;

  // The registrar for `plugin_name`: the same one for every call with that
  // name until the engine goes. Null (and a message on standard error) when the
  // engine is not running.
  virtual FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(const std::string& plugin_name) = 0;
};

}  // namespace flutter

#endif  // QUILLMERE_EMBEDDING_PLUGIN_REGISTRY_H_
