// A fixture for tests that drive the console against the emulator (one per
// suite, reset before every test; see EmulatorTest), with consoles that talk
// to it over HTTPS.
//
//   class ConsoleWidgetTest : public ConsoleEmulatorTest {};
//   TEST_F(ConsoleWidgetTest, X) {
//     auto console = StartConsole(kInitWidgetApp);
//     EXPECT_EQ(console->Call("t", channel, hex), kReply);
//     EXPECT_EQ(emulator_->RequestLog("/v1/").size(), 1u);
//   }
//
// Create and use it from the test's main thread only (see EmulatorProcess).
#ifndef QUILLMERE_TESTS_CONSOLE_EMULATOR_FIXTURE_H_
#define QUILLMERE_TESTS_CONSOLE_EMULATOR_FIXTURE_H_

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "emulator/testing/emulator_process.h"
#include "emulator/testing/emulator_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/console_runner.h"
#include "tests/console_session.h"

namespace quillmere::testing {

class ConsoleEmulatorTest : public EmulatorTest {
 protected:
  // A console in dir_, pointed at the emulator over HTTPS and trusting its
  // CA, that has already created the App of `init_app` (the hex of an
  // initializeApp message). `env` adds to the console's environment, and
  // wins over the clearing of the developer's own settings; `extra_args`
  // come after the fixture's own, so they win too.
  std::unique_ptr<ConsoleSession> StartConsole(const std::string& init_app,
                                               std::map<std::string, std::string> env = {},
                                               const std::vector<std::string>& extra_args = {}) {
    // Settings of the developer's own shell must not leak in.
    for (const char* name : {"APP_CHECK_DEBUG_TOKEN", "QUILLMERE_APP_CHECK_HOST", "QUILLMERE_REMOTE_CONFIG_HOST",
                             "QUILLMERE_AUTH_HOST", "USE_AUTH_EMULATOR", "DISPLAY", "WAYLAND_DISPLAY"}) {
      env.emplace(name, "");
    }
    // The authentication client reads and writes the secure store: unless the
    // test passes a private bus, the session bus is nothing, so no test
    // reaches the keyring of whoever runs it.
    env.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string());
    std::vector<std::string> args{"--emulator", emulator_->https_url(), "--ca-file", emulator_->ca_file(),
                                  "--drain-ms", "60000"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    auto session = std::make_unique<ConsoleSession>(dir_.path(), args, std::move(env));
    std::string created =
        session->Call("init", "dev.flutter.pigeon.firebase_core_platform_interface.FirebaseCoreHostApi.initializeApp",
                      init_app);
    EXPECT_THAT(created, ::testing::StartsWith("0c01820c")) << created;  // a CoreInitializeResponse
    return session;
  }

  TempDir dir_;
};

}  // namespace quillmere::testing

#endif  // QUILLMERE_TESTS_CONSOLE_EMULATOR_FIXTURE_H_
