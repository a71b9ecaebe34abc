/*
 * Builds ChildChange records for each event type and merges repeated changes to one child key, so
 * a single operation reports at most one net change per key, handed out in key order.
 */
#include "database/core/child_change.h"

#include <utility>

namespace firebase {
namespace database {
namespace internal {

const char* EventTypeName(EventType type) {
  switch (type) {
    case kEventTypeChildRemoved:
      return "child_removed";
    case kEventTypeChildAdded:
      return "child_added";
    case kEventTypeChildMoved:
      return "child_moved";
    case kEventTypeChildChanged:
      return "child_changed";
    case kEventTypeValue:
      return "value";
    case kEventTypeError:
      return "error";
  }
  return "unknown";
}

namespace {

// old_value defaults to an empty IndexedValue, so added, moved and value changes carry none.
ChildChange MakeChange(EventType type, const std::string& key, const IndexedValue& value,
                       const IndexedValue& old_value = IndexedValue()) {
  ChildChange change;
  change.event_type = type;
  change.indexed_variant = value;
  change.child_key = key;
  change.old_indexed_variant = old_value;
  return change;
}

}  // namespace

ChildChange ValueChange(const IndexedValue& value) {
  return MakeChange(kEventTypeValue, std::string(), value);
}

ChildChange ChildAddedChange(const std::string& key, const Variant& child) {
  return ChildAddedChange(key, IndexedValue(child));
}

ChildChange ChildAddedChange(const std::string& key, const IndexedValue& child) {
  return MakeChange(kEventTypeChildAdded, key, child);
}

ChildChange ChildRemovedChange(const std::string& key, const Variant& old_child) {
  return ChildRemovedChange(key, IndexedValue(old_child));
}

// A removal carries the removed child in both fields, so a later merge can read the prior value
// from old_indexed_variant.
ChildChange ChildRemovedChange(const std::string& key, const IndexedValue& old_child) {
  return MakeChange(kEventTypeChildRemoved, key, old_child, old_child);
}

ChildChange ChildChangedChange(const std::string& key, const Variant& new_child,
                               const Variant& old_child) {
  return ChildChangedChange(key, IndexedValue(new_child), IndexedValue(old_child));
}

ChildChange ChildChangedChange(const std::string& key, const IndexedValue& new_child,
                               const IndexedValue& old_child) {
  return MakeChange(kEventTypeChildChanged, key, new_child, old_child);
}

ChildChange ChildMovedChange(const std::string& key, const IndexedValue& child) {
  return MakeChange(kEventTypeChildMoved, key, child);
}

void ChangeAccumulator::TrackChildChange(ChildChange change) {
  auto it = changes_.find(change.child_key);
  if (it == changes_.end()) {
    // The key is copied before the change is moved into the map, because otherwise the emplace
    // arguments could read child_key from a change that has already been moved from.
    std::string key = change.child_key;
    changes_.emplace(std::move(key), std::move(change));
    return;
  }
  ChildChange& earlier = it->second;
  EventType before = earlier.event_type;
  EventType now = change.event_type;
  // Example: removed with old value A, then added with B, nets to changed from A to B.
  if (before == kEventTypeChildRemoved && now == kEventTypeChildAdded) {
    earlier = ChildChangedChange(change.child_key, change.indexed_variant,
                                 earlier.old_indexed_variant);
  } else if (before == kEventTypeChildAdded && now == kEventTypeChildRemoved) {
    // Added then removed: the child did not exist before and does not exist now, so no change
    // remains for the key.
    changes_.erase(it);
  } else if (before == kEventTypeChildChanged && now == kEventTypeChildRemoved) {
    earlier = ChildRemovedChange(change.child_key, earlier.old_indexed_variant);
  } else if (before == kEventTypeChildAdded && now == kEventTypeChildChanged) {
    // Added then changed stays an added event with the newest value, since there was no earlier
    // value to report.
    earlier = ChildAddedChange(change.child_key, change.indexed_variant);
  } else if (before == kEventTypeChildChanged && now == kEventTypeChildChanged) {
    // Example: changed from A to B, then from B to C, becomes changed from A to C.
    earlier = ChildChangedChange(change.child_key, change.indexed_variant,
                                 earlier.old_indexed_variant);
  }
}

void ChangeAccumulator::MoveChangesTo(std::vector<ChildChange>* out) {
  // One more for the value change that usually follows.
  out->reserve(out->size() + changes_.size() + 1);
  // std::map iteration gives byte-wise key order; clearing afterwards drops the moved-from entries
  // so the accumulator starts empty for the next operation.
  for (auto& entry : changes_) out->push_back(std::move(entry.second));
  changes_.clear();
}

}  // namespace internal
}  // namespace database
}  // namespace firebase
