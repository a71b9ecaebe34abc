/*
 * Checks the heartbeat file store against a real file system: the file-name filter, creation of
 * the folder and file, whole-file replacement, how unusable or oversized files read, and that
 * failed or interrupted writes leave the old file and no temporary file. The fixture points
 * XDG_DATA_HOME at a temporary folder so AppDataDir resolves inside it, and log lines are captured
 * and compared word for word.
 */
#include "runtime/heartbeat/heartbeat_file_store.h"

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "runtime/testing/app_test_util.h"
#include "runtime/heartbeat/testing/heartbeat_test_util.h"

namespace firebase {
namespace heartbeat {
namespace {

namespace fs = std::filesystem;
using firebase::testing::LogCapture;
using firebase::testing::ScopedEnv;
using firebase::testing::TempDir;
using testing::ReadBytes;
using testing::ReadStoredFile;
using testing::StoredFile;
using testing::WriteBytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The names are sorted so the ElementsAre checks do not depend on directory iteration order. A
// leftover temporary file would show up as an extra entry.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each case checks the exact filtered name. It also checks that no separator remains and that the
// name is its own last path component, so joining it to the folder cannot point elsewhere.
TEST(HeartbeatFileNameTest, RemovesEverythingThatCouldLeaveTheFolder) {
  struct Case {
    const char* name;
    std::string storage_id;
    const char* file_name;
  };
  // For example, "..\\..\\C:\\evil" loses its dots, backslashes and colon and becomes
  // "heartbeats-Cevil".
  std::vector<Case> cases = {
      {"package and App", "com.example.quill.work", "heartbeats-comexamplequillwork"},
      {"default App without a package", ".__FIRAPP_DEFAULT", "heartbeats-__FIRAPP_DEFAULT"},
      {"empty", "", "heartbeats-"},
      {"parent folders", "../../../etc/passwd", "heartbeats-etcpasswd"},
      {"windows separators and drive", "..\\..\\C:\\evil", "heartbeats-Cevil"},
      {"every removed character", "a/\\?%*:|\"<>.,;=b", "heartbeats-ab"},
      {"control characters", std::string("a\nb\tc\x01\x7f", 7) + "d", "heartbeats-abcd"},
      {"kept as they are", "A-Z_09 ~+()[]{}!@#$&'", "heartbeats-A-Z_09 ~+()[]{}!@#$&'"},
      {"UTF-8 is kept", "caf\xc3\xa9", "heartbeats-caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file_name = HeartbeatFileName(c.storage_id);
    EXPECT_EQ(file_name, c.file_name);
    EXPECT_EQ(file_name.find('/'), std::string::npos);
    EXPECT_EQ(file_name.find('\\'), std::string::npos);
    EXPECT_EQ(fs::path(file_name).filename().string(), file_name);
  }
}

// XDG_DATA_HOME points into a temporary folder, so the real home is never
// touched.
class HeartbeatFileStoreTest : public ::testing::Test {
 protected:
  std::string Folder() const { return dir_.path() + "/firebase-heartbeat"; }

  TempDir dir_;
  ScopedEnv xdg_{"XDG_DATA_HOME", dir_.path()};
  LogCapture log_;
};

TEST_F(HeartbeatFileStoreTest, CreatesTheFolderAndAnEmptyFile) {
  HeartbeatFileStore store("com.example.work", &SystemLogger::Get());
  EXPECT_EQ(store.path(), Folder() + "/heartbeats-comexamplework");
  EXPECT_TRUE(fs::is_regular_file(store.path()));
  // The constructor creates the file empty, so a size of 0 shows nothing has been written yet.
  EXPECT_EQ(fs::file_size(store.path()), 0u);
  EXPECT_THAT(log_.At(kLogLevelError), IsEmpty());

  // An empty file is an empty record set, quietly.
  HeartbeatRecordSet records{"x", {{"a", {"b"}}}};
  // The records are prefilled to show that ReadRecords resets them instead of keeping the old
  // contents.
  EXPECT_TRUE(store.ReadRecords(&records));
  EXPECT_EQ(records, HeartbeatRecordSet());
  EXPECT_THAT(log_.At(kLogLevelWarning), IsEmpty());
}

TEST_F(HeartbeatFileStoreTest, HostileIdentifiersStayInsideTheFolder) {
  for (const char* storage_id : {"../../escape", "..", "/abs/path", "a\\..\\..\\b", "."}) {
    SCOPED_TRACE(storage_id);
    HeartbeatFileStore store(storage_id, &SystemLogger::Get());
    ASSERT_FALSE(store.path().empty());
    // lexically_normal resolves any ".." left in the path, so the parent must be exactly the
    // heartbeat folder.
    EXPECT_EQ(fs::path(store.path()).lexically_normal().parent_path(), fs::path(Folder()));
    EXPECT_TRUE(fs::is_regular_file(store.path()));
  }
  // Nothing appeared beside the folder.
  EXPECT_THAT(FolderEntries(dir_.path()), ElementsAre("firebase-heartbeat"));
  // ".." and "." both filter to the empty identifier and share "heartbeats-", and "a\\..\\..\\b"
  // gives "heartbeats-ab", so five identifiers make four files.
  EXPECT_THAT(FolderEntries(Folder()),
              ElementsAre("heartbeats-", "heartbeats-ab", "heartbeats-abspath",
                          "heartbeats-escape"));
}

TEST_F(HeartbeatFileStoreTest, WritesReplaceTheFileWhole) {
  HeartbeatFileStore store("id", &SystemLogger::Get());
  // The agents are given out of order. The stored file lists "a/1" first, and an agent with no
  // days survives the round trip.
  HeartbeatRecordSet first{"2026-12-14", {{"b/1", {"2026-12-13", "2026-12-14"}}, {"a/1", {}}}};
  ASSERT_TRUE(store.WriteRecords(first));
  EXPECT_EQ(ReadStoredFile(store.path()),
            (StoredFile{"2026-12-14", {{"a/1", {}}, {"b/1", {"2026-12-13", "2026-12-14"}}}}));
  HeartbeatRecordSet read;
  ASSERT_TRUE(store.ReadRecords(&read));
  EXPECT_EQ(read, first);

  HeartbeatRecordSet second{"2026-12-15", {}};
  ASSERT_TRUE(store.WriteRecords(second));
  EXPECT_EQ(ReadStoredFile(store.path()), (StoredFile{"2026-12-15", {}}));
  ASSERT_TRUE(store.ReadRecords(&read));
  EXPECT_EQ(read, second);
  // No temporary file is left behind.
  EXPECT_THAT(FolderEntries(Folder()), ElementsAre("heartbeats-id"));
  EXPECT_THAT(log_.At(kLogLevelError), IsEmpty());
}

TEST_F(HeartbeatFileStoreTest, UnusableFilesReadAsEmpty) {
  HeartbeatFileStore store("id", &SystemLogger::Get());
  HeartbeatRecordSet records{"2026-12-14", {{"a/1", {"2026-12-14"}}}};
  ASSERT_TRUE(store.WriteRecords(records));
  const std::string valid = ReadBytes(store.path());

  struct Case {
    std::string name;
    std::string bytes;
    HeartbeatRecordSet expected;
    std::vector<std::string> errors;
    size_t warnings;
  };
  const std::string too_large = "'" + store.path() + "' is too large to read.";
  // Each case gives the bytes on disk, the expected records, the exact error lines and the warning
  // count. A file one byte under kMaxFileSize is read, fails decoding and only warns. A file of
  // exactly kMaxFileSize is refused unread with an error, yet ReadRecords still returns true.
  std::vector<Case> cases = {
      {"valid", valid, records, {}, 0},
      {"truncated", valid.substr(0, valid.size() - 1), {}, {}, 1},
      {"corrupt", std::string(valid.size(), '\x5a'), {}, {}, 1},
      {"largest readable size", std::string(kMaxFileSize - 1, '\0'), {}, {}, 1},
      {"too large", std::string(kMaxFileSize, '\0'), {}, {too_large}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(store.path(), c.bytes);
    log_.Clear();
    // The prefilled value proves that every case clears what was there.
    HeartbeatRecordSet read{"left", {{"over", {}}}};
    EXPECT_TRUE(store.ReadRecords(&read));
    EXPECT_EQ(read, c.expected);
    EXPECT_EQ(log_.At(kLogLevelError), c.errors);
    EXPECT_EQ(log_.At(kLogLevelWarning).size(), c.warnings);
  }
}

TEST_F(HeartbeatFileStoreTest, MissingFileFailsTheRead) {
  HeartbeatFileStore store("id", &SystemLogger::Get());
  // Removing the file after construction makes the open fail. Unlike an unusable file, this
  // returns false, though the records are still cleared.
  fs::remove(store.path());
  HeartbeatRecordSet read{"left", {}};
  EXPECT_FALSE(store.ReadRecords(&read));
  EXPECT_EQ(read, HeartbeatRecordSet());
  EXPECT_THAT(log_.At(kLogLevelError),
              ElementsAre("Unable to open '" + store.path() + "' for reading."));
}

TEST_F(HeartbeatFileStoreTest, WithoutAFolderEveryOperationFails) {
  // A file where the folder should be.
  WriteBytes(Folder(), "in the way");
  HeartbeatFileStore store("id", &SystemLogger::Get());
  EXPECT_EQ(store.path(), "");
  EXPECT_THAT(log_.At(kLogLevelError),
              ElementsAre("Could not create directory " + Folder() +
                          ": non-directory already exists"));
  log_.Clear();
  HeartbeatRecordSet records;
  // With an empty path, both calls fail on open and each logs its own error.
  EXPECT_FALSE(store.ReadRecords(&records));
  EXPECT_FALSE(store.WriteRecords(records));
  EXPECT_THAT(log_.At(kLogLevelError),
              ElementsAre("Unable to open '' for reading.", "Unable to open '' for writing."));
}

TEST_F(HeartbeatFileStoreTest, AFailedReplaceLeavesNoTemporaryFile) {
  HeartbeatFileStore store("id", &SystemLogger::Get());
  // A directory cannot be replaced by a file.
  fs::remove(store.path());
  // The error is "replace", not "write", so the temporary file was written but could not take the
  // directory's place. The folder listing then shows it was removed.
  fs::create_directory(store.path());
  EXPECT_FALSE(store.WriteRecords(HeartbeatRecordSet{"2026-12-14", {}}));
  EXPECT_THAT(log_.At(kLogLevelError), ElementsAre("Unable to replace '" + store.path() + "'."));
  EXPECT_THAT(FolderEntries(Folder()), ElementsAre("heartbeats-id"));
}

// A write cut short (disk full, or the process dying mid-write) must leave the
// previous records readable. The file-size limit makes the write fail part
// way through.
TEST_F(HeartbeatFileStoreTest, AWriteCutShortKeepsThePreviousFile) {
  HeartbeatFileStore store("id", &SystemLogger::Get());
  HeartbeatRecordSet before{"2026-12-14", {{"a/1", {"2026-12-14"}}}};
  ASSERT_TRUE(store.WriteRecords(before));
  const std::string bytes_before = ReadBytes(store.path());

  HeartbeatRecordSet large{"2026-12-15", {}};
  // One hundred agents make the encoding much larger than the old file plus 16 bytes, so the write
  // has to fail part way.
  for (int i = 0; i < 100; ++i) large.days_by_agent["agent/" + std::to_string(i)] = {"2026-12-15"};
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored so that going over RLIMIT_FSIZE makes the write return an error instead of
  // ending the test process.
  sighandler_t saved_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  // The soft limit caps every file this process writes, the temporary one included.
  limited.rlim_cur = bytes_before.size() + 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  bool written = store.WriteRecords(large);
  // The limit and the handler are restored before any EXPECT, so a failing check below does not
  // leave later writes capped.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, saved_handler);

  EXPECT_FALSE(written);
  EXPECT_THAT(log_.At(kLogLevelError), ElementsAre("Unable to write '" + store.path() + "'."));
  EXPECT_EQ(ReadBytes(store.path()), bytes_before);
  EXPECT_THAT(FolderEntries(Folder()), ElementsAre("heartbeats-id"));

  // The negative check: without the limit the same write goes through.
  EXPECT_TRUE(store.WriteRecords(large));
  // Reading back shows that the large set round-trips once the limit is gone.
  HeartbeatRecordSet read;
  ASSERT_TRUE(store.ReadRecords(&read));
  EXPECT_EQ(read, large);
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase
