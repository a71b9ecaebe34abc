/*
 * Exercises FutureManager through its public calls, using the addresses of two globals as owners.
 * Each test builds a store, takes handles and views from it, then orphans it by re-allocating,
 * releasing or destroying the manager. It checks through orphan_count and the held objects' status
 * when the store is really deleted: at once when idle, later once nothing is pending or
 * referenced, at once under forced cleanup, after its callbacks when orphaned from inside one, and
 * on manager destruction.
 */
#include "runtime/future_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace firebase {
namespace {

// Stand-ins for API objects: only their addresses matter.
int g_owner_a;
int g_owner_b;

TEST(FutureManagerTest, AllocFindMoveRelease) {
  FutureManager manager;
  EXPECT_EQ(manager.GetFutureApi(&g_owner_a), nullptr);
  manager.AllocFutureApi(&g_owner_a, 2);
  ReferenceCountedFutureImpl* first = manager.GetFutureApi(&g_owner_a);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(manager.GetFutureApi(&g_owner_b), nullptr);

  // Moving empties a's slot entirely; b had no store, so no orphan is made.
  manager.MoveFutureApi(&g_owner_a, &g_owner_b);
  EXPECT_EQ(manager.GetFutureApi(&g_owner_a), nullptr);
  EXPECT_EQ(manager.GetFutureApi(&g_owner_b), first);
  manager.MoveFutureApi(&g_owner_a, &g_owner_b);  // nothing to move
  EXPECT_EQ(manager.GetFutureApi(&g_owner_b), first);

  // An idle store is deleted at once when it is orphaned.
  manager.ReleaseFutureApi(&g_owner_b);
  EXPECT_EQ(manager.GetFutureApi(&g_owner_b), nullptr);
  EXPECT_EQ(manager.orphan_count(), 0u);
  manager.ReleaseFutureApi(&g_owner_b);  // unknown owner: nothing happens
}

TEST(FutureManagerTest, OrphansWaitUntilNothingIsPendingOrReferenced) {
  struct Case {
    const char* name;
    bool keep_pending;  // a future still pending when orphaned
    bool keep_view;     // a view held outside when orphaned
  };
  const Case cases[] = {
      {"pending future", true, false},
      {"referenced future", false, true},
      {"both", true, true},
  };
  // A pending entry or a held view is each enough on its own to keep the orphan alive through a
  // non-forced cleanup.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FutureManager manager;
    manager.AllocFutureApi(&g_owner_a, 1);
    ReferenceCountedFutureImpl* store = manager.GetFutureApi(&g_owner_a);
    SafeFutureHandle<int> handle = store->SafeAlloc<int>(0);
    Future<int> view = store->MakeFuture(handle);
    if (!c.keep_pending) store->Complete(handle, 0);
    if (!c.keep_view) view.Release();

    // Re-allocating for the same owner orphans the old store.
    manager.AllocFutureApi(&g_owner_a, 1);
    EXPECT_NE(manager.GetFutureApi(&g_owner_a), store);
    EXPECT_EQ(manager.orphan_count(), 1u);
    manager.CleanupOrphanedFutureApis();
    EXPECT_EQ(manager.orphan_count(), 1u) << "still in use";

    if (c.keep_pending) store->Complete(handle, 0);
    // Assigning an empty handle drops the handle's reference, so only the view can still hold the
    // entry.
    handle = SafeFutureHandle<int>();
    // Without keep_view the view was released before orphaning and reads invalid; otherwise it
    // sees the completion.
    EXPECT_EQ(view.status(), c.keep_view ? kFutureStatusComplete : kFutureStatusInvalid);
    view.Release();
    manager.CleanupOrphanedFutureApis();
    EXPECT_EQ(manager.orphan_count(), 0u);
  }
}

TEST(FutureManagerTest, ForcedCleanupDeletesBusyOrphans) {
  FutureManager manager;
  manager.AllocFutureApi(&g_owner_a, 1);
  ReferenceCountedFutureImpl* store = manager.GetFutureApi(&g_owner_a);
  SafeFutureHandle<int> handle = store->SafeAlloc<int>(0);
  Future<int> view = store->MakeFuture(handle);
  manager.ReleaseFutureApi(&g_owner_a);
  EXPECT_EQ(manager.orphan_count(), 1u);
  // No callbacks are running, so the forced pass deletes the store at once despite the pending
  // entry and the outside view.
  manager.CleanupOrphanedFutureApis(/*force=*/true);
  EXPECT_EQ(manager.orphan_count(), 0u);
  // The store is gone: what was held is detached.
  EXPECT_FALSE(handle.is_valid());
  EXPECT_EQ(view.status(), kFutureStatusInvalid);
}

TEST(FutureManagerTest, StoreOrphanedFromItsOwnCallbackDeletesItselfAfterwards) {
  FutureManager manager;
  manager.AllocFutureApi(&g_owner_a, 1);
  ReferenceCountedFutureImpl* store = manager.GetFutureApi(&g_owner_a);
  SafeFutureHandle<int> handle = store->SafeAlloc<int>(0);
  Future<int> view = store->MakeFuture(handle);
  bool still_valid_inside = false;
  view.AddOnCompletion([&](const Future<int>& completed) {
    // This runs on the completer thread while the store is running its callbacks, so the forced
    // pass can only mark the store and drop it from the orphan set.
    manager.ReleaseFutureApi(&g_owner_a);
    manager.CleanupOrphanedFutureApis(/*force=*/true);
    // Marked, not deleted: this callback still runs inside the store.
    still_valid_inside = completed.status() == kFutureStatusComplete;
  });
  // This listed callback still runs after the store was marked, so deletion waits until every
  // callback is done.
  view.AddOnCompletion([](const Future<int>& completed) {
    EXPECT_EQ(completed.status(), kFutureStatusComplete);
  });
  // Completing on a separate thread makes that thread run the callbacks and then delete the marked
  // store; join lets the checks below see the finished result.
  std::thread completer([&] { store->CompleteWithResult(handle, 0, "", 5); });
  completer.join();
  EXPECT_TRUE(still_valid_inside);
  EXPECT_EQ(manager.orphan_count(), 0u);
  // The completing thread deleted the store when its callbacks were done.
  EXPECT_FALSE(handle.is_valid());
  EXPECT_EQ(view.status(), kFutureStatusInvalid);
}

TEST(FutureManagerTest, DestroyingTheManagerDeletesEveryStore) {
  SafeFutureHandle<int> pending;
  Future<int> view;
  {
    FutureManager manager;
    manager.AllocFutureApi(&g_owner_a, 1);
    manager.AllocFutureApi(&g_owner_b, 1);
    pending = manager.GetFutureApi(&g_owner_a)->SafeAlloc<int>(0);
    // Both stores are still owned when the manager dies; its destructor orphans them and forces
    // deletion, so neither held object keeps a store alive.
    view = Future<int>(manager.GetFutureApi(&g_owner_b)->LastResult(0));
  }
  EXPECT_FALSE(pending.is_valid());
  EXPECT_EQ(view.status(), kFutureStatusInvalid);
}

}  // namespace
}  // namespace firebase
