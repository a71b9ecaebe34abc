/*
 * Keeps a client's unsent writes and its copy of server data on disk, and records which query
 * locations that copy holds completely, so a restarted client can serve both while offline.
 * PersistenceManager passes write bookkeeping straight to the storage engine. Cache updates go to
 * the engine first, and the tracked query manager then marks them complete or incomplete depending
 * on whether the engine stored them. ServerCache joins the two: completeness and known keys come
 * from the tracked query manager and the data from the engine. Each server update counts toward a
 * prune check run by the cache policy.
 */
#include "database/persistence/persistence_manager.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "database/core/indexed_value.h"
#include "database/core/node.h"
#include "database/persistence/level_db_persistence_storage_engine.h"
#include "runtime/app_data_dir.h"

namespace firebase {
namespace database {
namespace internal {

PersistenceManagerInterface::~PersistenceManagerInterface() = default;
NoopPersistenceManager::~NoopPersistenceManager() = default;

// Takes one above the largest id, skipping an id equal to the largest WriteId because adding one
// to it would overflow; ids 9, 10 and 11 give 12, and no writes give 0.
WriteId FirstFreeWriteId(const std::vector<PendingWrite>& writes) {
  WriteId next = 0;
  for (const PendingWrite& write : writes) {
    if (write.write_id != std::numeric_limits<WriteId>::max()) {
      next = std::max(next, write.write_id + 1);
    }
  }
  return next;
}

PersistenceManager::PersistenceManager(
    std::unique_ptr<PersistenceStorageEngine> engine,
    std::unique_ptr<TrackedQueryManagerInterface> tracked_query_manager,
    std::unique_ptr<CachePolicy> cache_policy, const LoggerBase* logger)
    : engine_(std::move(engine)),
      tracked_query_manager_(std::move(tracked_query_manager)),
      cache_policy_(std::move(cache_policy)),
      logger_(logger) {}

PersistenceManager::~PersistenceManager() {
  // The tracked query manager writes through the engine: it goes first.
  tracked_query_manager_.reset();
  engine_.reset();
}

void PersistenceManager::SaveUserOverwrite(const Path& path, const Variant& variant,
                                           WriteId write_id) {
  engine_->SaveUserOverwrite(path, variant, write_id);
}

void PersistenceManager::SaveUserMerge(const Path& path, const CompositeWrite& children,
                                       WriteId write_id) {
  engine_->SaveUserMerge(path, children, write_id);
}

void PersistenceManager::RemoveUserWrite(WriteId write_id) { engine_->RemoveUserWrite(write_id); }

void PersistenceManager::RemoveAllUserWrites() { engine_->RemoveAllUserWrites(); }

std::vector<PendingWrite> PersistenceManager::LoadUserWrites() {
  return engine_->LoadUserWrites();
}

// A location for which HasActiveDefaultQuery holds is left untouched, with neither the cache nor
// the tracking changed. Otherwise the completeness mark follows the engine's result, so a value it
// refuses never ends up marked complete.
void PersistenceManager::ApplyOneUserWrite(const Path& path, const Variant& variant) {
  if (tracked_query_manager_->HasActiveDefaultQuery(path)) return;
  if (engine_->OverwriteServerCache(path, variant)) {
    tracked_query_manager_->EnsureCompleteTrackedQuery(path);
  } else {
    // Whatever the cache holds there is now out of date: never serve it as
    // complete.
    tracked_query_manager_->SetQueriesIncomplete(path);
  }
}

void PersistenceManager::ApplyUserWriteToServerCache(const Path& path, const Variant& variant) {
  ApplyOneUserWrite(path, variant);
}

// Each leaf the merge tree yields is applied at `path` joined with its relative path, so every
// leaf gets its own check and mark; path "u" with leaves "a" and "b/c" writes "u/a" and "u/b/c".
void PersistenceManager::ApplyUserWriteToServerCache(const Path& path,
                                                     const CompositeWrite& merge) {
  merge.tree().ForEach([&](const Path& relative, const Variant& value) {
    ApplyOneUserWrite(path.GetChild(relative), value);
  });
}

// Completeness comes from the tracked queries and may be withdrawn if the engine reports a damaged
// read. With no key list, the whole cached value is returned unfiltered. Otherwise only the listed
// children are kept; for keys {a, b} over {a:1, b:2, c:3} this gives {a:1, b:2}.
CacheSnapshot PersistenceManager::ServerCache(const QuerySpec& query) {
  bool complete = false;
  std::optional<std::set<std::string>> known_keys;
  if (tracked_query_manager_->IsQueryComplete(query)) {
    complete = true;
    const TrackedQueryRecord* record = tracked_query_manager_->FindTrackedQuery(query);
    // Stored keys are read only for a filtered query whose record is complete; a complete query
    // that loads all data reads the whole location.
    if (!query.LoadsAllData() && record != nullptr && record->complete) {
      known_keys = engine_->LoadTrackedQueryKeys(record->query_id);
    }
  } else {
    // For an incomplete query, the children known to be complete at the path, if any, limit what
    // is returned.
    known_keys = tracked_query_manager_->GetKnownCompleteChildren(query.path);
  }
  bool intact = true;
  Variant cached = engine_->ServerCache(query.path, &intact);
  // A leaf that failed verification is missing from `cached`.
  if (!intact) complete = false;
  if (!known_keys) {
    return CacheSnapshot(IndexedValue(std::move(cached), query.params), complete, false);
  }
  Variant filtered = Variant::EmptyMap();
  for (const std::string& key : *known_keys) {
    const Variant* child = GetInternalChild(cached, std::string_view(key));
    // Missing or empty children are skipped, so a listed key without data adds no empty entry.
    if (child != nullptr && !VariantIsEmpty(*child)) filtered.map()[Variant(key)] = *child;
  }
  // A snapshot with no children holds null rather than an empty map.
  if (filtered.map().empty()) filtered.set_null();
  return CacheSnapshot(IndexedValue(std::move(filtered), query.params), complete, true);
}

// A query that loads all data replaces the location. A filtered query's result holds only some
// children, so it is merged in and the other children stay.
void PersistenceManager::UpdateServerCache(const QuerySpec& query, const Variant& variant) {
  bool stored = query.LoadsAllData() ? engine_->OverwriteServerCache(query.path, variant)
                                     : engine_->MergeIntoServerCache(query.path, variant);
  if (stored) {
    SetQueryComplete(query);
  } else {
    tracked_query_manager_->SetQueriesIncomplete(query.path);
  }
  // The update is counted even when the engine refused it.
  DoPruneCheckAfterServerUpdate();
}

// A server merge sets no completeness; only a failed store withdraws it.
void PersistenceManager::UpdateServerCache(const Path& path, const CompositeWrite& children) {
  if (!engine_->MergeIntoServerCache(path, children)) {
    tracked_query_manager_->SetQueriesIncomplete(path);
  }
  DoPruneCheckAfterServerUpdate();
}

void PersistenceManager::SetQueryActive(const QuerySpec& query) {
  tracked_query_manager_->SetQueryActiveFlag(query, true);
}

void PersistenceManager::SetQueryInactive(const QuerySpec& query) {
  tracked_query_manager_->SetQueryActiveFlag(query, false);
}

// Loading all data completes every tracked query at the path; a filtered query completes only
// itself, and only if it is tracked.
void PersistenceManager::SetQueryComplete(const QuerySpec& query) {
  if (query.LoadsAllData()) {
    tracked_query_manager_->SetQueriesComplete(query.path);
  } else {
    tracked_query_manager_->SetQueryCompleteIfExists(query);
  }
}

// Keys are stored under the tracked record's query id; an untracked query is logged and ignored.
void PersistenceManager::SetTrackedQueryKeys(const QuerySpec& query,
                                             const std::set<std::string>& keys) {
  const TrackedQueryRecord* record = tracked_query_manager_->FindTrackedQuery(query);
  if (record == nullptr) {
    logger_->LogError("Tracked query keys set for an untracked query at /%s",
                      query.path.c_str());
    return;
  }
  engine_->SaveTrackedQueryKeys(record->query_id, keys);
}

void PersistenceManager::UpdateTrackedQueryKeys(const QuerySpec& query,
                                                const std::set<std::string>& added,
                                                const std::set<std::string>& removed) {
  const TrackedQueryRecord* record = tracked_query_manager_->FindTrackedQuery(query);
  if (record == nullptr) {
    logger_->LogError("Tracked query keys updated for an untracked query at /%s",
                      query.path.c_str());
    return;
  }
  engine_->UpdateTrackedQueryKeys(record->query_id, added, removed);
}

// The transaction is marked successful only when `func` returns true; EndTransaction runs either
// way.
bool PersistenceManager::RunInTransaction(const std::function<bool()>& func) {
  engine_->BeginTransaction();
  bool success = func();
  if (success) engine_->SetTransactionSuccessful();
  engine_->EndTransaction();
  return success;
}

// The counter resets only when the policy asks for a check. Each round prunes from the root and
// then measures the size again, so ShouldPrune sees the new size.
void PersistenceManager::DoPruneCheckAfterServerUpdate() {
  ++server_cache_updates_since_last_prune_check_;
  if (!cache_policy_->ShouldCheckCacheSize(server_cache_updates_since_last_prune_check_)) return;
  logger_->LogDebug("Reached prune check threshold.");
  server_cache_updates_since_last_prune_check_ = 0;
  uint64_t size = engine_->ServerCacheEstimatedSizeInBytes();
  logger_->LogDebug("Cache size: %i", static_cast<int>(size));
  // Each round forgets at least one inactive query, so this ends.
  while (cache_policy_->ShouldPrune(size, tracked_query_manager_->CountOfPrunableQueries())) {
    PruneTree prune = tracked_query_manager_->PruneOldQueries(*cache_policy_);
    bool pruned = prune.PrunesAnything();
    if (pruned) engine_->PruneCache(Path(), prune);
    size = engine_->ServerCacheEstimatedSizeInBytes();
    logger_->LogDebug("Cache size after prune: %i", static_cast<int>(size));
    // A round that prunes nothing leaves the size unchanged, so continuing would repeat it.
    if (!pruned) break;
  }
}

bool NoopPersistenceManager::RunInTransaction(const std::function<bool()>& func) {
  inside_transaction_ = true;
  bool success = func();
  inside_transaction_ = false;
  return success;
}

std::string PersistenceDirectory(const std::string& package_name,
                                 const std::string& database_url, std::string* error) {
  std::string location = database_url;
  size_t scheme = location.find("//");
  if (scheme != std::string::npos) location.erase(0, scheme + 2);
  std::string name = package_name;
  size_t start = 0;
  while (start <= location.size()) {
    size_t end = location.find('/', start);
    if (end == std::string::npos) end = location.size();
    // A trailing or doubled "/" makes no level of its own.
    if (end > start) name += "/" + location.substr(start, end - start);
    start = end + 1;
  }
  // AppDataDir refuses every level that would leave the folder.
  return AppDataDir(name.c_str(), /*should_create=*/true, error);
}

std::unique_ptr<PersistenceManager> OpenPersistenceManager(const std::string& directory,
                                                           const LoggerBase* logger,
                                                           TrackedQueryManager::Clock clock) {
  auto engine = std::make_unique<LevelDbPersistenceStorageEngine>(logger);
  std::string error;
  if (!engine->Initialize(directory, &error)) {
    logger->LogError("Failed to initialize persistence storage engine at path %s: %s",
                     directory.c_str(), error.c_str());
    logger->LogError("Could not initialize persistence");
    return nullptr;
  }
  // The tracked query manager holds a raw pointer to the engine, which the PersistenceManager
  // owns; this is why the destructor releases the tracked query manager first.
  auto tracked_queries =
      std::make_unique<TrackedQueryManager>(engine.get(), logger, std::move(clock));
  auto policy = std::make_unique<LRUCachePolicy>(LRUCachePolicy::kDefaultMaxSizeBytes);
  return std::make_unique<PersistenceManager>(std::move(engine), std::move(tracked_queries),
                                              std::move(policy), logger);
}

}  // namespace internal
}  // namespace database
}  // namespace firebase
