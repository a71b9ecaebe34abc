// A small stand-in for the sync tree, for tests and benchmarks of the views:
// it keeps one group of views per location in a PathTree, owns the write
// tree, routes operations down the branch of locations they touch (deepest
// views first, then the groups on the way up), and returns the events.
//
// Listens are left to the caller: AddRegistration reports when no view at or
// above the location knows the server data, and the caller then plays the
// server (a server overwrite at the location, then a listen complete).
#ifndef QUILLMERE_DATABASE_CORE_TESTING_VIEW_HARNESS_H_
#define QUILLMERE_DATABASE_CORE_TESTING_VIEW_HARNESS_H_

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "database/core/composite_write.h"
#include "database/core/event_registration.h"
#include "database/core/path_tree.h"
#include "database/core/query_view.h"
#include "database/core/sync_operation.h"
#include "database/core/write_tree.h"

namespace firebase {
namespace database {
namespace internal {
namespace testing {

// Keeps the events it is asked to fire; responds to value events, to child
// events, or to both.
class RecordingRegistration : public EventRegistration {
 public:
  enum Kinds { kValue = 1, kChild = 2, kBoth = 3 };
  RecordingRegistration(QuerySpec query_spec, Kinds kinds)
      : EventRegistration(std::move(query_spec)), kinds_(kinds) {}

  bool RespondsTo(EventType event_type) const override;
  DataEvent CreateEvent(const ChildChange& change, const QuerySpec& query_spec) override;
  bool MatchesListener(const void* listener_ptr) const override { return listener_ptr == this; }
  void FireEvent(const DataEvent& event) override { fired_.push_back(event); }
  void FireCancelEvent(int error) override { cancelled_.push_back(error); }

  const std::vector<DataEvent>& fired() const { return fired_; }
  const std::vector<int>& cancelled() const { return cancelled_; }

 private:
  Kinds kinds_;
  std::vector<DataEvent> fired_;
  std::vector<int> cancelled_;
};

class ViewHarness {
 public:
  using ViewGroup = std::map<QueryParams, std::unique_ptr<QueryView>>;

  ViewHarness();
  ~ViewHarness();

  // Adds `registration` for its query, creating the view when needed, and
  // returns the registration's initial events. `*needs_listen` tells whether
  // the caller must now send the location's server data.
  std::vector<DataEvent> AddRegistration(std::shared_ptr<EventRegistration> registration,
                                         bool* needs_listen);
  // Removes the registration for `listener` (all when null) from the query's
  // view, or from every view at the location for a default query.
  void RemoveRegistration(const QuerySpec& query_spec, const void* listener);

  std::vector<DataEvent> ServerOverwrite(const Path& path, const Variant& value);
  std::vector<DataEvent> ServerMerge(const Path& path, const std::map<Path, Variant>& children);
  std::vector<DataEvent> ListenComplete(const Path& path);
  std::vector<DataEvent> UserOverwrite(const Path& path, const Variant& value, WriteId write_id,
                                       bool visible = true);
  std::vector<DataEvent> UserMerge(const Path& path, const CompositeWrite& children,
                                   WriteId write_id);
  // Acknowledges (or, with `revert`, rejects) a pending write.
  std::vector<DataEvent> AckUserWrite(WriteId write_id, bool revert);

  QueryView* FindView(const QuerySpec& query_spec);
  void ForEachView(const std::function<void(QueryView&)>& visit);
  WriteTree& write_tree() { return write_tree_; }

  // Routes an operation to every view that can see it.
  std::vector<DataEvent> ApplyOperationToViews(const SyncOperation& operation);

 private:
  void ApplyDescending(const SyncOperation& operation, PathTree<ViewGroup>* node,
                       const Variant* server_cache, const Path& at,
                       std::vector<DataEvent>* events);
  void ApplyToSubtree(const SyncOperation& operation, PathTree<ViewGroup>* node,
                      const Variant* server_cache, const Path& at,
                      std::vector<DataEvent>* events);
  void ApplyToGroup(const SyncOperation& operation, ViewGroup* group, const Variant* server_cache,
                    const Path& at, std::vector<DataEvent>* events);

  PathTree<ViewGroup> groups_;
  WriteTree write_tree_;
};

// The complete server value a group knows at `relative_path`.
const Variant* GroupCompleteServerCache(const ViewHarness::ViewGroup& group,
                                        const Path& relative_path);

}  // namespace testing
}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CORE_TESTING_VIEW_HARNESS_H_
