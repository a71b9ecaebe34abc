// WriteTree: the local writes that the server has not acknowledged yet, and
// the layering of those writes over server data that every view calculation
// goes through.
//
// All visible pending writes are kept layered in one CompositeWrite, so the
// common questions (is anything pending below this path? does a complete
// write shadow it?) walk a single path. Only transactions (exclude lists,
// hidden writes) and the removal of a write that overlaps others re-layer the
// list of records.
//
// Thread rules: not thread-safe; owned by the sync tree and used on the
// database's worker thread only.
#ifndef QUILLMERE_DATABASE_CORE_WRITE_TREE_H_
#define QUILLMERE_DATABASE_CORE_WRITE_TREE_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "database/core/cache_snapshot.h"
#include "database/core/composite_write.h"
#include "database/core/path.h"
#include "database/core/query_params.h"
#include "runtime/variant.h"

namespace firebase {
namespace database {
namespace internal {

using WriteId = int64_t;

enum HiddenWriteInclusion { kExcludeHiddenWrites, kIncludeHiddenWrites };
enum OverwriteVisibility { kOverwriteInvisible, kOverwriteVisible };
enum IterationDirection { kIterateForward, kIterateReverse };

// One user write that the server has not acknowledged.
struct PendingWrite {
  WriteId write_id = 0;
  Path path;
  // An overwrite's value.
  Variant overwrite;
  // A merge's children, relative to `path`.
  CompositeWrite merge;
  // Invisible writes count for transactions and acknowledgements only.
  bool visible = true;
  bool is_overwrite = true;

  friend bool operator==(const PendingWrite& a, const PendingWrite& b) {
    return a.write_id == b.write_id && a.path == b.path && a.overwrite == b.overwrite &&
           a.merge == b.merge && a.visible == b.visible && a.is_overwrite == b.is_overwrite;
  }
};

class ScopedWriteTree;

class WriteTree {
 public:
  WriteTree();
  virtual ~WriteTree();
  WriteTree(const WriteTree&) = delete;
  WriteTree& operator=(const WriteTree&) = delete;

  // What the location `tree_path` shows with pending writes laid over
  // `complete_server_cache` (no pointer when the server data is unknown), or
  // nothing when that cannot be known. Writes in `exclude` are left out;
  // hidden writes count only with kIncludeHiddenWrites.
  virtual std::optional<Variant> CalcCompleteEventCache(const Path& tree_path,
                                                        const Variant* complete_server_cache,
                                                        const std::vector<WriteId>& exclude,
                                                        HiddenWriteInclusion include_hidden) const;
  virtual std::optional<Variant> CalcCompleteEventCache(const Path& tree_path,
                                                        const Variant* complete_server_cache,
                                                        const std::vector<WriteId>& exclude) const;
  virtual std::optional<Variant> CalcCompleteEventCache(const Path& tree_path,
                                                        const Variant* complete_server_cache) const;
  // The children of `tree_path` (always a map): the server's children with
  // the writes below each laid over them, plus the completely written ones.
  virtual Variant CalcCompleteEventChildren(const Path& tree_path,
                                            const Variant& complete_server_children) const;
  // The new event value at tree_path/child_path after the server overwrote
  // it, or nothing when a pending write hides the change.
  virtual std::optional<Variant> CalcEventCacheAfterServerOverwrite(
      const Path& tree_path, const Path& child_path, const Variant* existing_event_snap,
      const Variant* existing_server_snap) const;
  // The child `child_key` of tree_path as events show it, when it is known.
  virtual std::optional<Variant> CalcCompleteChild(const Path& tree_path,
                                                   std::string_view child_key,
                                                   const CacheSnapshot& existing_server_snap) const;
  // The child that follows `post` (forward) or precedes it (reverse) in the
  // index order of `params`, among the children of tree_path as events show
  // them.
  virtual std::optional<Post> CalcNextVariantAfterPost(const Path& tree_path,
                                                       const Variant* complete_server_data,
                                                       const Post& post,
                                                       IterationDirection direction,
                                                       const QueryParams& params) const;
  // The complete value a pending write gives `path`, if one does.
  virtual std::optional<Variant> ShadowingWrite(const Path& path) const;

  // CalcCompleteChild for a caller that knows the server's child: a null
  // `server_child` means the server value is not known for that child.
  std::optional<Variant> CalcCompleteChildFromServerChild(const Path& tree_path,
                                                          std::string_view child_key,
                                                          const Variant* server_child) const;
  // The same as ShadowingWrite without copying the value.
  bool HasShadowingWrite(const Path& path) const;
  // Whether any visible write touches `path` or lies below it.
  bool HasWritesAt(const Path& path) const;

  // Write ids must grow with every write added.
  void AddOverwrite(const Path& path, const Variant& value, WriteId write_id,
                    OverwriteVisibility visibility);
  // A merge is always visible.
  void AddMerge(const Path& path, const CompositeWrite& changed_children, WriteId write_id);
  // The record of a pending write, or null.
  const PendingWrite* GetWrite(WriteId write_id) const;
  // Empties the tree and returns what was pending, in order.
  std::vector<PendingWrite> PurgeAllWrites();
  // Removes a pending write (the id must be pending). Returns whether what
  // views show may change: false when the write was hidden or entirely
  // covered by a later write.
  bool RemoveWrite(WriteId write_id);
  ScopedWriteTree ChildWrites(const Path& path);

  const CompositeWrite& visible_writes() const { return visible_writes_; }
  const std::vector<PendingWrite>& all_writes() const { return all_writes_; }
  WriteId last_write_id() const { return last_write_id_; }

 private:
  // Where the visible writes stand at `path`: a complete value, or the
  // subtree of writes below (either may be absent).
  struct WritesAt {
    const Variant* complete = nullptr;
    const PathTree<Variant>* subtree = nullptr;
    bool empty() const { return complete == nullptr && (subtree == nullptr || subtree->IsEmpty()); }
  };
  WritesAt GetWritesAt(const Path& path) const;
  // Lays the writes that pass `filter` over each other, seen from `tree_root`.
  template <typename Filter>
  CompositeWrite LayerTree(const Path& tree_root, Filter filter) const;
  bool RecordContainsPath(const PendingWrite& record, const Path& path) const;
  void ResetTree();

  CompositeWrite visible_writes_;
  std::vector<PendingWrite> all_writes_;
  WriteId last_write_id_ = -1;
};

// The write tree as seen from one location.
class ScopedWriteTree {
 public:
  ScopedWriteTree(const WriteTree* write_tree, Path path)
      : write_tree_(write_tree), path_(std::move(path)) {}

  const Path& path() const { return path_; }
  const WriteTree* write_tree() const { return write_tree_; }
  ScopedWriteTree Child(std::string_view key) const {
    return ScopedWriteTree(write_tree_, path_.GetChild(key));
  }

  std::optional<Variant> CalcCompleteEventCache(
      const Variant* complete_server_cache, const std::vector<WriteId>& exclude = {},
      HiddenWriteInclusion include_hidden = kExcludeHiddenWrites) const {
    return write_tree_->CalcCompleteEventCache(path_, complete_server_cache, exclude,
                                               include_hidden);
  }
  Variant CalcCompleteEventChildren(const Variant& complete_server_children) const {
    return write_tree_->CalcCompleteEventChildren(path_, complete_server_children);
  }
  std::optional<Variant> CalcEventCacheAfterServerOverwrite(
      const Path& child_path, const Variant* existing_event_snap,
      const Variant* existing_server_snap) const {
    return write_tree_->CalcEventCacheAfterServerOverwrite(path_, child_path, existing_event_snap,
                                                           existing_server_snap);
  }
  std::optional<Variant> CalcCompleteChild(std::string_view child_key,
                                           const CacheSnapshot& existing_server_snap) const {
    return write_tree_->CalcCompleteChild(path_, child_key, existing_server_snap);
  }
  std::optional<Post> CalcNextVariantAfterPost(const Variant* complete_server_data,
                                               const Post& post, IterationDirection direction,
                                               const QueryParams& params) const {
    return write_tree_->CalcNextVariantAfterPost(path_, complete_server_data, post, direction,
                                                 params);
  }
  std::optional<Variant> ShadowingWrite(const Path& path) const {
    return write_tree_->ShadowingWrite(path_.GetChild(path));
  }
  bool HasShadowingWrite(const Path& path) const {
    return write_tree_->HasShadowingWrite(path_.GetChild(path));
  }
  bool HasWrites() const { return write_tree_->HasWritesAt(path_); }

 private:
  const WriteTree* write_tree_;
  Path path_;
};

// Where a view's filter asks for children that the view does not hold.
class CompleteChildSource {
 public:
  virtual ~CompleteChildSource();
  // The child as events show it, when it is known.
  virtual std::optional<Variant> GetCompleteChild(std::string_view child_key) const = 0;
  // The child after `post` (or before it, reversed) in the order of `params`.
  virtual std::optional<Post> GetChildAfterChild(const QueryParams& params, const Post& post,
                                                 bool reverse) const = 0;
};

// Knows nothing.
class NoCompleteSource : public CompleteChildSource {
 public:
  std::optional<Variant> GetCompleteChild(std::string_view) const override {
    return std::nullopt;
  }
  std::optional<Post> GetChildAfterChild(const QueryParams&, const Post&, bool) const override {
    return std::nullopt;
  }
};

// Answers from a view's state, the pending writes at the view's location and
// the complete server value known from above, which stands in for the view's
// own server snapshot unless that one is complete and unfiltered (the value
// from above may predate the operation being applied). It keeps pointers: the
// state and the
// server value must outlive it. GetChildAfterChild reads only the server side
// of the state, so a view may hand its event value to a filter (moving it
// out of the state) while the filter uses this source.
class WriteTreeCompleteChildSource : public CompleteChildSource {
 public:
  WriteTreeCompleteChildSource(const ScopedWriteTree& writes, const ViewState* view_state,
                               const Variant* opt_complete_server_cache)
      : writes_(writes),
        view_state_(view_state),
        opt_complete_server_cache_(opt_complete_server_cache) {}

  std::optional<Variant> GetCompleteChild(std::string_view child_key) const override;
  std::optional<Post> GetChildAfterChild(const QueryParams& params, const Post& post,
                                         bool reverse) const override;

 private:
  bool UseOverride() const;

  ScopedWriteTree writes_;
  const ViewState* view_state_;
  const Variant* opt_complete_server_cache_;
};

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CORE_WRITE_TREE_H_
