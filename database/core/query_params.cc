/*
 * Builds, compares, orders and serialises query parameters. The builders never change their input:
 * each copies the params and sets a field, and the bound builders first check the value kind and
 * then the endpoint rules, returning nothing with a logged warning on refusal. IndexComparator
 * orders (key, node) pairs under the chosen ordering, pins the minimum and maximum posts to the
 * ends and breaks ties by key. MakePost turns a bound into a post that the same comparator can set
 * against real children.
 */
#include "database/core/query_params.h"

#include <string>

#include "database/core/node.h"
#include "database/core/ordering.h"
#include "runtime/log.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

// An empty optional sorts before a filled one: a empty and b set gives 0 - 1 = -1, and two empties
// give 0. Filled values need only operator<.
template <typename T>
int CompareOptional(const std::optional<T>& a, const std::optional<T>& b) {
  if (!a.has_value() || !b.has_value()) return static_cast<int>(a.has_value()) - b.has_value();
  if (*a < *b) return -1;
  if (*b < *a) return 1;
  return 0;
}

// -1 for the minimum post, +1 for the maximum post, else 0.

bool IsLeafKind(const Variant& value) {
  // Null, numbers, booleans and strings pass; maps and vectors are refused as bounds.
  return value.is_null() || value.is_numeric() || value.is_bool() || value.is_string();
}

const char kOrderByKeyError[] =
    "You must use StartAt(String value), EndAt(String value) or EqualTo(String value) in "
    "combination with orderByKey(). Other type of values or using the version with 2 "
    "parameters is not supported";
const char kOrderByPriorityError[] =
    "When using orderByPriority(), values provided to StartAt(), EndAt(), or EqualTo() must be "
    "valid priorities.";

// Runs the endpoint rules on the finished copy, so the check sees the new bound together with
// those already set.
std::optional<QueryParams> Validated(QueryParams params) {
  if (!ValidateQueryEndpoints(params)) return std::nullopt;
  return params;
}

// A null key clears the field, so a key-taking builder called with null drops any key set before.
void SetOptionalKey(std::optional<std::string>* field, const char* key) {
  if (key == nullptr) {
    field->reset();
  } else {
    *field = key;
  }
}

// Only leaf values bound a query; `refusal` is the builder's own warning,
// with %s for the query's URL.
bool IsBoundValue(const Variant& value, const char* refusal, std::string_view url) {
  if (IsLeafKind(value)) return true;
  std::string url_text(url);
  LogWarning(refusal, url_text.c_str());
  return false;
}

// The params with one bound set and, with a `key_field`, refined by
// `child_key` (null clears the key).
std::optional<QueryParams> WithBound(const QueryParams& params, const Variant& value,
                                     std::optional<Variant> QueryParams::*value_field,
                                     std::optional<std::string> QueryParams::*key_field = nullptr,
                                     const char* child_key = nullptr) {
  // Works on a copy through member pointers, so the caller's params stay as they were when
  // validation refuses.
  QueryParams result = params;
  result.*value_field = value;
  if (key_field != nullptr) SetOptionalKey(&(result.*key_field), child_key);
  return Validated(std::move(result));
}

const char kStartAtRefusal[] =
    "Query::StartAt(): Only strings, numbers, and boolean values are allowed. (URL = %s)";
const char kStartAtWithKeyRefusal[] =
    "Query::StartAt: Only strings, numbers, and boolean values are allowed. (URL = %s)";
const char kEndAtRefusal[] =
    "Query::EndAt: Only strings, numbers, and boolean values are allowed. (URL = %s)";
const char kEqualToRefusal[] =
    "Query::EqualTo: Only strings, numbers, and boolean values are allowed. (URL = %s)";

}  // namespace

const Variant& QueryParams::StartValue() const {
  // An equality bound takes precedence over a start bound; with neither, the null variant is
  // returned.
  if (equal_value) return *equal_value;
  if (start_value) return *start_value;
  return NullVariant();
}

const Variant& QueryParams::EndValue() const {
  if (equal_value) return *equal_value;
  if (end_value) return *end_value;
  return NullVariant();
}

std::string QueryParams::StartName() const {
  // Here the start key takes precedence over the equality key, and kMinKey is the name when
  // neither is set, which ValidateQueryEndpoints checks under key ordering.
  if (start_child_key) return *start_child_key;
  if (equal_child_key) return *equal_child_key;
  return kMinKey;
}

std::string QueryParams::EndName() const {
  if (end_child_key) return *end_child_key;
  if (equal_child_key) return *equal_child_key;
  return kMaxKey;
}

bool QueryParams::HasBounds() const {
  return start_value || start_child_key || end_value || end_child_key || equal_value ||
         equal_child_key;
}

// Orders params field by field: order_by first, the child path only under child ordering, then
// each bound and key with unset before set, then the two limits; results are -1, 0 or 1.
int Compare(const QueryParams& a, const QueryParams& b) {
  if (a.order_by != b.order_by) return a.order_by < b.order_by ? -1 : 1;
  if (a.order_by == QueryParams::kOrderByChild) {
    int result = a.order_by_child.compare(b.order_by_child);
    if (result != 0) return result < 0 ? -1 : 1;
  }
  if (int r = CompareOptional(a.start_value, b.start_value)) return r;
  if (int r = CompareOptional(a.start_child_key, b.start_child_key)) return r;
  if (int r = CompareOptional(a.end_value, b.end_value)) return r;
  if (int r = CompareOptional(a.end_child_key, b.end_child_key)) return r;
  if (int r = CompareOptional(a.equal_value, b.equal_value)) return r;
  if (int r = CompareOptional(a.equal_child_key, b.equal_child_key)) return r;
  if (a.limit_first != b.limit_first) return a.limit_first < b.limit_first ? -1 : 1;
  if (a.limit_last != b.limit_last) return a.limit_last < b.limit_last ? -1 : 1;
  return 0;
}

// Gives -1 for the minimum post, 1 for the maximum post, else 0; key text and node must both
// match, so an ordinary child named kMinKey ranks 0.
int SentinelRank(const Variant& key, const Variant& node) {
  // Sentinel nodes are static blobs, which no child ever is: most comparisons
  // end at this type check.
  if (!node.is_static_blob()) return 0;
  if (key.is_string()) {
    std::string_view text = key.string_view_value();
    if (text == kMinKey && node == MinNode()) return -1;
    if (text == kMaxKey && node == MaxNode()) return 1;
  }
  return 0;
}

// Keeps a pointer to params, which must outlive the comparator; the child path is split into
// segments once here instead of on every comparison.
IndexComparator::IndexComparator(const QueryParams& params) : params_(&params) {
  if (params.order_by == QueryParams::kOrderByChild) {
    child_segments_ = Path(params.order_by_child).GetDirectories();
  }
}

const Variant& IndexComparator::OrderValue(const Variant& node) const {
  switch (params_->order_by) {
    case QueryParams::kOrderByPriority:
      return GetVariantPriority(node);
    case QueryParams::kOrderByChild:
      return ChildOrderValue(node);
    case QueryParams::kOrderByKey:
      return NullVariant();
    case QueryParams::kOrderByValue:
      return node;
  }
  return NullVariant();
}

// Descends one segment at a time and yields null as soon as a step finds no child; with an empty
// child path the node itself is the order value.
const Variant& IndexComparator::ChildOrderValue(const Variant& node) const {
  const Variant* current = &node;
  for (const std::string& segment : child_segments_) {
    current = GetInternalChild(*current, std::string_view(segment));
    if (current == nullptr) return NullVariant();
  }
  return *current;
}

int IndexComparator::Compare(const Variant& key_a, const Variant& node_a, const Variant& key_b,
                             const Variant& node_b) const {
  int sentinel_a = SentinelRank(key_a, node_a);
  int sentinel_b = SentinelRank(key_b, node_b);
  // The sentinel rank decides first: the minimum post (-1) sorts before everything and the maximum
  // (1) after, the difference giving the sign, e.g. -1 - 0 = -1.
  if (sentinel_a != sentinel_b) return sentinel_a - sentinel_b;
  int result = 0;
  switch (params_->order_by) {
    case QueryParams::kOrderByPriority:
      result = ValueOrder(GetVariantPriority(node_a), GetVariantPriority(node_b));
      break;
    case QueryParams::kOrderByChild:
      result = ValueOrder(ChildOrderValue(node_a), ChildOrderValue(node_b));
      break;
    case QueryParams::kOrderByKey:
      break;
    case QueryParams::kOrderByValue:
      result = ValueOrder(node_a, node_b);
      break;
  }
  if (result != 0) return result;
  // Equal order values, and every pair under key ordering, fall back to key order.
  return KeyOrder(key_a, key_b);
}

int IndexOrder(const QueryParams& params, const Variant& key_a, const Variant& node_a,
               const Variant& key_b, const Variant& node_b) {
  // Builds a comparator per call, splitting the child path again each time.
  return IndexComparator(params).Compare(key_a, node_a, key_b, node_b);
}

const Post& MinPost() {
  // Allocated once on first use and never freed, so the post stays valid even during static
  // destruction.
  static const Post* post = new Post(Variant(kMinKey), MinNode());
  return *post;
}

const Post& MaxPost() {
  static const Post* post = new Post(Variant(kMaxKey), MaxNode());
  return *post;
}

// Builds a node whose order value under the params' ordering is `value`: a map holding the
// priority key, the value placed at the child path, or the value itself. Under key ordering the
// value becomes the key and the node is null.
Post MakePost(const QueryParams& params, const std::string& name, const Variant& value) {
  switch (params.order_by) {
    case QueryParams::kOrderByPriority: {
      Variant node = Variant::EmptyMap();
      node.map()[Variant(std::string_view(kPriorityKey))] = value;
      return Post(Variant(name), std::move(node));
    }
    case QueryParams::kOrderByChild: {
      Variant node;
      SetVariantAtPath(&node, Path(params.order_by_child), value);
      return Post(Variant(name), std::move(node));
    }
    case QueryParams::kOrderByKey:
      // A non-string value is converted with AsString to serve as the key.
      return Post(value.is_string() ? value : value.AsString(), Variant());
    case QueryParams::kOrderByValue:
      return Post(Variant(name), value);
  }
  return Post(Variant(name), value);
}

Post GetStartPost(const QueryParams& params) {
  // Without a start bound the start is the minimum post. Since StartValue and EndValue both prefer
  // equal_value, EqualTo gives the start and end posts the same value.
  if (!params.HasStart()) return MinPost();
  return MakePost(params, params.StartName(), params.StartValue());
}

Post GetEndPost(const QueryParams& params) {
  if (!params.HasEnd()) return MaxPost();
  return MakePost(params, params.EndName(), params.EndValue());
}

Variant GetWireProtocolParams(const QueryParams& params) {
  Variant q = Variant::EmptyMap();
  auto& map = q.map();
  // Equality is written after start and end, so it overwrites their value entries; key entries are
  // written only when a key exists.
  if (params.start_value) {
    map[Variant("sp")] = *params.start_value;
    if (params.start_child_key) map[Variant("sn")] = Variant(*params.start_child_key);
  }
  if (params.end_value) {
    map[Variant("ep")] = *params.end_value;
    if (params.end_child_key) map[Variant("en")] = Variant(*params.end_child_key);
  }
  if (params.equal_value) {
    map[Variant("sp")] = *params.equal_value;
    map[Variant("ep")] = *params.equal_value;
    if (params.equal_child_key) {
      map[Variant("sn")] = Variant(*params.equal_child_key);
      map[Variant("en")] = Variant(*params.equal_child_key);
    }
  }
  // A zero limit means no limit. When both are set, the last-limit block runs second and its
  // entries replace the first-limit ones.
  if (params.limit_first != 0) {
    map[Variant("l")] = Variant(static_cast<int64_t>(params.limit_first));
    map[Variant("vf")] = Variant("l");
  }
  if (params.limit_last != 0) {
    map[Variant("l")] = Variant(static_cast<int64_t>(params.limit_last));
    map[Variant("vf")] = Variant("r");
  }
  // Priority ordering writes no index entry; a child path is normalised and the root path is sent
  // as "/".
  switch (params.order_by) {
    case QueryParams::kOrderByChild: {
      Path child(params.order_by_child);
      map[Variant("i")] = child.empty() ? Variant("/") : Variant(child.str());
      break;
    }
    case QueryParams::kOrderByKey:
      map[Variant("i")] = Variant(".key");
      break;
    case QueryParams::kOrderByValue:
      map[Variant("i")] = Variant(".value");
      break;
    case QueryParams::kOrderByPriority:
      break;
  }
  return q;
}

// Each order and limit builder returns a modified copy without running the endpoint checks; bounds
// already set stay as they are.
QueryParams OrderByChild(const QueryParams& params, const std::string& path) {
  QueryParams result = params;
  result.order_by = QueryParams::kOrderByChild;
  result.order_by_child = path;
  return result;
}

QueryParams OrderByKey(const QueryParams& params) {
  QueryParams result = params;
  result.order_by = QueryParams::kOrderByKey;
  return result;
}

QueryParams OrderByPriority(const QueryParams& params) {
  QueryParams result = params;
  result.order_by = QueryParams::kOrderByPriority;
  return result;
}

QueryParams OrderByValue(const QueryParams& params) {
  QueryParams result = params;
  result.order_by = QueryParams::kOrderByValue;
  return result;
}

QueryParams LimitToFirst(const QueryParams& params, uint64_t limit) {
  QueryParams result = params;
  result.limit_first = limit;
  return result;
}

QueryParams LimitToLast(const QueryParams& params, uint64_t limit) {
  QueryParams result = params;
  result.limit_last = limit;
  return result;
}

std::optional<QueryParams> StartAt(const QueryParams& params, const Variant& value,
                                   std::string_view url) {
  // The value kind is checked first, then a second start is refused with its own warning.
  if (!IsBoundValue(value, kStartAtRefusal, url)) return std::nullopt;
  if (params.HasStart()) {
    LogWarning("Can't Call StartAt() or EqualTo() multiple times");
    return std::nullopt;
  }
  return WithBound(params, value, &QueryParams::start_value);
}

// With a key, an earlier start value and key are replaced instead of refused.
std::optional<QueryParams> StartAt(const QueryParams& params, const Variant& value,
                                   const char* child_key, std::string_view url) {
  if (!IsBoundValue(value, kStartAtWithKeyRefusal, url)) return std::nullopt;
  return WithBound(params, value, &QueryParams::start_value, &QueryParams::start_child_key,
                   child_key);
}

std::optional<QueryParams> EndAt(const QueryParams& params, const Variant& value,
                                 std::string_view url) {
  if (!IsBoundValue(value, kEndAtRefusal, url)) return std::nullopt;
  if (params.HasEnd()) {
    LogWarning("Can't Call EndAt() or EqualTo() multiple times");
    return std::nullopt;
  }
  return WithBound(params, value, &QueryParams::end_value);
}

std::optional<QueryParams> EndAt(const QueryParams& params, const Variant& value,
                                 const char* child_key, std::string_view url) {
  if (!IsBoundValue(value, kEndAtRefusal, url)) return std::nullopt;
  return WithBound(params, value, &QueryParams::end_value, &QueryParams::end_child_key, child_key);
}

std::optional<QueryParams> EqualTo(const QueryParams& params, const Variant& value,
                                   std::string_view url) {
  if (!IsBoundValue(value, kEqualToRefusal, url)) return std::nullopt;
  // Sets equal_value, which StartValue and EndValue prefer over the start and end values.
  return WithBound(params, value, &QueryParams::equal_value);
}

std::optional<QueryParams> EqualTo(const QueryParams& params, const Variant& value,
                                   const char* child_key, std::string_view url) {
  if (!IsBoundValue(value, kEqualToRefusal, url)) return std::nullopt;
  return WithBound(params, value, &QueryParams::equal_value, &QueryParams::equal_child_key,
                   child_key);
}

// Under key ordering each bound must be a string and carry no key, so StartName must fall back to
// kMinKey and EndName to kMaxKey; OrderByKey followed by StartAt(5) fails because 5 is not a
// string. Under priority ordering the bounds must be valid priorities, and other orderings always
// pass.
bool ValidateQueryEndpoints(const QueryParams& params) {
  if (params.order_by == QueryParams::kOrderByKey) {
    bool valid = true;
    if (params.HasStart()) {
      valid = valid && params.StartName() == kMinKey && params.StartValue().is_string();
    }
    if (params.HasEnd()) {
      valid = valid && params.EndName() == kMaxKey && params.EndValue().is_string();
    }
    if (!valid) {
      LogWarning("%s", kOrderByKeyError);
      return false;
    }
  } else if (params.order_by == QueryParams::kOrderByPriority) {
    if ((params.HasStart() && !IsValidPriority(params.StartValue())) ||
        (params.HasEnd() && !IsValidPriority(params.EndValue()))) {
      LogWarning("%s", kOrderByPriorityError);
      return false;
    }
  }
  return true;
}

}  // namespace internal
}  // namespace database
}  // namespace firebase
