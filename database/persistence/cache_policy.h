// CachePolicy: when the persistence layer measures its cache and how much of
// it to drop. LRUCachePolicy drops the least recently used queries once the
// cache outgrows a byte budget or holds too many inactive queries.
//
// Thread rules: immutable after construction.
#ifndef QUILLMERE_DATABASE_PERSISTENCE_CACHE_POLICY_H_
#define QUILLMERE_DATABASE_PERSISTENCE_CACHE_POLICY_H_

#include <cstdint>

namespace firebase {
namespace database {
namespace internal {

class CachePolicy {
 public:
  virtual ~CachePolicy();
  virtual bool ShouldPrune(uint64_t cache_size_bytes, uint64_t prunable_queries) const = 0;
  virtual bool ShouldCheckCacheSize(uint64_t server_updates_since_check) const = 0;
  virtual double GetPercentOfQueriesToPruneAtOnce() const = 0;
  virtual uint64_t GetMaxNumberOfQueriesToKeep() const = 0;
};

class LRUCachePolicy : public CachePolicy {
 public:
  static constexpr uint64_t kDefaultMaxSizeBytes = 10485760;

  explicit LRUCachePolicy(uint64_t max_size_bytes) : max_size_bytes_(max_size_bytes) {}

  // Over budget, or more than 1000 inactive queries.
  bool ShouldPrune(uint64_t cache_size_bytes, uint64_t prunable_queries) const override;
  // The size is a full scan, so it is measured only after more than 1000
  // server updates.
  bool ShouldCheckCacheSize(uint64_t server_updates_since_check) const override;
  double GetPercentOfQueriesToPruneAtOnce() const override;
  uint64_t GetMaxNumberOfQueriesToKeep() const override;

 private:
  uint64_t max_size_bytes_;
};

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_PERSISTENCE_CACHE_POLICY_H_
