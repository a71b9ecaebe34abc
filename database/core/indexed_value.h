// IndexedValue: a node together with its children sorted by a query's index
// order, the value the filters and views work on.
//
// IndexedValue is a value type: copies are cheap (they share one immutable
// representation) and every update returns the changed value. An update made
// through an rvalue (std::move(value).UpdateChild(...)) changes the shared
// representation in place when nothing else holds it, so a view that keeps one
// IndexedValue and replaces it with its update pays for the changed child
// only, not for a copy of all its siblings.
//
// For the default ordering of children without priorities, and for the key
// ordering, the index order is the order of the node's own map and no
// separate index is kept; the first child with a priority (or any key the map
// does not sort by key order) switches to an explicit index.
//
// Thread rules: no internal locking. Copies may be read and destroyed on other
// threads; updates of one value are made by one thread.
#ifndef QUILLMERE_DATABASE_CORE_INDEXED_VALUE_H_
#define QUILLMERE_DATABASE_CORE_INDEXED_VALUE_H_

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "database/core/query_params.h"
#include "runtime/variant.h"

namespace firebase {
namespace database {
namespace internal {

class IndexedValue {
 public:
  // One child in the index; the pointers are valid as long as the
  // IndexedValue they came from is alive and unchanged.
  struct Entry {
    const Variant* key;
    const Variant* value;
  };

  class Iterator;

  // The null node with default params.
  IndexedValue();
  // Prunes empty children and indexes every child whose key does not start
  // with '.'.
  explicit IndexedValue(Variant node);
  IndexedValue(Variant node, const QueryParams& params);

  const Variant& variant() const;
  const QueryParams& query_params() const;
  // The number of children in the index.
  size_t size() const;
  bool empty_index() const { return size() == 0; }

  Iterator begin() const;
  Iterator end() const;

  // The node's own priority (null when it has none), without a lookup in a
  // node that has none.
  const Variant& priority() const;

  // The indexed child under `key`, or no pointer.
  const Variant* GetChild(std::string_view key) const;
  std::optional<Entry> GetFirstChild() const;
  std::optional<Entry> GetLastChild() const;
  // The key of the entry just before where (key, child) sits in the index,
  // when that key is a string.
  std::optional<std::string> GetPredecessorChildName(const Variant& key,
                                                     const Variant& child) const;
  // The first entry after (forward) or the last entry before (reverse) the
  // post (key, node) in the index.
  std::optional<Entry> GetNeighbour(const Variant& key, const Variant& node, bool reverse) const;
  // What orders `child` under this value's params: its priority, the child
  // named by the ordering path, the key, or its value.
  Variant GetOrderValue(const Variant& key, const Variant& child) const;

  // The node with its child at `key` (read as a path) replaced; a null or
  // empty child removes the entry and empties collapse upwards.
  IndexedValue UpdateChild(std::string_view key, Variant child) const&;
  IndexedValue UpdateChild(std::string_view key, Variant child) &&;
  // The node combined with `priority`.
  IndexedValue UpdatePriority(const Variant& priority) const&;
  IndexedValue UpdatePriority(const Variant& priority) &&;

  // Whether both are one shared representation, so that an update of either
  // would have to copy it first.
  bool SharesRepresentationWith(const IndexedValue& other) const {
    return rep_ != nullptr && rep_ == other.rep_;
  }

  // Equal nodes (NodeEquals) and equal params.
  friend bool operator==(const IndexedValue& a, const IndexedValue& b);
  friend bool operator!=(const IndexedValue& a, const IndexedValue& b) { return !(a == b); }

 private:
  // An entry of the explicit index with what orders it looked up once, when
  // it goes in, instead of on every comparison.
  struct IndexEntry {
    const Variant* key;
    const Variant* value;
    // The priority, ordering child or value; no pointer for the key order.
    const Variant* order;
    // -1 for the minimum post, 1 for the maximum, 0 for any child.
    int sentinel;
  };
  struct IndexLess {
    bool operator()(const IndexEntry& a, const IndexEntry& b) const;
  };
  using Index = std::set<IndexEntry, IndexLess>;
  using MapIterator = std::map<Variant, Variant>::const_iterator;

  using ParamsPtr = std::shared_ptr<const QueryParams>;

  struct Rep {
    Rep(Variant node_in, ParamsPtr params_in);
    Rep(const Rep& other);
    Rep& operator=(const Rep&) = delete;

    void Reindex();
    IndexEntry MakeIndexEntry(const Variant& key, const Variant& value) const;
    bool NeedsExplicitIndex() const;
    void SwitchIndexIfNeeded();
    // The node handle lets a changed child go back into the index without
    // freeing and allocating a set node.
    void AddToIndex(MapIterator it, Index::node_type node = {});
    Index::node_type RemoveFromIndex(MapIterator it);
    void Clear();
    // The map holding indexed children, or null when there are none.
    const std::map<Variant, Variant>* children() const;

    Variant node;
    // Shared: every child value a view reports carries the params, and most
    // carry the default ones.
    ParamsPtr params;
    IndexComparator comparator;
    Index index;
    bool explicit_index = false;
    // The node is a map holding ".priority".
    bool has_priority = false;
    // Indexed children, those with a priority, and keys the map does not
    // sort by key order.
    size_t count = 0;
    size_t with_priority = 0;
    size_t irregular_keys = 0;
  };

  explicit IndexedValue(std::shared_ptr<Rep> rep) : rep_(std::move(rep)) {}
  static const ParamsPtr& DefaultParamsPtr();
  static ParamsPtr ShareParams(const QueryParams& params);
  ParamsPtr params_ptr() const { return rep_ ? rep_->params : DefaultParamsPtr(); }
  // The representation to change: this one when nothing shares it.
  Rep* MutableRep();
  // Whether the map order can answer a question about the post (key, node).
  bool MapOrderApplies(const Variant& key, const Variant& node) const;
  void UpdateChildInPlace(std::string_view key, Variant child);
  void UpdatePriorityInPlace(const Variant& priority);

  std::shared_ptr<Rep> rep_;
  // Without a representation: the node, a leaf or null with the default
  // params. Most values a view reports are such children, and they need no
  // index, so they are kept without an allocation of their own.
  Variant leaf_;
};

// Walks the index in order; -- from end() reaches the last entry.
class IndexedValue::Iterator {
 public:
  Entry operator*() const;
  Iterator& operator++();
  Iterator& operator--();
  friend bool operator==(const Iterator& a, const Iterator& b) {
    return a.explicit_ ? a.set_it_ == b.set_it_ : a.map_it_ == b.map_it_;
  }
  friend bool operator!=(const Iterator& a, const Iterator& b) { return !(a == b); }

 private:
  friend class IndexedValue;
  const std::map<Variant, Variant>* map_ = nullptr;
  bool explicit_ = false;
  MapIterator map_it_;
  Index::const_iterator set_it_;
};

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CORE_INDEXED_VALUE_H_
