// Shared by the remote configuration tests: a private data folder for the
// whole test process, Apps that a test deletes when it ends (reading the wall
// clock the test gives them), and a log capture.
#ifndef QUILLMERE_REMOTE_CONFIG_TESTING_TEST_ENVIRONMENT_H_
#define QUILLMERE_REMOTE_CONFIG_TESTING_TEST_ENVIRONMENT_H_

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/app.h"
#include "runtime/log.h"
#include "runtime/testing/test_apps.h"

namespace firebase {
namespace remote_config {
namespace testing {

class DataHomeEnvironment : public ::firebase::testing::DataHomeEnvironment {
 public:
  DataHomeEnvironment() : ::firebase::testing::DataHomeEnvironment("qm_remote_config") {}
};

// Apps made by one test, deleted when it goes (after the test deleted the
// RemoteConfig objects it made, as it should).
class TestApps : public ::firebase::testing::TestApps {
 public:
  using ::firebase::testing::TestApps::TestApps;

  // An App named `name`, or "app-" + a process-wide counter when `name` is
  // empty, for project `project`.
  App* Create(const std::string& name = "", const std::string& project = "demo-project",
              const std::string& package = "") {
    AppOptions options;
    options.set_app_id("1:123:desktop:abc");
    options.set_api_key("key-123");
    options.set_project_id(project.c_str());
    options.set_package_name(package.c_str());
    return ::firebase::testing::TestApps::Create(options, name.empty() ? UniqueName("app") : name);
  }
};

// Collects log lines of warning level and above (and forwards nothing).
class LogCapture {
 public:
  LogCapture() { LogSetCallback(&Collect, this); }
  ~LogCapture() { LogSetCallback(nullptr, nullptr); }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  bool Contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

 private:
  static void Collect(LogLevel level, const char* message, void* data) {
    auto* self = static_cast<LogCapture*>(data);
    if (level < kLogLevelWarning) return;
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back(message);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace testing
}  // namespace remote_config
}  // namespace firebase

#endif  // QUILLMERE_REMOTE_CONFIG_TESTING_TEST_ENVIRONMENT_H_
