/*
 * Tests AppDataDir against a temporary HOME. Levels and a missing base are created with owner-only
 * permissions, and the base follows XDG_DATA_HOME only when that is absolute. Refused names and a
 * missing or relative HOME give fixed messages, and creation failures name the path that failed.
 */
#include "runtime/app_data_dir.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "runtime/testing/app_test_util.h"

namespace firebase {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// The message for any name with an empty, "." or ".." level, which includes a leading, doubled or
// trailing "/".
constexpr char kEscape[] =
    "AppDataDir failed: app_name must be a relative path without empty, \".\" or \"..\" parts";

bool IsDirectory(const std::string& path) { return fs::is_directory(fs::status(path)); }

// HOME points into a temporary folder and XDG_DATA_HOME is unset unless a
// test sets it, so the real home is never touched.
class AppDataDirTest : public ::testing::Test {
 protected:
  std::string Home() const { return dir_.path() + "/home"; }
  std::string Base() const { return Home() + "/.local/share"; }

  // Declared before the ScopedEnv members, so the folder exists before they set the variables and
  // is removed only after they restore them.
  TempDir dir_;
  ScopedEnv home_{"HOME", dir_.path() + "/home"};
  ScopedEnv xdg_{"XDG_DATA_HOME", std::nullopt};
};

TEST_F(AppDataDirTest, CreateMakesEveryLevelAndTheMissingBase) {
  std::string error = "untouched";
  std::string path = AppDataDir("a/b", /*should_create=*/true, &error);
  EXPECT_EQ(path, Base() + "/a/b");
  EXPECT_TRUE(IsDirectory(Base() + "/a"));
  EXPECT_TRUE(IsDirectory(Base() + "/a/b"));
  EXPECT_EQ(error, "untouched");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // Only the owner may read, write or enter the created folder.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Existing levels are fine.
  EXPECT_EQ(AppDataDir("a/b/c", true, &error), Base() + "/a/b/c");
  EXPECT_TRUE(IsDirectory(Base() + "/a/b/c"));
}

TEST_F(AppDataDirTest, WithoutCreateNothingIsMade) {
  std::string error;
  EXPECT_EQ(AppDataDir("x/y", /*should_create=*/false, &error), Base() + "/x/y");
  // Not even the base is made when should_create is false.
  EXPECT_FALSE(fs::exists(Home()));
}

TEST_F(AppDataDirTest, BaseFolderFollowsXdgDataHomeOnlyWhenAbsolute) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::string base;
  };
  const Case cases[] = {
      {"unset", std::nullopt, Base()},
      {"absolute", dir_.path() + "/xdg", dir_.path() + "/xdg"},
      {"absolute with trailing slash", dir_.path() + "/xdg2/", dir_.path() + "/xdg2"},
      {"relative", std::string("relative/data"), Base()},
      {"empty", std::string(""), Base()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    std::string error;
    EXPECT_EQ(AppDataDir("app", true, &error), c.base + "/app") << error;
    EXPECT_TRUE(IsDirectory(c.base + "/app"));
  }
  // A relative XDG_DATA_HOME must not have created a folder under the working directory.
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(AppDataDirTest, NoUsableHomeIsAnError) {
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>("rel")}) {
    SCOPED_TRACE(home.value_or("(unset)"));
    ScopedEnv unset_home("HOME", home);
    std::string error;
    EXPECT_EQ(AppDataDir("app", true, &error), "");
    // An unset HOME and a relative one give the same message.
    EXPECT_EQ(error, "Failed to find the local application data directory (error code: -2)");
  }
}

TEST_F(AppDataDirTest, RefusedNamesCreateNothing) {
  struct Case {
    const char* name;
    std::string error;
  };
  const Case cases[] = {
      {nullptr, "AppDataDir failed: no app_name provided"},
      {"", "AppDataDir failed: no app_name provided"},
      {"a\\b", "AppDataDir failed: app_name should not contain backward slashes"},
      {"..\\evil", "AppDataDir failed: app_name should not contain backward slashes"},
      {"..", kEscape},
      {"../outside", kEscape},
      {"a/../../outside", kEscape},
      {".", kEscape},
      {"./a", kEscape},
      {"a/.", kEscape},
      {"/etc/cron.d", kEscape},
      {"a//b", kEscape},
      {"a/", kEscape},
  };
  // Every name is refused with the same message whether or not creation is asked for, before the
  // base is looked up, so Home() is never made.
  for (bool create : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name != nullptr ? c.name : "(null)") + (create ? " create" : ""));
      std::string error;
      EXPECT_EQ(AppDataDir(c.name, create, &error), "");
      EXPECT_EQ(error, c.error);
    }
  }
  EXPECT_FALSE(fs::exists(Home()));
  EXPECT_FALSE(fs::exists(dir_.path() + "/outside"));
  // A null error string is allowed.
  EXPECT_EQ(AppDataDir("..", true, nullptr), "");
}

TEST_F(AppDataDirTest, CreationFailuresNameThePath) {
  ASSERT_EQ(AppDataDir("dir", true), Base() + "/dir");
  std::ofstream(Base() + "/file") << "not a folder";
  const std::string long_level(300, 'x');
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"file", "Could not create directory " + Base() + "/file: non-directory already exists"},
      {"file/below", "Could not create directory " + Base() + "/file: non-directory already exists"},
      {"dir/" + long_level, "Could not create directory " + Base() + "/dir/" + long_level},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    std::string error;
    EXPECT_EQ(AppDataDir(c.name.c_str(), true, &error), "");
    EXPECT_EQ(error, c.error);
  }
  // Without create nothing is checked on disk.
  EXPECT_EQ(AppDataDir("file/below", false), Base() + "/file/below");
}

}  // namespace
}  // namespace firebase
