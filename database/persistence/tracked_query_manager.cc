/*
 * Keeps every tracked query in a PathTree by location, each node holding a map from query params
 * to record, and writes each change through to the storage engine so the tree and the store agree.
 * Specs are normalised on the way in, so a query that loads all data is stored under the default
 * params of its path. Completeness checks walk from the root toward a path looking for a complete
 * default query, which covers everything below it. Pruning sorts inactive records by last use and
 * returns a PruneTree marking the oldest ones' locations for pruning and the rest for keeping.
 */
#include "database/persistence/tracked_query_manager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace firebase {
namespace database {
namespace internal {
namespace {

bool IsComplete(const TrackedQueryRecord& record) { return record.complete; }
bool IsActive(const TrackedQueryRecord& record) { return record.active; }

}  // namespace

TrackedQueryManagerInterface::~TrackedQueryManagerInterface() = default;

int64_t TrackedQueryManager::SystemClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The reset runs in its own transaction before loading. The next id continues above the largest
// stored id. Stored specs are normalised again so that lookups, which also normalise, find them.
TrackedQueryManager::TrackedQueryManager(PersistenceStorageEngine* engine,
                                         const LoggerBase* logger, Clock clock)
    : engine_(engine), logger_(logger), clock_(std::move(clock)) {
  engine_->BeginTransaction();
  engine_->ResetPreviouslyActiveTrackedQueries();
  engine_->SetTransactionSuccessful();
  engine_->EndTransaction();
  for (TrackedQueryRecord& record : engine_->LoadTrackedQueries()) {
    next_query_id_ = std::max(next_query_id_, record.query_id + 1);
    record.query_spec = NormalizeQuerySpec(record.query_spec);
    PathTree<QueryMap>* node = tree_.GetOrMakeSubtree(record.query_spec.path);
    if (!node->value()) node->set_value(QueryMap());
    // The params are copied first because the record is moved in the same statement, and taking
    // the key straight from it would depend on evaluation order.
    QueryParams params = record.query_spec.params;
    (*node->value())[std::move(params)] = std::move(record);
  }
}

TrackedQueryManager::~TrackedQueryManager() = default;

// Truncates rather than rounds, so a clock reading of 20999 is stored as 20000.
int64_t TrackedQueryManager::NowMs() const {
  // Whole seconds: the stored last use never claims more precision than
  // the LRU order needs.
  return clock_() / 1000 * 1000;
}

const TrackedQueryRecord* TrackedQueryManager::FindTrackedQuery(const QuerySpec& query) const {
  QuerySpec normalized = NormalizeQuerySpec(query);
  const QueryMap* map = tree_.GetValueAt(normalized.path);
  if (map == nullptr) return nullptr;
  auto it = map->find(normalized.params);
  return it == map->end() ? nullptr : &it->second;
}

// Inserts or overwrites the record under its spec's path and params exactly as given, so callers
// must pass a normalised spec.
void TrackedQueryManager::CacheAndSave(const TrackedQueryRecord& record) {
  PathTree<QueryMap>* node = tree_.GetOrMakeSubtree(record.query_spec.path);
  if (!node->value()) node->set_value(QueryMap());
  (*node->value())[record.query_spec.params] = record;
  engine_->SaveTrackedQuery(record);
}

// Looks the node up without creating one. A location whose map becomes empty loses its value, so
// lookups and walks treat it as untracked.
void TrackedQueryManager::RemoveTrackedQuery(const QuerySpec& query) {
  QuerySpec normalized = NormalizeQuerySpec(query);
  PathTree<QueryMap>* node = tree_.GetChild(normalized.path);
  if (node == nullptr || !node->value()) return;
  auto it = node->value()->find(normalized.params);
  if (it == node->value()->end()) return;
  engine_->DeleteTrackedQuery(it->second.query_id);
  node->value()->erase(it);
  if (node->value()->empty()) node->set_value(std::nullopt);
}

// A new record gets the next id and starts incomplete, while an existing one keeps its id and
// completeness. In both cases last use moves to the current whole second, on deactivation as well
// as activation.
void TrackedQueryManager::SetQueryActiveFlag(const QuerySpec& query, bool is_active) {
  QuerySpec normalized = NormalizeQuerySpec(query);
  const TrackedQueryRecord* existing = FindTrackedQuery(normalized);
  TrackedQueryRecord record;
  if (existing != nullptr) {
    record = *existing;
  } else {
    record.query_id = next_query_id_++;
    record.query_spec = normalized;
    record.complete = false;
  }
  record.last_use = NowMs();
  record.active = is_active;
  CacheAndSave(record);
}

void TrackedQueryManager::SetQueryCompleteIfExists(const QuerySpec& query) {
  const TrackedQueryRecord* existing = FindTrackedQuery(query);
  if (existing == nullptr || existing->complete) return;
  TrackedQueryRecord record = *existing;
  record.complete = true;
  CacheAndSave(record);
}

void TrackedQueryManager::SetQueriesComplete(const Path& path) {
  const PathTree<QueryMap>* subtree = tree_.GetChild(path);
  if (subtree == nullptr) return;
  // Records are copied out first and saved afterwards, so the tree is not changed while ForEach
  // walks it.
  std::vector<TrackedQueryRecord> changed;
  subtree->ForEach([&](const Path&, const QueryMap& map) {
    for (const auto& entry : map) {
      if (!entry.second.complete) changed.push_back(entry.second);
    }
  });
  for (TrackedQueryRecord& record : changed) {
    record.complete = true;
    CacheAndSave(record);
  }
}

void TrackedQueryManager::SetQueriesIncomplete(const Path& path) {
  std::vector<TrackedQueryRecord> changed;
  auto collect = [&](const QueryMap& map) {
    for (const auto& entry : map) {
      if (entry.second.complete) changed.push_back(entry.second);
    }
  };
  // The records at each ancestor node are collected before the walk descends. If the walk reaches
  // `path`, ForEach then adds the records at and below it. For a/b/z with records at a and a/b,
  // both are collected on the way down, a/b/z has no node, and the ForEach is skipped.
  const PathTree<QueryMap>* node = &tree_;
  bool reached = true;
  path.ForEachSegment([&](std::string_view segment) {
    if (node == nullptr) return;
    if (node->value()) collect(*node->value());
    node = node->GetChild(segment);
    reached = node != nullptr;
  });
  if (node != nullptr && reached) {
    node->ForEach([&](const Path&, const QueryMap& map) { collect(map); });
  }
  for (TrackedQueryRecord& record : changed) {
    record.complete = false;
    CacheAndSave(record);
  }
}

// Tests the root first, then each node along `path`, and stops at the first passing default query
// or the first missing node. Default-constructed params are the map key of the default query.
bool TrackedQueryManager::DefaultQueryAtOrAbove(
    const Path& path, bool (*test)(const TrackedQueryRecord& record)) const {
  static const QueryParams kDefaultParams;
  auto satisfies = [&](const PathTree<QueryMap>* node) {
    if (node == nullptr || !node->value()) return false;
    auto it = node->value()->find(kDefaultParams);
    return it != node->value()->end() && test(it->second);
  };
  const PathTree<QueryMap>* node = &tree_;
  bool found = satisfies(node);
  path.ForEachSegment([&](std::string_view segment) {
    if (found || node == nullptr) return;
    node = node->GetChild(segment);
    found = satisfies(node);
  });
  return found;
}

bool TrackedQueryManager::IsQueryComplete(const QuerySpec& query) const {
  // A query that loads all data normalises to the default query at its own path, which the first
  // check has already tested. So only a filtered query falls through to its own record.
  if (DefaultQueryAtOrAbove(query.path, IsComplete)) return true;
  if (query.LoadsAllData()) return false;
  const TrackedQueryRecord* record = FindTrackedQuery(query);
  return record != nullptr && record->complete;
}

bool TrackedQueryManager::HasActiveDefaultQuery(const Path& path) const {
  return DefaultQueryAtOrAbove(path, IsActive);
}

// When `path` is not yet covered, it marks the default query there complete, or creates it
// complete and inactive with last use 0, which sorts it before any timed record when pruning.
void TrackedQueryManager::EnsureCompleteTrackedQuery(const Path& path) {
  if (DefaultQueryAtOrAbove(path, IsComplete)) return;
  QuerySpec spec = MakeDefaultQuerySpec(path);
  const TrackedQueryRecord* existing = FindTrackedQuery(spec);
  TrackedQueryRecord record;
  if (existing != nullptr) {
    record = *existing;
    record.complete = true;
  } else {
    record.query_id = next_query_id_++;
    record.query_spec = spec;
    record.last_use = 0;
    record.complete = true;
    record.active = false;
  }
  CacheAndSave(record);
}

// Merges the keys the engine stored for the filtered queries at `path`, fetched by id in one call,
// with the name of each direct child holding a complete default query.
std::set<std::string> TrackedQueryManager::GetKnownCompleteChildren(const Path& path) const {
  std::set<std::string> keys;
  const PathTree<QueryMap>* node = tree_.GetChild(path);
  if (node == nullptr) return keys;
  if (node->value()) {
    std::set<QueryId> filtered;
    for (const auto& entry : *node->value()) {
      if (!entry.second.query_spec.LoadsAllData()) filtered.insert(entry.second.query_id);
    }
    if (!filtered.empty()) keys = engine_->LoadTrackedQueryKeys(filtered);
  }
  static const QueryParams kDefaultParams;
  for (const auto& [key, child] : node->children()) {
    if (!child.value()) continue;
    auto it = child.value()->find(kDefaultParams);
    if (it != child.value()->end() && it->second.complete) keys.insert(key);
  }
  return keys;
}

uint64_t TrackedQueryManager::CountOfPrunableQueries() const {
  uint64_t count = 0;
  tree_.ForEach([&](const Path&, const QueryMap& map) {
    for (const auto& entry : map) {
      if (!entry.second.active) ++count;
    }
  });
  return count;
}

PruneTree TrackedQueryManager::PruneOldQueries(const CachePolicy& policy) {
  std::vector<TrackedQueryRecord> prunable;
  std::vector<TrackedQueryRecord> unprunable;
  tree_.ForEach([&](const Path&, const QueryMap& map) {
    for (const auto& entry : map) {
      (entry.second.active ? unprunable : prunable).push_back(entry.second);
    }
  });
  // Survivors are capped both by the policy's share and by its maximum. For example, with a share
  // of 0.2 and a cap of 1000: n = 5 keeps 4 and prunes 1, n = 1 keeps 0 and prunes 1, and n = 2000
  // keeps 1000 and prunes 1000.
  const uint64_t n = prunable.size();
  const uint64_t keep = std::min(
      static_cast<uint64_t>(std::floor(static_cast<double>(n) *
                                       (1.0 - policy.GetPercentOfQueriesToPruneAtOnce()))),
      policy.GetMaxNumberOfQueriesToKeep());
  const uint64_t count_to_prune = n - std::min(keep, n);
  logger_->LogDebug("Pruning old queries. Prunable: %i Count to prune: %i", static_cast<int>(n),
                    static_cast<int>(count_to_prune));
  // Sorts oldest last use first. The sort is stable, so equal times keep the tree's walk order.
  std::stable_sort(prunable.begin(), prunable.end(),
                   [](const TrackedQueryRecord& a, const TrackedQueryRecord& b) {
                     return a.last_use < b.last_use;
                   });
  PruneTree prune;
  // The pruned records come first in sorted order and the active ones are kept last, so every
  // prune mark is placed before any keep. A prune at a parent would replace keeps below it, so
  // this order lets survivors protect their locations. The loop reads copies, so the removals
  // don't disturb it.
  for (uint64_t i = 0; i < n; ++i) {
    const TrackedQueryRecord& record = prunable[i];
    if (i < count_to_prune) {
      prune.Prune(record.query_spec.path);
      RemoveTrackedQuery(record.query_spec);
    } else {
      prune.Keep(record.query_spec.path);
    }
  }
  logger_->LogDebug("Unprunable queries: %i", static_cast<int>(unprunable.size()));
  for (const TrackedQueryRecord& record : unprunable) prune.Keep(record.query_spec.path);
  return prune;
}

std::vector<TrackedQueryRecord> TrackedQueryManager::GetAllRecords() const {
  std::vector<TrackedQueryRecord> records;
  tree_.ForEach([&](const Path&, const QueryMap& map) {
    for (const auto& entry : map) records.push_back(entry.second);
  });
  return records;
}

}  // namespace internal
}  // namespace database
}  // namespace firebase
