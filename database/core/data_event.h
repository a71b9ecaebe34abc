// DataEvent: one event for one registration, as the sync tree returns it to
// the repository, which fires it after the operation that caused it.
#ifndef QUILLMERE_DATABASE_CORE_DATA_EVENT_H_
#define QUILLMERE_DATABASE_CORE_DATA_EVENT_H_

#include <memory>
#include <string>

#include "database/core/child_change.h"
#include "database/core/indexed_value.h"
#include "database/core/path.h"

namespace firebase {
namespace database {
namespace internal {

class EventRegistration;

struct DataEvent {
  EventType type = kEventTypeValue;
  // Shared so that an error event keeps a removed registration alive until
  // it has been fired.
  std::shared_ptr<EventRegistration> registration;
  // Data events: where the snapshot was taken (the query's path, or the
  // query's path and the child key) and what it holds. Error events: the
  // query's path.
  bool has_snapshot = false;
  Path path;
  IndexedValue snapshot;
  // Child added, moved and changed: the key of the child before it in the
  // query's order; empty when it is the first.
  std::string previous_sibling_name;
  // Error events: the database error code; 0 for data events.
  int error = 0;
};

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CORE_DATA_EVENT_H_
