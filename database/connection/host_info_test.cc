#include "database/connection/host_info.h"

#include "gtest/gtest.h"
#include "runtime/app.h"
#include "runtime/app_options.h"
#include "runtime/testing/test_apps.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {
namespace {

// The Apps made here write their heartbeat files in a folder of the test's own.
::testing::Environment* const kDataHome =
    ::testing::AddGlobalTestEnvironment(new firebase::testing::DataHomeEnvironment("qm_database_connection"));

TEST(HostInfoTest, ConnectionUrl) {
  struct Case {
    const char* name;
    bool secure;
    const char* last_session_id;
    const char* expected;
  };
  const Case cases[] = {
      {"secure, first session", true, "", "wss://db.example.com/.ws?ns=quill-1&v=5"},
      {"plain, first session", false, "", "ws://db.example.com/.ws?ns=quill-1&v=5"},
      {"with the last session", true, "s1a2", "wss://db.example.com/.ws?ns=quill-1&v=5&ls=s1a2"},
      // The id is the server's: it must not add parameters or end the line.
      {"server id that would add a parameter", true, "x&ns=other",
       "wss://db.example.com/.ws?ns=quill-1&v=5&ls=x%26ns%3Dother"},
      {"server id that would end the request line", true, "x y\r\nHost: evil",
       "wss://db.example.com/.ws?ns=quill-1&v=5&ls=x%20y%0D%0AHost%3A%20evil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostInfo info("db.example.com", "quill-1", c.secure);
    EXPECT_EQ(info.GetConnectionUrl(c.last_session_id), c.expected);
    EXPECT_EQ(info.ToString(), std::string(c.secure ? "https" : "http") + "://db.example.com");
  }
  HostInfo with_port("127.0.0.1:9000", "ns", false);
  EXPECT_EQ(with_port.GetConnectionUrl(), "ws://127.0.0.1:9000/.ws?ns=ns&v=5");
}

// The library registry goes with the last App, so the test starts from the
// runtime's own libraries whatever ran before it.
void StartWithTheRuntimesLibraries() {
  firebase::testing::TestApps apps;
  AppOptions options;
  options.set_app_id("1:1:web:1");
  options.set_api_key("key");
  options.set_project_id("project");
  apps.Create(options, firebase::testing::TestApps::UniqueName("host-info"));
}

TEST(HostInfoTest, UserAgentsNameTheOutermostRegisteredSdk) {
  StartWithTheRuntimesLibraries();
  HostInfo unregistered("db.example.com", "ns", true);
  EXPECT_EQ(unregistered.web_socket_user_agent(), "Firebase/5/13.11.0/fire-cpp/windows");

  App::RegisterLibrary("fire-cpp", "13.11.0");
  App::RegisterLibrary("fire-cpp-os", "windows");
  HostInfo cpp("db.example.com", "ns", true);
  EXPECT_EQ(cpp.web_socket_user_agent(), "Firebase/5/13.11.0/fire-cpp/windows");
  EXPECT_EQ(cpp.user_agent(), "sdk.fire-cpp.13-11-0-windows");

  // A wrapper SDK registered on top presents itself instead.
  App::RegisterLibrary("fire-unity", "12.4.1");
  HostInfo unity("db.example.com", "ns", true);
  EXPECT_EQ(unity.web_socket_user_agent(), "Firebase/5/12.4.1/fire-unity/windows");
  EXPECT_EQ(unity.user_agent(), "sdk.fire-unity.12-4-1-windows");
  App::RegisterLibrary("fire-mono", "3.0.0");
  EXPECT_EQ(HostInfo("db.example.com", "ns", true).user_agent(), "sdk.fire-unity.12-4-1-windows");
  // A copy taken earlier keeps what it was built with.
  EXPECT_EQ(cpp.user_agent(), "sdk.fire-cpp.13-11-0-windows");
  StartWithTheRuntimesLibraries();
}

}  // namespace
}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase
