// The registrar behind the opaque reference, shared by the engine, which
// creates and destroys it, and the wrapper code.
#ifndef QUILLMERE_EMBEDDING_INTERNAL_PLUGIN_REGISTRAR_INTERNAL_H_
#define QUILLMERE_EMBEDDING_INTERNAL_PLUGIN_REGISTRAR_INTERNAL_H_

#include <memory>
#include <string>

#include "embedding/binary_messenger.h"
#include "embedding/flutter_view.h"
#include "embedding/plugin_registrar.h"

struct FlutterDesktopPluginRegistrar {
  std::string plugin_name;
  flutter::BinaryMessenger* messenger = nullptr;
  // The view of the engine's controller, if any; set while the view exists.
  flutter::FlutterView** view = nullptr;
  // Created on demand by PluginRegistrarManager; destroyed before the
  // registrar itself.
  std::unique_ptr<flutter::PluginRegistrar> wrapper;
};

#endif  // QUILLMERE_EMBEDDING_INTERNAL_PLUGIN_REGISTRAR_INTERNAL_H_
