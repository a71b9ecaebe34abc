// The host's portable rules: argument conversion and window scaling. Built
// for Linux and for Windows (run under Wine there), so both tool chains agree.
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host/command_line.h"
#include "host/plugin_registration.h"
#include "host/window_geometry.h"

namespace quillmere {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each case goes through the string_view overload; the two checks after the loop cover the pointer
// overload.
TEST(Utf16ToUtf8Test, ConvertsOrGivesEmpty) {
  struct Case {
    const char* name;
    std::u16string input;
    std::string expected;
  };
  const Case cases[] = {
      {"empty", u"", ""},
      {"ascii", u"--flag=1", "--flag=1"},
      {"two-byte", u"Gr\u00fc\u00dfe", "Gr\xc3\xbc\xc3\x9f" "e"},
      {"three-byte", u"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"highest code point", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
      {"lone high surrogate at end", std::u16string(u"ab") + char16_t(0xD83D), ""},
      {"lone high surrogate before text", std::u16string(1, char16_t(0xD83D)) + u"x", ""},
      {"lone low surrogate", std::u16string(u"a") + char16_t(0xDE00) + u"b", ""},
      {"reversed pair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, ""},
      {"embedded null kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    // Names the failing case in the failure message.
    SCOPED_TRACE(c.name);
    // The explicit view keeps the embedded null of the last case, where the pointer overload would
    // stop.
    EXPECT_EQ(Utf16ToUtf8(std::u16string_view(c.input)), c.expected);
  }
  // The cast selects the pointer overload, which gives an empty string for null.
  EXPECT_EQ(Utf16ToUtf8(static_cast<const char16_t*>(nullptr)), "");
  // A char16_t literal also binds to the pointer overload, here with real text.
  EXPECT_EQ(Utf16ToUtf8(u"\u00e9t\u00e9"), "\xc3\xa9t\xc3\xa9");
}

// An invalid argument becomes an empty string in its own place instead of being removed, so later
// arguments keep their positions.
TEST(EntrypointArgumentsTest, DropsTheProgramAndKeepsOrderAroundAnInvalidArgument) {
  std::u16string invalid(1, char16_t(0xDC00));
  std::vector<std::u16string_view> arguments = {u"C:\\quillmere.exe", u"--first", invalid, u"\u00fcber"};
  EXPECT_THAT(EntrypointArguments(arguments), ElementsAre("--first", "", "\xc3\xbc" "ber"));

  // A list holding only the program name and an empty list both give no arguments.
  std::vector<std::u16string_view> program_only = {u"quillmere.exe"};
  EXPECT_THAT(EntrypointArguments(program_only), IsEmpty());
  EXPECT_THAT(EntrypointArguments({}), IsEmpty());
}

TEST(WindowGeometryTest, ScalesLogicalUnitsAndTruncates) {
  struct Case {
    unsigned dpi;
    Point origin;
    Size size;
  };
  // The host's window: origin (10, 10), 1280 x 720 logical.
  const Case cases[] = {
      {96, {10, 10}, {1280, 720}},
      {120, {12, 12}, {1600, 900}},
      {144, {15, 15}, {1920, 1080}},
      {168, {17, 17}, {2240, 1260}},  // 17.5 truncates to 17
      {192, {20, 20}, {2560, 1440}},
      {72, {7, 7}, {960, 540}},  // 7.5 truncates to 7
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    // A point and a size are scaled with the same factor, starting from the host window's origin
    // and size.
    double scale = ScaleFactorForDpi(c.dpi);
    EXPECT_EQ(Scale(Point{10, 10}, scale), c.origin);
    EXPECT_EQ(Scale(Size{1280, 720}, scale), c.size);
  }
  // Toward zero for negative origins (a monitor left of the primary one).
  EXPECT_EQ(Scale(-5, 1.5), -7);
}

// Only names are compared, so entries with a null entry point count too; the expected order is
// alphabetical, and any addition, removal or move fails the test.
TEST(PluginRegistrationListTest, SeventeenPluginsInTheirFixedOrder) {
  std::vector<std::string> names;
  for (const PluginEntry& entry : PluginRegistrationList()) names.push_back(entry.plugin_name);
  EXPECT_THAT(names, ElementsAre("AppLinksPluginCApi", "FileSelectorWindows", "FirebaseAppCheckPluginCApi",
                                 "FirebaseAuthPluginCApi", "FirebaseCorePluginCApi", "FirebaseDatabasePluginCApi",
                                 "FirebaseRemoteConfigPluginCApi", "FlutterGemmaPlugin",
                                 "FlutterSecureStorageWindowsPlugin", "FlutterTtsPlugin", "LocalAuthPlugin",
                                 "PowersyncFlutterLibsPlugin", "SharePlusWindowsPluginCApi", "SpeechToTextWindows",
                                 "Sqlite3FlutterLibsPlugin", "SyncfusionPdfviewerWindowsPlugin",
                                 "UrlLauncherWindows"));
}

}  // namespace
}  // namespace quillmere
