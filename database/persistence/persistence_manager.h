// The database's persistence front: what the sync tree stores on disk and
// reads back so that a client restarted offline still sees its cached data
// and its unsent writes.
//
// PersistenceManager decides what to store and when to prune, and leaves
// every disk access to a storage engine. NoopPersistenceManager stands in
// when persistence is off. OpenPersistenceManager builds the production
// stack over a LevelDB store.
//
// Thread rules: not thread-safe; every call comes from the thread the
// repository runs its sync tree on.
#ifndef QUILLMERE_DATABASE_PERSISTENCE_PERSISTENCE_MANAGER_H_
#define QUILLMERE_DATABASE_PERSISTENCE_PERSISTENCE_MANAGER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "database/core/cache_snapshot.h"
#include "database/core/composite_write.h"
#include "database/core/path.h"
#include "database/core/query_params.h"
#include "database/core/write_tree.h"
#include "database/persistence/cache_policy.h"
#include "database/persistence/persistence_storage_engine.h"
#include "database/persistence/tracked_query_manager.h"
#include "runtime/log.h"
#include "runtime/variant.h"

namespace firebase {
namespace database {
namespace internal {

class PersistenceManagerInterface {
 public:
  virtual ~PersistenceManagerInterface();

  virtual void SaveUserOverwrite(const Path& path, const Variant& variant, WriteId write_id) = 0;
  virtual void SaveUserMerge(const Path& path, const CompositeWrite& children,
                             WriteId write_id) = 0;
  virtual void RemoveUserWrite(WriteId write_id) = 0;
  virtual void RemoveAllUserWrites() = 0;
  virtual void ApplyUserWriteToServerCache(const Path& path, const CompositeWrite& merge) = 0;
  virtual void ApplyUserWriteToServerCache(const Path& path, const Variant& variant) = 0;
  // In the order the writes were made. The caller numbers its next write
  // above the last one (FirstFreeWriteId), so stored ids are never reused.
  virtual std::vector<PendingWrite> LoadUserWrites() = 0;
  virtual CacheSnapshot ServerCache(const QuerySpec& query) = 0;
  virtual void UpdateServerCache(const Path& path, const CompositeWrite& children) = 0;
  virtual void UpdateServerCache(const QuerySpec& query, const Variant& variant) = 0;
  virtual void SetQueryActive(const QuerySpec& query) = 0;
  virtual void SetQueryInactive(const QuerySpec& query) = 0;
  virtual void SetQueryComplete(const QuerySpec& query) = 0;
  virtual void SetTrackedQueryKeys(const QuerySpec& query, const std::set<std::string>& keys) = 0;
  virtual void UpdateTrackedQueryKeys(const QuerySpec& query, const std::set<std::string>& added,
                                      const std::set<std::string>& removed) = 0;
  // Runs `func` between the store's begin and end of transaction; returns
  // what it returned.
  virtual bool RunInTransaction(const std::function<bool()>& func) = 0;
};

// The id to give the next write when `writes` (as LoadUserWrites returns
// them) are pending: one above the largest, 0 when there are none.
WriteId FirstFreeWriteId(const std::vector<PendingWrite>& writes);

class PersistenceManager : public PersistenceManagerInterface {
 public:
  // Takes ownership of all three. `logger` is not owned.
  PersistenceManager(std::unique_ptr<PersistenceStorageEngine> engine,
                     std::unique_ptr<TrackedQueryManagerInterface> tracked_query_manager,
                     std::unique_ptr<CachePolicy> cache_policy, const LoggerBase* logger);
  ~PersistenceManager() override;

  void SaveUserOverwrite(const Path& path, const Variant& variant, WriteId write_id) override;
  void SaveUserMerge(const Path& path, const CompositeWrite& children, WriteId write_id) override;
  void RemoveUserWrite(WriteId write_id) override;
  void RemoveAllUserWrites() override;
  // Unless an active default query covers `path`, the write goes into the
  // server cache and `path` is tracked as complete; a write that cannot be
  // stored instead marks what covers it incomplete.
  void ApplyUserWriteToServerCache(const Path& path, const CompositeWrite& merge) override;
  void ApplyUserWriteToServerCache(const Path& path, const Variant& variant) override;
  std::vector<PendingWrite> LoadUserWrites() override;
  CacheSnapshot ServerCache(const QuerySpec& query) override;
  void UpdateServerCache(const Path& path, const CompositeWrite& children) override;
  // The query is marked complete only when its data was stored.
  void UpdateServerCache(const QuerySpec& query, const Variant& variant) override;
  void SetQueryActive(const QuerySpec& query) override;
  void SetQueryInactive(const QuerySpec& query) override;
  void SetQueryComplete(const QuerySpec& query) override;
  void SetTrackedQueryKeys(const QuerySpec& query, const std::set<std::string>& keys) override;
  void UpdateTrackedQueryKeys(const QuerySpec& query, const std::set<std::string>& added,
                              const std::set<std::string>& removed) override;
  bool RunInTransaction(const std::function<bool()>& func) override;

  PersistenceStorageEngine* storage_engine() { return engine_.get(); }
  TrackedQueryManagerInterface* tracked_query_manager() { return tracked_query_manager_.get(); }

 private:
  void ApplyOneUserWrite(const Path& path, const Variant& variant);
  // Counts a server cache update and prunes when the policy asks for it.
  void DoPruneCheckAfterServerUpdate();

  std::unique_ptr<PersistenceStorageEngine> engine_;
  std::unique_ptr<TrackedQueryManagerInterface> tracked_query_manager_;
  std::unique_ptr<CachePolicy> cache_policy_;
  uint64_t server_cache_updates_since_last_prune_check_ = 0;
  const LoggerBase* logger_;
};

// Persistence switched off: stores nothing and knows nothing.
class NoopPersistenceManager : public PersistenceManagerInterface {
 public:
  NoopPersistenceManager() = default;
  ~NoopPersistenceManager() override;

  void SaveUserOverwrite(const Path&, const Variant&, WriteId) override {}
  void SaveUserMerge(const Path&, const CompositeWrite&, WriteId) override {}
  void RemoveUserWrite(WriteId) override {}
  void RemoveAllUserWrites() override {}
  void ApplyUserWriteToServerCache(const Path&, const CompositeWrite&) override {}
  void ApplyUserWriteToServerCache(const Path&, const Variant&) override {}
  std::vector<PendingWrite> LoadUserWrites() override { return {}; }
  CacheSnapshot ServerCache(const QuerySpec&) override { return CacheSnapshot(); }
  void UpdateServerCache(const Path&, const CompositeWrite&) override {}
  void UpdateServerCache(const QuerySpec&, const Variant&) override {}
  void SetQueryActive(const QuerySpec&) override {}
  void SetQueryInactive(const QuerySpec&) override {}
  void SetQueryComplete(const QuerySpec&) override {}
  void SetTrackedQueryKeys(const QuerySpec&, const std::set<std::string>&) override {}
  void UpdateTrackedQueryKeys(const QuerySpec&, const std::set<std::string>&,
                              const std::set<std::string>&) override {}
  bool RunInTransaction(const std::function<bool()>& func) override;

 private:
  bool inside_transaction_ = false;
};

// The folder of a database's store: the per-user application-data folder,
// then `package_name`, then `database_url` without its scheme, each
// "/"-separated piece one level. Pieces that would leave the folder ("." or
// ".."), backslashes and empty names are refused. Returns an empty string
// (the reason in `error`) on failure; missing folders are created.
std::string PersistenceDirectory(const std::string& package_name,
                                 const std::string& database_url, std::string* error);

// Opens the LevelDB store in `directory` and builds the manager over it.
// On failure logs why and returns no manager. `logger` is not owned.
std::unique_ptr<PersistenceManager> OpenPersistenceManager(
    const std::string& directory, const LoggerBase* logger,
    TrackedQueryManager::Clock clock = TrackedQueryManager::SystemClockMs);

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_PERSISTENCE_PERSISTENCE_MANAGER_H_
