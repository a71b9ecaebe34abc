// The core bridge as the application sees it: bytes in, bytes out, through
// the channel console. Expected bytes come from tests/tools/std_codec.py, an
// encoder independent of ours; the comment above each constant is the value
// it encodes.
#include <fstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/console_runner.h"

namespace quillmere::testing {
namespace {

using ::testing::ElementsAre;

// Prefix of every core channel name; the method name is appended to it, as in kCore +
// "initializeApp".
const std::string kCore = "dev.flutter.pigeon.firebase_core_platform_interface.FirebaseCoreHostApi.";
// Prefix for the per-App host API; only its delete method is used here.
const std::string kApp = "dev.flutter.pigeon.firebase_core_platform_interface.FirebaseAppHostApi.";

// ["alpha", Custom(129, ["key","1:123:desktop:abc","123","proj",None,"",None...])]: empty database URL.
const char kInitAlpha[] =
    "0c020705616c706861810c0e07036b65790711313a3132333a6465736b746f703a6162630703313233070470726f6a000700000000"
    "0000000000";
// [Custom(130, ["alpha", Custom(129, ["key","1:123:desktop:abc","123","proj"]+[None]*10), None,
//   {"plugins.flutter.io/firebase_auth": {}}])]: the authentication bridge's constants, without a user.
const char kAlphaResponse[] =
    "0c01820c040705616c706861810c0e07036b65790711313a3132333a6465736b746f703a6162630703313233070470726f6a0000"
    "0000000000000000000d010720706c7567696e732e666c75747465722e696f2f66697265626173655f617574680d00";
// ["alpha", Custom(129, ["other","2:x","9","proj2",None,"https://db.example",None...])]
const char kInitAlphaAgain[] =
    "0c020705616c706861810c0e07056f746865720703323a78070139070570726f6a3200071268747470733a2f2f64622e6578616d70"
    "6c650000000000000000";
// [[the Custom(130) of kAlphaResponse]]
const char kCoreListWithAlpha[] =
    "0c010c01820c040705616c706861810c0e07036b65790711313a3132333a6465736b746f703a6162630703313233070470726f6a"
    "00000000000000000000000d010720706c7567696e732e666c75747465722e696f2f66697265626173655f617574680d00";
// [None, Custom(129, ["k","a","s","p"]+[None]*10)]
const char kInitNullName[] = "0c0200810c0e07016b07016107017307017000000000000000000000";
// ["app_name_arg unexpectedly null.", "Error", None]
const char kNullNameError[] =
    "0c03071f6170705f6e616d655f61726720756e65787065637465646c79206e756c6c2e07054572726f7200";
// ["alpha"]: one argument where two are expected.
const char kInitShort[] = "0c010705616c706861";
// [[]]
const char kEmptyList[] = "0c010c00";
// [None]
const char kNullSuccess[] = "0c0100";

std::string Send(const std::string& tag, const std::string& channel, const std::string& hex) {
  // Builds one console input line, "send <tag> <channel> <hex>". The trailing newline lets several
  // calls be concatenated into one script, which the console reads in order.
  return "send " + tag + " " + channel + " " + hex + "\n";
}

// Picks the reply line of `tag`; the console prints replies as they come.
std::string ReplyOf(const ConsoleRun& run, const std::string& tag) {
  for (const std::string& line : run.lines) {
    // The offset skips "reply ", the tag and the space after it. For tag "a1" that is 7 + 2 = 9
    // characters, so the hex payload follows the prefix "reply a1 ".
    if (line.rfind("reply " + tag + " ", 0) == 0) return line.substr(7 + tag.size());
  }
  // Returning a marker instead of an empty string makes a missing reply show up in the failure
  // message with its tag.
  return "<no reply for " + tag + ">";
}

TEST(ConsoleCoreTest, InitializeCoreWithoutAppsAnswersEmptyList) {
  TempDir dir;
  ConsoleRun run = RunConsole(Send("c1", kCore + "initializeCore", "00"), dir.path());
  EXPECT_EQ(run.exit_code, 0);
  // ElementsAre also requires that the console printed nothing besides this one reply.
  EXPECT_THAT(run.lines, ElementsAre(std::string("reply c1 ") + kEmptyList));
}

TEST(ConsoleCoreTest, InitializeAppRepliesWithOptionsAndKeepsTheFirstOnes) {
  TempDir dir;
  // All three calls go to a single console process, so the second initializeApp finds the App that
  // the first one created.
  ConsoleRun run = RunConsole(Send("a1", kCore + "initializeApp", kInitAlpha) +
                                  Send("a2", kCore + "initializeApp", kInitAlphaAgain) +
                                  Send("c1", kCore + "initializeCore", "00"),
                              dir.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReplyOf(run, "a1"), kAlphaResponse);
  // The second call with other options gets the first App unchanged.
  EXPECT_EQ(ReplyOf(run, "a2"), kAlphaResponse);
  // initializeCore then lists the one App that was kept, carrying the first call's options.
  EXPECT_EQ(ReplyOf(run, "c1"), kCoreListWithAlpha);
  // The refusal to apply the new options shows only in the console's log, not in the reply.
  EXPECT_NE(run.error_output.find("App alpha already created, options will not be applied."), std::string::npos);
}

TEST(ConsoleCoreTest, BadArgumentsAreAnsweredAndTheConsoleKeepsServing) {
  TempDir dir;
  ConsoleRun run = RunConsole(Send("n", kCore + "initializeApp", kInitNullName) +
                                  Send("s", kCore + "initializeApp", kInitShort) +
                                  Send("x", kCore + "initializeApp", "0c02") +  // truncated list
                                  Send("d", kApp + "delete", "0c0107066e6f626f6479") +  // ["nobody"]
                                  Send("c", kCore + "initializeCore", "00"),
                              dir.path());
  EXPECT_EQ(ReplyOf(run, "n"), kNullNameError);
  // The exception texts for "s" and "x" are not fixed, so only the start and end of each envelope
  // are compared.
  for (const char* tag : {"s", "x"}) {
    SCOPED_TRACE(tag);
    // A three-element list: an exception text, "Error", null.
    std::string reply = ReplyOf(run, tag);
    // Stops this tag's checks when the reply is too short to hold the expected prefix.
    ASSERT_GE(reply.size(), 6u);
    EXPECT_EQ(reply.substr(0, 6), "0c0307");
    // The last 16 hex digits (8 bytes) are the same tail that kNullNameError ends with: "Error"
    // followed by null.
    EXPECT_EQ(reply.substr(reply.size() - 16), "07054572726f7200");
  }
  // Deleting an App that was never created still gets the plain null success.
  EXPECT_EQ(ReplyOf(run, "d"), kNullSuccess);
  // None of the failed calls left an App behind, and the console still answers after them.
  EXPECT_EQ(ReplyOf(run, "c"), kEmptyList);
}

TEST(ConsoleCoreTest, OptionsFromResourceIsAnsweredWithAnError) {
  TempDir dir;
  ConsoleRun run = RunConsole(Send("r", kCore + "optionsFromResource", "00"), dir.path());
  std::string reply = ReplyOf(run, "r");
  // Only the error envelope's start is checked; its message text is not.
  EXPECT_EQ(reply.substr(0, 6), "0c0307") << reply;
}

TEST(ConsoleCoreTest, ConsoleReportsLinesItCannotTake) {
  TempDir dir;
  // Four malformed lines: an unknown command, a send with too few fields, a payload with a non-hex
  // digit, and an answer line.
  ConsoleRun run = RunConsole("bogus\nsend only-tag\nsend t ch 0g\nanswer 9 00\n" +
                                  Send("c", kCore + "initializeCore", "00"),
                              dir.path());
  // Each bad line yields exactly one "error " line in input order, and the valid call after them
  // is still served.
  ASSERT_EQ(run.lines.size(), 5u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(run.lines[i].rfind("error ", 0), 0u) << run.lines[i];
  EXPECT_EQ(run.lines[4], std::string("reply c ") + kEmptyList);
}

// Missing required options come from the configuration file in the working
// folder: the desktop name first, then the generic one.
class ConsoleConfigFileTest : public ::testing::Test {
 protected:
  // ["fromfile", Custom(129, ["","","",""]+[None]*10)]
  static constexpr char kInitFromFile[] =
      "0c02070866726f6d66696c65810c0e070007000700070000000000000000000000";
  // [Custom(130, ["fromfile", Custom(129, ["file-key","1:999:android:f00d","","file-project"]+[None]*10),
  //  None, {"plugins.flutter.io/firebase_auth": {}}])]
  static constexpr char kFromFileResponse[] =
      "0c01820c04070866726f6d66696c65810c0e070866696c652d6b65790712313a3939393a616e64726f69643a663030640700070c"
      "66696c652d70726f6a65637400000000000000000000000d010720706c7567696e732e666c75747465722e696f2f66697265626173"
      "655f617574680d00";

  static std::string Config(const std::string& key) {
    // The project_number, project_id and mobilesdk_app_id here are the values that
    // kFromFileResponse expects; only the API key varies, so a test can tell which file was read.
    return R"({"project_info": {"project_number": "999", "project_id": "file-project"},
               "client": [{"client_info": {"mobilesdk_app_id": "1:999:android:f00d",
                                           "android_client_info": {"package_name": "com.example"}},
                           "api_key": [{"current_key": ")" +
           key + R"("}]}]})";
  }

  void Write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // console starts. Binary mode keeps the written size exact for the size-limit tests.
    std::ofstream(dir_.path() / name, std::ios::binary) << text;
  }

  // The console runs in dir_, the working folder in which it looks for the configuration files.
  ConsoleRun Init() { return RunConsole(Send("f", kCore + "initializeApp", kInitFromFile), dir_.path()); }

  TempDir dir_;
};

TEST_F(ConsoleConfigFileTest, GenericNameIsUsedWhenAlone) {
  Write("google-services.json", Config("file-key"));
  EXPECT_EQ(ReplyOf(Init(), "f"), kFromFileResponse);
}

TEST_F(ConsoleConfigFileTest, DesktopNameWins) {
  Write("google-services-desktop.json", Config("file-key"));
  Write("google-services.json", Config("generic-key"));
  // The reply carries "file-key", so the desktop-named file was chosen over the generic one.
  EXPECT_EQ(ReplyOf(Init(), "f"), kFromFileResponse);
}

TEST_F(ConsoleConfigFileTest, OversizedFileIsNotReadAndTheAppIsRefused) {
  std::string text = Config("file-key");
  // This pads the file to 512001 bytes, one byte over the size that FileOfTheLimitIsRead shows is
  // still accepted.
  text.append(512001 - text.size(), ' ');
  ASSERT_EQ(text.size(), 512001u);
  Write("google-services.json", text);
  ConsoleRun run = Init();
  std::string reply = ReplyOf(run, "f");
  EXPECT_EQ(reply.substr(0, 6), "0c0307") << reply;  // an error envelope
  // With the file ignored, the empty options stay empty and the App is refused with this logged
  // message.
  EXPECT_NE(run.error_output.find("App ID, API key, and Project ID must be specified in App options."),
            std::string::npos);
}

TEST_F(ConsoleConfigFileTest, FileOfTheLimitIsRead) {
  std::string text = Config("file-key");
  // Exactly 512000 bytes is still read, so the limit includes this size.
  text.append(512000 - text.size(), ' ');
  Write("google-services.json", text);
  EXPECT_EQ(ReplyOf(Init(), "f"), kFromFileResponse);
}

}  // namespace
}  // namespace quillmere::testing
