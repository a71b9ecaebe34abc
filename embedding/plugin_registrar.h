// The C++ face of a registrar: a plugin reaches the messenger through it and
// hands it the plugin object to keep.
//
// Used on the platform thread only. A registrar and its wrapper live until the
// engine shuts down; the wrapper then destroys its plugins, newest first, after
// the engine has stopped delivering messages to them.
#ifndef QUILLMERE_EMBEDDING_PLUGIN_REGISTRAR_H_
#define QUILLMERE_EMBEDDING_PLUGIN_REGISTRAR_H_

#include <memory>
#include <vector>

#include "embedding/binary_messenger.h"
#include "embedding/flutter_view.h"
#include "embedding/plugin_registry.h"

namespace flutter {

// What a registrar owns for a plugin. Plugins keep their channel handlers and
// stream handlers alive through the messenger, not through this object.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

class PluginRegistrar {
 public:
  explicit PluginRegistrar(FlutterDesktopPluginRegistrarRef registrar);
  virtual ~PluginRegistrar();
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  FlutterDesktopPluginRegistrarRef registrar() const { return registrar_; }

  // The engine's messenger; valid as long as the engine object.
  BinaryMessenger* messenger() const { return messenger_; }

  // Takes ownership of `plugin` until the registrar goes.
  void AddPlugin(std::unique_ptr<Plugin> plugin);

 private:
  FlutterDesktopPluginRegistrarRef registrar_;
  BinaryMessenger* messenger_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

class PluginRegistrarWindows : public PluginRegistrar {
 public:
  explicit PluginRegistrarWindows(FlutterDesktopPluginRegistrarRef registrar);
  ~PluginRegistrarWindows() override;

  // The view the engine draws into; null for an engine run without a view.
  FlutterView* GetView() const;
};

// Gives out the one wrapper object per registrar reference.
class PluginRegistrarManager {
 public:
  static PluginRegistrarManager* GetInstance();

  // The wrapper of type T for `registrar`, created on first use; null for a
  // null reference, or when the registrar already has a wrapper of another type.
  template <class T>
  T* GetRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
    return dynamic_cast<T*>(GetOrCreate(registrar, [](FlutterDesktopPluginRegistrarRef ref) {
      return std::unique_ptr<PluginRegistrar>(new T(ref));
    }));
  }

 private:
  PluginRegistrar* GetOrCreate(FlutterDesktopPluginRegistrarRef registrar,
                               std::unique_ptr<PluginRegistrar> (*make)(FlutterDesktopPluginRegistrarRef));
};

// Short form of PluginRegistrarManager::GetInstance()->GetRegistrar<PluginRegistrarWindows>.
PluginRegistrarWindows* GetPluginRegistrarWindows(FlutterDesktopPluginRegistrarRef registrar);

}  // namespace flutter

#endif  // QUILLMERE_EMBEDDING_PLUGIN_REGISTRAR_H_
