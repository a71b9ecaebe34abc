/*
 * Tests AppOptions parsing, the default-path rule, file lookup and size limit, and the filling of
 * required fields, all against a temporary folder with logs captured. The fixture file from the
 * test data folder is the source of every full configuration. Tests that need LoadDefault to find
 * files set the folder with a trailing "/", because the path set in SetUp gets a "\" appended.
 */
#include "runtime/app_options.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "runtime/testing/app_test_util.h"

namespace firebase {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::LogCapture;
using testing::TempDir;

// The full configuration used by several tests; its expected field values appear in the first
// test.
std::string Fixture() { return testing::ReadFile(QM_RUNTIME_TESTDATA_DIR "/google-services.json"); }

// A configuration that parses but whose only client has just a package name.
constexpr char kMinimalConfig[] =
    R"({"project_info": {}, "client": [{"client_info": {"android_client_info":
        {"package_name": "com.example.min"}}}]})";

// The tail of every parse-failure error line, with or without the parser's own message before it.
constexpr char kParseErrorSuffix[] =
    ". Check the config string passed to App::CreateFromJsonConfig()";

class AppOptionsTest : public ::testing::Test {
 protected:
  // The folder has no trailing separator, so a "\" is appended; on Linux, files written into dir_
  // are then not found unless a test sets the folder again.
  void SetUp() override { AppOptions::SetDefaultConfigPath(dir_.path().c_str()); }
  // Resets the process-wide folder so that later tests start with an empty path.
  void TearDown() override { AppOptions::SetDefaultConfigPath(""); }

  TempDir dir_;
  LogCapture log_;
};

// Each field is checked against the fixture, and no warnings are expected, because every checked
// field is present there.
TEST_F(AppOptionsTest, FixtureFillsEveryFieldFromTheFirstClientWithAPackageName) {
  std::optional<AppOptions> options = AppOptions::LoadFromJsonConfig(Fixture());
  ASSERT_TRUE(options.has_value());
  EXPECT_STREQ(options->package_name(), "com.quillmere.desktop");
  // The first api_key entry has no current_key; the third is never used.
  EXPECT_STREQ(options->api_key(), "AIzaSyQuillmereTestKey0123456789abcdef");
  EXPECT_STREQ(options->app_id(), "1:482910377615:android:5c1e0a9d2b7f4e31");
  EXPECT_STREQ(options->database_url(), "https://quillmere-test-default-rtdb.firebaseio.com");
  EXPECT_STREQ(options->tracking_id(), "UA-12345678-1");
  EXPECT_STREQ(options->messaging_sender_id(), "482910377615");
  EXPECT_STREQ(options->storage_bucket(), "quillmere-test.appspot.com");
  EXPECT_STREQ(options->project_id(), "quillmere-test");
  // Members outside the schema (other_platform_oauth_client) are skipped
  // quietly.
  EXPECT_THAT(log_.At(kLogLevelError), IsEmpty());
  EXPECT_THAT(log_.At(kLogLevelWarning), IsEmpty());
}

// Each refused input must give exactly one error line with the expected start and end, and no
// warnings.
TEST_F(AppOptionsTest, RefusedConfigsLogOneErrorAndReturnNothing) {
  struct Case {
    const char* name;
    std::string json;
    std::string error_prefix;
    std::string error_suffix;
  };
  const std::string parse_error = "Failed to parse Firebase config: ";
  // The first three fail inside the parser, the next three fail the JSON-object check before
  // parsing, and the rest parse but lack project_info or a usable client.
  const std::vector<Case> cases = {
      {"truncated JSON", R"({"project_info": {"project_id": )", parse_error, kParseErrorSuffix},
      {"field of the wrong type", R"({"project_info": 5})", parse_error, kParseErrorSuffix},
      {"two objects", "{} {}", parse_error, kParseErrorSuffix},
      {"empty text", "", parse_error,
       std::string("the config must be a JSON object") + kParseErrorSuffix},
      // Schema text would be read by the parser, include directives open
      // files by name: neither may come in as a configuration.
      {"include directive", "include \"/etc/hostname\";\n{}", parse_error,
       std::string("the config must be a JSON object") + kParseErrorSuffix},
      {"schema declaration", "table Extra {} {}", parse_error,
       std::string("the config must be a JSON object") + kParseErrorSuffix},
      {"no project_info", R"({"client": []})", "'project_info' not found in Firebase config.", ""},
      {"no client array", R"({"project_info": {"project_id": "p"}})",
       "'client' data (oauth client ID, API key etc.) not found in Firebase config.", ""},
      {"no client with a package name",
       R"({"project_info": {}, "client": [{"client_info": {"mobilesdk_app_id": "x",
           "android_client_info": {}}}, {"api_key": [{"current_key": "k"}]}]})",
       "'client' data (oauth client ID, API key etc.) not found in Firebase config.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    // Clearing the log per case keeps one case's errors from counting toward the next case's
    // single-error check.
    EXPECT_FALSE(AppOptions::LoadFromJsonConfig(c.json).has_value());
    std::vector<std::string> errors = log_.At(kLogLevelError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], StartsWith(c.error_prefix));
    // For parser failures the message between prefix and suffix comes from the parser, so only the
    // ends are compared.
    EXPECT_TRUE(errors[0].ends_with(c.error_suffix)) << errors[0];
    EXPECT_THAT(log_.At(kLogLevelWarning), IsEmpty());
  }
}

TEST_F(AppOptionsTest, EmptyFieldsOnlyWarn) {
  struct Case {
    const char* name;
    std::string json;
    std::vector<std::string> warnings;
  };
  // Warnings come in the order of the checked table: database URL, storage bucket, project ID, API
  // key, app ID.
  const std::vector<Case> cases = {
      {"minimal", kMinimalConfig,
       {"Database URL not set in the Firebase config.",
        "Storage bucket not set in the Firebase config.",
        "Project ID not set in the Firebase config.", "API key not set in the Firebase config.",
        "App ID not set in the Firebase config."}},
      {"no API key",
       R"({"project_info": {"firebase_url": "u", "storage_bucket": "b", "project_id": "p"},
           "client": [{"client_info": {"mobilesdk_app_id": "a",
               "android_client_info": {"package_name": "n"}}, "api_key": [{}]}]})",
       {"API key not set in the Firebase config."}},
      // Tracking ID and sender ID are optional and never warned about.
      {"everything checked is set",
       R"({"project_info": {"firebase_url": "u", "storage_bucket": "b", "project_id": "p"},
           "client": [{"client_info": {"mobilesdk_app_id": "a",
               "android_client_info": {"package_name": "n"}},
               "api_key": [{"current_key": "k"}]}]})",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    std::optional<AppOptions> options = AppOptions::LoadFromJsonConfig(c.json);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(log_.At(kLogLevelWarning), c.warnings);
    EXPECT_THAT(log_.At(kLogLevelError), IsEmpty());
    // No case has an analytics service, so the tracking ID stays empty in all of them.
    EXPECT_STREQ(options->tracking_id(), "");
  }
}

TEST_F(AppOptionsTest, DefaultConfigPathGetsABackslashUnlessItEndsInASeparator) {
  struct Case {
    const char* in;
    const char* stored;
  };
  const Case cases[] = {
      {nullptr, ""},
      {"", ""},
      {"config", "config\\"},
      {"/etc/quillmere", "/etc/quillmere\\"},  // also on Linux: the rule is textual
      {"config/", "config/"},
      {"C:\\config\\", "C:\\config\\"},
      {"C:\\config", "C:\\config\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in != nullptr ? c.in : "(null)");
    AppOptions::SetDefaultConfigPath(c.in);
    EXPECT_EQ(AppOptions::DefaultConfigPath(), c.stored);
  }
}

// The first call finds only the plain file, the second finds a usable desktop file that wins, and
// the third finds a malformed desktop file and falls back to the plain one.
TEST_F(AppOptionsTest, LoadDefaultPrefersTheDesktopFileAndFallsBackWhenItIsUnusable) {
  std::string folder = dir_.path() + "/";
  AppOptions::SetDefaultConfigPath(folder.c_str());
  dir_.Write("google-services.json", Fixture());

  std::optional<AppOptions> from_plain = AppOptions::LoadDefault();
  ASSERT_TRUE(from_plain.has_value());
  EXPECT_STREQ(from_plain->package_name(), "com.quillmere.desktop");

  dir_.Write("google-services-desktop.json", kMinimalConfig);
  std::optional<AppOptions> from_desktop = AppOptions::LoadDefault();
  ASSERT_TRUE(from_desktop.has_value());
  EXPECT_STREQ(from_desktop->package_name(), "com.example.min");

  dir_.Write("google-services-desktop.json", "{ not json");
  std::optional<AppOptions> fallback = AppOptions::LoadDefault();
  ASSERT_TRUE(fallback.has_value());
  EXPECT_STREQ(fallback->package_name(), "com.quillmere.desktop");
}

TEST_F(AppOptionsTest, LoadDefaultNamesBothPathsWhenNeitherWorks) {
  // The folder has no trailing separator: on every platform a backslash goes
  // between it and the file name, so on Linux the files inside the folder are
  // not the ones looked for.
  dir_.Write("google-services.json", Fixture());
  // Fails because the files are looked for at the folder path plus "\" plus the name, which on
  // Linux is a sibling file rather than one inside the folder.
  EXPECT_FALSE(AppOptions::LoadDefault().has_value());
  std::string base = dir_.path() + "\\";
  EXPECT_THAT(log_.At(kLogLevelError),
              ElementsAre("Unable to load Firebase app options ([" + base +
                          "google-services-desktop.json, " + base +
                          "google-services.json] are missing or malformed)"));

  // A file whose name is exactly folder + "\" + file name is the one read.
  std::string literal = base + "google-services.json";
  // Creates a file whose name is the folder path with a backslash and the file name. On Linux it
  // sits beside the folder; on Windows it is the folder's own file.
  std::ofstream(literal) << Fixture();
  std::optional<AppOptions> options = AppOptions::LoadDefault();
  // Removed before the assertions, so a failing check does not leave the file behind for later
  // tests.
  std::filesystem::remove(literal);
  ASSERT_TRUE(options.has_value());
  EXPECT_STREQ(options->project_id(), "quillmere-test");
}

TEST_F(AppOptionsTest, FilesAboveTheSizeLimitAreNotRead) {
  std::string folder = dir_.path() + "/";
  AppOptions::SetDefaultConfigPath(folder.c_str());
  std::string json = Fixture();
  ASSERT_LT(json.size(), AppOptions::kMaxConfigFileSize);
  struct Case {
    size_t size;
    bool loads;
  };
  // Exactly the limit loads and one byte more does not, matching the one-extra-byte read in
  // ReadConfigFile.
  const Case cases[] = {{512000, true}, {512001, false}, {600000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Trailing white space keeps the JSON valid at any length.
    dir_.Write("google-services.json", json + std::string(c.size - json.size(), ' '));
    ASSERT_EQ(std::filesystem::file_size(folder + "google-services.json"), c.size);
    EXPECT_EQ(AppOptions::LoadDefault().has_value(), c.loads);
  }
}

TEST_F(AppOptionsTest, PopulateRequiredFillsOnlyTheMissingRequiredFields) {
  struct Case {
    const char* name;
    bool file_present;
    const char* api_key;
    const char* app_id;
    const char* project_id;
    bool ok;
    const char* want_api_key;
    const char* want_app_id;
    const char* want_project_id;
    std::vector<std::string> errors;
  };
  // Uses "/" because the folder is set with a trailing "/" just below, before any case runs.
  const std::string unable = "Unable to load Firebase app options ([" + dir_.path() +
                             "/google-services-desktop.json, " + dir_.path() +
                             "/google-services.json] are missing or malformed)";
  const std::string failed_defaults =
      "Failed to load default options when attempting to populate missing fields";
  const std::string must = "App ID, API key, and Project ID must be specified in App options.";
  const std::vector<Case> cases = {
      {"all set, no file needed", false, "k", "a", "p", true, "k", "a", "p", {}},
      {"empty API key, no file", false, "", "a", "p", false, "", "a", "p",
       {unable, failed_defaults, must}},
      {"empty API key, file", true, "", "a", "p", true, "AIzaSyQuillmereTestKey0123456789abcdef",
       "a", "p", {}},
      {"all empty, file", true, "", "", "", true, "AIzaSyQuillmereTestKey0123456789abcdef",
       "1:482910377615:android:5c1e0a9d2b7f4e31", "quillmere-test", {}},
  };
  std::string folder = dir_.path() + "/";
  AppOptions::SetDefaultConfigPath(folder.c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed before each case, so a case without a file sees none, even if an earlier case wrote
    // one.
    std::filesystem::remove(folder + "google-services.json");
    if (c.file_present) dir_.Write("google-services.json", Fixture());
    log_.Clear();
    AppOptions options;
    options.set_api_key(c.api_key);
    options.set_app_id(c.app_id);
    options.set_project_id(c.project_id);
    EXPECT_EQ(options.PopulateRequiredWithDefaults(), c.ok);
    EXPECT_STREQ(options.api_key(), c.want_api_key);
    EXPECT_STREQ(options.app_id(), c.want_app_id);
    EXPECT_STREQ(options.project_id(), c.want_project_id);
    // Optional fields are never copied from the file.
    EXPECT_STREQ(options.database_url(), "");
    EXPECT_STREQ(options.package_name(), "");
    EXPECT_EQ(log_.At(kLogLevelError), c.errors);
  }
}

// Setting null clears an earlier value, and the defaulted equality compares every field, so a
// change to one field makes copies differ.
TEST(AppOptionsFieldsTest, SettersStoreNullAsEmpty) {
  AppOptions options;
  options.set_database_url("https://x");
  options.set_database_url(nullptr);
  EXPECT_STREQ(options.database_url(), "");
  options.set_storage_bucket("b");
  AppOptions copy = options;
  EXPECT_EQ(copy, options);
  copy.set_storage_bucket("c");
  EXPECT_NE(copy, options);
}

}  // namespace
}  // namespace firebase
