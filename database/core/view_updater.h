// ViewUpdater: applies one SyncOperation to a view's state through the
// view's filter and reports the children that changed.
//
// Thread rules: used on the database's worker thread only.
#ifndef QUILLMERE_DATABASE_CORE_VIEW_UPDATER_H_
#define QUILLMERE_DATABASE_CORE_VIEW_UPDATER_H_

#include <memory>
#include <vector>

#include "database/core/cache_snapshot.h"
#include "database/core/child_change.h"
#include "database/core/sync_operation.h"
#include "database/core/variant_filter.h"
#include "database/core/write_tree.h"

namespace firebase {
namespace database {
namespace internal {

// While no pending write touches a view that loads all its data, its event
// snapshot and its server snapshot hold one shared value, and a server update
// changes that value once. Tests turn the sharing off to check that both ways
// raise the same events.
void SetSnapshotSharingEnabled(bool enabled);
bool SnapshotSharingEnabled();

class ViewUpdater {
 public:
  explicit ViewUpdater(std::unique_ptr<VariantFilter> filter) : filter_(std::move(filter)) {}

  // Changes `state` in place by `operation`. `writes` is the write tree seen
  // from the view's location; `opt_complete_server_cache` is the complete
  // server value known from views above (no pointer when none) and must not
  // point into `state`. The child changes, in key order and followed by a
  // value change when listeners should get one, are appended to `changes`.
  void ApplyOperation(ViewState* state, const SyncOperation& operation,
                      const ScopedWriteTree& writes, const Variant* opt_complete_server_cache,
                      std::vector<ChildChange>* changes) const;

  const VariantFilter& filter() const { return *filter_; }

 private:
  void ApplyUserOverwrite(ViewState* state, const Path& path, const Variant& value,
                          const ScopedWriteTree& writes, const Variant* opt_complete_server_cache,
                          ChangeAccumulator* accumulator) const;
  void ApplyUserMerge(ViewState* state, const Path& path, const CompositeWrite& children,
                      const ScopedWriteTree& writes, const Variant* opt_complete_server_cache,
                      ChangeAccumulator* accumulator) const;
  void ApplyServerOverwrite(ViewState* state, const Path& path, const Variant& value,
                            bool filter_server_node, const ScopedWriteTree& writes,
                            const Variant* opt_complete_server_cache,
                            ChangeAccumulator* accumulator) const;
  void ApplyServerMerge(ViewState* state, const Path& path, const CompositeWrite& children,
                        bool filter_server_node, const ScopedWriteTree& writes,
                        const Variant* opt_complete_server_cache,
                        ChangeAccumulator* accumulator) const;
  void AckUserWrite(ViewState* state, const Path& path, const PathTree<bool>& affected_tree,
                    const ScopedWriteTree& writes, const Variant* opt_complete_server_cache,
                    ChangeAccumulator* accumulator) const;
  void RevertUserWrite(ViewState* state, const Path& path, const ScopedWriteTree& writes,
                       const Variant* opt_complete_server_cache,
                       ChangeAccumulator* accumulator) const;
  void ListenComplete(ViewState* state, const Path& path, const ScopedWriteTree& writes,
                      ChangeAccumulator* accumulator) const;
  // Whether the event snapshot is the server snapshot, shared, and may stay so.
  bool SharesSnapshots(const ViewState& state, const ScopedWriteTree& writes) const;
  // Starts sharing after a change of the whole value, when the two are equal.
  void ShareSnapshotsIfEqual(ViewState* state, const ScopedWriteTree& writes) const;
  // A server overwrite below the location of a view whose snapshots are
  // shared.
  void ApplySharedServerOverwrite(ViewState* state, const Path& path, const Variant& value,
                                  ChangeAccumulator* accumulator) const;
  // Brings the event snapshot up to date after the server changed `path`.
  void GenerateEventCacheAfterServerEvent(ViewState* state, const Path& path,
                                          const ScopedWriteTree& writes,
                                          const CompleteChildSource& source,
                                          ChangeAccumulator* accumulator) const;

  std::unique_ptr<VariantFilter> filter_;
};

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CORE_VIEW_UPDATER_H_
