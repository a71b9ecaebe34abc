/*
 * Keeps pending user writes in two forms. all_writes_ lists every write, including hidden
 * overwrites, in order of rising id. visible_writes_ is one CompositeWrite layering only the
 * visible writes. AddOverwrite and AddMerge append to both, and RemoveWrite either removes the
 * write's own locations from the layer or rebuilds the layer from the list through LayerTree. The
 * Calc methods lay these writes over server data to answer what listeners should see at a path.
 * WriteTreeCompleteChildSource gives filters complete children and neighbours from a view's state,
 * a complete server value from above, or these writes.
 */
#include "database/core/write_tree.h"

#include <algorithm>

#include "database/core/node.h"
#include "runtime/log.h"

namespace firebase {
namespace database {
namespace internal {

WriteTree::WriteTree() = default;
WriteTree::~WriteTree() = default;
CompleteChildSource::~CompleteChildSource() = default;

// complete is set when a visible write covers path whole. Only when it is not set is subtree taken
// from the layer at path.
WriteTree::WritesAt WriteTree::GetWritesAt(const Path& path) const {
  WritesAt at;
  at.complete = visible_writes_.GetCompleteVariantRef(path);
  if (at.complete == nullptr) at.subtree = visible_writes_.tree().GetChild(path);
  return at;
}

// Both are asked for every operation on every view; with nothing pending
// they answer at once.
bool WriteTree::HasShadowingWrite(const Path& path) const {
  return !visible_writes_.tree().IsEmpty() && visible_writes_.HasCompleteWrite(path);
}

bool WriteTree::HasWritesAt(const Path& path) const {
  return !visible_writes_.tree().IsEmpty() && !GetWritesAt(path).empty();
}

// Folds the records that pass `filter`, oldest first, into one CompositeWrite rooted at tree_root,
// so later writes land on top of earlier ones. A write at or below the root goes in at its
// relative path, and a write above the root gives only its part under it. Example: with root /a,
// an overwrite at / of {a:{b:1}} adds {b:1} at the root.
template <typename Filter>
CompositeWrite WriteTree::LayerTree(const Path& tree_root, Filter filter) const {
  CompositeWrite layered;
  for (const PendingWrite& record : all_writes_) {
    if (!filter(record)) continue;
    const Path& write_path = record.path;
    if (tree_root.IsParent(write_path)) {
      Path relative = *Path::GetRelative(tree_root, write_path);
      if (record.is_overwrite) {
        layered.AddWrite(relative, record.overwrite);
      } else {
        layered.AddWrites(relative, record.merge);
      }
    } else if (write_path.IsParent(tree_root)) {
      Path relative = *Path::GetRelative(write_path, tree_root);
      if (record.is_overwrite) {
        layered.AddWrite(Path(), VariantGetChild(record.overwrite, relative));
      } else {
        // Whatever the merge writes at or below the tree root, including
        // children written deeper than the root, not only a complete value.
        CompositeWrite below = record.merge.ChildCompositeWrite(relative);
        if (!below.IsEmpty()) layered.AddWrites(Path(), below);
      }
    }
  }
  return layered;
}

// The fast path, with no exclusions and no hidden writes, reads only the layer. A covering write
// is the answer. With no writes, or no server value, the server value or nothing is returned.
// Otherwise the writes below are applied to a copy of the server value.
std::optional<Variant> WriteTree::CalcCompleteEventCache(const Path& tree_path,
                                                         const Variant* complete_server_cache,
                                                         const std::vector<WriteId>& exclude,
                                                         HiddenWriteInclusion include_hidden) const {
  WritesAt writes = GetWritesAt(tree_path);
  bool hidden = include_hidden == kIncludeHiddenWrites;
  if (exclude.empty() && !hidden) {
    if (writes.complete) return *writes.complete;
    if (writes.empty() || complete_server_cache == nullptr) {
      if (complete_server_cache == nullptr) return std::nullopt;
      return *complete_server_cache;
    }
    Variant result = *complete_server_cache;
    CompositeWrite::ApplyTree(*writes.subtree, &result);
    return result;
  }
  if (!hidden && writes.empty()) {
    if (complete_server_cache == nullptr) return std::nullopt;
    return *complete_server_cache;
  }
  if (!hidden && complete_server_cache == nullptr && writes.complete == nullptr) {
    return std::nullopt;
  }
  // The slow path rebuilds the answer from the list, keeping only records related to tree_path by
  // ancestry that are not excluded and are visible unless hidden writes are wanted. The base is
  // the server value, or an empty Variant when there is none.
  CompositeWrite layered = LayerTree(tree_path, [&](const PendingWrite& record) {
    return (record.visible || hidden) &&
           std::find(exclude.begin(), exclude.end(), record.write_id) == exclude.end() &&
           (record.path.IsParent(tree_path) || tree_path.IsParent(record.path));
  });
  Variant result = complete_server_cache ? *complete_server_cache : Variant();
  layered.ApplyInPlace(&result);
  return result;
}

std::optional<Variant> WriteTree::CalcCompleteEventCache(const Path& tree_path,
                                                         const Variant* complete_server_cache,
                                                         const std::vector<WriteId>& exclude) const {
  return CalcCompleteEventCache(tree_path, complete_server_cache, exclude, kExcludeHiddenWrites);
}

std::optional<Variant> WriteTree::CalcCompleteEventCache(const Path& tree_path,
                                                         const Variant* complete_server_cache) const {
  return CalcCompleteEventCache(tree_path, complete_server_cache, {}, kExcludeHiddenWrites);
}

// Builds the map of children listeners should see. A covering write gives its own children, and
// the server's are ignored. Example: server {a:1, b:2} with writes a=null and c=3 gives {b:2,
// c:3}.
Variant WriteTree::CalcCompleteEventChildren(const Path& tree_path,
                                             const Variant& complete_server_children) const {
  Variant result = Variant::EmptyMap();
  auto& map = result.map();
  WritesAt writes = GetWritesAt(tree_path);
  if (writes.complete) {
    for (const auto& child : GetEffectiveChildren(*writes.complete)) {
      map[*child.first] = *child.second;
    }
    return result;
  }
  for (const auto& child : GetEffectiveChildren(complete_server_children)) {
    Variant value = *child.second;
    if (writes.subtree != nullptr && child.first->is_string()) {
      if (const auto* below = writes.subtree->GetChild(child.first->string_view_value())) {
        CompositeWrite::ApplyTree(*below, &value);
      }
    }
    if (!VariantIsEmpty(value)) map[*child.first] = std::move(value);
  }
  if (writes.subtree != nullptr) {
    for (const auto& child : writes.subtree->children()) {
      // Direct-child writes at the priority key are not children and are skipped; deeper writes
      // were already applied above.
      if (!child.second.value() || child.first == kPriorityKey) continue;
      Variant key(child.first);
      if (VariantIsEmpty(*child.second.value())) {
        map.erase(key);
      } else {
        map[key] = *child.second.value();
      }
    }
  }
  return result;
}

// Returns nothing when a write covers the path, since the server's change cannot show there.
// Otherwise it returns the server's child at child_path with any writes below applied.
std::optional<Variant> WriteTree::CalcEventCacheAfterServerOverwrite(
    const Path& tree_path, const Path& child_path, const Variant* existing_event_snap,
    const Variant* existing_server_snap) const {
  Path path = tree_path.GetChild(child_path);
  WritesAt writes = GetWritesAt(path);
  if (writes.complete) return std::nullopt;
  if (writes.empty()) {
    if (existing_server_snap == nullptr) return std::nullopt;
    return VariantGetChild(*existing_server_snap, child_path);
  }
  Variant result =
      existing_server_snap ? VariantGetChild(*existing_server_snap, child_path) : Variant();
  CompositeWrite::ApplyTree(*writes.subtree, &result);
  return result;
}

// Where the server snapshot is not complete for the child, only a covering write can give a value.
// A child missing from complete data counts as null.
std::optional<Variant> WriteTree::CalcCompleteChild(const Path& tree_path,
                                                    std::string_view child_key,
                                                    const CacheSnapshot& existing_server_snap) const {
  if (!existing_server_snap.IsCompleteForChild(child_key)) {
    return CalcCompleteChildFromServerChild(tree_path, child_key, nullptr);
  }
  const Variant* child = GetInternalChild(existing_server_snap.variant(), child_key);
  return CalcCompleteChildFromServerChild(tree_path, child_key, child ? child : &NullVariant());
}

std::optional<Variant> WriteTree::CalcCompleteChildFromServerChild(
    const Path& tree_path, std::string_view child_key, const Variant* server_child) const {
  Path path = tree_path.GetChild(child_key);
  WritesAt writes = GetWritesAt(path);
  if (writes.complete) return *writes.complete;
  if (server_child == nullptr) return std::nullopt;
  Variant result = *server_child;
  if (writes.subtree != nullptr) CompositeWrite::ApplyTree(*writes.subtree, &result);
  return result;
}

// Finds the child right after `post` in the query's order, or right before it when iterating in
// reverse, by one linear scan over the base. The base is a covering write, or complete server data
// with writes applied. Example, forward with order a<b<c<d and post b: a and b are skipped, c
// becomes best, and d loses to c.
std::optional<Post> WriteTree::CalcNextVariantAfterPost(const Path& tree_path,
                                                        const Variant* complete_server_data,
                                                        const Post& post,
                                                        IterationDirection direction,
                                                        const QueryParams& params) const {
  WritesAt writes = GetWritesAt(tree_path);
  const Variant* base = nullptr;
  Variant layered;
  if (writes.complete) {
    base = writes.complete;
  } else if (complete_server_data != nullptr) {
    if (writes.empty()) {
      base = complete_server_data;
    } else {
      layered = *complete_server_data;
      CompositeWrite::ApplyTree(*writes.subtree, &layered);
      base = &layered;
    }
  } else {
    return std::nullopt;
  }
  IndexComparator comparator(params);
  const Variant* best_key = nullptr;
  const Variant* best_value = nullptr;
  bool reverse = direction == kIterateReverse;
  for (const auto& child : GetEffectiveChildren(*base)) {
    int order = comparator.Compare(*child.first, *child.second, post.first, post.second);
    // Only children strictly after post in the scan direction count; a tie with post is skipped.
    if (reverse ? order >= 0 : order <= 0) continue;
    if (best_key != nullptr) {
      int against = comparator.Compare(*child.first, *child.second, *best_key, *best_value);
      if (reverse ? against <= 0 : against >= 0) continue;
    }
    best_key = child.first;
    best_value = child.second;
  }
  if (best_key == nullptr) return std::nullopt;
  return Post(*best_key, *best_value);
}

std::optional<Variant> WriteTree::ShadowingWrite(const Path& path) const {
  return visible_writes_.GetCompleteVariant(path);
}

void WriteTree::AddOverwrite(const Path& path, const Variant& value, WriteId write_id,
                             OverwriteVisibility visibility) {
  // Ids must rise with each write, which keeps all_writes_ in the order LayerTree relies on. A
  // hidden overwrite goes into the list but not the layer, so only CalcCompleteEventCache with
  // hidden writes included sees it.
  FIREBASE_ASSERT_MESSAGE(write_id > last_write_id_, "Stacking an older write on top of newer ones");
  PendingWrite record;
  record.write_id = write_id;
  record.path = path;
  record.overwrite = value;
  record.visible = visibility == kOverwriteVisible;
  record.is_overwrite = true;
  all_writes_.push_back(std::move(record));
  if (visibility == kOverwriteVisible) visible_writes_.AddWrite(path, value);
  last_write_id_ = write_id;
}

void WriteTree::AddMerge(const Path& path, const CompositeWrite& changed_children,
                         WriteId write_id) {
  FIREBASE_ASSERT_MESSAGE(write_id > last_write_id_, "Stacking an older merge on top of newer ones");
  PendingWrite record;
  record.write_id = write_id;
  record.path = path;
  record.merge = changed_children;
  // Merges are always visible.
  record.visible = true;
  record.is_overwrite = false;
  all_writes_.push_back(std::move(record));
  visible_writes_.AddWrites(path, changed_children);
  last_write_id_ = write_id;
}

const PendingWrite* WriteTree::GetWrite(WriteId write_id) const {
  for (const PendingWrite& record : all_writes_) {
    if (record.write_id == write_id) return &record;
  }
  return nullptr;
}

std::vector<PendingWrite> WriteTree::PurgeAllWrites() {
  // The moved-from vector is cleared so it is empty in a defined way, and the layer is reset to
  // hold nothing.
  std::vector<PendingWrite> purged = std::move(all_writes_);
  all_writes_.clear();
  visible_writes_ = CompositeWrite();
  return purged;
}

// True when the record writes at or above path. An overwrite counts by its own path, and a merge
// by any path it writes.
bool WriteTree::RecordContainsPath(const PendingWrite& record, const Path& path) const {
  if (record.is_overwrite) return record.path.IsParent(path);
  bool contains = false;
  record.merge.tree().ForEach([&](const Path& at, const Variant&) {
    contains = contains || record.path.GetChild(at).IsParent(path);
  });
  return contains;
}

void WriteTree::ResetTree() {
  // Rebuilds the layer from every visible record in order. last_write_id_ goes back to the newest
  // remaining id, or to -1 when none remain.
  visible_writes_ = LayerTree(Path(), [](const PendingWrite& record) { return record.visible; });
  last_write_id_ = all_writes_.empty() ? -1 : all_writes_.back().write_id;
}

// Returns whether the removed write had been showing, so a hidden or fully covered write returns
// false.
bool WriteTree::RemoveWrite(WriteId write_id) {
  auto it = std::find_if(all_writes_.begin(), all_writes_.end(),
                         [&](const PendingWrite& record) { return record.write_id == write_id; });
  if (it == all_writes_.end()) {
    LogAssert("RemoveWrite called with a write id that is not pending");
    return false;
  }
  size_t index = static_cast<size_t>(it - all_writes_.begin());
  PendingWrite removed = std::move(*it);
  all_writes_.erase(it);

  bool was_visible = removed.visible;
  bool overlaps = false;
  // Scans the remaining visible writes from newest to oldest and stops once the removed write
  // turns out hidden. After the erase, positions at or above index held writes that came later
  // than the removed one.
  for (size_t i = all_writes_.size(); was_visible && i-- > 0;) {
    const PendingWrite& current = all_writes_[i];
    if (!current.visible) continue;
    if (i >= index && RecordContainsPath(current, removed.path)) {
      // A later write covers the removed one entirely: nothing shows it.
      was_visible = false;
    } else if (removed.path.IsParent(current.path) || current.path.IsParent(removed.path)) {
      // The layered writes hold the two folded together (an earlier write at
      // an ancestor holds the removed write inside its value), so removing
      // one location would either leave the removed value behind or take
      // the other write with it.
      overlaps = true;
    }
  }
  if (!was_visible) return false;
  if (overlaps) {
    ResetTree();
    return true;
  }
  // With no overlap, the removed write's own locations can be dropped alone. A merge drops each of
  // its top-level children, and its root too if it wrote one.
  if (removed.is_overwrite) {
    visible_writes_.RemoveWrite(removed.path);
  } else {
    for (const auto& child : removed.merge.tree().children()) {
      visible_writes_.RemoveWrite(removed.path.GetChild(child.first));
    }
    if (removed.merge.tree().value()) visible_writes_.RemoveWrite(removed.path);
  }
  return true;
}

ScopedWriteTree WriteTree::ChildWrites(const Path& path) { return ScopedWriteTree(this, path); }

bool WriteTreeCompleteChildSource::UseOverride() const {
  if (opt_complete_server_cache_ == nullptr) return false;
  // Views below a location hear of a server change before the views there
  // do, so a value taken from above can be older than the view's own
  // complete server data.
  const CacheSnapshot& server_snap = view_state_->server_snap();
  // Data from above is used unless the view's own server snapshot is complete and unfiltered.
  return !(server_snap.fully_initialized() && !server_snap.filtered());
}

// Tries the event snapshot's own complete child first, then the value from above with writes, then
// writes over the view's server snapshot.
std::optional<Variant> WriteTreeCompleteChildSource::GetCompleteChild(
    std::string_view child_key) const {
  const CacheSnapshot& event_snap = view_state_->event_snap();
  if (event_snap.IsCompleteForChild(child_key)) {
    return VariantGetChild(event_snap.variant(), child_key);
  }
  if (UseOverride()) {
    const Variant* child = GetInternalChild(*opt_complete_server_cache_, child_key);
    return writes_.write_tree()->CalcCompleteChildFromServerChild(
        writes_.path(), child_key, child ? child : &NullVariant());
  }
  return writes_.CalcCompleteChild(child_key, view_state_->server_snap());
}

std::optional<Post> WriteTreeCompleteChildSource::GetChildAfterChild(const QueryParams& params,
                                                                     const Post& post,
                                                                     bool reverse) const {
  const CacheSnapshot& server_snap = view_state_->server_snap();
  const bool use_override = UseOverride();
  // The view's own data is used only when it is complete; otherwise server is nullptr.
  const Variant* server =
      use_override ? opt_complete_server_cache_ : server_snap.GetCompleteSnapshot();
  // The neighbour lookup serves only when the server snapshot is complete, its index matches the
  // query, and no writes can change the order. Otherwise a linear scan runs over the chosen data
  // with writes, and it yields nothing when there is neither server data nor a covering write.
  if (!use_override && server != nullptr && !writes_.HasWrites() &&
      server_snap.indexed_variant().query_params() == params) {
    // The server snapshot is already sorted the way the query asks.
    std::optional<IndexedValue::Entry> next =
        server_snap.indexed_variant().GetNeighbour(post.first, post.second, reverse);
    if (!next) return std::nullopt;
    return Post(*next->key, *next->value);
  }
  return writes_.CalcNextVariantAfterPost(server, post, reverse ? kIterateReverse : kIterateForward,
                                          params);
}

}  // namespace internal
}  // namespace database
}  // namespace firebase
