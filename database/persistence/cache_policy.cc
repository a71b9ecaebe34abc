/*
 * Sets fixed limits for an LRU cache policy. Cache size is checked once more than 1000 server
 * updates have arrived. Pruning starts when the cache exceeds max_size_bytes_ or more than 1000
 * queries are prunable, and it removes 20% of queries at a time.
 */
#include "database/persistence/cache_policy.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

constexpr uint64_t kMaxPrunableQueries = 1000;
constexpr uint64_t kServerUpdatesBetweenSizeChecks = 1000;
constexpr double kPercentOfQueriesToPruneAtOnce = 0.2;

}  // namespace

CachePolicy::~CachePolicy() = default;

bool LRUCachePolicy::ShouldPrune(uint64_t cache_size_bytes, uint64_t prunable_queries) const {
  // Both comparisons are strict, so exactly 1000 prunable queries does not trigger pruning but
  // 1001 does.
  return cache_size_bytes > max_size_bytes_ || prunable_queries > kMaxPrunableQueries;
}

bool LRUCachePolicy::ShouldCheckCacheSize(uint64_t server_updates_since_check) const {
  return server_updates_since_check > kServerUpdatesBetweenSizeChecks;
}

double LRUCachePolicy::GetPercentOfQueriesToPruneAtOnce() const {
  return kPercentOfQueriesToPruneAtOnce;
}

uint64_t LRUCachePolicy::GetMaxNumberOfQueriesToKeep() const { return kMaxPrunableQueries; }

}  // namespace internal
}  // namespace database
}  // namespace firebase
