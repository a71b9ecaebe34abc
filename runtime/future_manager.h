// FutureManager: owns the future stores of many API objects (one store per
// object, such as per database reference), keyed by the object's address.
//
// A store whose API object goes is not deleted at once: callers may still
// hold its futures, and completions may still be on their way. It becomes an
// orphan and is deleted by a later cleanup once no future of it is pending,
// no completion is running its callbacks, and no one outside its last-result
// slots references any of its futures. Allocating, moving and releasing run
// such a cleanup; destroying the manager forces it (see
// CleanupOrphanedFutureApis).
//
// Threads: every member may be called from any thread, also from completion
// callbacks. Orphans are deleted outside the manager's lock.
#ifndef QUILLMERE_RUNTIME_FUTURE_MANAGER_H_
#define QUILLMERE_RUNTIME_FUTURE_MANAGER_H_

#include <map>
#include <set>
#include <vector>

#include "runtime/mutex.h"
#include "runtime/reference_counted_future_impl.h"

namespace firebase {

class FutureManager {
 public:
  FutureManager() = default;
  // Orphans every store and runs a forced cleanup.
  ~FutureManager();

  FutureManager(const FutureManager&) = delete;
  FutureManager& operator=(const FutureManager&) = delete;

  // Gives `owner` a new store with `last_result_count` slots; a store it
  // already had becomes an orphan.
  void AllocFutureApi(void* owner, size_t last_result_count);
  // The store of `owner`, or null.
  ReferenceCountedFutureImpl* GetFutureApi(void* owner);
  // Hands the store of `previous_owner` to `new_owner` (whose own store, if
  // any, becomes an orphan). Nothing happens when `previous_owner` has none.
  void MoveFutureApi(void* previous_owner, void* new_owner);
  // Makes the store of `owner` an orphan.
  void ReleaseFutureApi(void* owner);

  // Deletes every orphan that is safe to delete and not referenced from
  // outside. With `force`, deletes the others too, except that a store whose
  // callbacks are running on some thread is only marked: that thread deletes
  // it when they finish.
  void CleanupOrphanedFutureApis(bool force = false);

  size_t orphan_count() const;

 private:
  // Takes the orphans to delete out of orphans_.
  std::vector<ReferenceCountedFutureImpl*> CollectOrphansLocked(bool force)
      QM_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  mutable Mutex mutex_{Mutex::kModeRecursive};
  std::map<void*, ReferenceCountedFutureImpl*> future_apis_ QM_GUARDED_BY(mutex_);
  std::set<ReferenceCountedFutureImpl*> orphans_ QM_GUARDED_BY(mutex_);
};

}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_FUTURE_MANAGER_H_
