// Apps for the app attestation tests: each with a unique name and its own
// options, created under a private data folder (the heartbeat store writes
// there) and deleted by the test's fixture.
#ifndef QUILLMERE_APP_CHECK_TESTING_TEST_APPS_H_
#define QUILLMERE_APP_CHECK_TESTING_TEST_APPS_H_

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "runtime/app.h"

namespace firebase {
namespace app_check {
namespace testing {

// Points XDG_DATA_HOME and HOME at a fresh folder before any test (and any
// thread) starts, and removes it at the end.
class DataHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm_app_check_XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    setenv("HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::string dir_;
};

// Apps made by one test; deleted when it goes.
class TestApps {
 public:
  TestApps() = default;
  ~TestApps() {
    for (App* app : apps_) delete app;
  }
  TestApps(const TestApps&) = delete;
  TestApps& operator=(const TestApps&) = delete;

  // A new App named `prefix` + a process-wide counter.
  App* Create(const std::string& prefix = "app") {
    static std::atomic<int> counter{0};
    std::string name = prefix + "-" + std::to_string(++counter);
    AppOptions options;
    options.set_app_id(("1:123:desktop:" + name).c_str());
    options.set_api_key(("key-" + name).c_str());
    options.set_project_id(("project-" + name).c_str());
    App* app = App::Create(options, name.c_str());
    if (app != nullptr) apps_.push_back(app);
    return app;
  }

  // Deletes `app` now instead of at the end.
  void Delete(App* app) {
    std::erase(apps_, app);
    delete app;
  }

 private:
  std::vector<App*> apps_;
};

}  // namespace testing
}  // namespace app_check
}  // namespace firebase

#endif  // QUILLMERE_APP_CHECK_TESTING_TEST_APPS_H_
