/*
 * Keeps one future store per owner address and retires replaced or released stores through an
 * orphan set. Each mutating call edits the map and the set under the lock, collects the orphans
 * that may go, and deletes them with DeleteAll only after the lock is released.
 */
#include "runtime/future_manager.h"

namespace firebase {

namespace {

void DeleteAll(const std::vector<ReferenceCountedFutureImpl*>& stores) {
  for (ReferenceCountedFutureImpl* store : stores) delete store;
}

}  // namespace

FutureManager::~FutureManager() {
  {
    MutexLock lock(mutex_);
    // Every owned store joins the orphans, so the forced pass below handles them together with any
    // earlier orphans.
    for (const auto& [owner, store] : future_apis_) orphans_.insert(store);
    future_apis_.clear();
  }
  CleanupOrphanedFutureApis(/*force=*/true);
}

void FutureManager::AllocFutureApi(void* owner, size_t last_result_count) {
  std::vector<ReferenceCountedFutureImpl*> doomed;
  {
    MutexLock lock(mutex_);
    auto it = future_apis_.find(owner);
    // The old store becomes an orphan instead of being deleted, since its futures may still be
    // pending or held.
    if (it != future_apis_.end()) orphans_.insert(it->second);
    future_apis_[owner] = new ReferenceCountedFutureImpl(last_result_count);
    doomed = CollectOrphansLocked(false);
  }
  DeleteAll(doomed);
}

ReferenceCountedFutureImpl* FutureManager::GetFutureApi(void* owner) {
  MutexLock lock(mutex_);
  auto it = future_apis_.find(owner);
  return it == future_apis_.end() ? nullptr : it->second;
}

void FutureManager::MoveFutureApi(void* previous_owner, void* new_owner) {
  std::vector<ReferenceCountedFutureImpl*> doomed;
  {
    MutexLock lock(mutex_);
    auto from = future_apis_.find(previous_owner);
    // Moving from an owner without a store, or to the same owner, changes no slot but still runs
    // the cleanup pass.
    if (from != future_apis_.end() && previous_owner != new_owner) {
      ReferenceCountedFutureImpl* store = from->second;
      future_apis_.erase(from);
      auto to = future_apis_.find(new_owner);
      if (to != future_apis_.end()) {
        orphans_.insert(to->second);
        to->second = store;
      } else {
        future_apis_.emplace(new_owner, store);
      }
    }
    doomed = CollectOrphansLocked(false);
  }
  DeleteAll(doomed);
}

void FutureManager::ReleaseFutureApi(void* owner) {
  std::vector<ReferenceCountedFutureImpl*> doomed;
  {
    MutexLock lock(mutex_);
    auto it = future_apis_.find(owner);
    if (it != future_apis_.end()) {
      orphans_.insert(it->second);
      future_apis_.erase(it);
    }
    doomed = CollectOrphansLocked(false);
  }
  DeleteAll(doomed);
}

void FutureManager::CleanupOrphanedFutureApis(bool force) {
  std::vector<ReferenceCountedFutureImpl*> doomed;
  {
    MutexLock lock(mutex_);
    doomed = CollectOrphansLocked(force);
  }
  DeleteAll(doomed);
}

size_t FutureManager::orphan_count() const {
  MutexLock lock(mutex_);
  return orphans_.size();
}

std::vector<ReferenceCountedFutureImpl*> FutureManager::CollectOrphansLocked(bool force) {
  std::vector<ReferenceCountedFutureImpl*> doomed;
  for (auto it = orphans_.begin(); it != orphans_.end();) {
    ReferenceCountedFutureImpl* store = *it;
    // A non-forced pass deletes only stores that are safe to delete and have no outside reference;
    // the others stay in orphans_ for a later pass.
    const bool idle = store->IsSafeToDelete() && !store->IsReferencedExternally();
    if (idle) {
      doomed.push_back(store);
    } else if (force) {
      // A store in the middle of running callbacks deletes itself afterwards.
      if (!store->DeleteWhenCallbacksFinish()) doomed.push_back(store);
    } else {
      ++it;
      continue;
    }
    // A forced pass erases every orphan from the set, including one left to delete itself once its
    // callbacks finish.
    it = orphans_.erase(it);
  }
  return doomed;
}

}  // namespace firebase
