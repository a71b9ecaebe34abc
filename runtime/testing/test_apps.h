// Apps for the tests of the clients built on the runtime, and the private
// data folder they write in (heartbeat and client files go under it).
//
//   ::testing::AddGlobalTestEnvironment(new DataHomeEnvironment("qm_widget"));
//   TestApps apps;  // a fixture member: its Apps go when the test does
//   App* app = apps.Create(options, TestApps::UniqueName("widget"));
//
//   FakeWallClock clock_;          // declared first, so it outlives the Apps
//   TestApps apps_{&clock_};       // every App reads clock_
//
// Thread rules: DataHomeEnvironment changes the process environment, so it
// must be set up before any thread starts (a global test environment is).
// One TestApps is used from one thread.
#ifndef QUILLMERE_RUNTIME_TESTING_TEST_APPS_H_
#define QUILLMERE_RUNTIME_TESTING_TEST_APPS_H_

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "runtime/app.h"
#include "runtime/testing/fresh_directory.h"
#include "runtime/wall_clock.h"

namespace firebase {
namespace testing {

// Points XDG_DATA_HOME and HOME at a fresh folder named `prefix` + a random
// suffix before any test starts, so no test reads or writes the developer's
// own data, and removes it at the end.
class DataHomeEnvironment : public ::testing::Environment {
 public:
  explicit DataHomeEnvironment(std::string prefix = "qm_test") : prefix_(std::move(prefix)) {}

  void SetUp() override {
    // (Windows finds the data folder through the system instead; under Wine
    // the test prefix's own.)
    dir_ = MakeFreshDirectory(prefix_);
    SetOrUnsetEnv("XDG_DATA_HOME", dir_.c_str());
    SetOrUnsetEnv("HOME", dir_.c_str());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // The folder, once set up.
  static const std::string& dir() { return dir_; }

 private:
  std::string prefix_;
  static inline std::string dir_;
};

// Apps made by one test, deleted when it goes (after the test deleted the
// client objects it made for them, as it should).
class TestApps {
 public:
  // With a `clock`, every App made here reads it as its wall clock.
  explicit TestApps(WallClock* clock = nullptr) : clock_(clock) {}
  ~TestApps() {
    for (App* app : apps_) delete app;
  }
  TestApps(const TestApps&) = delete;
  TestApps& operator=(const TestApps&) = delete;

  // The App `name` with `options`, kept until the end; null (nothing kept)
  // when App::Create refuses it.
  App* Create(const AppOptions& options, const std::string& name) {
    App* app = App::Create(options, name.c_str());
    if (app == nullptr) return nullptr;
    apps_.push_back(app);
    if (clock_ != nullptr) app->SetWallClockForTesting(clock_);
    return app;
  }

  // Deletes `app` now instead of at the end.
  void Delete(App* app) {
    std::erase(apps_, app);
    delete app;
  }

  // `prefix` + "-" + a process-wide counter: a name that no other App of the
  // test process has, so tests never meet each other's Apps.
  static std::string UniqueName(const std::string& prefix) {
    static std::atomic<int> counter{0};
    return prefix + "-" + std::to_string(++counter);
  }

 private:
  WallClock* const clock_;
  std::vector<App*> apps_;
};

}  // namespace testing
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_TESTING_TEST_APPS_H_
