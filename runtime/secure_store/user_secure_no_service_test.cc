// Without a Secret Service the Linux store fails loudly and keeps nothing:
// no plain-text file in the home or data folders takes its place. The test
// points the session bus at nothing before libsecret first looks for it, so
// it runs in a process of its own and never reaches a real keyring.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "runtime/secure_store/user_secure_manager.h"

namespace firebase {
namespace app {
namespace secure {
namespace {

constexpr int kWait = FutureBase::kWaitTimeoutInfinite;

TEST(UserSecureNoServiceTest, OperationsFailAndNothingIsWritten) {
  namespace fs = std::filesystem;
  const fs::path scratch =
      fs::temp_directory_path() / ("qm-no-secret-service-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  for (const char* name :
       {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    ::setenv(name, scratch.c_str(), 1);
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (scratch / "no-bus").string()).c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");

  {
    UserSecureManager manager("auth", "dev.quillmere.test.__FIRAPP_DEFAULT");
    Future<void> save = manager.SaveUserData("app", "refresh-token-value");
    ASSERT_TRUE(save.Wait(kWait));
    EXPECT_EQ(save.error(), kUserSecureErrorWriteFailed);
    EXPECT_NE(save.error_message().find("Failed to save user data for app (app): the Secret "
                                        "Service failed: "),
              std::string::npos)
        << save.error_message();
    EXPECT_EQ(save.error_message().find("refresh-token-value"), std::string::npos);

    Future<std::string> load = manager.LoadUserData("app");
    ASSERT_TRUE(load.Wait(kWait));
    EXPECT_EQ(load.error(), kUserSecureErrorNoData);
    EXPECT_NE(load.error_message().find("Failed to read user data for app (app)."),
              std::string::npos);

    Future<void> remove = manager.DeleteUserData("app");
    ASSERT_TRUE(remove.Wait(kWait));
    EXPECT_EQ(remove.error(), kUserSecureErrorWriteFailed);
    Future<void> remove_all = manager.DeleteAllData();
    ASSERT_TRUE(remove_all.Wait(kWait));
    EXPECT_EQ(remove_all.error(), kUserSecureErrorWriteFailed);
  }

  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch)) {
    ADD_FAILURE() << "written without a Secret Service: " << entry.path();
  }
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace secure
}  // namespace app
}  // namespace firebase
