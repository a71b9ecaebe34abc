/*
 * Tests the manager against a real LevelDB storage engine in a temporary folder, using a clock the
 * test sets by hand so that last-use values are exact. The fixture opens the engine and the
 * manager, then holds a transaction open for the test's calls. Restart closes both and reopens the
 * same folder, so records reload from the store. A table test of PruneTree pins down how prune and
 * keep marks interact.
 */
#include "database/persistence/tracked_query_manager.h"

#include <memory>
#include <string>
#include <vector>

#include "database/persistence/cache_policy.h"
#include "database/persistence/level_db_persistence_storage_engine.h"
#include "database/persistence/prune_tree.h"
#include "database/persistence/testing/temp_store.h"
#include "gtest/gtest.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

using testing::TempDir;

QuerySpec Default(const char* path) { return QuerySpec(Path(path)); }

// A last-limit makes the spec filtered, so it is tracked under its own params rather than as the
// default.
QuerySpec Limited(const char* path, uint64_t limit) {
  QuerySpec spec{Path(path)};
  spec.params.limit_last = limit;
  return spec;
}

TEST(PruneTreeTest, MarksAndWhatTheyAffect) {
  PruneTree tree;
  EXPECT_FALSE(tree.PrunesAnything());
  EXPECT_FALSE(tree.Affects(Path("a")));

  tree.Prune(Path("a"));
  tree.Keep(Path("a/b"));
  EXPECT_TRUE(tree.PrunesAnything());
  // The root is affected because marks lie below it, but it is neither kept nor pruned. a/b and
  // everything under it are kept despite the prune at a. z lies outside every mark.
  struct Case {
    const char* path;
    bool affects, keeps, prunes;
  } cases[] = {
      {"", true, false, false},   // marks below the root
      {"a", true, false, true},   {"a/c", true, false, true}, {"a/b", true, true, false},
      {"a/b/x", true, true, false}, {"z", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(tree.Affects(Path(c.path)), c.affects);
    EXPECT_EQ(tree.Keeps(Path(c.path)), c.keeps);
    EXPECT_EQ(tree.Prunes(Path(c.path)), c.prunes);
  }

  // Pruning under an existing prune mark adds nothing; the keep below stays.
  tree.Prune(Path("a/b/c"));
  EXPECT_TRUE(tree.Keeps(Path("a/b/c")));
  // A prune at a parent replaces the marks below it.
  tree.Prune(Path(""));
  EXPECT_TRUE(tree.Prunes(Path("a/b")));
  // A keep at the root wipes every prune mark.
  tree.Keep(Path(""));
  EXPECT_FALSE(tree.PrunesAnything());
  EXPECT_TRUE(tree.Keeps(Path("a")));

  PruneTree all;
  // PruneAll marks only the listed children, so a sibling such as p/z is left unaffected.
  all.PruneAll(Path("p"), {"x", "y"});
  EXPECT_TRUE(all.Prunes(Path("p/x")));
  EXPECT_FALSE(all.Prunes(Path("p/z")));
  EXPECT_FALSE(all.Affects(Path("p/z")));
}

class TrackedQueryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  // The transaction is begun only after the manager is built, because its constructor runs and
  // ends a transaction of its own.
  void Open() {
    engine_ = std::make_unique<LevelDbPersistenceStorageEngine>(&SystemLogger::Get());
    std::string error;
    ASSERT_TRUE(engine_->Initialize(dir_.path(), &error)) << error;
    manager_ = std::make_unique<TrackedQueryManager>(engine_.get(), &SystemLogger::Get(),
                                                     [this] { return now_ms_; });
    engine_->BeginTransaction();
  }
  // The manager is destroyed before the engine it points to. The new pair then opens the same
  // folder, so the manager loads whatever the store holds.
  void Restart() {
    engine_->EndTransaction();
    manager_.reset();
    engine_.reset();
    Open();
  }
  void TearDown() override {
    manager_.reset();
    if (engine_) engine_->EndTransaction();
  }

  TempDir dir_;
  int64_t now_ms_ = 1000;
  std::unique_ptr<LevelDbPersistenceStorageEngine> engine_;
  std::unique_ptr<TrackedQueryManager> manager_;
};

// The manager starts its own transaction; the fixture then keeps one open
// for the calls of the test, as the persistence manager's callers do.
TEST_F(TrackedQueryManagerTest, QueriesThatLoadEverythingAreTrackedAsTheDefault) {
  // Ordering by key over a whole location loads all data, so this spec normalises to Default("a")
  // and both specs reach one record.
  QuerySpec by_key{Path("a")};
  by_key.params.order_by = QueryParams::kOrderByKey;
  now_ms_ = 12345;
  manager_->SetQueryActiveFlag(by_key, true);
  const TrackedQueryRecord* record = manager_->FindTrackedQuery(Default("a"));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->query_spec, Default("a"));
  EXPECT_EQ(record->last_use, 12000);  // whole seconds
  EXPECT_TRUE(record->active);
  QueryId id = record->query_id;

  now_ms_ = 20999;
  manager_->SetQueryActiveFlag(Default("a"), false);
  record = manager_->FindTrackedQuery(by_key);
  EXPECT_EQ(record->query_id, id);
  // Truncation, not rounding: 20999 gives 20000, and 12345 gave 12000.
  EXPECT_EQ(record->last_use, 20000);
  EXPECT_FALSE(record->active);
}

TEST_F(TrackedQueryManagerTest, Completeness) {
  manager_->SetQueryActiveFlag(Limited("a/b", 2), true);
  EXPECT_FALSE(manager_->IsQueryComplete(Limited("a/b", 2)));
  manager_->SetQueryCompleteIfExists(Limited("a/b", 2));
  EXPECT_TRUE(manager_->IsQueryComplete(Limited("a/b", 2)));
  // A complete filtered query at a/b does not make the default query there complete.
  EXPECT_FALSE(manager_->IsQueryComplete(Default("a/b")));

  manager_->EnsureCompleteTrackedQuery(Path("a"));
  // The new default query at a is complete and covers a/b/c below it.
  EXPECT_TRUE(manager_->IsQueryComplete(Default("a/b/c")));
  EXPECT_EQ(manager_->FindTrackedQuery(Default("a"))->last_use, 0);
  // Under a complete default query nothing new is tracked.
  manager_->EnsureCompleteTrackedQuery(Path("a/x"));
  EXPECT_EQ(manager_->FindTrackedQuery(Default("a/x")), nullptr);
  // The root holds no record, and child a holds a complete default query.
  EXPECT_EQ(manager_->GetKnownCompleteChildren(Path()), (std::set<std::string>{"a"}));

  // A write that could not be stored un-completes what covers it.
  manager_->SetQueriesIncomplete(Path("a/b/z"));
  // Both a's default query and a/b's limited query lie above a/b/z, so the walk collects both and
  // clears their completeness.
  EXPECT_FALSE(manager_->IsQueryComplete(Default("a")));
  EXPECT_FALSE(manager_->IsQueryComplete(Limited("a/b", 2)));
}

// After the restart all three records are inactive: old (10000), active (50000) and new (60000).
// ⌊0.8 × 3⌋ = 2 are kept, so only old is pruned.
TEST_F(TrackedQueryManagerTest, RestartClearsActiveFlagsAndKeepsLastUse) {
  now_ms_ = 50000;
  manager_->SetQueryActiveFlag(Default("active"), true);
  now_ms_ = 10000;
  manager_->SetQueryActiveFlag(Default("old"), false);
  QueryId active_id = manager_->FindTrackedQuery(Default("active"))->query_id;
  Restart();
  const TrackedQueryRecord* active = manager_->FindTrackedQuery(Default("active"));
  ASSERT_NE(active, nullptr);
  EXPECT_FALSE(active->active);
  EXPECT_EQ(active->last_use, 50000);
  // A new query gets an id above every stored one.
  now_ms_ = 60000;
  manager_->SetQueryActiveFlag(Default("new"), true);
  EXPECT_GT(manager_->FindTrackedQuery(Default("new"))->query_id, active_id);

  // The older query goes first.
  LRUCachePolicy policy(LRUCachePolicy::kDefaultMaxSizeBytes);
  manager_->SetQueryActiveFlag(Default("new"), false);
  PruneTree prune = manager_->PruneOldQueries(policy);
  EXPECT_TRUE(prune.Prunes(Path("old")));
  EXPECT_TRUE(prune.Keeps(Path("active")));
  EXPECT_EQ(manager_->FindTrackedQuery(Default("old")), nullptr);
}

// The limited query is filtered, so its saved keys are reported as known children. Removing it
// also deletes those keys from the store.
TEST_F(TrackedQueryManagerTest, RemovedQueriesTakeTheirKeys) {
  manager_->SetQueryActiveFlag(Limited("q", 1), true);
  QueryId id = manager_->FindTrackedQuery(Limited("q", 1))->query_id;
  engine_->SaveTrackedQueryKeys(id, {"k"});
  EXPECT_EQ(manager_->GetKnownCompleteChildren(Path("q")), (std::set<std::string>{"k"}));
  manager_->RemoveTrackedQuery(Limited("q", 1));
  EXPECT_EQ(manager_->FindTrackedQuery(Limited("q", 1)), nullptr);
  EXPECT_TRUE(engine_->LoadTrackedQueryKeys(id).empty());
}

// The prune plan: n − min(⌊0.8 n⌋, 1000) of the inactive queries go, oldest
// first; active queries and the survivors are kept.
TEST(TrackedQueryPruneTest, PrunePlans) {
  // Worked cases: five keeps ⌊4⌋ and prunes 1, one keeps ⌊0.8⌋ = 0 and prunes 1, 1250 keeps 1000
  // and prunes 250, and 2000 is capped at 1000 kept. In ten the two active queries are not
  // counted, leaving 8 kept and 2 pruned.
  struct Case {
    const char* name;
    int inactive;
    int active;
    size_t pruned;
  } cases[] = {
      {"none", 0, 0, 0},       {"one", 1, 0, 1},         {"five", 5, 0, 1},
      {"ten", 10, 2, 2},       {"2000", 2000, 0, 1000},  {"1250", 1250, 0, 250},
  };
  LRUCachePolicy policy(LRUCachePolicy::kDefaultMaxSizeBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder and engine, so no records carry over between cases.
    TempDir dir;
    LevelDbPersistenceStorageEngine engine(&SystemLogger::Get());
    std::string error;
    ASSERT_TRUE(engine.Initialize(dir.path(), &error)) << error;
    int64_t now_ms = 0;
    auto manager_ = std::make_unique<TrackedQueryManager>(&engine, &SystemLogger::Get(),
                                                          [&now_ms] { return now_ms; });
    engine.BeginTransaction();
    for (int i = 0; i < c.inactive; ++i) {
      // Query q/i gets last use 1000 × (i + 1), so lower indexes are older and are pruned first.
      now_ms = 1000 * (i + 1);
      manager_->SetQueryActiveFlag(Default(("q/" + std::to_string(i)).c_str()), false);
    }
    for (int i = 0; i < c.active; ++i) {
      manager_->SetQueryActiveFlag(Default(("live/" + std::to_string(i)).c_str()), true);
    }
    EXPECT_EQ(manager_->CountOfPrunableQueries(), static_cast<uint64_t>(c.inactive));
    PruneTree prune = manager_->PruneOldQueries(policy);
    EXPECT_EQ(manager_->CountOfPrunableQueries(), c.inactive - c.pruned);
    EXPECT_EQ(prune.PrunesAnything(), c.pruned > 0);
    for (int i = 0; i < c.inactive; ++i) {
      bool gone = static_cast<size_t>(i) < c.pruned;
      Path path("q/" + std::to_string(i));
      EXPECT_EQ(prune.Prunes(path), gone) << i;
      EXPECT_EQ(manager_->FindTrackedQuery(QuerySpec(path)) == nullptr, gone) << i;
    }
    for (int i = 0; i < c.active; ++i) {
      EXPECT_TRUE(prune.Keeps(Path("live/" + std::to_string(i))));
    }
    engine.EndTransaction();
  }
}

// A query kept synced stays active, so however old it is it survives, and
// its keep protects its data under a pruned parent.
TEST_F(TrackedQueryManagerTest, KeepSyncedQueriesSurvivePruning) {
  // The prunable records are a (2000) and b/0 to b/3 (3000 to 6000). With ⌊0.8 × 5⌋ = 4 kept, only
  // a is pruned. The active a/synced stays out of the sort, and its keep shields its subtree under
  // the pruned a.
  now_ms_ = 1000;
  manager_->SetQueryActiveFlag(Default("a/synced"), true);
  now_ms_ = 2000;
  manager_->SetQueryActiveFlag(Default("a"), false);
  for (int i = 0; i < 4; ++i) {
    now_ms_ = 3000 + i * 1000;
    manager_->SetQueryActiveFlag(Default(("b/" + std::to_string(i)).c_str()), false);
  }
  LRUCachePolicy policy(LRUCachePolicy::kDefaultMaxSizeBytes);
  PruneTree prune = manager_->PruneOldQueries(policy);
  EXPECT_TRUE(prune.Prunes(Path("a/other")));
  EXPECT_TRUE(prune.Keeps(Path("a/synced/x")));
  EXPECT_NE(manager_->FindTrackedQuery(Default("a/synced")), nullptr);

  // A query kept at the root keeps everything.
  manager_->SetQueryActiveFlag(Default(""), true);
  PruneTree root_kept = manager_->PruneOldQueries(policy);
  EXPECT_FALSE(root_kept.PrunesAnything());
}

}  // namespace
}  // namespace internal
}  // namespace database
}  // namespace firebase
