// QueryParams and QuerySpec: what a query selects at a location, plus the
// index order that sorts a query's children, the bounding posts, the wire form
// of a listen's "q" map and the checks that decide whether a query may be
// built.
#ifndef QUILLMERE_DATABASE_CORE_QUERY_PARAMS_H_
#define QUILLMERE_DATABASE_CORE_QUERY_PARAMS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/core/path.h"
#include "runtime/variant.h"

namespace firebase {
namespace database {
namespace internal {

struct QueryParams {
  enum OrderBy : int32_t {
    kOrderByPriority = 0,
    kOrderByChild = 1,
    kOrderByKey = 2,
    kOrderByValue = 3,
  };

  OrderBy order_by = kOrderByPriority;
  // The child path whose value orders the children (kOrderByChild only).
  std::string order_by_child;
  std::optional<Variant> start_value;
  std::optional<std::string> start_child_key;
  std::optional<Variant> end_value;
  std::optional<std::string> end_child_key;
  std::optional<Variant> equal_value;
  std::optional<std::string> equal_child_key;
  // 0 means no limit.
  uint64_t limit_first = 0;
  uint64_t limit_last = 0;

  bool HasStart() const { return start_value.has_value() || equal_value.has_value(); }
  bool HasEnd() const { return end_value.has_value() || equal_value.has_value(); }
  // The bound values; null when unbounded.
  const Variant& StartValue() const;
  const Variant& EndValue() const;
  // The key that refines a bound: "[MIN_KEY]" / "[MAX_KEY]" when none given.
  std::string StartName() const;
  std::string EndName() const;
  bool HasBounds() const;
  bool HasLimit() const { return limit_first != 0 || limit_last != 0; }
  // No bound and no limit: the whole location, whatever the ordering.
  bool LoadsAllData() const { return !HasBounds() && !HasLimit(); }
  bool IsDefault() const { return LoadsAllData() && order_by == kOrderByPriority; }

  // Field by field in declaration order; an unset optional sorts first.
  friend int Compare(const QueryParams& a, const QueryParams& b);
  friend bool operator<(const QueryParams& a, const QueryParams& b) { return Compare(a, b) < 0; }
  friend bool operator==(const QueryParams& a, const QueryParams& b) {
    return Compare(a, b) == 0;
  }
  friend bool operator!=(const QueryParams& a, const QueryParams& b) {
    return Compare(a, b) != 0;
  }
};

struct QuerySpec {
  QuerySpec() = default;
  explicit QuerySpec(Path path_in) : path(std::move(path_in)) {}
  QuerySpec(Path path_in, QueryParams params_in)
      : path(std::move(path_in)), params(std::move(params_in)) {}

  Path path;
  QueryParams params;

  bool LoadsAllData() const { return params.LoadsAllData(); }
  bool IsDefault() const { return params.IsDefault(); }

  friend bool operator<(const QuerySpec& a, const QuerySpec& b) {
    if (a.path != b.path) return a.path < b.path;
    return Compare(a.params, b.params) < 0;
  }
  friend bool operator==(const QuerySpec& a, const QuerySpec& b) {
    return a.path == b.path && a.params == b.params;
  }
  friend bool operator!=(const QuerySpec& a, const QuerySpec& b) { return !(a == b); }
};

// The path with default params.
inline QuerySpec MakeDefaultQuerySpec(const Path& path) { return QuerySpec(path); }

// A (key, node) pair placed in a query's index.
using Post = std::pair<Variant, Variant>;

// The index order of two posts under `params`: sentinel posts first or last,
// then by priority, child value, key or value, ties broken by key order.
int IndexOrder(const QueryParams& params, const Variant& key_a, const Variant& node_a,
               const Variant& key_b, const Variant& node_b);
inline int IndexOrder(const QueryParams& params, const Post& a, const Post& b) {
  return IndexOrder(params, a.first, a.second, b.first, b.second);
}

// -1 for the minimum post, 1 for the maximum post, 0 for any other.
int SentinelRank(const Variant& key, const Variant& node);

// Compares posts under one QueryParams without parsing the ordering child
// path on every call.
class IndexComparator {
 public:
  explicit IndexComparator(const QueryParams& params);
  int Compare(const Variant& key_a, const Variant& node_a, const Variant& key_b,
              const Variant& node_b) const;
  const QueryParams& params() const { return *params_; }
  // What orders `node` before its key does: its priority, the ordering
  // child, its value; null for the key order.
  const Variant& OrderValue(const Variant& node) const;

 private:
  const Variant& ChildOrderValue(const Variant& node) const;

  const QueryParams* params_;
  std::vector<std::string> child_segments_;
};

const Post& MinPost();
const Post& MaxPost();
// The post the params start (end) at: the minimum (maximum) post when there
// is no such bound.
Post GetStartPost(const QueryParams& params);
Post GetEndPost(const QueryParams& params);
// The post that stands for a bound `value` refined by key `name`.
Post MakePost(const QueryParams& params, const std::string& name, const Variant& value);

// The "q" map sent with a listen.
Variant GetWireProtocolParams(const QueryParams& params);

// Query builders. Each takes the current params and returns the changed ones,
// or logs the refusal at warning level and returns nothing. `url` is the
// query's URL (database URL, '/', path), quoted in the texts about values.
QueryParams OrderByChild(const QueryParams& params, const std::string& path);
QueryParams OrderByKey(const QueryParams& params);
QueryParams OrderByPriority(const QueryParams& params);
QueryParams OrderByValue(const QueryParams& params);
QueryParams LimitToFirst(const QueryParams& params, uint64_t limit);
QueryParams LimitToLast(const QueryParams& params, uint64_t limit);
std::optional<QueryParams> StartAt(const QueryParams& params, const Variant& value,
                                   std::string_view url);
// A null `child_key` clears the key that refines the bound.
std::optional<QueryParams> StartAt(const QueryParams& params, const Variant& value,
                                   const char* child_key, std::string_view url);
std::optional<QueryParams> EndAt(const QueryParams& params, const Variant& value,
                                 std::string_view url);
std::optional<QueryParams> EndAt(const QueryParams& params, const Variant& value,
                                 const char* child_key, std::string_view url);
std::optional<QueryParams> EqualTo(const QueryParams& params, const Variant& value,
                                   std::string_view url);
std::optional<QueryParams> EqualTo(const QueryParams& params, const Variant& value,
                                   const char* child_key, std::string_view url);
// The checks run after a bound is set: orderByKey wants plain string bounds,
// orderByPriority valid priorities. Logs and returns false when refused.
bool ValidateQueryEndpoints(const QueryParams& params);

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CORE_QUERY_PARAMS_H_
