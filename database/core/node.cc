/*
 * Reads and rewrites database nodes held in Variants, where a priority sits in a ".priority" map
 * entry and a leaf with a priority is wrapped as {".value": leaf, ".priority": p}. Lookups first
 * unwrap ".value" through FindValueEntry, then treat maps as keyed children and vectors as
 * children keyed by decimal index. Writers such as SetVariantPriority, VariantUpdateChild and
 * SetVariantAtPath turn vectors and leaves into maps before adding keys, and remove or null out
 * whatever ends up empty. The shared key and sentinel Variants are built once on first use and
 * never freed.
 */
#include "database/core/node.h"

#include <cstdlib>
#include <string>

#include "database/core/ordering.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

// Short owned strings: comparing them needs no strlen.
const Variant& PriorityKeyVariant() {
  // Allocated on first call and never deleted, so the reference stays usable even while other
  // statics are being destroyed at exit.
  static const Variant* key = new Variant(std::string_view(kPriorityKey));
  return *key;
}

const Variant& ValueKeyVariant() {
  static const Variant* key = new Variant(std::string_view(kValueKey));
  return *key;
}

// Only a leaf with a priority holds ".value", and it holds nothing else but
// ".priority": larger maps need no lookup.
const Variant* FindValueEntry(const Variant& node) {
  // A map of three or more entries cannot be a wrapped leaf, so it is rejected before the lookup;
  // {".value": 5, ".priority": 1} has two entries and passes.
  if (!node.is_map() || node.map().size() > 2) return nullptr;
  auto it = node.map().find(ValueKeyVariant());
  return it == node.map().end() ? nullptr : &it->second;
}

// The index a vector child key names, when it is a plain decimal in range.
bool VectorIndex(std::string_view key, size_t size, size_t* index) {
  // At most 18 digits keeps the running value below 10^18, so the multiply below cannot wrap a
  // 64-bit size_t.
  if (key.empty() || key.size() > 18) return false;
  size_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  // A leading zero is refused so "01" does not alias index 1, while "0" alone is still accepted.
  if (key.size() > 1 && key[0] == '0') return false;
  if (value >= size) return false;
  *index = value;
  return true;
}

Variant VectorToMap(const std::vector<Variant>& vector) {
  Variant map = Variant::EmptyMap();
  for (size_t i = 0; i < vector.size(); ++i) {
    // Null elements get no key, so [1, null, 3] becomes {"0": 1, "2": 3}.
    if (vector[i].is_null()) continue;
    map.map()[Variant(std::to_string(i))] = vector[i];
  }
  return map;
}

}  // namespace

const Variant& MinNode() {
  static const Variant* node = new Variant(Variant::FromStaticBlob(kMinKey, sizeof(kMinKey)));
  return *node;
}

const Variant& MaxNode() {
  static const Variant* node = new Variant(Variant::FromStaticBlob(kMaxKey, sizeof(kMaxKey)));
  return *node;
}

const Variant& NullVariant() {
  static const Variant* null_variant = new Variant();
  return *null_variant;
}

const Variant& GetVariantValue(const Variant& node) {
  const Variant* value = FindValueEntry(node);
  return value ? *value : node;
}

const Variant& GetVariantPriority(const Variant& node) {
  if (node.is_map()) {
    auto it = node.map().find(PriorityKeyVariant());
    if (it != node.map().end()) return it->second;
  }
  return NullVariant();
}

const Variant* GetInternalChild(const Variant& node, std::string_view key) {
  // ".priority" is read from the node itself, not from its unwrapped value, since the priority
  // sits beside ".value".
  if (key == kPriorityKey) {
    if (!node.is_map()) return nullptr;
    auto it = node.map().find(PriorityKeyVariant());
    return it == node.map().end() ? nullptr : &it->second;
  }
  // Other keys look inside the unwrapped value, so a wrapped leaf has no child but its priority.
  const Variant& value = GetVariantValue(node);
  if (value.is_map()) {
    auto it = value.map().find(Variant(key));
    return it == value.map().end() ? nullptr : &it->second;
  }
  if (value.is_vector()) {
    size_t index = 0;
    if (VectorIndex(key, value.vector().size(), &index)) return &value.vector()[index];
  }
  return nullptr;
}

const Variant* GetInternalChild(const Variant& node, const Variant& key) {
  // String keys take the text path, which also resolves ".priority" and vector indexes; other key
  // kinds only match map entries directly.
  if (key.is_string()) return GetInternalChild(node, key.string_view_value());
  const Variant& value = GetVariantValue(node);
  if (!value.is_map()) return nullptr;
  auto it = value.map().find(key);
  return it == value.map().end() ? nullptr : &it->second;
}

const Variant* GetInternalChild(const Variant& node, const Path& path) {
  const Variant* current = &node;
  // Once a segment is missing, current stays null for the remaining segments, which ForEachSegment
  // still visits.
  path.ForEachSegment([&](std::string_view segment) {
    if (current != nullptr) current = GetInternalChild(*current, segment);
  });
  return current;
}

Variant VariantGetChild(const Variant& node, std::string_view key) {
  const Variant* child = GetInternalChild(node, key);
  return child ? *child : Variant();
}

Variant VariantGetChild(const Variant& node, const Path& path) {
  const Variant* child = GetInternalChild(node, path);
  return child ? *child : Variant();
}

bool VariantIsLeaf(const Variant& node) {
  const Variant& value = GetVariantValue(node);
  return !value.is_map() && !value.is_vector();
}

bool VariantIsEmpty(const Variant& node) {
  if (node.is_null()) return true;
  if (node.is_vector()) return node.vector().empty();
  if (node.is_map()) {
    const auto& map = node.map();
    if (map.empty()) return true;
    // A map holding only ".priority" carries no data and counts as empty; {"a": null} does not,
    // because the check looks at keys, not at their children.
    return map.size() == 1 && map.begin()->first == PriorityKeyVariant();
  }
  return false;
}

bool IsValidPriority(const Variant& priority) {
  return priority.is_null() || priority.is_numeric() || priority.is_string();
}

bool HasVector(const Variant& node) {
  if (node.is_vector()) return true;
  if (node.is_map()) {
    for (const auto& entry : node.map()) {
      if (HasVector(entry.second)) return true;
    }
  }
  return false;
}

size_t CountEffectiveChildren(const Variant& node) {
  if (!node.is_map()) return 0;
  const auto& map = node.map();
  // A wrapped leaf has no children, even though its map has entries.
  if (FindValueEntry(node)) return 0;
  return map.size() - map.count(PriorityKeyVariant());
}

std::vector<std::pair<const Variant*, const Variant*>> GetEffectiveChildren(const Variant& node) {
  std::vector<std::pair<const Variant*, const Variant*>> children;
  if (!node.is_map()) return children;
  const auto& map = node.map();
  if (FindValueEntry(node)) return children;
  children.reserve(map.size());
  for (const auto& entry : map) {
    if (entry.first == PriorityKeyVariant()) continue;
    children.emplace_back(&entry.first, &entry.second);
  }
  return children;
}

Variant CombineValueAndPriority(const Variant& value, const Variant& priority) {
  // With either side empty nothing can be attached, so only the value's own top-level priority is
  // removed: {".value": 5, ".priority": "p"} with null gives 5.
  if (VariantIsEmpty(value) || VariantIsEmpty(priority)) {
    Variant result = value;
    StripPriorities(&result, false);
    return result;
  }
  Variant result;
  if (value.is_map()) {
    result = value;
  } else {
    // Anything that is not a map is wrapped under ".value" so the priority has a map to live in.
    result = Variant::EmptyMap();
    result.map()[ValueKeyVariant()] = value;
  }
  result.map()[PriorityKeyVariant()] = priority;
  return result;
}

void SetVariantPriority(Variant* node, const Variant& priority) {
  if (VariantIsEmpty(*node)) {
    // An empty node cannot carry a priority, so even {".priority": 1} given priority 2 becomes
    // null.
    node->set_null();
    return;
  }
  if (VariantIsEmpty(priority)) {
    if (node->is_map()) {
      auto& map = node->map();
      map.erase(PriorityKeyVariant());
      auto value = map.find(ValueKeyVariant());
      if (value != map.end()) {
        // The leaf is moved out first because assigning to *node destroys the map that holds it.
        Variant leaf = std::move(value->second);
        *node = std::move(leaf);
      }
    }
    return;
  }
  // A vector becomes a map keyed by decimal index so ".priority" can be added beside its elements.
  if (node->is_vector()) *node = VectorToMap(node->vector());
  if (!node->is_map()) {
    Variant leaf = std::move(*node);
    *node = Variant::EmptyMap();
    node->map()[ValueKeyVariant()] = std::move(leaf);
  }
  node->map()[PriorityKeyVariant()] = priority;
}

void StripPriorities(Variant* node, bool recursive) {
  if (!node->is_map()) return;
  auto& map = node->map();
  auto value = map.find(ValueKeyVariant());
  if (value != map.end()) {
    Variant leaf = std::move(value->second);
    *node = std::move(leaf);
    // A wrapped leaf has no children to recurse into.
    return;
  }
  map.erase(PriorityKeyVariant());
  if (recursive) {
    for (auto& entry : map) StripPriorities(&entry.second, true);
  }
}

void PruneEmptyChildren(Variant* node, bool recursive) {
  if (!node->is_map()) return;
  auto& map = node->map();
  for (auto it = map.begin(); it != map.end();) {
    // Children are pruned before the test, so one that empties through pruning, like {"b": {}}, is
    // removed as well.
    if (recursive) PruneEmptyChildren(&it->second, true);
    if (VariantIsEmpty(it->second)) {
      it = map.erase(it);
    } else {
      ++it;
    }
  }
}

bool IsArrayLikeMap(const Variant& node) {
  if (!node.is_map() || node.map().empty()) return false;
  int64_t largest = -1;
  for (const auto& entry : node.map()) {
    if (!entry.first.is_string()) return false;
    std::string_view key = entry.first.string_view_value();
    if (key.empty() || key.size() > 18) return false;
    if (key.size() > 1 && key[0] == '0') return false;
    int64_t index = 0;
    for (char c : key) {
      if (c < '0' || c > '9') return false;
      index = index * 10 + (c - '0');
    }
    if (index > largest) largest = index;
  }
  // Keys over 18 digits were refused above so the int64 sum cannot overflow; sparse maps stay
  // maps: {"0", "2"} has largest 2 < 4 and qualifies, {"0", "5"} has 5 >= 4 and does not.
  return largest < 2 * static_cast<int64_t>(node.map().size());
}

void ConvertArrayLikeMap(Variant* node) {
  if (!IsArrayLikeMap(*node)) return;
  std::vector<Variant> vector;
  for (auto& entry : node->map()) {
    size_t index = std::strtoull(entry.first.string_value(), nullptr, 10);
    // resize fills skipped indexes with null, so {"0": "a", "2": "c"} yields ["a", null, "c"].
    if (vector.size() <= index) vector.resize(index + 1);
    vector[index] = std::move(entry.second);
  }
  *node = Variant(std::move(vector));
}

void StripPrioritiesAndConvertArrays(Variant* node) {
  // Unwrapping first turns a wrapped leaf into its leaf, so it is not mistaken for a map below.
  StripPriorities(node, false);
  if (node->is_map()) {
    for (auto& entry : node->map()) StripPrioritiesAndConvertArrays(&entry.second);
    // Children are converted before their parent, so nested array-like maps become nested vectors
    // from the inside out.
    ConvertArrayLikeMap(node);
  } else if (node->is_vector()) {
    for (auto& element : node->vector()) StripPrioritiesAndConvertArrays(&element);
  }
}

void ConvertVectorsToMaps(Variant* node) {
  if (node->is_vector()) *node = VectorToMap(node->vector());
  if (node->is_map()) {
    for (auto& entry : node->map()) ConvertVectorsToMaps(&entry.second);
  }
}

namespace {

void UpdateChildAt(Variant* node, const Path& path, std::string_view front, const Variant& value) {
  // A ".priority" segment applies the value to this node's priority; no later segments are
  // followed.
  if (front == kPriorityKey) {
    SetVariantPriority(node, value);
    return;
  }
  if (node->is_null()) *node = Variant::EmptyMap();
  if (node->is_vector()) *node = VectorToMap(node->vector());
  if (VariantIsLeaf(*node)) {
    // Removing something beneath a leaf leaves the leaf as it was: 5 with "a" set to null stays 5.
    if (VariantIsEmpty(value)) return;
    if (node->is_map()) {
      // Dropping only ".value" keeps the priority, so {".value": 5, ".priority": 9} with "a" set
      // to 1 becomes {"a": 1, ".priority": 9}.
      node->map().erase(ValueKeyVariant());
    } else {
      *node = Variant::EmptyMap();
    }
  }
  auto& map = node->map();
  Variant key(front);
  auto it = map.find(key);
  if (it == map.end()) {
    // With an empty value and the path ending here there is nothing to remove; only a node just
    // turned from null into an empty map is collapsed back to null. Deeper paths get a null child
    // that the recursive call fills.
    if (VariantIsEmpty(value) && path.NumDirectories() <= 1) {
      // Removing a child that is not there changes nothing but emptiness.
      if (VariantIsEmpty(*node)) node->set_null();
      return;
    }
    it = map.emplace(std::move(key), Variant()).first;
  }
  VariantUpdateChild(&it->second, path.PopFrontDirectory(), value);
  // A child left empty by the write is removed, so {"a": 1} with "a" set to null loses "a" and
  // then becomes null on the next line.
  if (VariantIsEmpty(it->second)) map.erase(it);
  if (VariantIsEmpty(*node)) node->set_null();
}

}  // namespace

void VariantUpdateChild(Variant* node, const Path& path, const Variant& value) {
  if (path.empty()) {
    *node = value;
    return;
  }
  UpdateChildAt(node, path, path.FrontDirectoryName(), value);
}

void VariantUpdateChild(Variant* node, std::string_view key, const Variant& value) {
  VariantUpdateChild(node, Path(key), value);
}

Variant* MakeVariantAtPath(Variant* node, const Path& path) {
  Variant* current = node;
  path.ForEachSegment([&](std::string_view segment) {
    // A leaf or vector on the way is replaced by an empty map, losing its former content.
    if (!current->is_map()) *current = Variant::EmptyMap();
    // A wrapped leaf loses its ".value" but keeps its ".priority".
    current->map().erase(ValueKeyVariant());
    current = &current->map()[Variant(segment)];
  });
  return current;
}

void SetVariantAtPath(Variant* node, const Path& path, const Variant& value) {
  Variant* place = MakeVariantAtPath(node, path);
  if (place->is_map() && value.is_map()) {
    place->map().erase(ValueKeyVariant());
    for (const auto& entry : value.map()) place->map()[entry.first] = entry.second;
    return;
  }
  if (place->is_map()) {
    // The final place is not unwrapped by MakeVariantAtPath, so a wrapped leaf there keeps its
    // priority: at the empty path, {".value": 1, ".priority": 2} set to 4 gives {".value": 4,
    // ".priority": 2}.
    auto it = place->map().find(ValueKeyVariant());
    if (it != place->map().end()) {
      it->second = value;
      return;
    }
  }
  *place = value;
}

bool NodeEquals(const Variant& a, const Variant& b) {
  const Variant& va = GetVariantValue(a);
  const Variant& vb = GetVariantValue(b);
  // ValueOrder rejects differing kinds and different numbers, bools or strings; it rates any two
  // maps equal, so their entries are checked below.
  if (ValueOrder(va, vb) != 0) return false;
  // Priorities also compare by the value order, so 1 and 1.0 match.
  if (ValueOrder(GetVariantPriority(a), GetVariantPriority(b)) != 0) return false;
  if (va.is_map() && vb.is_map()) {
    const auto& ma = va.map();
    const auto& mb = vb.map();
    if (ma.size() != mb.size()) return false;
    for (auto ia = ma.begin(), ib = mb.begin(); ia != ma.end(); ++ia, ++ib) {
      if (ValueOrder(ia->first, ib->first) != 0) return false;
      if (!NodeEquals(ia->second, ib->second)) return false;
    }
    return true;
  }
  if (va.is_vector() && vb.is_vector()) {
    // Vectors all share one rank in the value order; compare them element by
    // element so that a changed array is not taken for the old one.
    const auto& ea = va.vector();
    const auto& eb = vb.vector();
    if (ea.size() != eb.size()) return false;
    for (size_t i = 0; i < ea.size(); ++i) {
      if (!NodeEquals(ea[i], eb[i])) return false;
    }
  }
  return true;
}

}  // namespace internal
}  // namespace database
}  // namespace firebase
