/*
 * Implements the C++ registrar wrapper and its manager. A wrapper reads the engine's messenger
 * from the registrar reference when it is built and owns the plugins handed to it, releasing them
 * newest first when it goes. The manager keeps each reference's single wrapper in the reference's
 * own wrapper slot and builds it on first request with the factory that the typed lookup supplies,
 * so every later request finds that same object.
 */
#include "embedding/plugin_registrar.h"

#include <utility>

#include "embedding/internal/plugin_registrar_internal.h"

namespace flutter {

PluginRegistrar::PluginRegistrar(FlutterDesktopPluginRegistrarRef registrar)
    : registrar_(registrar), messenger_(registrar->messenger) {}

PluginRegistrar::~PluginRegistrar() {
  // Newest first: a plugin added later may depend on one added before it.
  while (!plugins_.empty()) plugins_.pop_back();
}

void PluginRegistrar::AddPlugin(std::unique_ptr<Plugin> plugin) {
  // A null plugin is dropped, so the vector holds only real plugins.
  if (plugin) plugins_.push_back(std::move(plugin));
}

PluginRegistrarWindows::PluginRegistrarWindows(FlutterDesktopPluginRegistrarRef registrar)
    : PluginRegistrar(registrar) {}

PluginRegistrarWindows::~PluginRegistrarWindows() = default;

FlutterView* PluginRegistrarWindows::GetView() const {
  // The reference holds a pointer to a view slot: a null slot means an engine without a view,
  // otherwise the slot's current view is returned.
  FlutterView** view = registrar()->view;
  return view != nullptr ? *view : nullptr;
}

PluginRegistrarManager* PluginRegistrarManager::GetInstance() {
  // Never deleted, so the pointer stays valid through static destruction at exit.
  static PluginRegistrarManager* instance = new PluginRegistrarManager();
  return instance;
}

PluginRegistrar* PluginRegistrarManager::GetOrCreate(
    FlutterDesktopPluginRegistrarRef registrar, std::unique_ptr<PluginRegistrar> (*make)(FlutterDesktopPluginRegistrarRef)) {
  if (registrar == nullptr) return nullptr;
  // The wrapper is stored on the reference itself and goes with it; make runs only while that slot
  // is empty.
  if (!registrar->wrapper) registrar->wrapper = make(registrar);
  return registrar->wrapper.get();
}

PluginRegistrarWindows* GetPluginRegistrarWindows(FlutterDesktopPluginRegistrarRef registrar) {
  return PluginRegistrarManager::GetInstance()->GetRegistrar<PluginRegistrarWindows>(registrar);
}

}  // namespace flutter
