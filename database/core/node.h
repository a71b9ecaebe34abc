// Functions over database nodes held in a firebase::Variant.
//
// A leaf is null, an integer, a double, a boolean or a string. An inner node is
// a map from string keys to child nodes; a vector is read as a map keyed by
// the decimal indexes. A priority travels inside the node: a map may hold
// ".priority", and a leaf with a priority is the map {".value": leaf,
// ".priority": p}. None of these functions throws; a node of an unexpected
// kind gives no pointer, null, 0 or false.
#ifndef QUILLMERE_DATABASE_CORE_NODE_H_
#define QUILLMERE_DATABASE_CORE_NODE_H_

#include <string_view>
#include <utility>
#include <vector>

#include "database/core/path.h"
#include "runtime/variant.h"

namespace firebase {
namespace database {
namespace internal {

inline constexpr const char kPriorityKey[] = ".priority";
inline constexpr const char kValueKey[] = ".value";
inline constexpr const char kMinKey[] = "[MIN_KEY]";
inline constexpr const char kMaxKey[] = "[MAX_KEY]";

// The sentinel nodes that bound queries: static blobs over the ten bytes of
// "[MIN_KEY]" / "[MAX_KEY]" including the terminating zero.
const Variant& MinNode();
const Variant& MaxNode();

// A shared null for functions that return references.
const Variant& NullVariant();

// The ".value" entry of a map that has one, otherwise the node itself.
const Variant& GetVariantValue(const Variant& node);
// The ".priority" entry of a map that has one, otherwise null.
const Variant& GetVariantPriority(const Variant& node);

// The child under `key`: ".priority" answers the node's priority; any other
// key looks into the node's value when that is a map (or a vector, by decimal
// index). No pointer when there is no such child.
const Variant* GetInternalChild(const Variant& node, std::string_view key);
const Variant* GetInternalChild(const Variant& node, const Variant& key);
const Variant* GetInternalChild(const Variant& node, const Path& path);
inline const Variant* GetInternalChild(const Variant& node, const char* key) {
  return GetInternalChild(node, std::string_view(key));
}
// The same, as a copy; null when absent.
Variant VariantGetChild(const Variant& node, std::string_view key);
Variant VariantGetChild(const Variant& node, const Path& path);

// The node's value is neither a map nor a vector.
bool VariantIsLeaf(const Variant& node);
// Null, an empty vector, an empty map, or a map whose only key is ".priority".
bool VariantIsEmpty(const Variant& node);
// Null, a number or a string.
bool IsValidPriority(const Variant& priority);
// The node or any descendant map entry is a vector.
bool HasVector(const Variant& node);

// For a map without ".value": the number of entries except ".priority".
size_t CountEffectiveChildren(const Variant& node);
// For a map without ".value": (key, child) pairs except ".priority", in key
// order. The pointers are valid until the node changes.
std::vector<std::pair<const Variant*, const Variant*>> GetEffectiveChildren(const Variant& node);

// The value with the priority attached: an empty value or priority gives the
// value without its own priority.
Variant CombineValueAndPriority(const Variant& value, const Variant& priority);
// In place: an empty node becomes null (the priority is dropped); an empty
// priority strips the node's own priority; otherwise the priority is set.
void SetVariantPriority(Variant* node, const Variant& priority);
// A map with ".value" becomes that value; otherwise ".priority" is removed.
// With `recursive`, children are stripped too.
void StripPriorities(Variant* node, bool recursive);
// Removes map entries whose child is empty; with `recursive` each child is
// pruned first.
void PruneEmptyChildren(Variant* node, bool recursive);

// A non-empty map whose keys are all non-negative decimal integers without a
// leading zero, the largest below twice the number of keys.
bool IsArrayLikeMap(const Variant& node);
// Replaces an array-like map by a vector (absent indexes are null).
void ConvertArrayLikeMap(Variant* node);
// Bottom-up: strip priorities, then convert array-like maps.
void StripPrioritiesAndConvertArrays(Variant* node);
// Replaces every vector by a map keyed by decimal index, recursively; null
// elements are dropped.
void ConvertVectorsToMaps(Variant* node);

// Changes the node so that its child at `path` is `value`: the empty path
// replaces the node; a ".priority" segment sets the priority; a leaf on the
// way becomes a map; children that end up empty are removed and a node that
// ends up empty becomes null.
void VariantUpdateChild(Variant* node, const Path& path, const Variant& value);
void VariantUpdateChild(Variant* node, std::string_view key, const Variant& value);
// Walks `path`, turning every non-map step into an empty map and removing
// ".value" entries on the way, creating missing children as null; returns the
// place at the end.
Variant* MakeVariantAtPath(Variant* node, const Path& path);
// At the place MakeVariantAtPath gives: merges a map value into a map there,
// otherwise replaces the value (its ".value" entry if it has one).
void SetVariantAtPath(Variant* node, const Path& path, const Variant& value);

// Two nodes are equal when their values and priorities compare equal by the
// value order and, for maps, their entries are equal pairwise. Integer 2
// equals double 2.0 here.
bool NodeEquals(const Variant& a, const Variant& b);

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CORE_NODE_H_
