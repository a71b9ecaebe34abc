// LevelDbPersistenceStorageEngine: the persistence layer's store, one LevelDB
// database in its own folder. The key layout and value formats are those of
// stored_records.h.
//
// Each mutating call gathers its puts and deletes into one write batch and
// writes it before returning (without fsync: what a call has returned
// survives the process dying; a power cut may lose the last writes, never
// half of one). Stored values are verified before they are decoded; one that
// fails is logged and left out, and a record that fails is deleted, so a torn
// or foreign file never crashes the client nor feeds it garbage.
//
// Thread rules: not thread-safe; called on the repository's thread only.
#ifndef QUILLMERE_DATABASE_PERSISTENCE_LEVEL_DB_PERSISTENCE_STORAGE_ENGINE_H_
#define QUILLMERE_DATABASE_PERSISTENCE_LEVEL_DB_PERSISTENCE_STORAGE_ENGINE_H_

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "database/persistence/persistence_storage_engine.h"
#include "runtime/log.h"

namespace leveldb {
class DB;
class WriteBatch;
}  // namespace leveldb

namespace firebase {
namespace database {
namespace internal {

class LevelDbPersistenceStorageEngine : public PersistenceStorageEngine {
 public:
  // `logger` is not owned and must outlive the engine.
  explicit LevelDbPersistenceStorageEngine(const LoggerBase* logger);
  ~LevelDbPersistenceStorageEngine() override;

  LevelDbPersistenceStorageEngine(const LevelDbPersistenceStorageEngine&) = delete;
  LevelDbPersistenceStorageEngine& operator=(const LevelDbPersistenceStorageEngine&) = delete;

  // Opens the store in `directory`, creating it if missing. A store that
  // LevelDB finds corrupt is repaired (what can be salvaged is kept) and
  // opened again. On failure returns false with LevelDB's status text in
  // `error`.
  bool Initialize(const std::string& directory, std::string* error);

  void SaveUserOverwrite(const Path& path, const Variant& data, WriteId write_id) override;
  void SaveUserMerge(const Path& path, const CompositeWrite& children, WriteId write_id) override;
  void RemoveUserWrite(WriteId write_id) override;
  std::vector<PendingWrite> LoadUserWrites() override;
  void RemoveAllUserWrites() override;
  Variant ServerCache(const Path& path, bool* intact) override;
  bool OverwriteServerCache(const Path& path, const Variant& data) override;
  bool MergeIntoServerCache(const Path& path, const CompositeWrite& merge) override;
  bool MergeIntoServerCache(const Path& path, const Variant& data) override;
  uint64_t ServerCacheEstimatedSizeInBytes() override;
  void SaveTrackedQuery(const TrackedQueryRecord& record) override;
  void DeleteTrackedQuery(QueryId query_id) override;
  std::vector<TrackedQueryRecord> LoadTrackedQueries() override;
  void ResetPreviouslyActiveTrackedQueries() override;
  void SaveTrackedQueryKeys(QueryId query_id, const std::set<std::string>& keys) override;
  void UpdateTrackedQueryKeys(QueryId query_id, const std::set<std::string>& added,
                              const std::set<std::string>& removed) override;
  std::set<std::string> LoadTrackedQueryKeys(QueryId query_id) override;
  std::set<std::string> LoadTrackedQueryKeys(const std::set<QueryId>& query_ids) override;
  void PruneCache(const Path& root, const PruneTree& prune) override;
  bool BeginTransaction() override;
  void EndTransaction() override;
  void SetTransactionSuccessful() override;

 private:
  class Batch;

  void CheckInsideTransaction() const;
  void SaveUserWrite(const PendingWrite& write);
  // Adds the deletion of every key beginning with `prefix`.
  void DeletePrefix(std::string_view prefix, Batch* batch);
  // Adds the replacement of the cached value at `path`; false when `data`
  // cannot be stored.
  bool AddOverwrite(const Path& path, const Variant& data, Batch* batch);
  // Calls f(key, value) for every entry whose key begins with `prefix`, in
  // key order, until f returns false. Returns false when LevelDB reported an
  // error on the way (logged).
  template <typename F>
  bool ForEachWithPrefix(std::string_view prefix, F&& f);
  void ReadTrackedQueryKeys(QueryId query_id, std::set<std::string>* keys);

  std::unique_ptr<leveldb::DB> db_;
  bool inside_transaction_ = false;
  const LoggerBase* logger_;
};

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_PERSISTENCE_LEVEL_DB_PERSISTENCE_STORAGE_ENGINE_H_
