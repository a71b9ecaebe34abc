// Shared by the remote configuration tests: a private data folder for the
// whole test process, Apps that a test deletes when it ends (reading the wall
// clock the test gives them), and a log capture (runtime/testing).
#ifndef QUILLMERE_REMOTE_CONFIG_TESTING_TEST_ENVIRONMENT_H_
#define QUILLMERE_REMOTE_CONFIG_TESTING_TEST_ENVIRONMENT_H_

#include <cstdint>
#include <string>

#include "runtime/app.h"
#include "runtime/log.h"
#include "runtime/testing/scoped_log_capture.h"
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

}  // namespace testing
}  // namespace remote_config
}  // namespace firebase

#endif  // QUILLMERE_REMOTE_CONFIG_TESTING_TEST_ENVIRONMENT_H_
