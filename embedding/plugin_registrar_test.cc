/*
 * Tests that the engine gives out one stable registrar per plugin name, and only while running,
 * and that each registrar gets a single Windows wrapper. Plugins must outlive message delivery:
 * they are destroyed newest first at shutdown or engine destruction, and nothing they send or
 * install while dying takes effect. A view controller must run its engine, expose its view to
 * plugins, fire a next-frame callback once and destroy plugins when it goes.
 */
#include "embedding/plugin_registrar.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "embedding/flutter_engine.h"
#include "embedding/flutter_view_controller.h"

namespace flutter {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The exact standard-error text, trailing newline included, for a registrar request on an engine
// that is not running.
constexpr char kNotRunning[] = "Cannot get plugin registrar on an engine that isn't running; call Run first.\n";

TEST(PluginRegistrarTest, OneRegistrarPerPluginNameOnlyWhileRunning) {
  FlutterEngine engine{DartProject(L"data")};

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(engine.GetRegistrarForPlugin("a"), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kNotRunning);

  ASSERT_TRUE(engine.Run());
  EXPECT_FALSE(engine.Run());  // an engine runs once
  FlutterDesktopPluginRegistrarRef a = engine.GetRegistrarForPlugin("a");
  FlutterDesktopPluginRegistrarRef b = engine.GetRegistrarForPlugin("b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // Asking again with the same name returns the same reference, not a new one.
  EXPECT_EQ(engine.GetRegistrarForPlugin("a"), a);

  // One wrapper per registrar, whichever way it is asked for.
  PluginRegistrarWindows* wrapper = GetPluginRegistrarWindows(a);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(PluginRegistrarManager::GetInstance()->GetRegistrar<PluginRegistrarWindows>(a), wrapper);
  // Distinct registrars get distinct wrappers.
  EXPECT_NE(GetPluginRegistrarWindows(b), wrapper);
  EXPECT_EQ(wrapper->registrar(), a);
  EXPECT_EQ(wrapper->messenger(), engine.messenger());
  EXPECT_EQ(wrapper->GetView(), nullptr);  // an engine without a view controller
  EXPECT_EQ(GetPluginRegistrarWindows(nullptr), nullptr);

  engine.ShutDown();
  ::testing::internal::CaptureStderr();
  // After shutdown, requests fail again with the same message as before Run.
  EXPECT_EQ(engine.GetRegistrarForPlugin("a"), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kNotRunning);
}

// Logs its destruction, and on the way out tries what a careless plugin might:
// send to the application and install a handler.
class RecordingPlugin : public Plugin {
 public:
  RecordingPlugin(std::string name, std::vector<std::string>* log, BinaryMessenger* messenger)
      : name_(std::move(name)), log_(log), messenger_(messenger) {}
  // Logs first, so the order is recorded even though the send and the handler below must both be
  // ignored.
  ~RecordingPlugin() override {
    log_->push_back("destroyed " + name_);
    const uint8_t byte = 1;
    messenger_->Send("farewell", &byte, 1);
    messenger_->SetMessageHandler("late", [](const uint8_t*, size_t, BinaryReply reply) { reply(nullptr, 0); });
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  BinaryMessenger* messenger_;
};

TEST(PluginRegistrarTest, PluginsLiveUntilShutDownAndGoNewestFirstAfterMessagingStops) {
  std::vector<std::string> log;
  std::vector<std::string> received;
  FlutterEngine engine{DartProject(L"data")};
  engine.Run();
  // Records every channel the engine delivers to the application, so a "farewell" arriving from a
  // dying plugin would show up here.
  engine.SetApplicationReceiver(
      [&](const std::string& channel, std::vector<uint8_t>, ApplicationAnswer) { received.push_back(channel); });

  PluginRegistrarWindows* first = GetPluginRegistrarWindows(engine.GetRegistrarForPlugin("first"));
  PluginRegistrarWindows* second = GetPluginRegistrarWindows(engine.GetRegistrarForPlugin("second"));
  first->AddPlugin(std::make_unique<RecordingPlugin>("first.a", &log, engine.messenger()));
  first->AddPlugin(std::make_unique<RecordingPlugin>("first.b", &log, engine.messenger()));
  second->AddPlugin(std::make_unique<RecordingPlugin>("second", &log, engine.messenger()));
  // Dropped by AddPlugin, which is why exactly three destructions are expected.
  first->AddPlugin(nullptr);  // ignored
  EXPECT_THAT(log, IsEmpty());

  engine.ShutDown();
  // The registrar made later goes first, and inside each registrar the newest plugin goes first.
  EXPECT_THAT(log, ElementsAre("destroyed second", "destroyed first.b", "destroyed first.a"));
  // Nothing a plugin did on its way out reached the application or stuck.
  EXPECT_THAT(received, IsEmpty());
  bool answered = false;
  // Targets the handler a dying plugin installed; it must never answer.
  engine.SendFromApplication("late", {}, [&](std::vector<uint8_t>, bool) { answered = true; });
  EXPECT_FALSE(answered);  // after shutdown the application hears nothing

  // A second shutdown destroys nothing more.
  engine.ShutDown();  // idempotent
  EXPECT_EQ(log.size(), 3u);
}

TEST(PluginRegistrarTest, EngineDestructionDestroysPlugins) {
  std::vector<std::string> log;
  {
    FlutterEngine engine{DartProject(L"data")};
    engine.Run();
    // No ShutDown call: destroying the engine at the end of this scope must still destroy the
    // plugin.
    GetPluginRegistrarWindows(engine.GetRegistrarForPlugin("p"))
        ->AddPlugin(std::make_unique<RecordingPlugin>("p", &log, engine.messenger()));
  }
  EXPECT_THAT(log, ElementsAre("destroyed p"));
}

TEST(FlutterViewControllerTest, RunsTheEngineAndGivesPluginsTheView) {
  std::vector<std::string> log;
  auto controller = std::make_unique<FlutterViewController>(800, 600, DartProject(L"data"));
  ASSERT_NE(controller->engine(), nullptr);
  ASSERT_NE(controller->view(), nullptr);
  EXPECT_TRUE(controller->engine()->running());

  PluginRegistrarWindows* registrar = GetPluginRegistrarWindows(controller->engine()->GetRegistrarForPlugin("p"));
  ASSERT_NE(registrar, nullptr);
  EXPECT_EQ(registrar->GetView(), controller->view());
  registrar->AddPlugin(std::make_unique<RecordingPlugin>("p", &log, controller->engine()->messenger()));

  // The next-frame callback runs once, on the next frame.
  int frames = 0;
  controller->engine()->SetNextFrameCallback([&] { ++frames; });
  EXPECT_EQ(frames, 0);
  controller->ForceRedraw();
  // Two redraws, but the callback is counted once because it runs only on the first frame.
  controller->ForceRedraw();
  EXPECT_EQ(frames, 1);

  // Destroying the controller takes its engine down, and with it the plugin.
  controller.reset();
  EXPECT_THAT(log, ElementsAre("destroyed p"));
}

}  // namespace
}  // namespace flutter
