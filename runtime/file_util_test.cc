// Stored file names and stored files: names from outside never share a file
// or leave their folder, and replacing a file never writes through a link,
// never exposes it to other users and cleans up after a crashed writer.
#include "runtime/file_util.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "runtime/testing/app_test_util.h"

namespace firebase::internal {
namespace {

namespace fs = std::filesystem;
using ::firebase::testing::TempDir;

std::string Fold(const std::string& name) {
  std::string folded;
  for (char c : name) folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

TEST(EscapeFileNameTest, DistinctNamesGetDistinctFilesAndCleanNamesKeepTheirs) {
  struct Case {
    std::string name;
    const char* posix;
    const char* windows;
  };
  const std::vector<Case> cases = {
      {"__FIRAPP_DEFAULT", "__FIRAPP_DEFAULT", "__FIRAPP_DEFAULT"},
      {"ab", "ab", "ab%~O"},
      {"AB", "AB", "AB"},
      {"Ab", "Ab", "Ab%~8"},
      {"aB", "aB", "aB%~G"},
      {"a.b", "a%2Eb", "a%2Eb%~O"},
      {"a%2Eb", "a%252Eb", "a%252Eb%~K"},
      {"", "", ""},
      {".", "%2E", "%2E"},
      {"..", "%2E%2E", "%2E%2E"},
      {"../x", "%2E%2E%2Fx", "%2E%2E%2Fx%~G"},
      {"C:\\evil", "C%3A%5Cevil", "C%3A%5Cevil%~F"},
      {"/?%*:|\"<>.,;=", "%2F%3F%25%2A%3A%7C%22%3C%3E%2E%2C%3B%3D", "%2F%3F%25%2A%3A%7C%22%3C%3E%2E%2C%3B%3D"},
      {std::string("t\tn\n\x7f", 5), "t%09n%0A%7F", "t%09n%0A%7F%~O"},
      {"A-Z_09 ~+()[]{}!@#$&'", "A-Z_09 ~+()[]{}!@#$&'", "A-Z_09 ~+()[]{}!@#$&'"},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9%~S"},
      // Device names are reserved on Windows in every folder and any case.
      {"CON", "CON", "%43ON"},
      {"nul", "nul", "%6Eul%~S"},
      {"COM1", "COM1", "%43OM1"},
      {"LPT9", "LPT9", "%4CPT9"},
      {"CONSOLE", "CONSOLE", "CONSOLE"},
      {"COM10", "COM10", "COM10"},
      // Windows drops a trailing space, which would make "A " and "A" one.
      {"A ", "A ", "A%20"},
      {" A", " A", " A"},
  };
  std::set<std::string> posix_names;
  std::set<std::string> windows_names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string posix = EscapeFileName(c.name, FileNameRules::kPosix);
    const std::string windows = EscapeFileName(c.name, FileNameRules::kWindows);
    EXPECT_EQ(posix, c.posix);
    EXPECT_EQ(windows, c.windows);
    // The old rule's output is kept whenever it left the name alone.
    if (RemoveUnsafeFileNameCharacters(c.name) == c.name) {
      EXPECT_EQ(posix, c.name);
    }
    for (const std::string& escaped : {posix, windows}) {
      EXPECT_EQ(escaped.find_first_of("/\\"), std::string::npos);
      EXPECT_NE(escaped, ".");
      EXPECT_NE(escaped, "..");
    }
    EXPECT_TRUE(posix_names.insert(posix).second) << "shared: " << posix;
    EXPECT_TRUE(windows_names.insert(Fold(windows)).second) << "shared where case folds: " << windows;
  }
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
};

// Whatever the umask, stored data is the user's alone.
TEST_F(ReplaceFileTest, FilesAreCreatedForTheUserAlone) {
  const mode_t saved = umask(0);
  const std::string replaced = Path("replaced");
  const std::string created = Path("created");
  EXPECT_EQ(ReplaceFile(replaced, "data"), ReplaceFileResult::kReplaced);
  EXPECT_TRUE(CreatePrivateFileIfMissing(created));
  umask(saved);
  for (const std::string& path : {replaced, created}) {
    SCOPED_TRACE(path);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // An existing file is left as it is.
  EXPECT_TRUE(CreatePrivateFileIfMissing(replaced));
  EXPECT_EQ(Read(replaced), "data");
}

// A link planted where the next temporary will be created must not redirect
// the write (into any file the user can write) nor become the stored file.
TEST_F(ReplaceFileTest, NeverWritesThroughALinkAtTheTemporaryName) {
  const std::string path = Path("config");
  const std::string victim = Path("victim");
  std::ofstream(victim) << "precious";
  // The names the next few temporaries would take.
  const std::string probe = TemporaryPath(path);
  const std::string stem = probe.substr(0, probe.rfind('-') + 1);
  const unsigned long long next = std::stoull(probe.substr(probe.rfind('-') + 1)) + 1;
  for (unsigned long long i = next; i < next + 3; ++i) {
    fs::create_symlink(victim, stem + std::to_string(i));
  }
  EXPECT_EQ(ReplaceFile(path, "new contents"), ReplaceFileResult::kReplaced);
  EXPECT_EQ(Read(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(Read(path), "new contents");
}

// A writer that crashed between writing and renaming leaves its temporary;
// the next save removes it, but not those of writers still running nor files
// of other names.
TEST_F(ReplaceFileTest, TemporariesOfCrashedWritersAreRemovedByTheNextSave) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string path = Path("config");
  const std::string dead = path + ".tmp-" + std::to_string(child) + "-0";
  const std::string running = path + ".tmp-" + std::to_string(getppid()) + "-3";
  const std::string other = Path("other.tmp-" + std::to_string(child) + "-0");
  for (const std::string& file : {dead, running, other}) std::ofstream(file) << "left";

  EXPECT_EQ(ReplaceFile(path, "saved"), ReplaceFileResult::kReplaced);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(Read(path), "saved");
}

}  // namespace
}  // namespace firebase::internal
