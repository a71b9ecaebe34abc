/*
 * Exercises LevelDbPersistenceStorageEngine against real stores in temporary folders. The
 * EngineTest fixture opens an engine in SetUp and wraps mutations in InTransaction as a caller
 * would. It closes and reopens the engine to show that data lives on disk. ServerEntries closes
 * the engine to read the raw LevelDB entries directly, then reopens it. Other tests plant
 * hand-made raw entries or overwrite file bytes, checking that damaged data is left out, dropped
 * or refused without a crash. Logs are captured at verbose level so tests can look for the
 * engine's messages.
 */
#include "database/persistence/level_db_persistence_storage_engine.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "database/core/node.h"
#include "database/persistence/stored_records.h"
#include "database/persistence/testing/temp_store.h"
#include "gtest/gtest.h"
#include "runtime/testing/scoped_log_capture.h"
#include "runtime/testing/variant_helpers.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

using firebase::testing::Map;
using firebase::testing::Vec;
using testing::RawEntries;
using testing::RawPut;
using testing::TempDir;

class EngineTest : public ::testing::Test {
 protected:
  // Captures log output for the whole test so checks can search it with Contains.
  firebase::testing::ScopedLogCapture log_{firebase::kLogLevelVerbose};
  void SetUp() override {
    ::testing::Test::SetUp();
    Open();
  }
  void Open() {
    engine_ = std::make_unique<LevelDbPersistenceStorageEngine>(&SystemLogger::Get());
    std::string error;
    // Initialize's status text is printed with the failure.
    ASSERT_TRUE(engine_->Initialize(dir_.path(), &error)) << error;
  }
  // Resetting the engine closes the LevelDB database, so the raw test helpers can open the same
  // folder.
  void Close() { engine_.reset(); }
  // Runs `f` inside a transaction, as the persistence manager does.
  template <typename F>
  void InTransaction(F&& f) {
    engine_->BeginTransaction();
    f();
    engine_->SetTransactionSuccessful();
    engine_->EndTransaction();
  }
  std::map<std::string, std::string> ServerEntries() {
    // The engine is closed first because the raw reader opens the same store, and it is reopened
    // afterwards so the test can carry on.
    Close();
    std::map<std::string, std::string> entries;
    for (auto& [key, value] : RawEntries(dir_.path())) {
      // Only keys beginning with '/' are server-cache entries; the "$" record keys are left out.
      if (!key.empty() && key[0] == '/') entries.emplace(key, value);
    }
    Open();
    return entries;
  }

  TempDir dir_;
  std::unique_ptr<LevelDbPersistenceStorageEngine> engine_;
};

// The data folder's path holds the user's name, which need not be ASCII:
// the store must live in exactly the folder named, and open again there.
TEST(EngineFolderTest, StoreLivesInTheNamedFolderWhateverItsName) {
  TempDir temp;
  // Non-ASCII folder name, given as UTF-8 bytes.
  const std::string name = "J\xc3\xbcrgen \xe6\x97\xa5\xe6\x9c\xac";
  const std::string folder = temp.path() + "/" + name;
  // Round 0 creates the store and round 1 reopens it; seeing two writes in the second round shows
  // that both rounds used the same store.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "made" : "opened again");
    LevelDbPersistenceStorageEngine engine(&SystemLogger::Get());
    std::string error;
    ASSERT_TRUE(engine.Initialize(folder, &error)) << error;
    engine.BeginTransaction();
    engine.SaveUserOverwrite(Path("a"), Variant(round), round + 1);
    engine.SetTransactionSuccessful();
    engine.EndTransaction();
    EXPECT_EQ(engine.LoadUserWrites().size(), static_cast<size_t>(round + 1));
  }
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(temp.path()))) {
    // Names are compared as UTF-8 bytes through u8string, so the check does not depend on the
    // platform's narrow encoding.
    const std::u8string entry_name = entry.path().filename().u8string();
    entries.emplace_back(entry_name.begin(), entry_name.end());
  }
  // Exactly one entry: nothing was created beside the named folder.
  EXPECT_EQ(entries, std::vector<std::string>{name});
  // LevelDB keeps a CURRENT file in each database folder, so this shows the database sits directly
  // in the named folder, not in a subfolder.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(std::u8string(folder.begin(), folder.end())) / "CURRENT"));
}

TEST_F(EngineTest, UserWritesLoadInWriteOrderAcrossNineAndTen) {
  InTransaction([&] {
    // Id 10 is saved before 9, and the reopen forces the load to read from disk, where key text
    // order puts 10 first.
    engine_->SaveUserOverwrite(Path("a"), Variant(10), 10);
    engine_->SaveUserOverwrite(Path("a"), Variant(9), 9);
    engine_->SaveUserMerge(Path("b"), CompositeWrite::FromPathMap({{Path("c"), Variant(1)}}), 100);
  });
  Close();
  Open();
  std::vector<PendingWrite> writes = engine_->LoadUserWrites();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].write_id, 9);
  EXPECT_EQ(writes[1].write_id, 10);
  EXPECT_EQ(writes[2].write_id, 100);
  EXPECT_EQ(writes[1].overwrite, Variant(10));
  EXPECT_FALSE(writes[2].is_overwrite);

  // Removing the middle id leaves the other two in order.
  InTransaction([&] { engine_->RemoveUserWrite(10); });
  writes = engine_->LoadUserWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].write_id, 100);
  InTransaction([&] { engine_->RemoveAllUserWrites(); });
  EXPECT_TRUE(engine_->LoadUserWrites().empty());
}

TEST_F(EngineTest, OverwriteReplacesTheWholeSubtree) {
  InTransaction([&] {
    // The second overwrite of a must delete the /a/c/ leaf left by the first.
    engine_->OverwriteServerCache(Path("a"), Map({{"c", 2}}));
    engine_->OverwriteServerCache(Path("a"), Map({{"b", 1}}));
    engine_->OverwriteServerCache(Path("z"), Variant("keep"));
  });
  std::map<std::string, std::string> entries = ServerEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.count("/a/b/"), 1u);
  EXPECT_EQ(entries.count("/z/"), 1u);

  // Overwriting the root clears every server entry, both /a/b/ and /z/.
  InTransaction([&] { engine_->OverwriteServerCache(Path(), Map({{"r", 1}})); });
  entries = ServerEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.count("/r/"), 1u);
}

TEST_F(EngineTest, PrioritiesAreLeavesAndReadBackOnTheirNode) {
  // ".priority" is stored as its own leaf, and for a the ".value" becomes the leaf at "/a/"
  // itself. That gives four entries: /a/, /a/.priority/, /m/.priority/ and /m/x/.
  Variant value = Map({{"a", Map({{".value", 5}, {".priority", 1}})},
                       {"m", Map({{".priority", "p"}, {"x", true}})}});
  InTransaction([&] { EXPECT_TRUE(engine_->OverwriteServerCache(Path(), value)); });
  std::map<std::string, std::string> entries = ServerEntries();
  EXPECT_EQ(entries.count("/a/"), 1u);
  EXPECT_EQ(entries.count("/a/.priority/"), 1u);
  EXPECT_EQ(entries.count("/m/.priority/"), 1u);
  EXPECT_EQ(entries.count("/m/x/"), 1u);
  EXPECT_EQ(entries.size(), 4u);
  bool intact = true;
  EXPECT_EQ(engine_->ServerCache(Path(), &intact), value);
  EXPECT_EQ(engine_->ServerCache(Path("a"), &intact), Map({{".value", 5}, {".priority", 1}}));
  EXPECT_TRUE(intact);
}

TEST_F(EngineTest, ValuesWithVectorsOrBlobsAreNotWrittenAtAll) {
  InTransaction([&] { engine_->OverwriteServerCache(Path("a"), Variant("old")); });
  // Three values the store rejects: one holding a vector, one holding a blob, and one with an
  // empty key.
  for (const Variant& bad : {Map({{"ok", 1}, {"list", Vec({1, 2})}}),
                             Map({{"blob", Variant::FromMutableBlob("x", 1)}}),
                             Map({{"", 1}})}) {
    InTransaction([&] {
      EXPECT_FALSE(engine_->OverwriteServerCache(Path("a"), bad));
      // Each merge pairs the bad child with a good sibling b, which must not be written either.
      EXPECT_FALSE(engine_->MergeIntoServerCache(Path(), Map({{"a", bad}, {"b", 1}})));
      EXPECT_FALSE(engine_->MergeIntoServerCache(
          Path(), CompositeWrite::FromPathMap({{Path("b"), Variant(1)}, {Path("a"), bad}})));
    });
    bool intact = true;
    // After each attempt the cache still holds only the original "old" at a.
    EXPECT_EQ(engine_->ServerCache(Path(), &intact), Map({{"a", "old"}}));
  }
}

TEST_F(EngineTest, MergesOverwriteEachChild) {
  InTransaction([&] {
    engine_->OverwriteServerCache(Path("m"), Map({{"a", Map({{"x", 1}})}, {"b", 2}, {"c", 3}}));
    // Replaces all of a, so x is gone, and the null b removes b.
    engine_->MergeIntoServerCache(Path("m"), Map({{"a", Map({{"y", 4}})}, {"b", Variant()}}));
    // The composite merge writes the nested path d/e and leaves a untouched.
    engine_->MergeIntoServerCache(
        Path("m"), CompositeWrite::FromPathMap({{Path("c"), Variant(30)}, {Path("d/e"), Variant(5)}}));
  });
  EXPECT_EQ(engine_->ServerCache(Path("m"), nullptr),
            Map({{"a", Map({{"y", 4}})}, {"c", 30}, {"d", Map({{"e", 5}})}}));
}

TEST_F(EngineTest, TrackedQueriesAndTheirKeys) {
  TrackedQueryRecord one;
  one.query_id = 1;
  one.query_spec.path = Path("one");
  one.active = true;
  one.last_use = 5000;
  TrackedQueryRecord ten = one;
  ten.query_id = 10;
  ten.query_spec.path = Path("ten");
  // Ids 1 and 10 share a leading digit, so their key prefixes stay apart only through the
  // separator after the id; the expected sets show query 1 never picks up query 10's keys.
  InTransaction([&] {
    engine_->SaveTrackedQuery(one);
    engine_->SaveTrackedQuery(ten);
    engine_->SaveTrackedQueryKeys(1, {"a", "b"});
    engine_->SaveTrackedQueryKeys(10, {"c"});
    engine_->UpdateTrackedQueryKeys(10, {"d"}, {"c"});
  });
  EXPECT_EQ(engine_->LoadTrackedQueryKeys(1), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(engine_->LoadTrackedQueryKeys(10), (std::set<std::string>{"d"}));
  EXPECT_EQ(engine_->LoadTrackedQueryKeys(std::set<QueryId>{1, 10}),
            (std::set<std::string>{"a", "b", "d"}));

  // Saving a key set replaces it; it does not pile up.
  InTransaction([&] { engine_->SaveTrackedQueryKeys(1, {"z"}); });
  EXPECT_EQ(engine_->LoadTrackedQueryKeys(1), (std::set<std::string>{"z"}));

  // Deleting query 1 leaves query 10, and takes query 1's keys along.
  InTransaction([&] { engine_->DeleteTrackedQuery(1); });
  std::vector<TrackedQueryRecord> records = engine_->LoadTrackedQueries();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], ten);
  EXPECT_TRUE(engine_->LoadTrackedQueryKeys(1).empty());
  EXPECT_EQ(engine_->LoadTrackedQueryKeys(10), (std::set<std::string>{"d"}));

  // Active flags are cleared at start-up; the last use stays.
  InTransaction([&] { engine_->ResetPreviouslyActiveTrackedQueries(); });
  records = engine_->LoadTrackedQueries();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].active);
  EXPECT_EQ(records[0].last_use, 5000);
}

TEST_F(EngineTest, PruneDeletesWhatTheTreePrunesAndKeepsWhatItKeeps) {
  InTransaction([&] {
    engine_->OverwriteServerCache(
        Path(), Map({{"a", Map({{"b", Map({{"x", 1}})}, {"c", 2}})}, {"d", 3}}));
  });
  // A tree holding only a Keep prunes nothing, so all three leaves, a/b/x, a/c and d, remain.
  PruneTree keep_only;
  keep_only.Keep(Path("a"));
  InTransaction([&] { engine_->PruneCache(Path(), keep_only); });
  EXPECT_EQ(ServerEntries().size(), 3u);

  PruneTree prune;
  prune.Prune(Path("a"));
  prune.Keep(Path("a/b"));
  // Prunes a but keeps a/b, so only a/c goes.
  InTransaction([&] { engine_->PruneCache(Path(), prune); });
  EXPECT_EQ(engine_->ServerCache(Path(), nullptr),
            Map({{"a", Map({{"b", Map({{"x", 1}})}})}, {"d", 3}}));
  EXPECT_GT(engine_->ServerCacheEstimatedSizeInBytes(), 0u);
}

// Torn, truncated, wrongly sized and foreign values in every kind of entry:
// the store keeps working, leaves them out, says so, and never crashes.
TEST_F(EngineTest, CorruptValuesAreLeftOutAndLogged) {
  InTransaction([&] {
    engine_->OverwriteServerCache(Path("ok"), Map({{"a", 1}, {"b", "two"}}));
    engine_->SaveUserOverwrite(Path("w"), Variant(1), 1);
    TrackedQueryRecord record;
    record.query_id = 3;
    record.query_spec.path = Path("ok");
    engine_->SaveTrackedQuery(record);
    engine_->SaveTrackedQueryKeys(3, {"a"});
  });
  Close();
  // Values are written straight into LevelDB while the engine is closed, bypassing the encoders,
  // so every kind of entry gets bad data.
  std::string blob_leaf("\x01\xaa\x01\x64\x01", 5);
  RawPut(dir_.path(), {
                          {"/ok/c/", std::string("\x01\x05\x02", 3)},            // truncated
                          {"/ok/d/", std::string("\x05\x04\x08", 3)},            // wrong width
                          {"/ok/e/", blob_leaf},                                 // blob
                          {"/ok/f/", "garbage that is no flexbuffer"},           // garbage
                          {"$user_write_records/2/", "garbage"},
                          {"$user_write_records/3/", *EncodeUserWrite(PendingWrite{})},  // id 0 inside
                          {"$tracked_queries/4/", std::string(40, '\0')},
                          {"$tracked_query_keys/3/b", "not b"},
                      });
  Open();
  bool intact = true;
  EXPECT_EQ(engine_->ServerCache(Path("ok"), &intact), Map({{"a", 1}, {"b", "two"}}));
  // The four bad leaves are left out and intact drops to false, while a and b still read back.
  EXPECT_FALSE(intact);
  EXPECT_TRUE(log_.Contains("unreadable cached value"));
  std::vector<PendingWrite> writes = engine_->LoadUserWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].write_id, 1);
  std::vector<TrackedQueryRecord> records = engine_->LoadTrackedQueries();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].query_id, 3u);
  EXPECT_EQ(engine_->LoadTrackedQueryKeys(3), (std::set<std::string>{"a"}));
  EXPECT_TRUE(log_.Contains("Dropping an unreadable stored user write"));
  EXPECT_TRUE(log_.Contains("Dropping an unreadable stored tracked query"));

  // Unreadable records are gone for good; the other entries are untouched.
  Close();
  // The raw view shows that the dropped records were deleted and that the good user write 1 stays.
  std::map<std::string, std::string> entries = RawEntries(dir_.path());
  EXPECT_EQ(entries.count("$user_write_records/2/"), 0u);
  EXPECT_EQ(entries.count("$user_write_records/3/"), 0u);
  EXPECT_EQ(entries.count("$tracked_queries/4/"), 0u);
  EXPECT_EQ(entries.count("$user_write_records/1/"), 1u);
  Open();
}

// Scribbling over the store's files: opening repairs what LevelDB can, or
// fails with a status; reading never crashes.
TEST_F(EngineTest, DamagedFilesAreRepairedOrRefusedWithoutACrash) {
  InTransaction([&] {
    // 200 children with 100-byte strings make the files large enough that bytes stamped at their
    // middle land inside stored data.
    for (int i = 0; i < 200; ++i) {
      engine_->OverwriteServerCache(Path("p").GetChild(std::to_string(i)),
                                    Map({{"v", i}, {"s", std::string(100, 'x')}}));
    }
  });
  Close();
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    std::string name = entry.path().filename().string();
    // LOCK and the text logs are skipped; every other file gets eight bytes written at its
    // midpoint.
    if (name == "LOCK" || name == "LOG" || name == "LOG.old") continue;
    std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(entry.file_size() / 2));
    file.write("\xde\xad\xbe\xef\xde\xad\xbe\xef", 8);
  }
  // Created directly instead of through Open, whose ASSERT would fail the test when opening is
  // refused, and a refusal is an accepted outcome here.
  engine_ = std::make_unique<LevelDbPersistenceStorageEngine>(&SystemLogger::Get());
  std::string error;
  // Either branch passes as long as nothing crashes: a store that opens must survive reading all
  // three kinds of data, and a refusal must come with a status text.
  if (engine_->Initialize(dir_.path(), &error)) {
    bool intact = true;
    engine_->ServerCache(Path(), &intact);
    engine_->LoadUserWrites();
    engine_->LoadTrackedQueries();
  } else {
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace internal
}  // namespace database
}  // namespace firebase
