/*
 * Filters decide which children of a location a view keeps, and report each child added, removed
 * or changed to a ChangeAccumulator. IndexedFilter applies changes unfiltered and does the
 * diffing. RangedFilter nulls children outside its inclusive start and end posts, then delegates
 * to its IndexedFilter. LimitedFilter applies the range too and keeps at most limit_ children from
 * the front, or from the back for limit_last. When a held child leaves, it pulls the next one from
 * a CompleteChildSource. VariantFilterFromQueryParams picks one of the three from the query
 * params.
 */
#include "database/core/variant_filter.h"

#include <string>
#include <utility>

#include "database/core/node.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

// String keys are used as is; other keys go through AsString.
std::string KeyString(const Variant& key) {
  if (key.is_string()) return std::string(key.string_view_value());
  return std::string(key.AsString().string_view_value());
}

// UpdateFullVariant uses this to skip keys starting with '.', so they are never reported as child
// changes.
bool IsDotKey(const Variant& key) {
  return key.is_string() && !key.string_view_value().empty() && key.string_view_value()[0] == '.';
}

}  // namespace

VariantFilter::~VariantFilter() = default;

// ---------------------------------------------------------------------------
// IndexedFilter

IndexedValue IndexedFilter::UpdateChild(IndexedValue old, std::string_view key, Variant new_child,
                                        const Path& affected_path,
                                        const CompleteChildSource& source,
                                        ChangeAccumulator* accumulator) const {
  // Compare with what the node will hold: writing {} where nothing was is
  // no change, and a child whose only entry is null is a removal.
  PruneEmptyChildren(&new_child, true);
  if (VariantIsEmpty(new_child)) new_child.set_null();
  const Variant* old_child_ref = GetInternalChild(old.variant(), key);
  const Variant& old_child = old_child_ref ? *old_child_ref : NullVariant();
  // Only the value at `affected_path` is compared, plus whether the child turns empty or
  // non-empty. E.g. an update at a/b where b is equal before and after returns `old` unchanged
  // even if siblings under a differ.
  const Variant* old_at = GetInternalChild(old_child, affected_path);
  const Variant* new_at = GetInternalChild(new_child, affected_path);
  bool old_empty = VariantIsEmpty(old_child);
  bool new_empty = VariantIsEmpty(new_child);
  bool matters = old_empty != new_empty ||
                 !NodeEquals(old_at ? *old_at : NullVariant(), new_at ? *new_at : NullVariant());
  if (!matters) return old;
  if (accumulator != nullptr) {
    std::string key_text(key);
    // Old {a:1} with new a:null gives child_removed. With a absent before, it gives child_added.
    // With a present on both sides, child_changed carries both values.
    if (new_empty) {
      accumulator->TrackChildChange(ChildRemovedChange(key_text, old_child));
    } else if (old_empty) {
      accumulator->TrackChildChange(ChildAddedChange(key_text, new_child));
    } else {
      accumulator->TrackChildChange(ChildChangedChange(key_text, new_child, old_child));
    }
  }
  // A leaf node is returned unchanged when the new child is empty.
  if (VariantIsLeaf(old.variant()) && new_empty) return old;
  return std::move(old).UpdateChild(key, std::move(new_child));
}

IndexedValue IndexedFilter::UpdateFullVariant(IndexedValue old, IndexedValue new_value,
                                              ChangeAccumulator* accumulator) const {
  // Without an accumulator nothing is diffed and the new value simply replaces the old.
  if (accumulator == nullptr) return new_value;
  const Variant& old_node = GetVariantValue(old.variant());
  const Variant& new_node = GetVariantValue(new_value.variant());
  // Old children missing from the new node are reported removed. Each new child is reported added
  // if the old node lacked it, or changed if its value differs, so equal children report nothing.
  if (old_node.is_map()) {
    for (const auto& entry : old_node.map()) {
      if (IsDotKey(entry.first)) continue;
      if (!new_node.is_map() || !new_node.map().count(entry.first)) {
        accumulator->TrackChildChange(ChildRemovedChange(KeyString(entry.first), entry.second));
      }
    }
  }
  if (new_node.is_map()) {
    for (const auto& entry : new_node.map()) {
      if (IsDotKey(entry.first)) continue;
      const Variant* old_child = nullptr;
      if (old_node.is_map()) {
        auto it = old_node.map().find(entry.first);
        if (it != old_node.map().end()) old_child = &it->second;
      }
      if (old_child == nullptr) {
        accumulator->TrackChildChange(ChildAddedChange(KeyString(entry.first), entry.second));
      } else if (!NodeEquals(*old_child, entry.second)) {
        accumulator->TrackChildChange(
            ChildChangedChange(KeyString(entry.first), entry.second, *old_child));
      }
    }
  }
  return new_value;
}

IndexedValue IndexedFilter::UpdatePriority(IndexedValue old, const Variant& priority) const {
  // A null node ignores the priority and stays null.
  if (old.variant().is_null()) return old;
  return std::move(old).UpdatePriority(priority);
}

// ---------------------------------------------------------------------------
// RangedFilter

RangedFilter::RangedFilter(const QueryParams& params)
    : VariantFilter(params),
      indexed_filter_(params),
      start_post_(GetStartPost(params)),
      end_post_(GetEndPost(params)),
      comparator_(query_params()),
      unbounded_(!params.HasStart() && !params.HasEnd()) {}

// Both bounds are inclusive over (key, node) posts; with neither start nor end set, every child
// matches.
bool RangedFilter::Matches(const Variant& key, const Variant& node) const {
  if (unbounded_) return true;
  return comparator_.Compare(start_post_.first, start_post_.second, key, node) <= 0 &&
         comparator_.Compare(key, node, end_post_.first, end_post_.second) <= 0;
}

IndexedValue RangedFilter::UpdateChild(IndexedValue old, std::string_view key, Variant new_child,
                                       const Path& affected_path,
                                       const CompleteChildSource& source,
                                       ChangeAccumulator* accumulator) const {
  // A child leaving the range is reported removed, and one that was never in range changes
  // nothing, because null equals null.
  if (!Matches(Variant(key), new_child)) new_child = Variant();
  return indexed_filter_.UpdateChild(std::move(old), key, std::move(new_child), affected_path,
                                     source, accumulator);
}

IndexedValue RangedFilter::UpdateFullVariant(IndexedValue old, IndexedValue new_value,
                                             ChangeAccumulator* accumulator) const {
  Variant filtered;
  // A leaf, or a node with no child in range, becomes null. E.g. range b..c by key over a, b, d
  // keeps only b.
  if (!VariantIsLeaf(new_value.variant())) {
    // The node without its own priority, holding only the children in range.
    Variant kept = Variant::EmptyMap();
    for (IndexedValue::Entry entry : new_value) {
      if (Matches(*entry.key, *entry.value)) kept.map().emplace(*entry.key, *entry.value);
    }
    if (!kept.map().empty()) filtered = std::move(kept);
  }
  return indexed_filter_.UpdateFullVariant(
      std::move(old), IndexedValue(std::move(filtered), new_value.query_params()), accumulator);
}

// ---------------------------------------------------------------------------
// LimitedFilter

LimitedFilter::LimitedFilter(const QueryParams& params)
    : VariantFilter(params),
      ranged_filter_(params),
      limit_(params.limit_first != 0 ? params.limit_first : params.limit_last),
      reverse_(params.limit_last != 0) {}

IndexedValue LimitedFilter::UpdateChild(IndexedValue old, std::string_view key, Variant new_child,
                                        const Path& affected_path,
                                        const CompleteChildSource& source,
                                        ChangeAccumulator* accumulator) const {
  if (!ranged_filter_.Matches(Variant(key), new_child)) new_child = Variant();
  const Variant* held = old.GetChild(key);
  if (NodeEquals(held ? *held : NullVariant(), new_child)) return old;
  // Below the limit, a child can enter without evicting another, so the plain indexed update
  // applies.
  if (old.size() < limit_) {
    return ranged_filter_.GetIndexedFilter()->UpdateChild(
        std::move(old), key, std::move(new_child), affected_path, source, accumulator);
  }
  return FullLimitUpdateChild(std::move(old), key, std::move(new_child), source, accumulator);
}

IndexedValue LimitedFilter::FullLimitUpdateChild(IndexedValue old, std::string_view key,
                                                 Variant new_child,
                                                 const CompleteChildSource& source,
                                                 ChangeAccumulator* accumulator) const {
  // Reached only when old holds at least limit_ children. `sign` flips comparisons for limit_last,
  // so a positive result always means the first post lies further from the kept end.
  const IndexComparator& comparator = ranged_filter_.comparator();
  const int sign = reverse_ ? -1 : 1;
  const Variant key_variant(key);
  const std::string key_text(key);
  const bool in_range = ranged_filter_.Matches(key_variant, new_child);
  // The boundary is the held child nearest the cut: the last one going forward, the first for
  // limit_last.
  IndexedValue::Entry boundary_entry = reverse_ ? *old.GetFirstChild() : *old.GetLastChild();

  if (const Variant* held = old.GetChild(key)) {
    Post boundary(*boundary_entry.key, *boundary_entry.value);
    Variant old_child = *held;
    // The replacement candidate is the first child past the boundary that is neither this key nor
    // already held, asked of `source` one step at a time.
    std::optional<Post> next = source.GetChildAfterChild(query_params(), boundary, reverse_);
    while (next && (next->first == key_variant ||
                    (next->first.is_string() && old.GetChild(next->first.string_view_value())))) {
      next = source.GetChildAfterChild(query_params(), *next, reverse_);
    }
    // With no candidate, the child counts as fitting. E.g. limit 2 by value holding {a:1, b:2}
    // with c:3 next: a changing to 2 stays as child_changed, but a changing to 5 is past c, so a
    // is removed and c added.
    int compare_next =
        next ? sign * comparator.Compare(next->first, next->second, key_variant, new_child) : 1;
    if (in_range && !VariantIsEmpty(new_child) && compare_next >= 0) {
      if (accumulator) {
        accumulator->TrackChildChange(ChildChangedChange(key_text, new_child, old_child));
      }
      return std::move(old).UpdateChild(key, std::move(new_child));
    }
    if (accumulator) accumulator->TrackChildChange(ChildRemovedChange(key_text, old_child));
    IndexedValue shrunk = std::move(old).UpdateChild(key, Variant());
    // The candidate is promoted only if in range; otherwise the window shrinks by one.
    if (next && ranged_filter_.Matches(next->first, next->second)) {
      std::string next_key = KeyString(next->first);
      if (accumulator) accumulator->TrackChildChange(ChildAddedChange(next_key, next->second));
      return std::move(shrunk).UpdateChild(next_key, std::move(next->second));
    }
    return shrunk;
  }

  // A new child enters only if non-empty, in range and no further out than the boundary, which it
  // then evicts. E.g. holding {a:1, b:2} at limit 2, d:0 replaces b while d:4 is ignored.
  if (VariantIsEmpty(new_child) || !in_range) return old;
  int order = sign * comparator.Compare(*boundary_entry.key, *boundary_entry.value, key_variant,
                                        new_child);
  if (order < 0) return old;
  std::string boundary_key = KeyString(*boundary_entry.key);
  if (accumulator) {
    accumulator->TrackChildChange(ChildRemovedChange(boundary_key, *boundary_entry.value));
    accumulator->TrackChildChange(ChildAddedChange(key_text, new_child));
  }
  return std::move(old).UpdateChild(key, std::move(new_child)).UpdateChild(boundary_key, Variant());
}

IndexedValue LimitedFilter::UpdateFullVariant(IndexedValue old, IndexedValue new_value,
                                              ChangeAccumulator* accumulator) const {
  Variant filtered;
  const Variant& node = new_value.variant();
  if (!VariantIsLeaf(node) && !VariantIsEmpty(node) && new_value.size() > 0) {
    const IndexComparator& comparator = ranged_filter_.comparator();
    const Post& start = ranged_filter_.start_post();
    const Post& end = ranged_filter_.end_post();
    Variant kept = Variant::EmptyMap();
    uint64_t count = 0;
    bool bound_met = false;
    // Returning false ends the walk. Entries short of the near bound (start, or end for
    // limit_last) are skipped. After that, entries within the far bound are kept until limit_ is
    // reached, and the next entry stops the walk. E.g. limit 2 from b over keys a, b, c, d keeps b
    // and c.
    auto consider = [&](IndexedValue::Entry entry) {
      if (!bound_met) {
        bool outside = reverse_
                           ? comparator.Compare(*entry.key, *entry.value, end.first, end.second) > 0
                           : comparator.Compare(start.first, start.second, *entry.key,
                                                *entry.value) > 0;
        if (outside) return true;
        bound_met = true;
      }
      bool within = reverse_
                        ? comparator.Compare(start.first, start.second, *entry.key,
                                             *entry.value) <= 0
                        : comparator.Compare(*entry.key, *entry.value, end.first, end.second) <= 0;
      if (count < limit_ && within) {
        kept.map().emplace(*entry.key, *entry.value);
        ++count;
        return true;
      }
      return count < limit_;
    };
    if (!reverse_) {
      for (IndexedValue::Entry entry : new_value) {
        if (!consider(entry)) break;
      }
    } else {
      // limit_last walks from the last child backwards, so the kept window is the tail.
      auto it = new_value.end();
      auto first = new_value.begin();
      while (it != first) {
        --it;
        if (!consider(*it)) break;
      }
    }
    if (!kept.map().empty()) filtered = std::move(kept);
  }
  return ranged_filter_.GetIndexedFilter()->UpdateFullVariant(
      std::move(old), IndexedValue(std::move(filtered), new_value.query_params()), accumulator);
}

// Queries loading all data are not filtered. Any limit uses LimitedFilter, which applies the range
// itself. Otherwise only the range applies.
std::unique_ptr<VariantFilter> VariantFilterFromQueryParams(const QueryParams& params) {
  if (params.LoadsAllData()) return std::make_unique<IndexedFilter>(params);
  if (params.HasLimit()) return std::make_unique<LimitedFilter>(params);
  return std::make_unique<RangedFilter>(params);
}

}  // namespace internal
}  // namespace database
}  // namespace firebase
