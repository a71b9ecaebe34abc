/*
 * Implements IndexedValue as either a bare Variant in leaf_ (a leaf or null with default params)
 * or a shared Rep holding the node, its params, a comparator and child counters. While the
 * counters allow it, children are read in the node map's own order; otherwise Rep keeps a std::set
 * of IndexEntry pointers into that map, built by SwitchIndexIfNeeded. Iterator and the neighbour
 * lookups work over whichever of the two is active. Updates get a Rep through MutableRep, take a
 * child out of the index before changing it, put it back afterwards, and then let
 * SwitchIndexIfNeeded change mode.
 */
#include "database/core/indexed_value.h"

#include <algorithm>
#include <atomic>

#include "database/core/node.h"
#include "database/core/ordering.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

// Non-string keys always count as children; string keys starting with '.', such as the priority
// key, are skipped by the counters, the index and the iterators.
bool IsIndexedKey(const Variant& key) {
  if (!key.is_string()) return true;
  std::string_view text = key.string_view_value();
  return text.empty() || text[0] != '.';
}

// Keys that the map does not sort the way the key order does.
bool IsIrregularKey(const Variant& key) {
  // Non-string keys and the two sentinel keys are counted in irregular_keys, and any such key
  // forces the explicit index.
  if (!key.is_string()) return true;
  std::string_view text = key.string_view_value();
  return text == kMinKey || text == kMaxKey;
}

const std::map<Variant, Variant>& EmptyMap() {
  // Allocated once and never freed, so it stays valid even during static destruction; it gives
  // iterators of a childless value a real map to point into.
  static const std::map<Variant, Variant>* map = new std::map<Variant, Variant>();
  return *map;
}

bool IsSimpleKey(std::string_view key) {
  // Only a single non-empty segment that is not the priority key can be patched in place; anything
  // else goes through VariantUpdateChild and a full rebuild.
  return !key.empty() && key.find('/') == std::string_view::npos && key != kPriorityKey;
}

}  // namespace

// ---------------------------------------------------------------------------
// Rep

IndexedValue::Rep::Rep(Variant node_in, ParamsPtr params_in)
    : node(std::move(node_in)),
      params(std::move(params_in)),
      comparator(*params),
      index(IndexLess{}) {
  // Pruning must come before Reindex, because index entries point into the map's elements and
  // pruning afterwards would leave them dangling.
  PruneEmptyChildren(&node, true);
  Reindex();
}

// The index is rebuilt rather than copied, since the other Rep's entries point into other.node,
// not into this copy. The comparator is rebuilt from the shared params.
IndexedValue::Rep::Rep(const Rep& other)
    : node(other.node), params(other.params), comparator(*params), index(IndexLess{}) {
  Reindex();
}

const std::map<Variant, Variant>* IndexedValue::Rep::children() const {
  if (!node.is_map()) return nullptr;
  const auto& map = node.map();
  // A map of at most two entries holding the value key is a wrapped leaf: for example, a map of a
  // value and a priority has no children to index.
  if (map.size() <= 2 && map.count(Variant(std::string_view(kValueKey)))) return nullptr;
  return &map;
}

// Leaves node and has_priority alone; callers set has_priority themselves.
void IndexedValue::Rep::Clear() {
  index.clear();
  explicit_index = false;
  count = with_priority = irregular_keys = 0;
}

bool IndexedValue::IndexLess::operator()(const IndexEntry& a, const IndexEntry& b) const {
  // Sentinels sort first: -1 before every child and 1 after. Then the order value decides, and the
  // key breaks ties. All entries of one set come from the same params, so either both order
  // pointers are null (key order) or neither is.
  if (a.sentinel != b.sentinel) return a.sentinel < b.sentinel;
  if (a.order != nullptr) {
    const Variant& x = *a.order;
    const Variant& y = *b.order;
    // Numbers are the usual ordering values; ValueOrder takes the rest.
    if (x.is_int64() && y.is_int64()) {
      // Equal integers fall through to the key comparison; for example, two children with priority
      // 3 are ordered by KeyOrder of their keys.
      if (x.int64_value() != y.int64_value()) return x.int64_value() < y.int64_value();
    } else if (int order = ValueOrder(x, y)) {
      return order < 0;
    }
  }
  return KeyOrder(*a.key, *b.key) < 0;
}

IndexedValue::IndexEntry IndexedValue::Rep::MakeIndexEntry(const Variant& key,
                                                           const Variant& value) const {
  // The entry stores pointers to `key` and `value`, so it must be built from the map's own
  // elements, or be used only for a lookup while the caller's arguments live.
  const bool by_key = params->order_by == QueryParams::kOrderByKey;
  return IndexEntry{&key, &value, by_key ? nullptr : &comparator.OrderValue(value),
                    SentinelRank(key, value)};
}

void IndexedValue::Rep::Reindex() {
  // has_priority is computed before Clear. Clear leaves explicit_index false, so the loop only
  // counts, and SwitchIndexIfNeeded then builds the set in one pass if the counters call for it.
  has_priority = node.is_map() && node.map().count(Variant(std::string_view(kPriorityKey))) != 0;
  Clear();
  if (const auto* map = children()) {
    for (auto it = map->begin(); it != map->end(); ++it) AddToIndex(it);
  }
  SwitchIndexIfNeeded();
}

bool IndexedValue::Rep::NeedsExplicitIndex() const {
  // Under key order the map order matches unless irregular keys exist. Under priority order it
  // matches only when no child has a priority, because all null priorities tie and the key
  // decides. Child and value ordering always need the set.
  switch (params->order_by) {
    case QueryParams::kOrderByKey:
      return irregular_keys != 0;
    case QueryParams::kOrderByPriority:
      return irregular_keys != 0 || with_priority != 0;
    default:
      return true;
  }
}

// Switching off just drops the set. Switching on rebuilds it from every indexed child. No change
// in mode costs nothing.
void IndexedValue::Rep::SwitchIndexIfNeeded() {
  bool wanted = NeedsExplicitIndex();
  if (wanted == explicit_index) return;
  explicit_index = wanted;
  index.clear();
  if (!wanted) return;
  if (const auto* map = children()) {
    for (const auto& entry : *map) {
      if (IsIndexedKey(entry.first)) index.insert(MakeIndexEntry(entry.first, entry.second));
    }
  }
}

// The counters are kept in both modes so that NeedsExplicitIndex stays right after each change. A
// handle passed in from RemoveFromIndex is reused for the new entry.
void IndexedValue::Rep::AddToIndex(MapIterator it, Index::node_type node) {
  if (!IsIndexedKey(it->first)) return;
  ++count;
  if (!GetVariantPriority(it->second).is_null()) ++with_priority;
  if (IsIrregularKey(it->first)) ++irregular_keys;
  if (!explicit_index) return;
  IndexEntry entry = MakeIndexEntry(it->first, it->second);
  if (node.empty()) {
    index.insert(entry);
  } else {
    node.value() = entry;
    index.insert(std::move(node));
  }
}

// Must run before the child at `it` changes or is erased, because the lookup orders by the child's
// current value. Returns the extracted set node, or an empty handle in map mode.
IndexedValue::Index::node_type IndexedValue::Rep::RemoveFromIndex(MapIterator it) {
  if (!IsIndexedKey(it->first)) return {};
  --count;
  if (!GetVariantPriority(it->second).is_null()) --with_priority;
  if (IsIrregularKey(it->first)) --irregular_keys;
  if (!explicit_index) return {};
  auto found = index.find(MakeIndexEntry(it->first, it->second));
  // Falls back to a linear search by the address of the map key, so no entry is left pointing at a
  // child that is about to change.
  if (found == index.end()) {
    // Only an order that is not total could get here; an entry left behind
    // would point into the child about to be replaced.
    found = std::find_if(index.begin(), index.end(),
                         [&](const IndexEntry& entry) { return entry.key == &it->first; });
    if (found == index.end()) return {};
  }
  return index.extract(found);
}

// ---------------------------------------------------------------------------
// Iterator

IndexedValue::Entry IndexedValue::Iterator::operator*() const {
  if (explicit_) return Entry{set_it_->key, set_it_->value};
  return Entry{&map_it_->first, &map_it_->second};
}

IndexedValue::Iterator& IndexedValue::Iterator::operator++() {
  if (explicit_) {
    ++set_it_;
  } else {
    // Map mode skips '.'-prefixed keys, so ++ lands on the next indexed child or on end().
    ++map_it_;
    while (map_it_ != map_->end() && !IsIndexedKey(map_it_->first)) ++map_it_;
  }
  return *this;
}

IndexedValue::Iterator& IndexedValue::Iterator::operator--() {
  if (explicit_) {
    --set_it_;
  } else {
    // Stepping back relies on an indexed child lying before the current position; GetLastChild
    // checks size() before doing --end().
    --map_it_;
    while (map_it_ != map_->begin() && !IsIndexedKey(map_it_->first)) --map_it_;
  }
  return *this;
}

// ---------------------------------------------------------------------------
// IndexedValue

const IndexedValue::ParamsPtr& IndexedValue::DefaultParamsPtr() {
  // Allocated once and never freed, like EmptyMap.
  static const ParamsPtr* params = new ParamsPtr(std::make_shared<const QueryParams>());
  return *params;
}

IndexedValue::ParamsPtr IndexedValue::ShareParams(const QueryParams& params) {
  // Params equal to the defaults reuse the one default pointer, so the constructor and operator==
  // can spot defaults by comparing pointers.
  if (params == *DefaultParamsPtr()) return DefaultParamsPtr();
  return std::make_shared<const QueryParams>(params);
}

IndexedValue::IndexedValue() = default;

// Leaves and null are kept in leaf_ without an allocation; containers get a Rep with default
// params.
IndexedValue::IndexedValue(Variant node) {
  if (node.is_container_type()) {
    rep_ = std::make_shared<Rep>(std::move(node), DefaultParamsPtr());
  } else {
    leaf_ = std::move(node);
  }
}

IndexedValue::IndexedValue(Variant node, const QueryParams& params) {
  ParamsPtr shared = ShareParams(params);
  // Non-default params need a Rep even for a leaf, because leaf_ can only carry the default
  // params.
  if (node.is_container_type() || shared != DefaultParamsPtr()) {
    rep_ = std::make_shared<Rep>(std::move(node), std::move(shared));
  } else {
    leaf_ = std::move(node);
  }
}

const Variant& IndexedValue::variant() const { return rep_ ? rep_->node : leaf_; }

const Variant& IndexedValue::priority() const {
  // The has_priority flag spares a map lookup in nodes that have no priority.
  return rep_ && rep_->has_priority ? GetVariantPriority(rep_->node) : NullVariant();
}

const QueryParams& IndexedValue::query_params() const {
  return rep_ ? *rep_->params : *DefaultParamsPtr();
}

size_t IndexedValue::size() const { return rep_ ? rep_->count : 0; }

IndexedValue::Iterator IndexedValue::begin() const {
  Iterator it;
  if (rep_ && rep_->explicit_index) {
    it.explicit_ = true;
    it.set_it_ = rep_->index.begin();
    return it;
  }
  // With no children, the iterator points into the shared empty map, so map_ is never null in the
  // skip loops.
  const auto* map = rep_ ? rep_->children() : nullptr;
  it.map_ = map ? map : &EmptyMap();
  it.map_it_ = it.map_->begin();
  while (it.map_it_ != it.map_->end() && !IsIndexedKey(it.map_it_->first)) ++it.map_it_;
  return it;
}

IndexedValue::Iterator IndexedValue::end() const {
  Iterator it;
  if (rep_ && rep_->explicit_index) {
    it.explicit_ = true;
    it.set_it_ = rep_->index.end();
    return it;
  }
  const auto* map = rep_ ? rep_->children() : nullptr;
  it.map_ = map ? map : &EmptyMap();
  it.map_it_ = it.map_->end();
  return it;
}

const Variant* IndexedValue::GetChild(std::string_view key) const {
  // Empty and '.'-prefixed keys are never children. The lookup goes to the map directly in either
  // index mode.
  if (!rep_ || key.empty() || key[0] == '.') return nullptr;
  const auto* map = rep_->children();
  if (!map) return nullptr;
  auto it = map->find(Variant(key));
  return it == map->end() ? nullptr : &it->second;
}

std::optional<IndexedValue::Entry> IndexedValue::GetFirstChild() const {
  if (size() == 0) return std::nullopt;
  return *begin();
}

std::optional<IndexedValue::Entry> IndexedValue::GetLastChild() const {
  if (size() == 0) return std::nullopt;
  return *--end();
}

bool IndexedValue::MapOrderApplies(const Variant& key, const Variant& node) const {
  // Only in map mode, and only for a post the map can place: a regular key, and, under priority
  // order, no priority. For example, a post with priority 5 sorts after all unprioritised
  // children, but the map would place it by key.
  if (!rep_ || rep_->explicit_index || IsIrregularKey(key)) return false;
  return rep_->params->order_by == QueryParams::kOrderByKey ||
         GetVariantPriority(node).is_null();
}

std::optional<std::string> IndexedValue::GetPredecessorChildName(const Variant& key,
                                                                 const Variant& child) const {
  if (size() == 0) return std::nullopt;
  std::optional<Entry> before = GetNeighbour(key, child, /*reverse=*/true);
  // A predecessor with a non-string key gives no name.
  if (!before || !before->key->is_string()) return std::nullopt;
  return std::string(before->key->string_view_value());
}

std::optional<IndexedValue::Entry> IndexedValue::GetNeighbour(const Variant& key,
                                                              const Variant& node,
                                                              bool reverse) const {
  if (size() == 0) return std::nullopt;
  if (rep_->explicit_index) {
    // upper_bound gives the first entry strictly after the post; lower_bound followed by one step
    // back gives the last entry strictly before it. An entry equal to the post is excluded in both
    // directions.
    IndexEntry post = rep_->MakeIndexEntry(key, node);
    if (!reverse) {
      auto it = rep_->index.upper_bound(post);
      if (it == rep_->index.end()) return std::nullopt;
      return Entry{it->key, it->value};
    }
    auto it = rep_->index.lower_bound(post);
    if (it == rep_->index.begin()) return std::nullopt;
    --it;
    return Entry{it->key, it->value};
  }
  if (MapOrderApplies(key, node)) {
    const auto& map = *rep_->children();
    if (!reverse) {
      auto it = map.upper_bound(key);
      while (it != map.end() && !IsIndexedKey(it->first)) ++it;
      if (it == map.end()) return std::nullopt;
      return Entry{&it->first, &it->second};
    }
    auto it = map.lower_bound(key);
    while (it != map.begin()) {
      --it;
      if (IsIndexedKey(it->first)) return Entry{&it->first, &it->second};
    }
    return std::nullopt;
  }
  // A post that the map order cannot place (a sentinel, a priority): scan.
  std::optional<Entry> found;
  // A linear scan with the comparator. Forward returns the first entry greater than the post;
  // reverse keeps the last entry less than it and stops at the first that is not less.
  for (Iterator it = begin(), last = end(); it != last; ++it) {
    Entry entry = *it;
    int order = rep_->comparator.Compare(*entry.key, *entry.value, key, node);
    if (!reverse) {
      if (order > 0) return entry;
    } else {
      if (order >= 0) break;
      found = entry;
    }
  }
  return found;
}

Variant IndexedValue::GetOrderValue(const Variant& key, const Variant& child) const {
  const QueryParams& params = query_params();
  switch (params.order_by) {
    case QueryParams::kOrderByPriority:
      return GetVariantPriority(child);
    case QueryParams::kOrderByChild:
      // order_by_child is read as a path into the child; a missing child gives whatever
      // VariantGetChild returns there.
      return VariantGetChild(child, std::string_view(params.order_by_child));
    case QueryParams::kOrderByKey:
      return key;
    case QueryParams::kOrderByValue:
      return GetVariantValue(child);
  }
  // Reached only for an order_by outside the four listed cases; it gives null.
  return Variant();
}

IndexedValue::Rep* IndexedValue::MutableRep() {
  // A bare leaf is promoted into a Rep with default params, which is the only params leaf_ ever
  // carries.
  if (!rep_) {
    rep_ = std::make_shared<Rep>(std::move(leaf_), DefaultParamsPtr());
    leaf_.set_null();
  } else if (rep_.use_count() > 1) {
    // Shared: a private copy is made, and its copy constructor rebuilds the index over the new
    // map.
    rep_ = std::make_shared<Rep>(*rep_);
  } else {
    // A copy another thread has just let go of was read there before; the
    // count is read relaxed, so order those reads before our writes.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return rep_.get();
}

void IndexedValue::UpdateChildInPlace(std::string_view key, Variant child) {
  const Variant& current = variant();
  // Paths, the priority key and vector nodes go through VariantUpdateChild and a full Rep rebuild,
  // clearing leaf_ since rep_ now holds the node.
  if (!IsSimpleKey(key) || current.is_vector()) {
    Variant node = current;
    VariantUpdateChild(&node, Path(key), child);
    rep_ = std::make_shared<Rep>(std::move(node), params_ptr());
    leaf_.set_null();
    return;
  }
  // Pruning first means a child that is empty only below its top still counts as a removal.
  PruneEmptyChildren(&child, true);
  Variant key_variant(key);
  if (VariantIsEmpty(child)) {
    // Removing from a leaf or a non-map changes nothing. A missing key in a non-empty node also
    // returns early, without copying a shared Rep.
    if (!current.is_map() || VariantIsLeaf(current)) return;
    if (!current.map().count(key_variant) && !VariantIsEmpty(current)) return;
    Rep* rep = MutableRep();
    auto& map = rep->node.map();
    auto it = map.find(key_variant);
    if (it != map.end()) {
      // The index entry points into the element, so it is removed before the erase.
      rep->RemoveFromIndex(it);
      map.erase(it);
    }
    // When nothing is left, the node becomes null and drops its priority and counters.
    if (VariantIsEmpty(rep->node)) {
      rep->node.set_null();
      rep->has_priority = false;
      rep->Clear();
    }
    rep->SwitchIndexIfNeeded();
    return;
  }
  Rep* rep = MutableRep();
  Variant& node = rep->node;
  // A null node starts an empty map. A wrapped leaf loses its value key but keeps its priority,
  // and a plain leaf is replaced. The old counters no longer apply.
  if (node.is_null()) {
    node = Variant::EmptyMap();
  } else if (VariantIsLeaf(node)) {
    if (node.is_map()) {
      node.map().erase(Variant(std::string_view(kValueKey)));
    } else {
      node = Variant::EmptyMap();
    }
    rep->Clear();
  }
  auto& map = node.map();
  auto it = map.find(key_variant);
  Index::node_type index_node;
  // The entry is extracted while the old value still orders it; the handle is then reused for the
  // new value.
  if (it != map.end()) {
    index_node = rep->RemoveFromIndex(it);
    it->second = std::move(child);
  } else {
    it = map.emplace(std::move(key_variant), std::move(child)).first;
  }
  rep->AddToIndex(it, std::move(index_node));
  // For example, the first child with a priority under priority order switches the Rep to an
  // explicit index here.
  rep->SwitchIndexIfNeeded();
}

void IndexedValue::UpdatePriorityInPlace(const Variant& priority) {
  const Variant& current = variant();
  // Only the ".priority" entry changes. It is never indexed, so the children, the counters and the
  // index stay valid.
  if (current.is_map() && !VariantIsLeaf(current) && !VariantIsEmpty(current)) {
    // The children and their index stay as they are.
    Rep* rep = MutableRep();
    if (VariantIsEmpty(priority)) {
      rep->node.map().erase(Variant(std::string_view(kPriorityKey)));
    } else {
      rep->node.map()[Variant(std::string_view(kPriorityKey))] = priority;
    }
    rep->has_priority = !VariantIsEmpty(priority);
    return;
  }
  // Leaves, null and empty nodes are rebuilt whole from CombineValueAndPriority.
  rep_ = std::make_shared<Rep>(CombineValueAndPriority(current, priority), params_ptr());
  leaf_.set_null();
}

IndexedValue IndexedValue::UpdateChild(std::string_view key, Variant child) const& {
  // The copy shares the Rep, so MutableRep copies it before the change; this value is left as it
  // was.
  IndexedValue copy = *this;
  copy.UpdateChildInPlace(key, std::move(child));
  return copy;
}

IndexedValue IndexedValue::UpdateChild(std::string_view key, Variant child) && {
  // When nothing else holds the Rep, it is changed in place rather than copied.
  UpdateChildInPlace(key, std::move(child));
  return std::move(*this);
}

IndexedValue IndexedValue::UpdatePriority(const Variant& priority) const& {
  IndexedValue copy = *this;
  copy.UpdatePriorityInPlace(priority);
  return copy;
}

IndexedValue IndexedValue::UpdatePriority(const Variant& priority) && {
  UpdatePriorityInPlace(priority);
  return std::move(*this);
}

bool operator==(const IndexedValue& a, const IndexedValue& b) {
  // A shared Rep is equal without comparing nodes. Otherwise params compare by pointer first, then
  // by value.
  if (a.rep_ != nullptr && a.rep_ == b.rep_) return true;
  return NodeEquals(a.variant(), b.variant()) &&
         (a.params_ptr() == b.params_ptr() || a.query_params() == b.query_params());
}

}  // namespace internal
}  // namespace database
}  // namespace firebase
