// TrackedQueryManager: the queries the client has listened to, whether the
// cached data of each is complete, and which of them to forget when the
// cache grows too large. Records live in memory in a tree by location and
// are mirrored in the store through the storage engine.
//
// Thread rules: not thread-safe; called by the persistence manager on the
// repository's thread only.
#ifndef QUILLMERE_DATABASE_PERSISTENCE_TRACKED_QUERY_MANAGER_H_
#define QUILLMERE_DATABASE_PERSISTENCE_TRACKED_QUERY_MANAGER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "database/core/path.h"
#include "database/core/path_tree.h"
#include "database/core/query_params.h"
#include "database/persistence/cache_policy.h"
#include "database/persistence/persistence_storage_engine.h"
#include "database/persistence/prune_tree.h"
#include "database/persistence/tracked_query.h"
#include "runtime/log.h"

namespace firebase {
namespace database {
namespace internal {

class TrackedQueryManagerInterface {
 public:
  virtual ~TrackedQueryManagerInterface();

  // After normalising `query`.
  virtual const TrackedQueryRecord* FindTrackedQuery(const QuerySpec& query) const = 0;
  // Deletes the record and its keys from the store as well.
  virtual void RemoveTrackedQuery(const QuerySpec& query) = 0;
  // Creates the record if needed; last use becomes now.
  virtual void SetQueryActiveFlag(const QuerySpec& query, bool is_active) = 0;
  virtual void SetQueryCompleteIfExists(const QuerySpec& query) = 0;
  // Every tracked query at `path` or below.
  virtual void SetQueriesComplete(const Path& path) = 0;
  virtual bool IsQueryComplete(const QuerySpec& query) const = 0;
  virtual PruneTree PruneOldQueries(const CachePolicy& policy) = 0;
  virtual std::set<std::string> GetKnownCompleteChildren(const Path& path) const = 0;
  virtual void EnsureCompleteTrackedQuery(const Path& path) = 0;
  virtual bool HasActiveDefaultQuery(const Path& path) const = 0;
  virtual uint64_t CountOfPrunableQueries() const = 0;
  // Every tracked query at, above or below `path` stops being complete: the
  // cache there no longer matches what the server sent (it could not be
  // stored).
  virtual void SetQueriesIncomplete(const Path& path) = 0;
};

class TrackedQueryManager : public TrackedQueryManagerInterface {
 public:
  // Wall-clock milliseconds since the Unix epoch; last use survives restarts.
  using Clock = std::function<int64_t()>;
  static int64_t SystemClockMs();

  // Clears the active flags of the stored records (inside a storage
  // transaction) and loads them. `engine` and `logger` are not owned.
  TrackedQueryManager(PersistenceStorageEngine* engine, const LoggerBase* logger,
                      Clock clock = SystemClockMs);
  ~TrackedQueryManager() override;

  const TrackedQueryRecord* FindTrackedQuery(const QuerySpec& query) const override;
  void RemoveTrackedQuery(const QuerySpec& query) override;
  void SetQueryActiveFlag(const QuerySpec& query, bool is_active) override;
  void SetQueryCompleteIfExists(const QuerySpec& query) override;
  void SetQueriesComplete(const Path& path) override;
  bool IsQueryComplete(const QuerySpec& query) const override;
  PruneTree PruneOldQueries(const CachePolicy& policy) override;
  std::set<std::string> GetKnownCompleteChildren(const Path& path) const override;
  void EnsureCompleteTrackedQuery(const Path& path) override;
  bool HasActiveDefaultQuery(const Path& path) const override;
  uint64_t CountOfPrunableQueries() const override;
  void SetQueriesIncomplete(const Path& path) override;

  // Every record, locations from the root down, each location's queries in
  // params order. For tests and diagnostics.
  std::vector<TrackedQueryRecord> GetAllRecords() const;

 private:
  using QueryMap = std::map<QueryParams, TrackedQueryRecord>;

  // Whether a default query at `path` or above satisfies `test`.
  bool DefaultQueryAtOrAbove(const Path& path,
                             bool (*test)(const TrackedQueryRecord& record)) const;
  void CacheAndSave(const TrackedQueryRecord& record);
  int64_t NowMs() const;

  PersistenceStorageEngine* engine_;
  const LoggerBase* logger_;
  Clock clock_;
  PathTree<QueryMap> tree_;
  QueryId next_query_id_ = 0;
};

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_PERSISTENCE_TRACKED_QUERY_MANAGER_H_
