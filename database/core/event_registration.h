// EventRegistration: one listener attached to one query. The view asks it
// which event kinds it wants and has it build the events; the repository has
// it fire them. Concrete registrations wrap the listener interfaces of the
// public database API.
//
// Thread rules: created on any thread, then used only on the database's
// worker thread; fire calls run listener code there.
#ifndef QUILLMERE_DATABASE_CORE_EVENT_REGISTRATION_H_
#define QUILLMERE_DATABASE_CORE_EVENT_REGISTRATION_H_

#include <memory>

#include "database/core/child_change.h"
#include "database/core/data_event.h"
#include "database/core/query_params.h"

namespace firebase {
namespace database {
namespace internal {

// Always owned by a std::shared_ptr: events hold their registration.
class EventRegistration : public std::enable_shared_from_this<EventRegistration> {
 public:
  explicit EventRegistration(QuerySpec query_spec) : query_spec_(std::move(query_spec)) {}
  virtual ~EventRegistration();

  virtual bool RespondsTo(EventType event_type) const = 0;
  virtual DataEvent CreateEvent(const ChildChange& change, const QuerySpec& query_spec) = 0;
  // Whether this registration was made for `listener_ptr` (pointer identity).
  virtual bool MatchesListener(const void* listener_ptr) const = 0;
  virtual void FireEvent(const DataEvent& event) = 0;
  virtual void FireCancelEvent(int error) = 0;

  const QuerySpec& query_spec() const { return query_spec_; }

 protected:
  // A value event: the change's value at the query's path.
  DataEvent MakeValueEvent(const ChildChange& change, const QuerySpec& query_spec);
  // A child event: the child's value at the query's path and the child's key,
  // with the previous sibling's name.
  DataEvent MakeChildEvent(const ChildChange& change, const QuerySpec& query_spec);

 private:
  QuerySpec query_spec_;
};

// An event of kind kEventTypeError for `registration`.
DataEvent MakeErrorEvent(std::shared_ptr<EventRegistration> registration, int error,
                         const Path& path);

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CORE_EVENT_REGISTRATION_H_
