// ChildChange and ChangeAccumulator: the changes a view's filter reports while
// it applies one operation, merged per child key.
#ifndef QUILLMERE_DATABASE_CORE_CHILD_CHANGE_H_
#define QUILLMERE_DATABASE_CORE_CHILD_CHANGE_H_

#include <map>
#include <string>
#include <vector>

#include "database/core/indexed_value.h"

namespace firebase {
namespace database {
namespace internal {

// The numbers order event generation.
enum EventType {
  kEventTypeChildRemoved = 0,
  kEventTypeChildAdded = 1,
  kEventTypeChildMoved = 2,
  kEventTypeChildChanged = 3,
  kEventTypeValue = 4,
  kEventTypeError = 5,
};

const char* EventTypeName(EventType type);

struct ChildChange {
  EventType event_type = kEventTypeValue;
  // The child's new value; for a removal, the removed child. For a value
  // change, the whole event value.
  IndexedValue indexed_variant;
  // Empty for a value change.
  std::string child_key;
  // Filled in only when events are built.
  std::string prev_name;
  // The child's value before (changed and removed).
  IndexedValue old_indexed_variant;
};

ChildChange ValueChange(const IndexedValue& value);
ChildChange ChildAddedChange(const std::string& key, const Variant& child);
ChildChange ChildAddedChange(const std::string& key, const IndexedValue& child);
ChildChange ChildRemovedChange(const std::string& key, const Variant& old_child);
ChildChange ChildRemovedChange(const std::string& key, const IndexedValue& old_child);
ChildChange ChildChangedChange(const std::string& key, const Variant& new_child,
                               const Variant& old_child);
ChildChange ChildChangedChange(const std::string& key, const IndexedValue& new_child,
                               const IndexedValue& old_child);
ChildChange ChildMovedChange(const std::string& key, const IndexedValue& child);

// Collects child changes by key (byte-wise order). A second change for the
// same key merges with the first: removed then added is changed, added then
// removed cancels, changed then removed is removed, added then changed is
// added, changed then changed keeps the first old value; any other pair keeps
// the first change.
class ChangeAccumulator {
 public:
  void TrackChildChange(ChildChange change);
  const std::map<std::string, ChildChange>& changes() const { return changes_; }
  bool empty() const { return changes_.empty(); }
  // Moves the changes, in key order, to the end of `out`.
  void MoveChangesTo(std::vector<ChildChange>* out);

 private:
  std::map<std::string, ChildChange> changes_;
};

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CORE_CHILD_CHANGE_H_
