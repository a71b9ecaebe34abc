// Kept in a binary of its own: it forks, and the child must not inherit a
// LevelDB background thread from earlier tests.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "database/persistence/level_db_persistence_storage_engine.h"
#include "database/persistence/testing/temp_store.h"
#include "gtest/gtest.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

using testing::TempDir;

// A child process writes and reports each write the engine has returned
// from; it is killed in the middle. Every reported write must be there.
TEST(EngineCrashTest, WhatWasAcknowledgedSurvivesAKill) {
  TempDir dir;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    LevelDbPersistenceStorageEngine engine(&SystemLogger::Get());
    std::string error;
    if (!engine.Initialize(dir.path(), &error)) _exit(2);
    for (int32_t i = 0;; ++i) {
      engine.BeginTransaction();
      std::map<Variant, Variant> leaves;
      for (int j = 0; j < 200; ++j) leaves[Variant(std::to_string(j))] = Variant(int64_t{i} * 1000 + j);
      engine.OverwriteServerCache(Path("data").GetChild(std::to_string(i)), Variant(leaves));
      engine.SaveUserOverwrite(Path("w"), Variant(int64_t{i}), i);
      engine.EndTransaction();
      if (write(pipe_fds[1], &i, sizeof(i)) != sizeof(i)) _exit(3);
    }
  }
  close(pipe_fds[1]);
  int32_t acknowledged = -1;
  int32_t value = 0;
  while (acknowledged < 150 && read(pipe_fds[0], &value, sizeof(value)) == sizeof(value)) {
    acknowledged = value;
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // Whatever the child reported before it died counts too.
  while (read(pipe_fds[0], &value, sizeof(value)) == sizeof(value)) acknowledged = value;
  close(pipe_fds[0]);
  ASSERT_GE(acknowledged, 150);

  LevelDbPersistenceStorageEngine engine(&SystemLogger::Get());
  std::string error;
  ASSERT_TRUE(engine.Initialize(dir.path(), &error)) << error;
  std::vector<PendingWrite> writes = engine.LoadUserWrites();
  ASSERT_GE(writes.size(), static_cast<size_t>(acknowledged) + 1);
  for (int32_t i = 0; i <= acknowledged; ++i) {
    ASSERT_EQ(writes[i].write_id, i);
    ASSERT_EQ(writes[i].overwrite, Variant(int64_t{i}));
    bool intact = true;
    Variant cached = engine.ServerCache(Path("data").GetChild(std::to_string(i)), &intact);
    ASSERT_TRUE(intact);
    ASSERT_TRUE(cached.is_map());
    ASSERT_EQ(cached.map().size(), 200u) << "write " << i;
  }
}

}  // namespace
}  // namespace internal
}  // namespace database
}  // namespace firebase
