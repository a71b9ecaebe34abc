/*
 * QueryView holds one query's view state, an event snapshot and a server snapshot, plus the event
 * registrations listening to it. MakeInitialViewState builds that state from server data and
 * pending writes before construction; ApplyOperation runs each sync operation through the updater
 * built from the query params and turns the resulting child changes into events; GetInitialEvents
 * replays the current event snapshot for a newly added registration. GenerateEventsForChanges
 * serves both paths, ordering events by kind and then by the query's index order.
 */
#include "database/core/query_view.h"

#include <algorithm>
#include <utility>

#include "database/core/node.h"
#include "database/core/variant_filter.h"

namespace firebase {
namespace database {
namespace internal {

// The updater's filter comes from the same params MakeInitialViewState uses, so operations are
// filtered the way the initial state was.
QueryView::QueryView(const QuerySpec& query_spec, ViewState initial_state)
    : query_spec_(query_spec),
      updater_(VariantFilterFromQueryParams(query_spec.params)),
      view_state_(std::move(initial_state)) {}

ViewState QueryView::MakeInitialViewState(const QuerySpec& query_spec,
                                          const ScopedWriteTree& writes,
                                          const CacheSnapshot& server_snap) {
  const QueryParams& params = query_spec.params;
  std::unique_ptr<VariantFilter> filter = VariantFilterFromQueryParams(params);
  // The server value goes only through the indexed filter, and its snapshot is always marked
  // unfiltered.
  IndexedValue server_value = filter->GetIndexedFilter()->UpdateFullVariant(
      IndexedValue(Variant(), params), IndexedValue(server_snap.variant(), params), nullptr);
  // Sharing needs complete server data, a filter that drops nothing, no pending writes and the
  // sharing switch on; both snapshots are then marked complete and unfiltered.
  if (server_snap.fully_initialized() && !filter->FiltersVariants() && !writes.HasWrites() &&
      SnapshotSharingEnabled()) {
    // Nothing is laid over the server value: the event snapshot is that value.
    CacheSnapshot shared(std::move(server_value), true, false);
    return ViewState(shared, shared);
  }
  // Pending writes are laid over the server data when it is complete, over nothing otherwise; no
  // result means the writes alone can't give a complete value.
  std::optional<Variant> complete = writes.CalcCompleteEventCache(
      server_snap.fully_initialized() ? &server_snap.variant() : nullptr);
  bool event_fully_initialized = complete.has_value();
  Variant event_value = event_fully_initialized
                            ? std::move(*complete)
                            : writes.CalcCompleteEventChildren(server_snap.variant());
  // Unlike the server value, the event value runs through the full filter, so bounds and limits
  // apply and the snapshot is marked filtered whenever the filter can drop children.
  IndexedValue event_indexed = filter->UpdateFullVariant(
      IndexedValue(Variant(), params), IndexedValue(std::move(event_value), params), nullptr);
  return ViewState(
      CacheSnapshot(std::move(event_indexed), event_fully_initialized, filter->FiltersVariants()),
      CacheSnapshot(std::move(server_value), server_snap.fully_initialized(), false));
}

std::vector<DataEvent> QueryView::ApplyOperation(const SyncOperation& operation,
                                                 const ScopedWriteTree& writes,
                                                 const Variant* opt_complete_server_cache,
                                                 std::vector<ChildChange>* changes) {
  std::vector<ChildChange> local_changes;
  // The caller's vector is used when given, else a local one; it is cleared first so only this
  // operation's changes are reported.
  std::vector<ChildChange>* out = changes ? changes : &local_changes;
  out->clear();
  updater_.ApplyOperation(&view_state_, operation, writes, opt_complete_server_cache, out);
  // The state is updated even with no listener; with no change or no registration no event is
  // built.
  if (out->empty() || registrations_.empty()) return {};
  // The caller that asked for the changes keeps them; otherwise they move.
  return GenerateEventsForChanges(query_spec_, changes ? *changes : std::move(local_changes),
                                  view_state_.event_snap().indexed_variant(),
                                  registrations_);
}

std::vector<DataEvent> QueryView::GetInitialEvents(
    const std::shared_ptr<EventRegistration>& registration) const {
  const CacheSnapshot& event_snap = view_state_.event_snap();
  std::vector<ChildChange> changes;
  // One slot per child plus the value event.
  changes.reserve(event_snap.indexed_variant().size() + 1);
  for (IndexedValue::Entry entry : event_snap.indexed_variant()) {
    // Non-string keys are turned into their string form for the child_added changes.
    std::string key = entry.key->is_string() ? std::string(entry.key->string_view_value())
                                             : std::string(entry.key->AsString().string_view_value());
    changes.push_back(ChildAddedChange(key, *entry.value));
  }
  // A value event is only sent when the event snapshot is complete, so a new listener never takes
  // partial data for the whole value.
  if (event_snap.fully_initialized()) {
    changes.push_back(ValueChange(event_snap.indexed_variant()));
  }
  return GenerateEventsForChanges(query_spec_, std::move(changes), event_snap.indexed_variant(),
                                  EventRegistrations{registration});
}

void QueryView::AddEventRegistration(std::shared_ptr<EventRegistration> registration) {
  registrations_.push_back(std::move(registration));
}

// A nonzero error cancels every registration with an error event at the query path; a null
// listener removes all silently; otherwise only the first matching registration is removed, with
// no events.
std::vector<DataEvent> QueryView::RemoveEventRegistration(const void* listener, int error) {
  std::vector<DataEvent> events;
  if (error != 0) {
    for (auto& registration : registrations_) {
      events.push_back(MakeErrorEvent(registration, error, query_spec_.path));
    }
    registrations_.clear();
    return events;
  }
  if (listener == nullptr) {
    registrations_.clear();
    return events;
  }
  auto it = std::find_if(registrations_.begin(), registrations_.end(),
                         [&](const auto& registration) {
                           return registration->MatchesListener(listener);
                         });
  if (it != registrations_.end()) registrations_.erase(it);
  return events;
}

// Null means this view can't answer for the path: the server data is incomplete, or the query
// filters and the whole location is asked for.
const Variant* QueryView::GetCompleteServerCache(const Path& relative_path) const {
  const CacheSnapshot& server_snap = view_state_.server_snap();
  if (!server_snap.fully_initialized()) return nullptr;
  if (!query_spec_.LoadsAllData() && relative_path.empty()) return nullptr;
  const Variant* entry = GetInternalChild(server_snap.variant(), relative_path);
  // Complete, unfiltered server data that lacks the entry says it is null; a
  // new view below must not wait for data that will never come.
  if (entry == nullptr && !server_snap.filtered()) return &NullVariant();
  return entry;
}

std::vector<DataEvent> GenerateEventsForChanges(const QuerySpec& query_spec,
                                                std::vector<ChildChange> changes,
                                                const IndexedValue& event_snap,
                                                const EventRegistrations& registrations) {
  std::vector<DataEvent> events;
  events.reserve((changes.size() + 1) * registrations.size());
  IndexComparator comparator(query_spec.params);
  std::vector<ChildChange> moves;
  // A child_changed whose old and new nodes sort differently under the index also yields a
  // child_moved; the key is the same on both sides, so only the ordering value decides.
  for (const ChildChange& change : changes) {
    if (change.event_type != kEventTypeChildChanged) continue;
    Variant key(change.child_key);
    if (comparator.Compare(key, change.old_indexed_variant.variant(), key,
                           change.indexed_variant.variant()) != 0) {
      moves.push_back(ChildMovedChange(change.child_key, change.indexed_variant));
    }
  }
  // Events go out removed, added, moved, changed, then value, so a listener sees removals before
  // additions.
  static constexpr EventType kOrder[] = {kEventTypeChildRemoved, kEventTypeChildAdded,
                                         kEventTypeChildMoved, kEventTypeChildChanged,
                                         kEventTypeValue};
  // Pointers let prev_name be written back into the change the event is built from.
  std::vector<std::pair<Variant, ChildChange*>> of_kind;
  for (EventType kind : kOrder) {
    of_kind.clear();
    std::vector<ChildChange>& source = kind == kEventTypeChildMoved ? moves : changes;
    for (ChildChange& change : source) {
      if (change.event_type == kind) of_kind.emplace_back(Variant(change.child_key), &change);
    }
    if (of_kind.empty()) continue;
    // stable_sort takes a buffer from the heap even for one element.
    if (of_kind.size() > 1) {
      // Within one kind, changes follow the index order of their new nodes; ties keep input order.
      std::stable_sort(of_kind.begin(), of_kind.end(), [&](const auto& a, const auto& b) {
        return comparator.Compare(a.first, a.second->indexed_variant.variant(), b.first,
                                  b.second->indexed_variant.variant()) < 0;
      });
    }
    for (auto& item : of_kind) {
      ChildChange& change = *item.second;
      if (kind == kEventTypeChildAdded || kind == kEventTypeChildMoved ||
          kind == kEventTypeChildChanged) {
        // The child just before this one in the final event snapshot, empty when none, set only
        // for added, moved and changed events.
        change.prev_name = event_snap
                               .GetPredecessorChildName(item.first, change.indexed_variant.variant())
                               .value_or(std::string());
      }
      for (const auto& registration : registrations) {
        if (registration->RespondsTo(kind)) {
          events.push_back(registration->CreateEvent(change, query_spec));
        }
      }
    }
  }
  return events;
}

}  // namespace internal
}  // namespace database
}  // namespace firebase
