// PersistenceStorageEngine: every disk access of the database's persistence
// layer. The persistence manager decides what to store; an engine only maps
// it onto a store (LevelDbPersistenceStorageEngine in production).
//
// Mutating operations belong inside BeginTransaction/EndTransaction; each is
// durable when it returns, the transaction only checks the discipline.
//
// Thread rules: not thread-safe; called on the repository's thread only.
#ifndef QUILLMERE_DATABASE_PERSISTENCE_PERSISTENCE_STORAGE_ENGINE_H_
#define QUILLMERE_DATABASE_PERSISTENCE_PERSISTENCE_STORAGE_ENGINE_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "database/core/composite_write.h"
#include "database/core/path.h"
#include "database/core/write_tree.h"
#include "database/persistence/prune_tree.h"
#include "database/persistence/tracked_query.h"
#include "runtime/variant.h"

namespace firebase {
namespace database {
namespace internal {

class PersistenceStorageEngine {
 public:
  virtual ~PersistenceStorageEngine();

  virtual void SaveUserOverwrite(const Path& path, const Variant& data, WriteId write_id) = 0;
  virtual void SaveUserMerge(const Path& path, const CompositeWrite& children,
                             WriteId write_id) = 0;
  virtual void RemoveUserWrite(WriteId write_id) = 0;
  // In write-id order (numeric, not the store's key order).
  virtual std::vector<PendingWrite> LoadUserWrites() = 0;
  virtual void RemoveAllUserWrites() = 0;

  // The cached value at `path` (null when nothing is cached). `intact`, when
  // not null, is set to false if some stored leaf under `path` failed
  // verification and was left out, so the value must not be taken as
  // complete.
  virtual Variant ServerCache(const Path& path, bool* intact) = 0;
  // Each returns false, storing nothing, when a value cannot be stored (it
  // holds a vector or a blob).
  virtual bool OverwriteServerCache(const Path& path, const Variant& data) = 0;
  virtual bool MergeIntoServerCache(const Path& path, const CompositeWrite& merge) = 0;
  virtual bool MergeIntoServerCache(const Path& path, const Variant& data) = 0;
  virtual uint64_t ServerCacheEstimatedSizeInBytes() = 0;

  virtual void SaveTrackedQuery(const TrackedQueryRecord& record) = 0;
  // Deletes the record together with its keys.
  virtual void DeleteTrackedQuery(QueryId query_id) = 0;
  virtual std::vector<TrackedQueryRecord> LoadTrackedQueries() = 0;
  // Clears the active flag of every stored record, keeping its last use.
  virtual void ResetPreviouslyActiveTrackedQueries() = 0;
  // Replaces the query's key set.
  virtual void SaveTrackedQueryKeys(QueryId query_id, const std::set<std::string>& keys) = 0;
  virtual void UpdateTrackedQueryKeys(QueryId query_id, const std::set<std::string>& added,
                                      const std::set<std::string>& removed) = 0;
  virtual std::set<std::string> LoadTrackedQueryKeys(QueryId query_id) = 0;
  virtual std::set<std::string> LoadTrackedQueryKeys(const std::set<QueryId>& query_ids) = 0;

  // Deletes every cached leaf under `root` that `prune` affects and does not
  // keep.
  virtual void PruneCache(const Path& root, const PruneTree& prune) = 0;

  virtual bool BeginTransaction() = 0;
  virtual void EndTransaction() = 0;
  virtual void SetTransactionSuccessful() = 0;
};

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_PERSISTENCE_PERSISTENCE_STORAGE_ENGINE_H_
