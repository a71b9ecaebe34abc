/*
 * Builds the DataEvent records that registrations return. The value and child builders take shared
 * ownership of the registration through shared_from_this, so they may run only once the
 * registration is held by a std::shared_ptr. MakeErrorEvent instead takes the owner it is given
 * and leaves has_snapshot false and the snapshot empty.
 */
#include "database/core/event_registration.h"

#include <utility>

namespace firebase {
namespace database {
namespace internal {

EventRegistration::~EventRegistration() = default;

DataEvent EventRegistration::MakeValueEvent(const ChildChange& change,
                                            const QuerySpec& query_spec) {
  DataEvent event;
  event.type = kEventTypeValue;
  event.registration = shared_from_this();
  event.has_snapshot = true;
  event.path = query_spec.path;
  event.snapshot = change.indexed_variant;
  return event;
}

DataEvent EventRegistration::MakeChildEvent(const ChildChange& change,
                                            const QuerySpec& query_spec) {
  DataEvent event;
  event.type = change.event_type;
  event.registration = shared_from_this();
  event.has_snapshot = true;
  // For a change to child "b" of a query at /a, the event path is /a/b, while the snapshot holds
  // only that child's value.
  event.path = query_spec.path.GetChild(change.child_key);
  event.snapshot = change.indexed_variant;
  event.previous_sibling_name = change.prev_name;
  return event;
}

DataEvent MakeErrorEvent(std::shared_ptr<EventRegistration> registration, int error,
                         const Path& path) {
  DataEvent event;
  event.type = kEventTypeError;
  event.registration = std::move(registration);
  event.path = path;
  event.error = error;
  return event;
}

}  // namespace internal
}  // namespace database
}  // namespace firebase
