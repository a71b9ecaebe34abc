/*
 * Runs the engine as a run-once flag, a shared messenger and a list of plugin registrars. Traffic
 * from the application (SendFromApplication, SetApplicationReceiver) and the ChannelsInUse query
 * are handed straight to the messenger. GetRegistrarForPlugin creates at most one registrar per
 * plugin name, and only while the engine runs. ShutDown silences the messenger before it destroys
 * the registrars, newest first. The next-frame callback is a single pending slot that
 * OnFrameProduced empties each time it runs.
 */
#include "embedding/flutter_engine.h"

#include <iostream>
#include <utility>

#include "embedding/internal/engine_messenger.h"
#include "embedding/internal/plugin_registrar_internal.h"

namespace flutter {

FlutterEngine::FlutterEngine(const DartProject& project)
    : project_(project), messenger_(std::make_shared<internal::EngineMessenger>()) {}

FlutterEngine::~FlutterEngine() { ShutDown(); }

bool FlutterEngine::Run() { return Run(nullptr); }

bool FlutterEngine::Run(const char* entry_point) {
  // has_run_ is never reset, so a second Run returns false even after ShutDown; an engine cannot
  // be restarted.
  if (has_run_) return false;
  has_run_ = true;
  running_ = true;
  return true;
}

void FlutterEngine::ShutDown() {
  running_ = false;
  // Silence the messenger first, so no message reaches a plugin being
  // destroyed and nothing a plugin sends on its way out reaches the application.
  messenger_->ShutDown();
  // Popping from the back destroys the plugins newest first. Each wrapper is reset while its
  // registrar still sits in the vector, so a plugin being destroyed can still reach its registrar.
  while (!registrars_.empty()) {
    registrars_.back()->wrapper.reset();
    registrars_.pop_back();
  }
  // The map holds raw pointers into registrars_, which are now destroyed; it is cleared so that no
  // lookup can return a dangling registrar.
  registrars_by_name_.clear();
  next_frame_callback_ = nullptr;
}

BinaryMessenger* FlutterEngine::messenger() { return messenger_.get(); }

FlutterDesktopPluginRegistrarRef FlutterEngine::GetRegistrarForPlugin(const std::string& plugin_name) {
  if (!running_) {
    std::cerr << "Cannot get plugin registrar on an engine that isn't running; call Run first." << std::endl;
    return nullptr;
  }
  auto found = registrars_by_name_.find(plugin_name);
  // The same name always returns the same registrar, so asking twice neither makes a second
  // registrar nor lists the plugin twice in RegisteredPlugins.
  if (found != registrars_by_name_.end()) return found->second;
  auto registrar = std::make_unique<FlutterDesktopPluginRegistrar>();
  registrar->plugin_name = plugin_name;
  registrar->messenger = messenger_.get();
  registrar->view = &view_;
  FlutterDesktopPluginRegistrar* ref = registrar.get();
  registrars_.push_back(std::move(registrar));
  registrars_by_name_.emplace(plugin_name, ref);
  return ref;
}

void FlutterEngine::SetNextFrameCallback(std::function<void()> callback) {
  next_frame_callback_ = std::move(callback);
}

std::vector<std::string> FlutterEngine::RegisteredPlugins() const {
  std::vector<std::string> names;
  for (const auto& registrar : registrars_) names.push_back(registrar->plugin_name);
  return names;
}

std::vector<std::string> FlutterEngine::ChannelsInUse() const { return messenger_->ChannelsWithHandlers(); }

void FlutterEngine::OnFrameProduced() {
  // The slot is moved out and cleared before the call, so each callback runs once and may install
  // the next frame's callback without it being overwritten.
  std::function<void()> callback = std::move(next_frame_callback_);
  next_frame_callback_ = nullptr;
  if (callback) callback();
}

void FlutterEngine::SendFromApplication(const std::string& channel, std::span<const uint8_t> message,
                                        ApplicationReplyCallback on_reply) {
  messenger_->SendFromApplication(channel, message, std::move(on_reply));
}

void FlutterEngine::SetApplicationReceiver(ApplicationReceiver receiver) {
  messenger_->SetApplicationReceiver(std::move(receiver));
}

}  // namespace flutter
