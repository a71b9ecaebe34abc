/*
 * Updates a view's two cached values for one operation at a time: the server snapshot, built from
 * server data, and the event snapshot, which is what listeners see once pending user writes are
 * layered on. ApplyOperation dispatches on the operation's type and source. User handlers change
 * the event snapshot directly. Server handlers change the server snapshot, mostly without
 * reporting changes, and then call GenerateEventCacheAfterServerEvent to rebuild the event
 * snapshot. Filter calls on the event side fill one ChangeAccumulator, whose child changes
 * ApplyOperation hands back, followed by a value change when its rules call for one. When nothing
 * is pending or filtered, both snapshots can hold one value that a server overwrite changes once.
 */
#include "database/core/view_updater.h"

#include <atomic>
#include <string>
#include <utility>

#include "database/core/node.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

// Hands a snapshot's value to a filter; the filter's result is stored back.
IndexedValue TakeValue(CacheSnapshot* snapshot) {
  // Moves the value out rather than copying it, leaving the snapshot holding a moved-from value;
  // each caller assigns a new CacheSnapshot back once the filter returns.
  return std::move(snapshot->mutable_indexed_variant());
}

// Starts on. Only ShareSnapshotsIfEqual reads it, so turning it off stops new sharing but leaves a
// pair that already shares as it is.
std::atomic<bool> g_snapshot_sharing{true};

}  // namespace

void SetSnapshotSharingEnabled(bool enabled) { g_snapshot_sharing = enabled; }
bool SnapshotSharingEnabled() { return g_snapshot_sharing; }

// True only when both snapshots share one representation, both are fully initialized, neither is
// filtered, the filter reports FiltersVariants() as false, and no write is pending under the view.
// If any one fails, a server change must update the two snapshots separately.
bool ViewUpdater::SharesSnapshots(const ViewState& state, const ScopedWriteTree& writes) const {
  const CacheSnapshot& event_snap = state.event_snap();
  const CacheSnapshot& server_snap = state.server_snap();
  return event_snap.indexed_variant().SharesRepresentationWith(server_snap.indexed_variant()) &&
         event_snap.fully_initialized() && server_snap.fully_initialized() &&
         !event_snap.filtered() && !server_snap.filtered() && !filter_->FiltersVariants() &&
         !writes.HasWrites();
}

// Runs after the whole event value is rebuilt. It returns unless sharing is on, nothing is
// filtered or pending, both snapshots are fully initialized, they do not already share, and their
// values compare equal. Then the event snapshot is rebuilt from the server snapshot's indexed
// value, marked fully initialized and unfiltered.
void ViewUpdater::ShareSnapshotsIfEqual(ViewState* state, const ScopedWriteTree& writes) const {
  const CacheSnapshot& event_snap = state->event_snap();
  const CacheSnapshot& server_snap = state->server_snap();
  if (!g_snapshot_sharing || filter_->FiltersVariants() || !event_snap.fully_initialized() ||
      !server_snap.fully_initialized() || server_snap.filtered() || writes.HasWrites() ||
      event_snap.indexed_variant().SharesRepresentationWith(server_snap.indexed_variant()) ||
      event_snap.indexed_variant() != server_snap.indexed_variant()) {
    return;
  }
  state->mutable_event_snap() = CacheSnapshot(server_snap.indexed_variant(), true, false);
}

// Changes only the server value and reports through the indexed filter. Example: path /a/b with
// value 1 gives key a and child_path /b, and new_child is the server's child a with b set to 1.
void ViewUpdater::ApplySharedServerOverwrite(ViewState* state, const Path& path,
                                             const Variant& value,
                                             ChangeAccumulator* accumulator) const {
  std::string_view key = path.FrontDirectoryName();
  Path child_path = path.PopFrontDirectory();
  CacheSnapshot& server_snap = state->mutable_server_snap();
  Variant new_child;
  if (child_path.empty()) {
    new_child = value;
  } else {
    new_child = VariantGetChild(server_snap.variant(), key);
    VariantUpdateChild(&new_child, child_path, value);
  }
  // Let go of the event side first, so that the value changes in place. The
  // indexed filter reports the change the event side would have seen: the
  // two sides held the same value.
  state->mutable_event_snap() = CacheSnapshot();
  IndexedValue updated = filter_->GetIndexedFilter()->UpdateChild(
      TakeValue(&server_snap), key, std::move(new_child), child_path, NoCompleteSource(),
      accumulator);
  // Assigning the server snapshot to the event side makes both hold the updated value again, fully
  // initialized and unfiltered.
  server_snap = CacheSnapshot(std::move(updated), true, false);
  state->mutable_event_snap() = server_snap;
}

void ViewUpdater::ApplyOperation(ViewState* state, const SyncOperation& operation,
                                 const ScopedWriteTree& writes,
                                 const Variant* opt_complete_server_cache,
                                 std::vector<ChildChange>* changes) const {
  // What the value-event rule compares against, taken before the value can
  // change in place.
  const CacheSnapshot& old_event = state->event_snap();
  // These are copies because old_event refers to the snapshot the handlers replace. Only a leaf or
  // empty old value is kept whole, since only such values are compared directly below.
  const bool old_fully_initialized = old_event.fully_initialized();
  const bool old_is_simple = VariantIsLeaf(old_event.variant()) || VariantIsEmpty(old_event.variant());
  const Variant old_simple_value = old_is_simple ? old_event.variant() : Variant();
  const Variant old_priority = old_event.indexed_variant().priority();

  ChangeAccumulator accumulator;
  // An operation with query parameters always sends its server data through the view's own filter
  // rather than the indexed one.
  const bool tagged = operation.origin.query_params.has_value();
  switch (operation.type) {
    case SyncOperation::kTypeOverwrite:
      if (operation.origin.source == OperationOrigin::kUser) {
        ApplyUserOverwrite(state, operation.path, operation.snapshot, writes,
                           opt_complete_server_cache, &accumulator);
      } else {
        // An untagged overwrite at the root replaces a filtered server snapshot with fully
        // initialized data through the indexed filter; deeper ones keep the view's filter.
        bool filter_server_node =
            tagged || (state->server_snap().filtered() && !operation.path.empty());
        ApplyServerOverwrite(state, operation.path, operation.snapshot, filter_server_node, writes,
                             opt_complete_server_cache, &accumulator);
      }
      break;
    case SyncOperation::kTypeMerge:
      if (operation.origin.source == OperationOrigin::kUser) {
        ApplyUserMerge(state, operation.path, operation.children, writes,
                       opt_complete_server_cache, &accumulator);
      } else {
        // Unlike an overwrite, a merge keeps the view's filter whenever the server snapshot is
        // already filtered, even at the root.
        bool filter_server_node = tagged || state->server_snap().filtered();
        ApplyServerMerge(state, operation.path, operation.children, filter_server_node, writes,
                         opt_complete_server_cache, &accumulator);
      }
      break;
    case SyncOperation::kTypeAckUserWrite:
      if (operation.revert) {
        RevertUserWrite(state, operation.path, writes, opt_complete_server_cache, &accumulator);
      } else {
        AckUserWrite(state, operation.path, operation.affected_tree, writes,
                     opt_complete_server_cache, &accumulator);
      }
      break;
    case SyncOperation::kTypeListenComplete:
      ListenComplete(state, operation.path, writes, &accumulator);
      break;
  }

  // Checked before the changes are moved out to the caller.
  bool had_changes = !accumulator.empty();
  accumulator.MoveChangesTo(changes);

  const CacheSnapshot& new_event = state->event_snap();
  // No value event is raised while the event snapshot lacks complete data.
  if (!new_event.fully_initialized()) return;
  const Variant& new_value = new_event.variant();
  bool new_is_simple = VariantIsLeaf(new_value) || VariantIsEmpty(new_value);
  // A leaf that changes type (2 to 2.0) is equal as a node but not the same
  // value to a listener.
  bool simple_value_changed = new_is_simple && (!old_is_simple || new_value != old_simple_value);
  // Example: the first complete load always raises a value event, because old_fully_initialized is
  // false. A leaf going from 2 to 2.0 raises one with no child changes, and so does a change of
  // priority alone. The value change is always appended after the child changes.
  if (had_changes || !old_fully_initialized || simple_value_changed ||
      !NodeEquals(new_event.indexed_variant().priority(), old_priority)) {
    changes->push_back(ValueChange(new_event.indexed_variant()));
  }
}

// Changes only the event snapshot. A root write replaces the whole value and marks it fully
// initialized.
void ViewUpdater::ApplyUserOverwrite(ViewState* state, const Path& path, const Variant& value,
                                     const ScopedWriteTree& writes,
                                     const Variant* opt_complete_server_cache,
                                     ChangeAccumulator* accumulator) const {
  const VariantFilter& filter = *filter_;
  CacheSnapshot& event_snap = state->mutable_event_snap();
  if (path.empty()) {
    IndexedValue updated = filter.UpdateFullVariant(
        TakeValue(&event_snap), IndexedValue(value, filter.query_params()), accumulator);
    event_snap = CacheSnapshot(std::move(updated), true, filter.FiltersVariants());
    return;
  }
  std::string child_key(path.FrontDirectoryName());
  // A priority write alters no child, so both flags are kept as they were.
  if (child_key == kPriorityKey) {
    bool fully = event_snap.fully_initialized();
    bool filtered = event_snap.filtered();
    IndexedValue updated = filter.UpdatePriority(TakeValue(&event_snap), value);
    event_snap = CacheSnapshot(std::move(updated), fully, filtered);
    return;
  }
  Path child_path = path.PopFrontDirectory();
  WriteTreeCompleteChildSource source(writes, state, opt_complete_server_cache);
  Variant new_child;
  // A deeper write needs the complete current child as a base. If the source has none, new_child
  // stays a default Variant.
  if (child_path.empty()) {
    new_child = value;
  } else if (std::optional<Variant> child = source.GetCompleteChild(child_key)) {
    new_child = std::move(*child);
    bool priority_on_empty = false;
    // A priority set under a missing or empty parent is dropped and the child is passed on
    // unchanged. Example: /a/b/.priority where child a holds no b.
    if (child_path.GetBaseName() == kPriorityKey) {
      const Variant* parent = GetInternalChild(new_child, child_path.GetParent());
      priority_on_empty = parent == nullptr || VariantIsEmpty(*parent);
    }
    if (!priority_on_empty) VariantUpdateChild(&new_child, child_path, value);
  }
  const Variant* old_child = GetInternalChild(event_snap.variant(), std::string_view(child_key));
  // An unchanged child makes no filter call and raises no change.
  if (NodeEquals(old_child ? *old_child : NullVariant(), new_child)) return;
  bool fully = event_snap.fully_initialized();
  IndexedValue updated = filter.UpdateChild(TakeValue(&event_snap), child_key, std::move(new_child),
                                            child_path, source, accumulator);
  // fully keeps its old value, since writing one child does not make the rest known.
  event_snap = CacheSnapshot(std::move(updated), fully, filter.FiltersVariants());
}

// Applies each merged child as its own overwrite. The bucket depends on the first directory of the
// full path, so with a non-empty path every write falls into the bucket of path's first directory.
void ViewUpdater::ApplyUserMerge(ViewState* state, const Path& path,
                                 const CompositeWrite& children, const ScopedWriteTree& writes,
                                 const Variant* opt_complete_server_cache,
                                 ChangeAccumulator* accumulator) const {
  // Children the event snapshot holds completely go first, so that the
  // writes it cannot place do not decide what the others see.
  std::vector<std::pair<Path, const Variant*>> complete_first;
  std::vector<std::pair<Path, const Variant*>> the_rest;
  const CacheSnapshot& before = state->event_snap();
  // The event snapshot is read for partitioning before any write is applied. The stored pointers
  // refer into `children`, which outlives both loops.
  children.tree().ForEach(
      [&](const Path& relative, const Variant& value) {
        Path write_path = path.GetChild(relative);
        if (before.IsCompleteForChild(write_path.FrontDirectoryName())) {
          complete_first.emplace_back(std::move(write_path), &value);
        } else {
          the_rest.emplace_back(std::move(write_path), &value);
        }
      },
      /*post_order=*/true);
  for (const auto& write : complete_first) {
    ApplyUserOverwrite(state, write.first, *write.second, writes, opt_complete_server_cache,
                       accumulator);
  }
  for (const auto& write : the_rest) {
    ApplyUserOverwrite(state, write.first, *write.second, writes, opt_complete_server_cache,
                       accumulator);
  }
}

void ViewUpdater::ApplyServerOverwrite(ViewState* state, const Path& path, const Variant& value,
                                       bool filter_server_node, const ScopedWriteTree& writes,
                                       const Variant* opt_complete_server_cache,
                                       ChangeAccumulator* accumulator) const {
  // Root and priority writes skip the shared fast path and go through the general code below.
  if (!path.empty() && path.FrontDirectoryName() != kPriorityKey &&
      SharesSnapshots(*state, writes)) {
    ApplySharedServerOverwrite(state, path, value, accumulator);
    return;
  }
  // The view's own filter is used only for tagged or already filtered data; otherwise the indexed
  // filter applies.
  const VariantFilter& server_filter =
      filter_server_node ? *filter_ : *static_cast<const VariantFilter*>(filter_->GetIndexedFilter());
  CacheSnapshot& server_snap = state->mutable_server_snap();
  const bool was_fully_initialized = server_snap.fully_initialized();
  IndexedValue updated;
  if (path.empty()) {
    // Server-side filter calls pass nullptr as the accumulator. Listeners learn of the change only
    // through the event snapshot rebuilt at the end.
    updated = server_filter.UpdateFullVariant(
        TakeValue(&server_snap), IndexedValue(value, filter_->query_params()), nullptr);
  } else if (server_filter.FiltersVariants() && !server_snap.filtered()) {
    Variant whole = server_snap.variant();
    VariantUpdateChild(&whole, path, value);
    updated = server_filter.UpdateFullVariant(
        TakeValue(&server_snap), IndexedValue(std::move(whole), filter_->query_params()), nullptr);
  } else {
    if (!server_snap.IsCompleteForPath(path) && path.NumDirectories() > 1) {
      // A deep update for a location this view does not hold: it was meant
      // for another listen.
      return;
    }
    // A direct child, one directory deep, is applied even where the snapshot is not complete,
    // because it is replaced whole.
    std::string child_key(path.FrontDirectoryName());
    Path child_path = path.PopFrontDirectory();
    Variant child = child_path.empty()
                        ? value
                        : VariantGetChild(server_snap.variant(), std::string_view(child_key));
    if (!child_path.empty()) VariantUpdateChild(&child, child_path, value);
    if (child_key == kPriorityKey) {
      updated = server_filter.UpdatePriority(TakeValue(&server_snap), child);
    } else {
      updated = server_filter.UpdateChild(TakeValue(&server_snap), child_key, std::move(child),
                                          child_path, NoCompleteSource(), nullptr);
    }
  }
  // A root overwrite makes the server snapshot fully initialized, while any other keeps the old
  // flag. filtered follows the filter that was used.
  server_snap = CacheSnapshot(std::move(updated), was_fully_initialized || path.empty(),
                              server_filter.FiltersVariants());
  // The event snapshot is then rebuilt for `path` from the new server data and the pending writes.
  WriteTreeCompleteChildSource source(writes, state, opt_complete_server_cache);
  GenerateEventCacheAfterServerEvent(state, path, writes, source, accumulator);
}

void ViewUpdater::ApplyServerMerge(ViewState* state, const Path& path,
                                   const CompositeWrite& children, bool filter_server_node,
                                   const ScopedWriteTree& writes,
                                   const Variant* opt_complete_server_cache,
                                   ChangeAccumulator* accumulator) const {
  const CacheSnapshot& server_snap = state->server_snap();
  // An empty value that is not fully initialized marks the case the comment below describes, so
  // nothing is applied.
  if (VariantIsEmpty(server_snap.variant()) && !server_snap.fully_initialized()) {
    // Meant for an earlier listen at this location that has gone.
    return;
  }
  // A merge below the view's root is re-rooted at the view so its top level names the view's
  // children. Example: path /a with children {b:1} becomes {a/b:1}.
  const CompositeWrite* merge = &children;
  CompositeWrite placed;
  if (!path.empty()) {
    placed.AddWrites(path, children);
    merge = &placed;
  }
  // A merge that writes the view's root itself is handled as a whole overwrite.
  if (merge->tree().value()) {
    ApplyServerOverwrite(state, Path(), *merge->tree().value(), filter_server_node, writes,
                         opt_complete_server_cache, accumulator);
    return;
  }
  struct ChildWrite {
    std::string key;
    CompositeWrite write;
    bool server_has_child;
    bool server_complete_for_child;
  };
  // Flags for every child are taken before any is applied, because each overwrite below replaces
  // the server snapshot.
  std::vector<ChildWrite> child_writes;
  for (const auto& child : merge->tree().children()) {
    child_writes.push_back(ChildWrite{
        child.first, CompositeWrite(child.second),
        GetInternalChild(server_snap.variant(), std::string_view(child.first)) != nullptr,
        server_snap.IsCompleteForChild(child.first)});
  }
  // Children the server already has are merged into their current value first; new children
  // follow.
  for (const ChildWrite& child : child_writes) {
    if (!child.server_has_child) continue;
    Variant new_child =
        child.write.Apply(VariantGetChild(state->server_snap().variant(), std::string_view(child.key)));
    ApplyServerOverwrite(state, Path(child.key), new_child, filter_server_node, writes,
                         opt_complete_server_cache, accumulator);
  }
  for (const ChildWrite& child : child_writes) {
    if (child.server_has_child) continue;
    // A new child that the server snapshot is not complete for, and that the merge writes only
    // below its top, is skipped. Example: {x/y:1} would otherwise build x from nothing as if only
    // y existed.
    bool unknown_deep_merge = !child.server_complete_for_child && !child.write.tree().value();
    if (unknown_deep_merge) continue;
    ApplyServerOverwrite(state, Path(child.key), child.write.Apply(Variant()), filter_server_node,
                         writes, opt_complete_server_cache, accumulator);
  }
}

// Rebuilds the event side after an acknowledgement by replaying, as server updates, what the
// server holds at the affected paths.
void ViewUpdater::AckUserWrite(ViewState* state, const Path& path,
                               const PathTree<bool>& affected_tree,
                               const ScopedWriteTree& writes,
                               const Variant* opt_complete_server_cache,
                               ChangeAccumulator* accumulator) const {
  // A remaining pending write still covers path, so the event snapshot would not change.
  if (writes.HasShadowingWrite(path)) return;
  const CacheSnapshot& server_snap = state->server_snap();
  const bool filter_server_node = server_snap.filtered();
  // A value at the root of affected_tree means the whole of path is affected.
  if (affected_tree.value()) {
    if ((path.empty() && server_snap.fully_initialized()) ||
        server_snap.IsCompleteForPath(path)) {
      Variant value = VariantGetChild(server_snap.variant(), path);
      ApplyServerOverwrite(state, path, value, filter_server_node, writes,
                           opt_complete_server_cache, accumulator);
    } else if (path.empty()) {
      CompositeWrite merge;
      for (const auto& child : GetEffectiveChildren(server_snap.variant())) {
        if (child.first->is_string()) {
          merge.AddWrite(Path(child.first->string_view_value()), *child.second);
        }
      }
      ApplyServerMerge(state, path, merge, filter_server_node, writes, opt_complete_server_cache,
                       accumulator);
    }
    return;
  }
  // Otherwise only affected paths the server holds completely are replayed, with paths relative to
  // `path`.
  CompositeWrite merge;
  affected_tree.ForEach([&](const Path& relative, const bool&) {
    Path full = path.GetChild(relative);
    if (server_snap.IsCompleteForPath(full)) {
      merge.AddWrite(relative, VariantGetChild(server_snap.variant(), full));
    }
  });
  ApplyServerMerge(state, path, merge, filter_server_node, writes, opt_complete_server_cache,
                   accumulator);
}

void ViewUpdater::RevertUserWrite(ViewState* state, const Path& path,
                                  const ScopedWriteTree& writes,
                                  const Variant* opt_complete_server_cache,
                                  ChangeAccumulator* accumulator) const {
  // No early return when a pending write shadows the path: a revert may come
  // out of order, and an older write that the reverted one had covered shows
  // again now.
  const VariantFilter& filter = *filter_;
  WriteTreeCompleteChildSource source(writes, state, opt_complete_server_cache);
  const CacheSnapshot& server_snap = state->server_snap();
  CacheSnapshot& event_snap = state->mutable_event_snap();
  IndexedValue updated;
  // A root or priority revert recomputes the whole event value. It uses complete server data plus
  // writes when the server snapshot is fully initialized, and otherwise the server's known
  // children plus writes. If no complete cache comes back, the value stays a default Variant.
  if (path.empty() || path.FrontDirectoryName() == kPriorityKey) {
    Variant value;
    if (server_snap.fully_initialized()) {
      std::optional<Variant> complete = writes.CalcCompleteEventCache(&server_snap.variant());
      if (complete) value = std::move(*complete);
    } else {
      value = writes.CalcCompleteEventChildren(server_snap.variant());
    }
    updated = filter.UpdateFullVariant(TakeValue(&event_snap),
                                       IndexedValue(std::move(value), filter.query_params()),
                                       accumulator);
  } else {
    std::string child_key(path.FrontDirectoryName());
    Path child_path = path.PopFrontDirectory();
    // The child comes from writes over server data. If that gives nothing but the server holds the
    // child completely, the event snapshot's current child is kept.
    std::optional<Variant> new_child = writes.CalcCompleteChild(child_key, server_snap);
    if (!new_child && server_snap.IsCompleteForChild(child_key)) {
      new_child = VariantGetChild(event_snap.variant(), std::string_view(child_key));
    }
    if (new_child) {
      updated = filter.UpdateChild(TakeValue(&event_snap), child_key, std::move(*new_child),
                                   child_path, source, accumulator);
    } else if (GetInternalChild(event_snap.variant(), std::string_view(child_key)) != nullptr) {
      updated = filter.UpdateChild(TakeValue(&event_snap), child_key, Variant(), child_path,
                                   source, accumulator);
    } else {
      updated = TakeValue(&event_snap);
    }
    // Example: the server holds leaf 5 here and the reverted write had set a. Removing a leaves
    // the event value empty, and the complete cache 5 replaces it.
    if (VariantIsEmpty(updated.variant()) && server_snap.fully_initialized()) {
      // A leaf the server holds can reappear where the reverted write had
      // put children.
      std::optional<Variant> complete = writes.CalcCompleteEventCache(&server_snap.variant());
      if (complete && VariantIsLeaf(*complete)) {
        updated = filter.UpdateFullVariant(
            std::move(updated), IndexedValue(std::move(*complete), filter.query_params()),
            accumulator);
      }
    }
  }
  // The result counts as fully initialized when the server snapshot is, or when a pending write
  // covers the whole view.
  bool fully = server_snap.fully_initialized() || writes.HasShadowingWrite(Path());
  event_snap = CacheSnapshot(std::move(updated), fully, filter.FiltersVariants());
}

void ViewUpdater::ListenComplete(ViewState* state, const Path& path,
                                 const ScopedWriteTree& writes,
                                 ChangeAccumulator* accumulator) const {
  CacheSnapshot& server_snap = state->mutable_server_snap();
  // A completed listen at the view's root marks the server snapshot fully initialized, while one
  // below keeps the flag. The value is moved out and back unchanged, and then the event snapshot
  // is rebuilt with no outside source.
  bool fully = server_snap.fully_initialized() || path.empty();
  bool filtered = server_snap.filtered();
  server_snap = CacheSnapshot(TakeValue(&server_snap), fully, filtered);
  GenerateEventCacheAfterServerEvent(state, path, writes, NoCompleteSource(), accumulator);
}

void ViewUpdater::GenerateEventCacheAfterServerEvent(ViewState* state, const Path& path,
                                                     const ScopedWriteTree& writes,
                                                     const CompleteChildSource& source,
                                                     ChangeAccumulator* accumulator) const {
  // Nothing the server changed at path can show while a pending write covers it.
  if (writes.HasShadowingWrite(path)) return;
  const VariantFilter& filter = *filter_;
  const CacheSnapshot& server_snap = state->server_snap();
  CacheSnapshot& event_snap = state->mutable_event_snap();
  // A rebuild at the root makes the event snapshot fully initialized.
  const bool fully = event_snap.fully_initialized() || path.empty();
  if (path.empty()) {
    Variant value;
    // From filtered server data only the known children are used, with writes on top; a leaf or a
    // missing complete snapshot counts as no children.
    if (server_snap.filtered()) {
      const Variant* complete = server_snap.GetCompleteSnapshot();
      const Variant& children =
          complete != nullptr && !VariantIsLeaf(*complete) ? *complete : NullVariant();
      value = writes.CalcCompleteEventChildren(children);
    } else {
      // With unfiltered data, the complete server value, if there is one, is used with writes
      // layered on. When no value comes back, the result is a default Variant.
      std::optional<Variant> complete =
          writes.CalcCompleteEventCache(server_snap.GetCompleteSnapshot());
      if (complete) value = std::move(*complete);
    }
    IndexedValue updated = filter.UpdateFullVariant(
        TakeValue(&event_snap), IndexedValue(std::move(value), filter.query_params()),
        accumulator);
    event_snap = CacheSnapshot(std::move(updated), fully, filter.FiltersVariants());
    // Only a rebuild of the whole value can start sharing.
    ShareSnapshotsIfEqual(state, writes);
    return;
  }
  IndexedValue updated;
  std::string child_key(path.FrontDirectoryName());
  if (child_key == kPriorityKey) {
    std::optional<Variant> priority = writes.CalcEventCacheAfterServerOverwrite(
        path, &event_snap.variant(), &server_snap.variant());
    // When no value comes back, the event value is kept as it was.
    if (priority) {
      updated = filter.UpdatePriority(TakeValue(&event_snap), *priority);
    } else {
      updated = TakeValue(&event_snap);
    }
  } else {
    Path child_path = path.PopFrontDirectory();
    std::optional<Variant> new_child;
    // A child the event snapshot holds completely is patched at child_path with the
    // server-plus-writes value there, and the rest of the child is kept. Otherwise the whole child
    // is computed from writes over server data, and when neither way yields one the value is kept.
    if (event_snap.IsCompleteForChild(child_key)) {
      Variant child = VariantGetChild(event_snap.variant(), std::string_view(child_key));
      std::optional<Variant> at_path = writes.CalcEventCacheAfterServerOverwrite(
          path, &event_snap.variant(), &server_snap.variant());
      if (at_path) VariantUpdateChild(&child, child_path, *at_path);
      new_child = std::move(child);
    } else {
      new_child = writes.CalcCompleteChild(child_key, server_snap);
    }
    if (new_child) {
      updated = filter.UpdateChild(TakeValue(&event_snap), child_key, std::move(*new_child),
                                   child_path, source, accumulator);
    } else {
      updated = TakeValue(&event_snap);
    }
  }
  event_snap = CacheSnapshot(std::move(updated), fully, filter.FiltersVariants());
}

}  // namespace internal
}  // namespace database
}  // namespace firebase
