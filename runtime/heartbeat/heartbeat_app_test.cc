// Every App gets a heartbeat controller when it is created, and that
// controller notes the day's use at once.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "runtime/app.h"
#include "runtime/app_internal.h"
#include "runtime/testing/app_test_util.h"
#include "runtime/heartbeat/heartbeat_controller.h"
#include "runtime/heartbeat/heartbeat_date_provider.h"
#include "runtime/heartbeat/testing/heartbeat_test_util.h"
#include "runtime/wall_clock.h"

namespace firebase {
namespace {

namespace fs = std::filesystem;
using firebase::heartbeat::testing::ReadStoredFile;
using firebase::heartbeat::testing::StoredFile;
using firebase::testing::LogCapture;
using firebase::testing::ScopedEnv;
using firebase::testing::TempDir;
using ::testing::IsEmpty;

AppOptions Options(const char* package_name) {
  AppOptions options;
  options.set_app_id("1:1:android:1");
  options.set_api_key("key");
  options.set_project_id("project");
  options.set_package_name(package_name);
  return options;
}

// Apps and their files live in a temporary data folder; no configuration file
// is looked for because the options are complete.
class HeartbeatAppTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::DeleteAllApps(); }
  void TearDown() override { testing::DeleteAllApps(); }

  std::string Folder() const { return dir_.path() + "/firebase-heartbeat"; }

  TempDir dir_;
  ScopedEnv xdg_{"XDG_DATA_HOME", dir_.path()};
  LogCapture log_;
};

TEST_F(HeartbeatAppTest, CreatingAnAppNotesUsageToday) {
  struct Case {
    const char* package_name;
    const char* app_name;
    const char* file_name;
  };
  const Case cases[] = {
      {"com.example.quill", "work", "heartbeats-comexamplequillwork"},
      {"", kDefaultAppName, "heartbeats-__FIRAPP_DEFAULT"},
      {"", "../../outside", "heartbeats-outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    const std::string before = UtcDate(WallClock::Default()->NowMs());
    App* app = App::Create(Options(c.package_name), c.app_name);
    ASSERT_NE(app, nullptr);
    internal::AppInternal* app_internal = internal::GetAppInternal(app);
    ASSERT_NE(app_internal->date_provider, nullptr);
    ASSERT_NE(app_internal->heartbeat_controller, nullptr);
    EXPECT_EQ(app_internal->heartbeat_controller->file_path(), Folder() + "/" + c.file_name);
    app_internal->heartbeat_controller->WaitForPendingTasks();
    const std::string after = UtcDate(WallClock::Default()->NowMs());

    std::optional<StoredFile> stored = ReadStoredFile(Folder() + "/" + c.file_name);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->last == before || stored->last == after) << stored->last;
    EXPECT_EQ(*stored, (StoredFile{stored->last, {{App::GetUserAgent(), {stored->last}}}}));
  }
  // Nothing was written outside the heartbeat folder.
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    top.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(top, std::vector<std::string>{"firebase-heartbeat"});
  EXPECT_THAT(log_.At(kLogLevelError), IsEmpty());
}

TEST_F(HeartbeatAppTest, CreatingAnExistingAppKeepsItsController) {
  App* app = App::Create(Options(""), "same");
  ASSERT_NE(app, nullptr);
  auto controller = internal::GetAppInternal(app)->heartbeat_controller;
  EXPECT_EQ(App::Create(Options("other.package"), "same"), app);
  EXPECT_EQ(internal::GetAppInternal(app)->heartbeat_controller, controller);
  EXPECT_FALSE(fs::exists(Folder() + "/heartbeats-otherpackagesame"));
}

// A client may still hold the controller when the App goes; it keeps working
// on its own date provider and logger.
TEST_F(HeartbeatAppTest, TheControllerOutlivesItsApp) {
  App* app = App::Create(Options(""), "short-lived");
  ASSERT_NE(app, nullptr);
  std::shared_ptr<heartbeat::HeartbeatController> controller =
      internal::GetAppInternal(app)->heartbeat_controller;
  controller->WaitForPendingTasks();
  delete app;
  // Make the next task log an error through the controller's logger.
  fs::remove(controller->file_path());
  fs::create_directory(controller->file_path());
  controller->NoteUsageToday();
  EXPECT_EQ(controller->TakeStoredUsagePayload(), "");
  controller->WaitForPendingTasks();
  EXPECT_FALSE(log_.At(kLogLevelError).empty());
}

}  // namespace
}  // namespace firebase
