// The configuration file on disk: where it goes (outside names never leave
// the data folder), what reading tolerates, and that a save that cannot
// finish leaves the previous file whole.
#include "remote_config/config_file.h"

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "remote_config/testing/test_environment.h"

namespace firebase {
namespace remote_config {
namespace internal {
namespace {

namespace fs = std::filesystem;
using testing::DataHomeEnvironment;
using firebase::testing::ScopedLogCapture;

// Registered during static initialisation, so gtest owns the environment and runs its SetUp before
// the first test; the path checks below measure against DataHomeEnvironment::dir().
const ::testing::Environment* const kDataHome = ::testing::AddGlobalTestEnvironment(new DataHomeEnvironment);

// One active entry, firebase/key = value, with fixed timestamps, so two calls with the same value
// compare equal and a loaded copy can be checked with EXPECT_EQ.
LayeredConfigs Configs(const std::string& value) {
  LayeredConfigs configs;
  configs.active.config["firebase"] = {{"key", value}};
  configs.active.timestamp = 1700000000000;
  configs.metadata.info.fetch_time = 1700000000000;
  return configs;
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // Binary mode gives the exact bytes on disk; a file that cannot be opened yields an empty
  // string.
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Files in the folder of `path` other than `path` itself.
std::vector<std::string> Strays(const std::string& path) {
  std::vector<std::string> strays;
  // Anything left beside the real file, such as a temporary that was never moved into place, shows
  // up in this list.
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
    if (entry.path() != fs::path(path)) strays.push_back(entry.path().filename().string());
  }
  return strays;
}

TEST(ConfigFileTest, OutsideNamesAreEscapedIntoOneFolderLevelAndOneFile) {
  struct Case {
    const char* package;
    const char* app;
    const char* folder;
    const char* file;
  };
  // Each row pairs outside names with the expected escaped folder and file: '.', '/', '\\', ':',
  // '*', quotes and control bytes become %XX, while non-ASCII letters stay as they are.
  const Case kCases[] = {
      {"", "__FIRAPP_DEFAULT", "remote_config", "__FIRAPP_DEFAULT_remote_config_data"},
      {"com.example.app", "[DEFAULT]", "com%2Eexample%2Eapp/remote_config", "[DEFAULT]_remote_config_data"},
      {"../..", "../../etc/passwd", "%2E%2E%2F%2E%2E/remote_config",
       "%2E%2E%2F%2E%2E%2Fetc%2Fpasswd_remote_config_data"},
      {"a/b\\c", "x:y*z?\"<>|", "a%2Fb%5Cc/remote_config", "x%3Ay%2Az%3F%22%3C%3E%7C_remote_config_data"},
      {"..", "..", "%2E%2E/remote_config", "%2E%2E_remote_config_data"},
      {"p\n\x01", "tab\there", "p%0A%01/remote_config", "tab%09here_remote_config_data"},
      {"ünïcode", "名前", "ünïcode/remote_config", "名前_remote_config_data"},
      // Names that used to filter alike keep their own files.
      {"", "a.b", "remote_config", "a%2Eb_remote_config_data"},
      {"", "ab", "remote_config", "ab_remote_config_data"},
  };
  std::set<std::string> paths;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.package) + " | " + c.app);
    EXPECT_EQ(ConfigFolderName(c.package), c.folder);
    EXPECT_EQ(ConfigFileName(c.app), c.file);
    std::string path = ConfigFilePath(c.package, c.app);
    ASSERT_FALSE(path.empty());
    // insert().second is false for a path seen before, which would mean two rows, such as "a.b"
    // and "ab", map to one file.
    EXPECT_TRUE(paths.insert(path).second) << "shared with another App: " << path;
    // lexically_relative works on the text alone, so every component can then be checked to be
    // neither "." nor "..", and the whole path to sit exactly one folder level below the data
    // folder.
    fs::path relative = fs::path(path).lexically_relative(DataHomeEnvironment::dir());
    EXPECT_EQ(relative, fs::path(c.folder) / c.file);
    for (const fs::path& part : relative) {
      EXPECT_NE(part, "..");
      EXPECT_NE(part, ".");
    }
    // The folder exists before any save because ConfigFilePath creates it.
    EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path()));
  }
}

TEST(ConfigFileTest, SaveThenLoadAndTheCasesLoadingTolerates) {
  std::string path = ConfigFilePath("load.test", "app");
  LayeredConfigs configs;
  {
    // Only warnings and above count here, so a missing file must stay below that level.
    ScopedLogCapture log;
    EXPECT_FALSE(LoadConfigFile(path, &configs));  // no file yet: quietly nothing
    EXPECT_TRUE(log.AtLeast(kLogLevelWarning).empty());
  }
  ASSERT_TRUE(SaveConfigFile(path, Configs("one")));
  EXPECT_TRUE(LoadConfigFile(path, &configs));
  EXPECT_EQ(configs, Configs("one"));
  // A completed save leaves no other file in the folder.
  EXPECT_TRUE(Strays(path).empty());

  // Replaces the saved bytes with text that does not decode. The load still returns true because a
  // file was read, and `kept` must come back unchanged.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "not a configuration file";
  ScopedLogCapture log;
  LayeredConfigs kept = Configs("kept");
  EXPECT_TRUE(LoadConfigFile(path, &kept));
  EXPECT_EQ(kept, Configs("kept"));
  EXPECT_TRUE(log.Contains("is not a valid Remote Config file"));

  // Exactly kMaxConfigFileSize is the smallest size the loader refuses; the load returns false,
  // logs "too large" and leaves `kept` alone.
  fs::resize_file(path, kMaxConfigFileSize);
  EXPECT_FALSE(LoadConfigFile(path, &kept));
  EXPECT_EQ(kept, Configs("kept"));
  EXPECT_TRUE(log.Contains("too large"));
}

TEST(ConfigFileTest, SaveWithoutAFolderFailsAndSaysSo) {
  ScopedLogCapture log;
  // An empty path is refused without a log line; the second path names folders that do not exist,
  // and the save must fail without creating the file.
  EXPECT_FALSE(SaveConfigFile("", Configs("x")));
  std::string path = DataHomeEnvironment::dir() + "/no/such/folder/file";
  EXPECT_FALSE(SaveConfigFile(path, Configs("x")));
  EXPECT_FALSE(fs::exists(path));
  // This message can only come from the second save, since the empty path returns before logging.
  EXPECT_TRUE(log.Contains("Unable to open"));
}

// A full disk, made real for this process with the file size limit: the new
// file cannot be written whole, and the old one must survive untouched.
TEST(ConfigFileTest, SaveThatCannotBeWrittenWholeKeepsThePreviousFile) {
  std::string path = ConfigFilePath("full.disk", "app");
  ASSERT_TRUE(SaveConfigFile(path, Configs("before")));
  const std::string before = ReadAll(path);
  // A 64 KiB value makes the new file far larger than the old one.
  LayeredConfigs big = Configs(std::string(64 * 1024, 'x'));

  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  // Allows only 16 bytes beyond the current file's size, so writing the 64 KiB encoding crosses
  // RLIMIT_FSIZE partway.
  limited.rlim_cur = before.size() + 16;
  // Crossing RLIMIT_FSIZE sends SIGXFSZ, which ends the process by default; ignored, the write
  // fails with EFBIG instead.
  sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  bool saved_ok;
  {
    ScopedLogCapture log;
    saved_ok = SaveConfigFile(path, big);
    // The limit and handler are restored inside the scope straight after the save, before any
    // assertion, so later saves and later tests write normally.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_TRUE(log.Contains("the previous configuration is kept"));
  }
  EXPECT_FALSE(saved_ok);
  // Compares raw bytes, not only decoded values, so a partial overwrite of the old file would be
  // caught.
  EXPECT_EQ(ReadAll(path), before);
  LayeredConfigs read;
  ASSERT_TRUE(LoadConfigFile(path, &read));
  EXPECT_EQ(read, Configs("before"));
  EXPECT_TRUE(Strays(path).empty());

  // Once there is room again the same save goes through.
  ASSERT_TRUE(SaveConfigFile(path, big));
  // With the limit lifted, the same save must go through and load back equal.
  ASSERT_TRUE(LoadConfigFile(path, &read));
  EXPECT_EQ(read, big);
}

}  // namespace
}  // namespace internal
}  // namespace remote_config
}  // namespace firebase
