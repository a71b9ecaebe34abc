// Apps for the app attestation tests: each with a unique name and its own
// options, created under a private data folder (the heartbeat store writes
// there) and deleted by the test's fixture.
#ifndef QUILLMERE_APP_CHECK_TESTING_TEST_APPS_H_
#define QUILLMERE_APP_CHECK_TESTING_TEST_APPS_H_

#include <string>

#include "runtime/app.h"
#include "runtime/testing/test_apps.h"

namespace firebase {
namespace app_check {
namespace testing {

class DataHomeEnvironment : public ::firebase::testing::DataHomeEnvironment {
 public:
  DataHomeEnvironment() : ::firebase::testing::DataHomeEnvironment("qm_app_check") {}
};

// Apps made by one test; deleted when it goes.
class TestApps : public ::firebase::testing::TestApps {
 public:
  using ::firebase::testing::TestApps::TestApps;

  // A new App named `prefix` + a process-wide counter, with options of its
  // own (application id, key and project all carry the name).
  App* Create(const std::string& prefix = "app") {
    std::string name = UniqueName(prefix);
    AppOptions options;
    options.set_app_id(("1:123:desktop:" + name).c_str());
    options.set_api_key(("key-" + name).c_str());
    options.set_project_id(("project-" + name).c_str());
    return ::firebase::testing::TestApps::Create(options, name);
  }
};

}  // namespace testing
}  // namespace app_check
}  // namespace firebase

#endif  // QUILLMERE_APP_CHECK_TESTING_TEST_APPS_H_
