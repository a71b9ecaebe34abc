// The engine: runs the application and carries its channel messages. This
// build has no UI engine; the application is played through the application
// endpoint below (by the channel console and by tests), with the same
// messaging rules the real engine has.
//
// Thread rules: construction, Run, ShutDown, GetRegistrarForPlugin and
// SendFromApplication belong to the platform thread (the thread that plays the
// engine's run loop); native handlers run there. Replies, sends and event sinks
// may be used from any thread (see BinaryMessenger).
#ifndef QUILLMERE_EMBEDDING_FLUTTER_ENGINE_H_
#define QUILLMERE_EMBEDDING_FLUTTER_ENGINE_H_

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "embedding/application_endpoint.h"
#include "embedding/binary_messenger.h"
#include "embedding/dart_project.h"
#include "embedding/flutter_view.h"
#include "embedding/plugin_registry.h"

namespace flutter {

namespace internal {
class EngineMessenger;
}  // namespace internal

class FlutterViewController;

class FlutterEngine : public PluginRegistry {
 public:
  explicit FlutterEngine(const DartProject& project);
  // Shuts down if still running.
  ~FlutterEngine() override;

  FlutterEngine(const FlutterEngine&) = delete;
  FlutterEngine& operator=(const FlutterEngine&) = delete;

  // Starts the engine. False when it already ran (an engine runs once).
  bool Run();
  bool Run(const char* entry_point);

  // Stops messaging (see the messenger's rules), then destroys the registrars
  // and with them the plugins. Idempotent.
  void ShutDown();

  bool running() const { return running_; }

  // Valid as long as this object; after ShutDown it drops everything.
  BinaryMessenger* messenger();

  // PluginRegistry. Without a running engine this prints "Cannot get plugin
  // registrar on an engine that isn't running; call Run first." to standard
  // error and returns null.
  FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(const std::string& plugin_name) override;

  // Runs `callback` once, when the next frame is produced, on the platform
  // thread: on Windows when the view has drawn it (from the message loop,
  // after a FlutterViewController::ForceRedraw or a resize), elsewhere at the
  // next ForceRedraw itself.
  void SetNextFrameCallback(std::function<void()> callback);

  // Nothing to reload without text rendering; kept for the host's sake.
  void ReloadSystemFonts() {}

  // What the stand-in's view shows: the plugins that asked for a registrar,
  // in order, and the channels with a native handler now.
  std::vector<std::string> RegisteredPlugins() const;
  std::vector<std::string> ChannelsInUse() const;

  const DartProject& project() const { return project_; }

  // --- The application endpoint ---

  // Delivers `message` to the native handler of `channel` on the calling
  // thread. `on_reply` (may be null) receives the native side's answer, now or
  // later from the thread that answers; see ApplicationReplyCallback. After
  // shutdown the message is dropped and `on_reply` is not called.
  void SendFromApplication(const std::string& channel, std::span<const uint8_t> message,
                           ApplicationReplyCallback on_reply);

  // Installs the receiver of every message the native side sends to the
  // application (null removes it). Without a receiver such messages are
  // dropped and senders waiting for an answer get an empty one.
  void SetApplicationReceiver(ApplicationReceiver receiver);

 private:
  friend class FlutterViewController;
  friend class FlutterView;

  // A frame was produced: runs the pending next-frame callback, once.
  void OnFrameProduced();

  DartProject project_;
  std::shared_ptr<internal::EngineMessenger> messenger_;
  bool running_ = false;
  bool has_run_ = false;
  // In creation order; destroyed newest first.
  std::vector<std::unique_ptr<FlutterDesktopPluginRegistrar>> registrars_;
  std::map<std::string, FlutterDesktopPluginRegistrar*> registrars_by_name_;
  std::function<void()> next_frame_callback_;
  // Set by the view controller while its view exists.
  FlutterView* view_ = nullptr;
};

}  // namespace flutter

#endif  // QUILLMERE_EMBEDDING_FLUTTER_ENGINE_H_
