// The database's data: one JSON tree per namespace, held the way clients
// exchange nodes. A leaf is null, a number, a bool or a string; an inner
// node is an object of children; a priority travels inside the node as
// ".priority", and a leaf with a priority is {".value": leaf, ".priority": p}.
// Stored trees hold no nulls, no empty objects and no arrays: writes are
// normalised first (NormalizeWrite), so a null deletes and a parent left
// empty disappears with it.
//
// Also the content hash compare-and-put checks against, and the filtering
// of query listens (order, bounds, limits) as clients send them.
#ifndef QUILLMERE_EMULATOR_DATABASE_TREE_H_
#define QUILLMERE_EMULATOR_DATABASE_TREE_H_

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::emulator {

using DbPath = std::vector<std::string>;

// "/a//b/" and "a/b" are both {"a","b"}; "" and "/" the root.
DbPath ParseDbPath(std::string_view text);
// "a/b", or "/" for the root: the form paths take on the wire.
std::string DbPathText(const DbPath& path);
// Whether `ancestor` is `path` or above it.
bool IsAncestorOrSelf(const DbPath& ancestor, const DbPath& path);
DbPath Child(DbPath path, const DbPath& relative);

// Keys clients may write: no '.', '$', '#', '[', ']', '/' or control
// characters, at most 768 bytes.
bool IsValidDbKey(std::string_view key);
// Every segment a valid key, except a final ".priority".
bool IsValidWritePath(const DbPath& path);
// Whether `value` nests deeper than `max_depth`, found without recursion, so
// that it is safe to ask of any parsed input before walking it.
bool NestsDeeperThan(const nlohmann::json& value, int max_depth);

// Deeper data is refused: it serves no test and recursion on it could
// exhaust the stack.
inline constexpr int kMaxDataDepth = 32;

// Client data turned into the stored form, or the reason it is refused.
// Arrays become objects keyed by index; {".sv":"timestamp"} becomes `now_ms`
// and {".sv":{"increment":n}} the number at that place (`current`, the
// stored node the value replaces) plus n; nulls and empty objects vanish,
// and with them a priority that has nothing left to sit on. Refused: keys
// with '.', '$', '#', '[', ']', '/' or control characters (other than
// ".priority" and ".value"), priorities that are not null, numbers or
// strings, unknown server values, nesting deeper than kMaxDataDepth.
struct NormalizedWrite {
  nlohmann::json value;
  std::string error;  // empty on success
};
NormalizedWrite NormalizeWrite(const nlohmann::json& data, const nlohmann::json& current, int64_t now_ms);

// The node at `path` below `root` (null when absent). A ".priority" segment
// names the priority of the node above it.
nlohmann::json NodeAt(const nlohmann::json& root, const DbPath& path);
// Replaces the node at `path` with `value` (stored form; null deletes),
// creating parents as needed, replacing leaves on the way and removing
// parents left empty. A final ".priority" segment sets or clears the
// priority of the node above it.
void SetNodeAt(nlohmann::json& root, const DbPath& path, nlohmann::json value);

// The content hash clients compute for compare-and-put: base64 of the SHA-1
// of the node's representation, "" for an empty node.
std::string NodeHash(const nlohmann::json& node);

// The query a listen carries ("q" of a listen request): index "i", bounds
// "sp"/"sn", "ep"/"en", limit "l" with "vf" "l" (first) or "r" (last).
// Without a "q" or with an empty one the listen takes all the data.
struct DbQuery {
  enum class Order { kPriority, kChild, kKey, kValue };
  Order order = Order::kPriority;
  DbPath child;  // kChild
  std::optional<nlohmann::json> start_value;
  std::string start_name = "[MIN_KEY]";
  std::optional<nlohmann::json> end_value;
  std::string end_name = "[MAX_KEY]";
  uint64_t limit = 0;       // 0: none
  bool limit_last = false;  // keep the last `limit` children instead of the first

  // Parses a "q" object; nullopt when it is malformed.
  static std::optional<DbQuery> Parse(const nlohmann::json& q);
  bool LoadsAllData() const { return !start_value && !end_value && limit == 0; }
  // The index the query needs ("score", "a/b", ".value"), or "" when it
  // orders by key or priority, which need none.
  std::string IndexName() const;
};

// The children of `node` the query keeps, as an object (null when none);
// a leaf comes back unchanged.
nlohmann::json QueryView(const nlohmann::json& node, const DbQuery& query);

// Value order of two nodes as clients sort them: null < false < true <
// numbers < strings < objects, numbers by value, strings byte-wise.
int CompareValues(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace quillmere::emulator

#endif  // QUILLMERE_EMULATOR_DATABASE_TREE_H_
