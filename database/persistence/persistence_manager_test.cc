/*
 * Tests PersistenceManager over a real LevelDB store in a temporary folder, plus the no-op manager
 * and the folder and open helpers. The fixture's clock returns now_ms_, so tests set time by
 * changing that field. Restart closes the store and reopens the same folder, so a check after it
 * sees only what reached disk. InTransaction wraps steps in a transaction that always succeeds.
 * Logs are captured at verbose level, so tests can look for the prune check's debug lines.
 */
#include "database/persistence/persistence_manager.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "database/core/node.h"
#include "database/persistence/level_db_persistence_storage_engine.h"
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
using testing::TempDir;

// A query with default params at the path; the tests use it to read or write a whole location.
QuerySpec Default(const char* path) { return QuerySpec(Path(path)); }

// Ordered by key and limited to the first two, so reads of its cache go through its tracked keys.
QuerySpec FirstTwoByKey(const char* path) {
  QuerySpec spec{Path(path)};
  spec.params.order_by = QueryParams::kOrderByKey;
  spec.params.limit_first = 2;
  return spec;
}

class PersistenceManagerTest : public ::testing::Test {
 protected:
  firebase::testing::ScopedLogCapture log_{firebase::kLogLevelVerbose};
  void SetUp() override {
    ::testing::Test::SetUp();
    // Debug level lets the prune check's LogDebug lines reach the capture; TearDown restores info.
    SetLogLevel(kLogLevelDebug);
    Open();
  }
  void TearDown() override {
    manager_.reset();
    SetLogLevel(kLogLevelInfo);
    ::testing::Test::TearDown();
  }
  void Open() {
    // The lambda reads now_ms_ on each call, so later changes to the field move the clock.
    manager_ = OpenPersistenceManager(dir_.path(), &SystemLogger::Get(), [this] { return now_ms_; });
    ASSERT_NE(manager_, nullptr);
  }
  void Restart() {
    manager_.reset();
    Open();
  }
  template <typename F>
  void InTransaction(F&& f) {
    manager_->RunInTransaction([&] {
      f();
      return true;
    });
  }

  TempDir dir_;
  // A fixed start time keeps any time the clock writes into the store the same on every run, which
  // the golden comparison needs.
  int64_t now_ms_ = 1700000000123;
  std::unique_ptr<PersistenceManager> manager_;
};

// The stored bytes of a small session, compared with a fixture. A change
// here is a change of the on-disk format that existing caches must survive.
// QM_UPDATE_GOLDEN=1 rewrites the fixture.
TEST_F(PersistenceManagerTest, StoredBytesMatchTheGoldenDump) {
  // The session covers overwrites, a merge, a removed write, priorities, large and negative
  // numbers, a server merge that deletes "two", a filtered query with keys, and a clock step
  // before deactivation.
  InTransaction([&] {
    manager_->SaveUserOverwrite(Path("users/ada"), Map({{"name", "Ada"}, {"age", 36}}), 1);
    manager_->SaveUserMerge(Path("users/bob"),
                            CompositeWrite::FromPathMap({{Path("age"), Variant(40)},
                                                         {Path("tags/x"), Variant(true)}}),
                            2);
    manager_->SaveUserOverwrite(Path("tmp"), Variant("gone soon"), 3);
    manager_->SetQueryActive(Default("items"));
    manager_->UpdateServerCache(
        Default("items"),
        Map({{"one", Map({{".value", 1.5}, {".priority", 2}})},
             {"two", "b"},
             {"three", Map({{"flag", true}, {"big", int64_t{1} << 40}, {"neg", -3}})},
             {"four", 0.1}}));
    manager_->UpdateServerCache(
        Path("items"), CompositeWrite::FromPathMap({{Path("two"), Variant()},
                                                    {Path("five/z"), Variant(7)}}));
    manager_->SetQueryActive(FirstTwoByKey("lists"));
    manager_->UpdateServerCache(FirstTwoByKey("lists"), Map({{"a", 1}, {"b", 2}}));
    manager_->SetTrackedQueryKeys(FirstTwoByKey("lists"), {"a", "b"});
    manager_->RemoveUserWrite(3);
    now_ms_ += 5000;
    manager_->SetQueryInactive(FirstTwoByKey("lists"));
  });
  // Closing the manager first means the raw entries are read from a store nothing else has open.
  manager_.reset();
  std::string dump = testing::Dump(RawEntries(dir_.path()));
  const std::string fixture = std::string(QM_PERSISTENCE_TESTDATA) + "/golden_dump.txt";
  // With the variable set, the fixture is rewritten before it is read, so the comparison then
  // passes.
  if (std::getenv("QM_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(fixture, std::ios::binary) << dump;
  }
  std::ifstream in(fixture, std::ios::binary);
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(dump, expected.str());
  Open();
}

TEST_F(PersistenceManagerTest, RestartReplaysWritesInOrderAndNewIdsGoAbove) {
  InTransaction([&] {
    // Ids 8 to 11 are saved and 8 removed; after the restart 9, 10 and 11 come back in order, and
    // the next free id is 12.
    for (WriteId id : {8, 9, 10, 11}) manager_->SaveUserOverwrite(Path("w"), Variant(id), id);
    manager_->RemoveUserWrite(8);
  });
  Restart();
  std::vector<PendingWrite> writes = manager_->LoadUserWrites();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].write_id, 9);
  EXPECT_EQ(writes[1].write_id, 10);
  EXPECT_EQ(writes[2].write_id, 11);
  EXPECT_EQ(FirstFreeWriteId(writes), 12);
  EXPECT_EQ(FirstFreeWriteId({}), 0);
}

// A value that cannot be stored must not leave a complete mark behind:
// offline, the stale cache would be served as the server's data.
TEST_F(PersistenceManagerTest, AnUnstorableValueLeavesNoCompleteMark) {
  InTransaction([&] {
    manager_->SetQueryActive(Default("l"));
    manager_->UpdateServerCache(Default("l"), Map({{"x", 1}}));
  });
  EXPECT_TRUE(manager_->ServerCache(Default("l")).fully_initialized());
  // As these checks show, the engine refuses a value holding a vector, so the update withdraws the
  // earlier complete mark; the restart shows the withdrawal was stored.
  InTransaction([&] { manager_->UpdateServerCache(Default("l"), Map({{"x", Vec({1, 2})}})); });
  CacheSnapshot snapshot = manager_->ServerCache(Default("l"));
  EXPECT_FALSE(snapshot.fully_initialized());
  InTransaction([&] { manager_->SetQueryInactive(Default("l")); });
  Restart();
  EXPECT_FALSE(manager_->ServerCache(Default("l")).fully_initialized());

  // The same for a user write applied to the cache and for a merge.
  InTransaction([&] { manager_->ApplyUserWriteToServerCache(Path("u"), Vec({1})); });
  EXPECT_FALSE(manager_->ServerCache(Default("u")).fully_initialized());
  InTransaction([&] { manager_->ApplyUserWriteToServerCache(Path("v"), Variant(1)); });
  EXPECT_TRUE(manager_->ServerCache(Default("v")).fully_initialized());
  // The merge at the root fails on its v/w leaf, and marking the root incomplete also covers v.
  InTransaction([&] {
    manager_->UpdateServerCache(Path(""), CompositeWrite::FromPathMap({{Path("v/w"), Vec({1})}}));
  });
  EXPECT_FALSE(manager_->ServerCache(Default("v")).fully_initialized());
}

TEST_F(PersistenceManagerTest, FilteredQueriesReadTheirKnownKeys) {
  QuerySpec query = FirstTwoByKey("f");
  InTransaction([&] {
    manager_->SetQueryActive(query);
    manager_->UpdateServerCache(query, Map({{"a", 1}, {"b", 2}}));
    manager_->SetTrackedQueryKeys(query, {"a", "b"});
    manager_->ApplyUserWriteToServerCache(Path("f/c"), Variant(3));
  });
  // The query is complete and has stored keys {a, b}, so c, although cached, is left out.
  CacheSnapshot snapshot = manager_->ServerCache(query);
  EXPECT_TRUE(snapshot.fully_initialized());
  EXPECT_TRUE(snapshot.filtered());
  EXPECT_EQ(snapshot.variant(), Map({{"a", 1}, {"b", 2}}));
  InTransaction([&] { manager_->UpdateTrackedQueryKeys(query, {"c"}, {"a"}); });
  EXPECT_EQ(manager_->ServerCache(query).variant(), Map({{"b", 2}, {"c", 3}}));

  // The whole location is not known: only the children the filtered query
  // holds and the complete child c are.
  InTransaction([&] { manager_->ApplyUserWriteToServerCache(Path("f/d"), Variant(4)); });
  InTransaction([&] { manager_->UpdateTrackedQueryKeys(query, {}, {"c"}); });
  // The default query at f is not complete, so its keys come from the known complete children: b
  // from the filtered query, and c and d from user writes.
  snapshot = manager_->ServerCache(Default("f"));
  EXPECT_FALSE(snapshot.fully_initialized());
  EXPECT_TRUE(snapshot.filtered());
  EXPECT_EQ(snapshot.variant(), Map({{"b", 2}, {"c", 3}, {"d", 4}}));
}

TEST_F(PersistenceManagerTest, ActiveDefaultQueriesKeepUserWritesOutOfTheCache) {
  InTransaction([&] {
    manager_->SetQueryActive(Default("a"));
    manager_->ApplyUserWriteToServerCache(Path("a/b"), Variant(1));
  });
  // The active default query at a keeps the write out of the cache, so a/b reads null.
  EXPECT_TRUE(manager_->ServerCache(Default("a/b")).variant().is_null());
}

TEST_F(PersistenceManagerTest, ThePruneCheckRunsAfterMoreThanAThousandUpdates) {
  manager_.reset();
  auto engine = std::make_unique<LevelDbPersistenceStorageEngine>(&SystemLogger::Get());
  std::string error;
  ASSERT_TRUE(engine->Initialize(dir_.path(), &error));
  auto tracked = std::make_unique<TrackedQueryManager>(engine.get(), &SystemLogger::Get(),
                                                       [this] { return now_ms_; });
  // A budget of one byte: every check prunes.
  manager_ = std::make_unique<PersistenceManager>(std::move(engine), std::move(tracked),
                                                  std::make_unique<LRUCachePolicy>(1),
                                                  &SystemLogger::Get());
  // The first loop makes five inactive queries, each at a later time; together with the 995 merges
  // that makes 1000 updates and no check yet.
  InTransaction([&] {
    for (int i = 0; i < 5; ++i) {
      QuerySpec query = Default(("q/" + std::to_string(i)).c_str());
      now_ms_ += 1000;
      manager_->SetQueryActive(query);
      manager_->UpdateServerCache(query, Map({{"v", i}}));
      manager_->SetQueryInactive(query);
    }
    for (int i = 5; i < 1000; ++i) {
      manager_->UpdateServerCache(Path("q/0"), CompositeWrite::FromPathMap({{Path("v"), Variant(i)}}));
    }
  });
  EXPECT_FALSE(log_.Contains("Reached prune check threshold."));
  EXPECT_EQ(manager_->ServerCache(Default("q/4")).variant(), Map({{"v", 4}}));
  // The 1001st update triggers the check. Under a one-byte budget every inactive query is pruned,
  // so the size reaches 0 and q/4's data is gone.
  InTransaction([&] {
    manager_->UpdateServerCache(Path("q/1"), CompositeWrite::FromPathMap({{Path("v"), Variant(1)}}));
  });
  EXPECT_TRUE(log_.Contains("Reached prune check threshold."));
  EXPECT_TRUE(log_.Contains("Cache size after prune: 0"));
  EXPECT_EQ(manager_->tracked_query_manager()->CountOfPrunableQueries(), 0u);
  EXPECT_TRUE(manager_->ServerCache(Default("q/4")).variant().is_null());
}

TEST(NoopPersistenceManagerTest, StoresNothingAndKnowsNothing) {
  NoopPersistenceManager manager;
  // Nothing is stored, and RunInTransaction returns whatever `func` returns, true or false.
  bool ran = manager.RunInTransaction([&] {
    manager.SaveUserOverwrite(Path("a"), Variant(1), 1);
    manager.SetQueryActive(QuerySpec(Path("a")));
    manager.UpdateServerCache(QuerySpec(Path("a")), Variant(1));
    return true;
  });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(manager.RunInTransaction([] { return false; }));
  EXPECT_TRUE(manager.LoadUserWrites().empty());
  CacheSnapshot snapshot = manager.ServerCache(QuerySpec(Path("a")));
  EXPECT_FALSE(snapshot.fully_initialized());
  EXPECT_FALSE(snapshot.filtered());
  EXPECT_TRUE(snapshot.variant().is_null());
}

class PersistenceOpenTest : public ::testing::Test {
 protected:
  firebase::testing::ScopedLogCapture log_{firebase::kLogLevelVerbose};
};

TEST_F(PersistenceOpenTest, FoldersFollowTheUrlAndStayInsideTheDataFolder) {
  std::string error;
  // The scheme is stripped and the trailing "/" adds no level.
  std::string dir = PersistenceDirectory("com.example.app", "https://demo.firebaseio.com/", &error);
  ASSERT_FALSE(dir.empty()) << error;
  EXPECT_NE(dir.find("/com.example.app/demo.firebaseio.com"), std::string::npos) << dir;
  // "..", "." and a backslash in the URL, and ".." in the package name, each yield an empty
  // result.
  for (const char* url : {"https://demo/../../escape", "https://./x", "https://a\\b"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(PersistenceDirectory("com.example.app", url, &error).empty());
  }
  EXPECT_TRUE(PersistenceDirectory("../up", "https://demo", &error).empty());

  // A path that is a file cannot hold a store: reported, no manager.
  TempDir temp;
  const std::string file = temp.Write("file", "x");
  // Initializing over a file fails, so no manager is returned and both error lines are logged.
  EXPECT_EQ(OpenPersistenceManager(file, &SystemLogger::Get()), nullptr);
  EXPECT_TRUE(log_.Contains("Failed to initialize persistence storage engine at path"));
  EXPECT_TRUE(log_.Contains("Could not initialize persistence"));
}

}  // namespace
}  // namespace internal
}  // namespace database
}  // namespace firebase
