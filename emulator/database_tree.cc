/*
 * Implements the operations on the stored JSON tree: checking keys and paths, turning client
 * writes into stored form, reading and replacing nodes by path, the compare-and-put hash, and
 * filtering children for query listens. NormalizeWrite runs the recursive Normalize, which
 * resolves server values against the stored node being replaced. Its output is the form SetNodeAt
 * and Update expect, and Update prunes empty parents on the way back up. NodeHash hashes a text
 * form built by Representation and ChildrenRepresentation, which hash each child through NodeHash
 * again. QueryView sorts children with CompareIndex and keeps those between two Post bounds built
 * by MakePost.
 */
#include "emulator/database_tree.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillmere::emulator {
namespace {

using nlohmann::json;

// Any non-object, null included, is a leaf; an object is a leaf only when it wraps a prioritised
// value as ".value".
bool IsLeaf(const json& node) { return !node.is_object() || node.contains(".value"); }

// Unwraps {".value": v, ".priority": p} to v; a bare leaf or an inner object comes back as itself.
const json& ValueOf(const json& node) {
  if (node.is_object()) {
    auto it = node.find(".value");
    if (it != node.end()) return *it;
  }
  return node;
}

const json& PriorityOf(const json& node) {
  // A static null lets the function return a reference even when there is no priority.
  static const json kNull;
  if (node.is_object()) {
    auto it = node.find(".priority");
    if (it != node.end()) return *it;
  }
  return kNull;
}

// An object holding only a priority counts as empty, since the priority has nothing left to sit
// on; {".priority": 3} is empty.
bool IsEmptyNode(const json& node) {
  if (node.is_null()) return true;
  if (!node.is_object()) return false;
  return node.empty() || (node.size() == 1 && node.contains(".priority"));
}

}  // namespace

bool IsValidDbKey(std::string_view key) {
  if (key.empty() || key.size() > 768) return false;
  for (char c : key) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '.' || c == '$' || c == '#' || c == '[' || c == ']' || c == '/') return false;
  }
  return true;
}

bool IsValidWritePath(const DbPath& path) {
  for (size_t i = 0; i < path.size(); ++i) {
    // ".priority" passes only as the last segment; anywhere else it fails IsValidDbKey because of
    // the '.'.
    if (i + 1 == path.size() && path[i] == ".priority") return true;
    if (!IsValidDbKey(path[i])) return false;
  }
  return true;
}

// Iterative depth-first walk in which only objects and arrays count as levels. With max_depth 1,
// {"a":1} is false because the scalar child is skipped, but {"a":{}} is true because a structured
// child sits at depth 1.
bool NestsDeeperThan(const json& value, int max_depth) {
  std::vector<std::pair<const json*, int>> stack{{&value, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_structured()) continue;
    if (depth >= max_depth) return true;
    for (const json& child : *node) stack.emplace_back(&child, depth + 1);
  }
  return false;
}

namespace {

bool IsValidPriority(const json& value) { return value.is_null() || value.is_number() || value.is_string(); }

int Sign(long double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

int CompareNumbers(const json& a, const json& b) {
  if (a.is_number_integer() && b.is_number_integer()) {
    // Both integers are widened to __int128, so an unsigned value above INT64_MAX still orders
    // correctly against a negative int64.
    __int128 x = a.is_number_unsigned() ? static_cast<__int128>(a.get<uint64_t>()) : a.get<int64_t>();
    __int128 y = b.is_number_unsigned() ? static_cast<__int128>(b.get<uint64_t>()) : b.get<int64_t>();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Mixed or floating values are compared by the sign of their long double difference.
  return Sign(a.get<long double>() - b.get<long double>());
}

// Objects and arrays share rank 5, so CompareValues treats any two of them as equal.
int Precedence(const json& value) {
  if (value.is_null()) return 1;
  if (value.is_boolean()) return 2;
  if (value.is_number()) return 3;
  if (value.is_string()) return 4;
  return 5;
}

constexpr std::string_view kMinKey = "[MIN_KEY]";
constexpr std::string_view kMaxKey = "[MAX_KEY]";

// The sentinel keys sort outside every real key; other keys are compared byte-wise.
int CompareKeys(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (a == kMinKey || b == kMaxKey) return -1;
  if (b == kMinKey || a == kMaxKey) return 1;
  return a < b ? -1 : 1;
}

// A key is integer-like for the hash when the C conversion takes all of it.
std::optional<long long> IntegerKey(const std::string& key) {
  // strtoll skips leading whitespace and takes a sign, so " 5" and "+5" also count as
  // integer-like. Digits beyond the long long range clamp to its limit, so such keys tie on value
  // and fall to the length check below.
  if (key.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(key.c_str(), &end, 10);
  if (end != key.c_str() + key.size() || end == key.c_str()) return std::nullopt;
  return value;
}

// Integer-like keys sort before all others and are ordered by value. A value tie, as with "5" and
// "05", is broken by length first, so "5" comes first, and then by bytes.
int CompareHashKeys(const std::string& a, const std::string& b) {
  if (a == b) return 0;
  if (a == kMinKey || b == kMaxKey) return -1;
  if (b == kMinKey || a == kMaxKey) return 1;
  std::optional<long long> x = IntegerKey(a);
  std::optional<long long> y = IntegerKey(b);
  if (x && y) {
    if (*x != *y) return *x < *y ? -1 : 1;
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a < b ? -1 : 1;
  }
  if (x) return -1;
  if (y) return 1;
  return a < b ? -1 : 1;
}

std::string LeafRepresentation(const json& leaf) {
  // A number is written as the 16 hex digits of its double bits, so 1 and 1.0 give the same text,
  // "number:3ff0000000000000". Null and structured values give "".
  if (leaf.is_number()) {
    double d = leaf.get<double>();
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof(bits));
    char hex[17];
    std::snprintf(hex, sizeof(hex), "%016" PRIx64, bits);
    return std::string("number:") + hex;
  }
  if (leaf.is_boolean()) return leaf.get<bool>() ? "boolean:true" : "boolean:false";
  if (leaf.is_string()) return "string:" + leaf.get<std::string>();
  return "";
}

std::string Representation(const json& node);

// Meta keys are skipped. If any child has a priority, children sort by priority and then by key;
// otherwise they use the integer-aware hash key order.
std::string ChildrenRepresentation(const json& node) {
  std::vector<std::pair<std::string, const json*>> children;
  bool any_priority = false;
  for (auto it = node.begin(); it != node.end(); ++it) {
    if (it.key() == ".priority" || it.key() == ".value") continue;
    children.emplace_back(it.key(), &it.value());
    if (!PriorityOf(it.value()).is_null()) any_priority = true;
  }
  std::sort(children.begin(), children.end(), [&](const auto& x, const auto& y) {
    if (any_priority) {
      int by_priority = CompareValues(PriorityOf(*x.second), PriorityOf(*y.second));
      if (by_priority != 0) return by_priority < 0;
      return CompareKeys(x.first, y.first) < 0;
    }
    return CompareHashKeys(x.first, y.first) < 0;
  });
  std::string out;
  for (const auto& [key, child] : children) {
    std::string hash = NodeHash(*child);
    // Each child contributes its own hash rather than its text, and children that hash to ""
    // (empty nodes) add nothing.
    if (!hash.empty()) out += ":" + key + ":" + hash;
  }
  return out;
}

std::string Representation(const json& node) {
  std::string out;
  const json& priority = PriorityOf(node);
  // A priority is prefixed, so {".value":"x",".priority":1} gives
  // "priority:number:3ff0000000000000:string:x".
  if (!priority.is_null()) out = "priority:" + LeafRepresentation(priority) + ":";
  if (IsLeaf(node)) return out + LeafRepresentation(ValueOf(node));
  return out + ChildrenRepresentation(node);
}

// Resolves {".sv": ...} against the number it replaces.
bool ResolveServerValue(const json& sv, const json& current, int64_t now_ms, json* out) {
  // Returns false for any other form, which Normalize reports as an unknown server value.
  if (sv == "timestamp") {
    *out = now_ms;
    return true;
  }
  if (sv.is_object() && sv.size() == 1 && sv.contains("increment") && sv["increment"].is_number()) {
    const json& delta = sv["increment"];
    const json& base = ValueOf(current);
    // When there is no stored number to add to, the result is the delta itself.
    if (!base.is_number()) {
      *out = delta;
      return true;
    }
    // The sum stays an integer only when both sides are signed and it does not overflow. Base 5
    // plus 2 gives 7, while INT64_MAX plus 1 falls through to a double.
    if (base.is_number_integer() && delta.is_number_integer() && !base.is_number_unsigned() &&
        !delta.is_number_unsigned()) {
      int64_t sum;
      if (!__builtin_add_overflow(base.get<int64_t>(), delta.get<int64_t>(), &sum)) {
        *out = sum;
        return true;
      }
    }
    *out = base.get<double>() + delta.get<double>();
    return true;
  }
  return false;
}

bool Normalize(const json& data, const json& current, int64_t now_ms, int depth, json* out, std::string* error) {
  // The depth check comes first, so recursion stops at kMaxDataDepth + 1 levels whatever the input
  // shape.
  if (depth > kMaxDataDepth) {
    *error = "data nested deeper than " + std::to_string(kMaxDataDepth) + " levels";
    return false;
  }
  if (!data.is_object() && !data.is_array()) {
    *out = data;
    return true;
  }
  json object = json::object();
  if (data.is_array()) {
    // Array elements become keys "0", "1" and so on; null elements are later dropped, so
    // [1,null,3] ends as {"0":1,"2":3}.
    for (size_t i = 0; i < data.size(); ++i) object[std::to_string(i)] = data[i];
  }
  const json& source = data.is_array() ? object : data;
  if (source.contains(".sv")) {
    // A ".sv" object with any sibling key is refused, even when its server value alone would
    // resolve.
    if (source.size() != 1 || !ResolveServerValue(source[".sv"], current, now_ms, out)) {
      *error = "unknown server value " + source.dump();
      return false;
    }
    return true;
  }
  json priority;
  if (auto it = source.find(".priority"); it != source.end()) {
    // The priority is normalised against null, so an increment there yields just the delta.
    if (!Normalize(*it, json(), now_ms, depth + 1, &priority, error)) return false;
    if (!IsValidPriority(priority)) {
      *error = "a priority must be null, a number or a string";
      return false;
    }
  }
  if (auto it = source.find(".value"); it != source.end()) {
    // ".value" may sit beside ".priority" only, which gives an allowed size of 2, or else 1.
    if (source.size() > (source.contains(".priority") ? 2u : 1u)) {
      *error = "\".value\" beside children";
      return false;
    }
    json leaf;
    // The stored node is unwrapped so that an increment adds to the inner number of a prioritised
    // leaf.
    if (!Normalize(*it, ValueOf(current), now_ms, depth + 1, &leaf, error)) return false;
    if (leaf.is_object()) {
      *error = "\".value\" must hold a leaf";
      return false;
    }
    // A null leaf or a missing priority yields the bare leaf; a priority on a deleted value is
    // dropped.
    if (leaf.is_null() || priority.is_null()) {
      *out = std::move(leaf);
    } else {
      *out = json{{".value", std::move(leaf)}, {".priority", std::move(priority)}};
    }
    return true;
  }
  json result = json::object();
  for (auto it = source.begin(); it != source.end(); ++it) {
    if (it.key() == ".priority") continue;
    if (!IsValidDbKey(it.key())) {
      *error = "invalid key \"" + it.key() + "\"";
      return false;
    }
    json child;
    const json* current_child = nullptr;
    // Current children are looked up only under a stored inner node; below a stored leaf every
    // child resolves against null.
    if (current.is_object() && !current.contains(".value")) {
      auto found = current.find(it.key());
      if (found != current.end()) current_child = &*found;
    }
    static const json kNull;
    if (!Normalize(*it, current_child ? *current_child : kNull, now_ms, depth + 1, &child, error)) return false;
    if (!IsEmptyNode(child)) result[it.key()] = std::move(child);
  }
  // When every child vanished, the node becomes null and any priority goes with it.
  if (result.empty()) {
    *out = nullptr;
    return true;
  }
  if (!priority.is_null()) result[".priority"] = std::move(priority);
  *out = std::move(result);
  return true;
}

void SetPriority(json& node, json priority) {
  // A priority cannot be set on nothing, so an empty target becomes null.
  if (IsEmptyNode(node)) {
    node = nullptr;
    return;
  }
  // Clearing a priority unwraps a wrapped leaf or removes the key from an inner node.
  if (priority.is_null()) {
    if (node.is_object()) {
      if (node.contains(".value")) {
        json leaf = node[".value"];
        node = std::move(leaf);
      } else {
        node.erase(".priority");
      }
    }
    return;
  }
  // A scalar gains a priority by being wrapped as {".value": scalar}.
  if (!node.is_object()) node = json{{".value", node}};
  node[".priority"] = std::move(priority);
}

void Update(json& node, const DbPath& path, size_t at, json& value) {
  if (at == path.size()) {
    node = std::move(value);
    return;
  }
  const std::string& key = path[at];
  if (key == ".priority") {
    SetPriority(node, std::move(value));
    return;
  }
  // Deleting below a leaf is a no-op. Writing below one replaces the leaf, and its priority, with
  // a fresh object.
  if (IsLeaf(node)) {
    if (IsEmptyNode(value)) return;
    node = json::object();
  }
  // operator[] inserts a null child when the key is missing; the check after the recursion removes
  // it again if it stays empty.
  json& child = node[key];
  Update(child, path, at + 1, value);
  if (IsEmptyNode(child)) node.erase(key);
  // A node left holding only its priority collapses to null, so empty parents vanish level by
  // level.
  if (IsEmptyNode(node)) node = nullptr;
}

// One end of a query's range, or a child of the node under a query.
struct Post {
  std::string key;
  // For a bound, holds just enough for the order: {".priority": v}, the value at the child path,
  // or the value itself.
  json node;
  int sentinel = 0;  // -1 before everything, +1 after everything
};

int CompareIndex(const DbQuery& query, const Post& a, const Post& b) {
  // Sentinels dominate, so an absent start or end bound lies outside every real child.
  if (a.sentinel != b.sentinel) return a.sentinel - b.sentinel;
  int by = 0;
  switch (query.order) {
    case DbQuery::Order::kPriority:
      by = CompareValues(PriorityOf(a.node), PriorityOf(b.node));
      break;
    case DbQuery::Order::kChild:
      by = CompareValues(NodeAt(a.node, query.child), NodeAt(b.node, query.child));
      break;
    case DbQuery::Order::kKey:
      by = 0;
      break;
    case DbQuery::Order::kValue:
      by = CompareValues(a.node, b.node);
      break;
  }
  // Ties on the indexed value fall back to key order; kKey compares keys only.
  return by != 0 ? by : CompareKeys(a.key, b.key);
}

Post MakePost(const DbQuery& query, const std::optional<json>& value, const std::string& name, int sentinel) {
  Post post;
  if (!value) {
    // A missing value means an open bound, marked by a sentinel and the matching extreme key.
    post.key = sentinel < 0 ? std::string(kMinKey) : std::string(kMaxKey);
    post.sentinel = sentinel;
    return post;
  }
  // The default names [MIN_KEY] and [MAX_KEY] let a value-only bound take in every key at that
  // value; start_value 3 ranks before every child whose value is 3.
  post.key = name;
  switch (query.order) {
    case DbQuery::Order::kPriority:
      post.node = json{{".priority", *value}};
      break;
    case DbQuery::Order::kChild:
      SetNodeAt(post.node, query.child, *value);
      break;
    case DbQuery::Order::kKey:
      // For key order the bound value is the key itself, and non-strings are dumped, so 5 becomes
      // "5"; the name is ignored.
      post.key = value->is_string() ? value->get<std::string>() : value->dump();
      break;
    case DbQuery::Order::kValue:
      post.node = *value;
      break;
  }
  return post;
}

}  // namespace

DbPath ParseDbPath(std::string_view text) {
  DbPath path;
  size_t at = 0;
  // The loop runs while at <= size so that the last segment after the final slash is taken. For
  // "a/b", "a" ends at 1, "b" at 3, and at 4 the loop stops; empty segments are skipped.
  while (at <= text.size()) {
    size_t slash = text.find('/', at);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > at) path.emplace_back(text.substr(at, slash - at));
    at = slash + 1;
  }
  return path;
}

std::string DbPathText(const DbPath& path) {
  if (path.empty()) return "/";
  std::string text;
  for (const std::string& segment : path) {
    if (!text.empty()) text += "/";
    text += segment;
  }
  return text;
}

bool IsAncestorOrSelf(const DbPath& ancestor, const DbPath& path) {
  return ancestor.size() <= path.size() && std::equal(ancestor.begin(), ancestor.end(), path.begin());
}

DbPath Child(DbPath path, const DbPath& relative) {
  path.insert(path.end(), relative.begin(), relative.end());
  return path;
}

NormalizedWrite NormalizeWrite(const json& data, const json& current, int64_t now_ms) {
  NormalizedWrite write;
  // On failure the value is reset to null so no partial result is kept; the error holds the
  // reason.
  if (!Normalize(data, current, now_ms, 0, &write.value, &write.error)) write.value = nullptr;
  return write;
}

json NodeAt(const json& root, const DbPath& path) {
  const json* node = &root;
  for (const std::string& segment : path) {
    // A ".priority" segment returns the priority there and ignores any later segments.
    if (segment == ".priority") return PriorityOf(*node);
    if (IsLeaf(*node)) return nullptr;
    auto it = node->find(segment);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return *node;
}

void SetNodeAt(json& root, const DbPath& path, json value) {
  Update(root, path, 0, value);
  // Covers the empty path, where the value replaced the root directly without Update's pruning.
  if (IsEmptyNode(root)) root = nullptr;
}

std::string NodeHash(const json& node) {
  std::string representation = Representation(node);
  // Empty nodes hash to "" rather than to the digest of an empty string.
  if (representation.empty()) return "";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(representation.data()), representation.size(), digest);
  // Base64 of the 20-byte digest takes 28 characters plus the terminating NUL that EVP_EncodeBlock
  // writes.
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  int size = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(size));
}

int CompareValues(const json& a_node, const json& b_node) {
  const json& a = ValueOf(a_node);
  const json& b = ValueOf(b_node);
  int pa = Precedence(a);
  int pb = Precedence(b);
  if (pa != pb) return pa < pb ? -1 : 1;
  // Within one rank, false < true, numbers by value and strings by std::string compare reduced to
  // -1/0/1; nulls and objects tie.
  switch (pa) {
    case 2:
      return static_cast<int>(a.get<bool>()) - static_cast<int>(b.get<bool>());
    case 3:
      return CompareNumbers(a, b);
    case 4: {
      int c = a.get_ref<const std::string&>().compare(b.get_ref<const std::string&>());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default:
      return 0;
  }
}

std::optional<DbQuery> DbQuery::Parse(const json& q) {
  DbQuery query;
  // A null "q" gives the default: priority order with no bounds or limit, which loads all data.
  if (q.is_null()) return query;
  if (!q.is_object()) return std::nullopt;
  auto leaf = [](const json& v) { return v.is_null() || v.is_boolean() || v.is_number() || v.is_string(); };
  // Unknown keys are ignored rather than refused.
  for (auto it = q.begin(); it != q.end(); ++it) {
    const std::string& key = it.key();
    const json& v = it.value();
    if (key == "i") {
      if (!v.is_string()) return std::nullopt;
      const std::string& index = v.get_ref<const std::string&>();
      if (index == ".key") {
        query.order = Order::kKey;
      } else if (index == ".value") {
        query.order = Order::kValue;
      } else if (index == ".priority") {
        query.order = Order::kPriority;
      } else {
        // Any other index is a child path; "" parses to the empty path, which IndexName reports as
        // "/".
        query.order = Order::kChild;
        query.child = ParseDbPath(index);
      }
    } else if (key == "sp" || key == "ep") {
      if (!leaf(v)) return std::nullopt;
      (key == "sp" ? query.start_value : query.end_value) = v;
    } else if (key == "sn" || key == "en") {
      if (!v.is_string()) return std::nullopt;
      (key == "sn" ? query.start_name : query.end_name) = v.get<std::string>();
    } else if (key == "l") {
      // Negative limits are refused, so the uint64 read below is always in range.
      if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<int64_t>() < 0)) return std::nullopt;
      query.limit = v.get<uint64_t>();
    } else if (key == "vf") {
      if (v != "l" && v != "r") return std::nullopt;
      query.limit_last = v == "r";
    }
  }
  return query;
}

std::string DbQuery::IndexName() const {
  switch (order) {
    case Order::kChild:
      return child.empty() ? "/" : DbPathText(child);
    case Order::kValue:
      return ".value";
    default:
      return "";
  }
}

json QueryView(const json& node, const DbQuery& query) {
  // Without bounds or a limit the node comes back whole, its own priority included; otherwise the
  // node's priority is left out of the view.
  if (query.LoadsAllData() || IsLeaf(node)) return node;
  std::vector<Post> children;
  for (auto it = node.begin(); it != node.end(); ++it) {
    if (it.key() == ".priority") continue;
    children.push_back(Post{it.key(), it.value(), 0});
  }
  std::sort(children.begin(), children.end(),
            [&](const Post& a, const Post& b) { return CompareIndex(query, a, b) < 0; });
  Post start = MakePost(query, query.start_value, query.start_name, -1);
  Post end = MakePost(query, query.end_value, query.end_name, +1);
  std::vector<const Post*> kept;
  for (const Post& child : children) {
    if (CompareIndex(query, start, child) <= 0 && CompareIndex(query, child, end) <= 0) kept.push_back(&child);
  }
  // Extra children are cut from the front for a last-limit and from the back otherwise; with 5
  // kept, a limit of 2 and limit_last, the first 3 go.
  if (query.limit > 0 && kept.size() > query.limit) {
    size_t drop = kept.size() - static_cast<size_t>(query.limit);
    if (query.limit_last) {
      kept.erase(kept.begin(), kept.begin() + static_cast<ptrdiff_t>(drop));
    } else {
      kept.resize(static_cast<size_t>(query.limit));
    }
  }
  json view = json::object();
  // The sorted order is not kept in the returned object; it only decides which children the bounds
  // and limit select.
  for (const Post* child : kept) view[child->key] = child->node;
  if (view.empty()) return nullptr;
  return view;
}

}  // namespace quillmere::emulator
