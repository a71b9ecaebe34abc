// QueryView: what one query at one location shows its listeners. It holds the
// view's state (event and server snapshots), the updater with the query's
// filter, and the query's registrations in the order they were added.
//
// A sync tree drives views: it creates one per distinct query with
// MakeInitialViewState, routes every operation to the views that can see it
// with ApplyOperation, hands new registrations their initial events, and
// fires the events these calls return.
//
// Thread rules: used on the database's worker thread only; no locks.
#ifndef QUILLMERE_DATABASE_CORE_QUERY_VIEW_H_
#define QUILLMERE_DATABASE_CORE_QUERY_VIEW_H_

#include <memory>
#include <vector>

#include "database/core/cache_snapshot.h"
#include "database/core/child_change.h"
#include "database/core/data_event.h"
#include "database/core/event_registration.h"
#include "database/core/query_params.h"
#include "database/core/sync_operation.h"
#include "database/core/view_updater.h"
#include "database/core/write_tree.h"

namespace firebase {
namespace database {
namespace internal {

using EventRegistrations = std::vector<std::shared_ptr<EventRegistration>>;

class QueryView {
 public:
  QueryView(const QuerySpec& query_spec, ViewState initial_state);
  QueryView(const QueryView&) = delete;
  QueryView& operator=(const QueryView&) = delete;

  // The state a new view for `query_spec` starts with: the pending writes
  // laid over `server_snap` as the event value (fully initialised when that
  // can be known), then each snapshot filtered for the query.
  static ViewState MakeInitialViewState(const QuerySpec& query_spec,
                                        const ScopedWriteTree& writes,
                                        const CacheSnapshot& server_snap);

  // Applies `operation` (with its path relative to this view's location) and
  // returns the events for all registrations. See ViewUpdater for `writes`
  // and `opt_complete_server_cache`; the latter must not point into this
  // view. The child changes behind the events go to `changes` when given.
  std::vector<DataEvent> ApplyOperation(const SyncOperation& operation,
                                        const ScopedWriteTree& writes,
                                        const Variant* opt_complete_server_cache,
                                        std::vector<ChildChange>* changes = nullptr);

  // The events a registration added now gets: every child as added, in
  // index order, then the value when the event snapshot is complete.
  std::vector<DataEvent> GetInitialEvents(
      const std::shared_ptr<EventRegistration>& registration) const;

  void AddEventRegistration(std::shared_ptr<EventRegistration> registration);
  // With an `error` (non-zero) every registration gets an error event and all
  // are removed. Otherwise the first registration matching `listener` is
  // removed, or all of them when `listener` is null. Returns the error
  // events.
  std::vector<DataEvent> RemoveEventRegistration(const void* listener, int error);

  // The server value at `relative_path` when this view knows it completely
  // and may answer for that path (null when complete unfiltered data lacks
  // it); no pointer otherwise.
  const Variant* GetCompleteServerCache(const Path& relative_path) const;

  const QuerySpec& query_spec() const { return query_spec_; }
  const ViewState& view_state() const { return view_state_; }
  const VariantFilter& filter() const { return updater_.filter(); }
  const EventRegistrations& event_registrations() const { return registrations_; }
  bool IsEmpty() const { return registrations_.empty(); }

 private:
  QuerySpec query_spec_;
  ViewUpdater updater_;
  ViewState view_state_;
  EventRegistrations registrations_;
};

// Builds ordered events from a view's changes: child moved changes are added
// for changed children whose position moved, then kinds go in the order
// removed, added, moved, changed, value, each sorted by the query's index
// order; registrations get them in the order they were added.
std::vector<DataEvent> GenerateEventsForChanges(const QuerySpec& query_spec,
                                                std::vector<ChildChange> changes,
                                                const IndexedValue& event_snap,
                                                const EventRegistrations& registrations);

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CORE_QUERY_VIEW_H_
