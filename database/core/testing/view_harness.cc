/*
 * Builds on the header's view groups. AddRegistration walks the groups from the root down to the
 * query's location, seeds any new view from the shallowest complete server value it finds (or from
 * child groups), and reports whether a listen is needed. Each mutation becomes a SyncOperation
 * passed to ApplyOperationToViews. That call follows the operation's path, switches to a
 * whole-subtree walk once the path is used up, and hands it to every group through ApplyToGroup.
 * User writes go into write_tree_ before the operation runs, so views see them through the scoped
 * tree.
 */
#include "database/core/testing/view_harness.h"

#include <utility>

#include "database/core/node.h"

namespace firebase {
namespace database {
namespace internal {
namespace testing {
namespace {

// True when some view here loads all data, so the location already counts as covered for listen
// purposes.
bool GroupHasCompleteView(const ViewHarness::ViewGroup& group) {
  for (const auto& entry : group) {
    if (entry.first.LoadsAllData()) return true;
  }
  return false;
}

// A null `known` stays null because nothing is known. A key missing from a known value gives the
// null variant, since a complete parent shows the child is absent.
const Variant* ChildOfKnown(const Variant* known, std::string_view key) {
  if (known == nullptr) return nullptr;
  const Variant* child = GetInternalChild(*known, key);
  return child ? child : &NullVariant();
}

}  // namespace

// Value events need the kValue bit. Any type ordered at or before kEventTypeChildChanged needs
// kChild. All other types get false.
bool RecordingRegistration::RespondsTo(EventType event_type) const {
  if (event_type == kEventTypeValue) return (kinds_ & kValue) != 0;
  if (event_type <= kEventTypeChildChanged) return (kinds_ & kChild) != 0;
  return false;
}

DataEvent RecordingRegistration::CreateEvent(const ChildChange& change,
                                             const QuerySpec& query_spec) {
  if (change.event_type == kEventTypeValue) return MakeValueEvent(change, query_spec);
  return MakeChildEvent(change, query_spec);
}

// Views are tried in params order and the first complete value wins; nullptr when none has one at
// that path.
const Variant* GroupCompleteServerCache(const ViewHarness::ViewGroup& group,
                                        const Path& relative_path) {
  for (const auto& entry : group) {
    if (const Variant* value = entry.second->GetCompleteServerCache(relative_path)) return value;
  }
  return nullptr;
}

ViewHarness::ViewHarness() = default;
ViewHarness::~ViewHarness() = default;

std::vector<DataEvent> ViewHarness::AddRegistration(
    std::shared_ptr<EventRegistration> registration, bool* needs_listen) {
  const QuerySpec& query_spec = registration->query_spec();
  const Path& path = query_spec.path;
  // Only the first complete value found is kept, which is the shallowest group's value, narrowed
  // to the location by the path walked so far.
  const Variant* server_value = nullptr;
  bool covered = false;
  PathTree<ViewGroup>* node = &groups_;
  Path walked;
  auto visit = [&](PathTree<ViewGroup>* at) {
    if (!at->value()) return;
    if (server_value == nullptr) {
      server_value = GroupCompleteServerCache(*at->value(), *Path::GetRelative(walked, path));
    }
    covered = covered || GroupHasCompleteView(*at->value());
  };
  visit(node);
  // The walk visits the root, then each group along the path including the location itself. It
  // stops looking once a segment has no node. E.g. for /a/b with groups only at the root and /a,
  // it visits those two.
  path.ForEachSegment([&](std::string_view segment) {
    if (node == nullptr) return;
    node = node->GetChild(segment);
    walked = walked.GetChild(segment);
    if (node != nullptr) visit(node);
  });
  PathTree<ViewGroup>* group_node = groups_.GetOrMakeSubtree(path);
  if (!group_node->value()) group_node->set_value(ViewGroup());
  ViewGroup& group = *group_node->value();

  auto found = group.find(query_spec.params);
  bool view_existed = found != group.end();
  if (!view_existed) {
    // A value from above makes the snapshot complete. Otherwise it is incomplete and holds what
    // each immediate child group knows completely, keyed by child name.
    CacheSnapshot server_snap;
    if (server_value != nullptr) {
      server_snap = CacheSnapshot(IndexedValue(*server_value), true, false);
    } else {
      Variant children;
      for (const auto& child : group_node->children()) {
        if (!child.second.value()) continue;
        if (const Variant* value = GroupCompleteServerCache(*child.second.value(), Path())) {
          // The map is made only for the first child value found, so with no child data `children`
          // stays null.
          if (!children.is_map()) children = Variant::EmptyMap();
          children.map()[Variant(child.first)] = *value;
        }
      }
      server_snap = CacheSnapshot(IndexedValue(std::move(children)), false, false);
    }
    ViewState state =
        QueryView::MakeInitialViewState(query_spec, write_tree_.ChildWrites(path), server_snap);
    found = group.emplace(query_spec.params, std::make_unique<QueryView>(query_spec, std::move(state)))
                .first;
  }
  // The initial events are taken before the registration is moved into the view, because the move
  // empties the local pointer.
  std::vector<DataEvent> events = found->second->GetInitialEvents(registration);
  found->second->AddEventRegistration(std::move(registration));
  // A listen is needed only for a newly created view with no complete server value at or above it
  // and no all-data view covering it. A second registration on an existing view always reports
  // false.
  if (needs_listen != nullptr) *needs_listen = !view_existed && !covered && server_value == nullptr;
  return events;
}

void ViewHarness::RemoveRegistration(const QuerySpec& query_spec, const void* listener) {
  PathTree<ViewGroup>* node = groups_.GetChild(query_spec.path);
  if (node == nullptr || !node->value()) return;
  ViewGroup& group = *node->value();
  // A default query strips the listener from every view in the group, other queries only from the
  // view with equal params. Views left empty are erased, and an emptied group is reset while its
  // tree node stays.
  for (auto it = group.begin(); it != group.end();) {
    if (!query_spec.IsDefault() && it->first != query_spec.params) {
      ++it;
      continue;
    }
    it->second->RemoveEventRegistration(listener, 0);
    if (it->second->IsEmpty()) {
      it = group.erase(it);
    } else {
      ++it;
    }
  }
  if (group.empty()) node->value().reset();
}

std::vector<DataEvent> ViewHarness::ServerOverwrite(const Path& path, const Variant& value) {
  return ApplyOperationToViews(SyncOperation::Overwrite(OperationOrigin::Server(), path, value));
}

std::vector<DataEvent> ViewHarness::ServerMerge(const Path& path,
                                                const std::map<Path, Variant>& children) {
  return ApplyOperationToViews(
      SyncOperation::Merge(OperationOrigin::Server(), path, CompositeWrite::FromPathMap(children)));
}

std::vector<DataEvent> ViewHarness::ListenComplete(const Path& path) {
  return ApplyOperationToViews(SyncOperation::ListenComplete(OperationOrigin::Server(), path));
}

std::vector<DataEvent> ViewHarness::UserOverwrite(const Path& path, const Variant& value,
                                                  WriteId write_id, bool visible) {
  write_tree_.AddOverwrite(path, value, write_id, visible ? kOverwriteVisible : kOverwriteInvisible);
  // An invisible write is recorded but applies no operation and returns no events.
  if (!visible) return {};
  return ApplyOperationToViews(SyncOperation::Overwrite(OperationOrigin::User(), path, value));
}

std::vector<DataEvent> ViewHarness::UserMerge(const Path& path, const CompositeWrite& children,
                                              WriteId write_id) {
  write_tree_.AddMerge(path, children, write_id);
  return ApplyOperationToViews(SyncOperation::Merge(OperationOrigin::User(), path, children));
}

std::vector<DataEvent> ViewHarness::AckUserWrite(WriteId write_id, bool revert) {
  const PendingWrite* record = write_tree_.GetWrite(write_id);
  if (record == nullptr) return {};
  // Copied so the path and merge stay readable after RemoveWrite; an unknown id or a failed
  // removal returns no events.
  PendingWrite copy = *record;
  if (!write_tree_.RemoveWrite(write_id)) return {};
  // Marks what the ack touches relative to the write's path: the root for an overwrite, or each
  // top-level child of a merge. E.g. a merge of x/y and z marks x and z.
  PathTree<bool> affected;
  if (copy.is_overwrite) {
    affected.set_value(true);
  } else {
    for (const auto& child : copy.merge.tree().children()) {
      affected.SetValueAt(Path(child.first), true);
    }
  }
  return ApplyOperationToViews(SyncOperation::AckUserWrite(copy.path, std::move(affected), revert));
}

QueryView* ViewHarness::FindView(const QuerySpec& query_spec) {
  PathTree<ViewGroup>* node = groups_.GetChild(query_spec.path);
  if (node == nullptr || !node->value()) return nullptr;
  auto it = node->value()->find(query_spec.params);
  return it == node->value()->end() ? nullptr : it->second.get();
}

// Pre-order: a node's views, in params order, come before its children's.
void ViewHarness::ForEachView(const std::function<void(QueryView&)>& visit) {
  std::function<void(PathTree<ViewGroup>&)> walk = [&](PathTree<ViewGroup>& node) {
    if (node.value()) {
      for (auto& entry : *node.value()) visit(*entry.second);
    }
    for (auto& child : node.children()) walk(child.second);
  };
  walk(groups_);
}

std::vector<DataEvent> ViewHarness::ApplyOperationToViews(const SyncOperation& operation) {
  std::vector<DataEvent> events;
  ApplyDescending(operation, &groups_, nullptr, Path(), &events);
  return events;
}

void ViewHarness::ApplyDescending(const SyncOperation& operation, PathTree<ViewGroup>* node,
                                  const Variant* server_cache, const Path& at,
                                  std::vector<DataEvent>* events) {
  // Once the operation's path is used up, the whole subtree is affected, so every group below
  // receives it.
  if (operation.path.empty()) {
    ApplyToSubtree(operation, node, server_cache, at, events);
    return;
  }
  // `known` adds this group's complete cache to what came from above. Only descendants get it,
  // narrowed per child.
  const Variant* known = server_cache;
  if (known == nullptr && node->value()) known = GroupCompleteServerCache(*node->value(), Path());
  std::string_view key = operation.path.FrontDirectoryName();
  if (PathTree<ViewGroup>* child = node->GetChild(key)) {
    // A child for which OperationForChild yields nothing is skipped.
    if (std::optional<SyncOperation> child_operation = OperationForChild(operation, key)) {
      ApplyDescending(*child_operation, child, ChildOfKnown(known, key), at.GetChild(key), events);
    }
  }
  // The group's own views get only what groups above know: a value taken from
  // one of them could change while the others are updated.
  if (node->value()) ApplyToGroup(operation, &*node->value(), server_cache, at, events);
}

void ViewHarness::ApplyToSubtree(const SyncOperation& operation, PathTree<ViewGroup>* node,
                                 const Variant* server_cache, const Path& at,
                                 std::vector<DataEvent>* events) {
  const Variant* known = server_cache;
  if (known == nullptr && node->value()) known = GroupCompleteServerCache(*node->value(), Path());
  for (auto& child : node->children()) {
    if (std::optional<SyncOperation> child_operation = OperationForChild(operation, child.first)) {
      ApplyToSubtree(*child_operation, &child.second, ChildOfKnown(known, child.first),
                     at.GetChild(child.first), events);
    }
  }
  if (node->value()) ApplyToGroup(operation, &*node->value(), server_cache, at, events);
}

void ViewHarness::ApplyToGroup(const SyncOperation& operation, ViewGroup* group,
                               const Variant* server_cache, const Path& at,
                               std::vector<DataEvent>* events) {
  ScopedWriteTree writes(&write_tree_, at);
  for (auto& entry : *group) {
    // An operation tagged with query params reaches only the view with those params. Untagged
    // operations reach every view.
    if (operation.origin.query_params && *operation.origin.query_params != entry.first) continue;
    std::vector<DataEvent> view_events = entry.second->ApplyOperation(operation, writes, server_cache);
    // The first batch is moved in whole; later batches are appended in view order.
    if (events->empty()) {
      *events = std::move(view_events);
      continue;
    }
    for (DataEvent& event : view_events) events->push_back(std::move(event));
  }
}

}  // namespace testing
}  // namespace internal
}  // namespace database
}  // namespace firebase
