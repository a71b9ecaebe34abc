/*
 * Builds the four kinds of SyncOperation and narrows an operation to one child of its location.
 * Each factory fills only the fields its type uses and leaves the rest default. OperationForChild
 * lets a caller pass an operation one level down. An operation aimed at the location itself is
 * split into that child's share. One aimed deeper loses its first path segment. A merge that
 * misses the child becomes nothing.
 */
#include "database/core/sync_operation.h"

#include <utility>

#include "database/core/node.h"

namespace firebase {
namespace database {
namespace internal {

SyncOperation SyncOperation::Overwrite(OperationOrigin origin, Path path, Variant value) {
  SyncOperation operation;
  operation.type = kTypeOverwrite;
  operation.origin = std::move(origin);
  operation.path = std::move(path);
  operation.snapshot = std::move(value);
  return operation;
}

SyncOperation SyncOperation::Merge(OperationOrigin origin, Path path, CompositeWrite children) {
  SyncOperation operation;
  operation.type = kTypeMerge;
  operation.origin = std::move(origin);
  operation.path = std::move(path);
  operation.children = std::move(children);
  return operation;
}

// Acknowledgements always carry the user origin, whatever the caller's context.
SyncOperation SyncOperation::AckUserWrite(Path path, PathTree<bool> affected_tree, bool revert) {
  SyncOperation operation;
  operation.type = kTypeAckUserWrite;
  operation.origin = OperationOrigin::User();
  operation.path = std::move(path);
  operation.affected_tree = std::move(affected_tree);
  operation.revert = revert;
  return operation;
}

SyncOperation SyncOperation::ListenComplete(OperationOrigin origin, Path path) {
  SyncOperation operation;
  operation.type = kTypeListenComplete;
  operation.origin = std::move(origin);
  operation.path = std::move(path);
  return operation;
}

std::optional<SyncOperation> OperationForChild(const SyncOperation& operation,
                                               std::string_view key) {
  // An empty path means the operation targets the location itself, not something below it.
  const bool at_location = operation.path.empty();
  switch (operation.type) {
    case SyncOperation::kTypeOverwrite:
      if (at_location) {
        // The child's part of the written value, at the child's own location.
        return SyncOperation::Overwrite(operation.origin, Path(),
                                        VariantGetChild(operation.snapshot, key));
      }
      // Drops the first segment, so an overwrite at "a/b" is seen at "b".
      return SyncOperation::Overwrite(operation.origin, operation.path.PopFrontDirectory(),
                                      operation.snapshot);
    case SyncOperation::kTypeMerge:
      if (at_location) {
        // A merge writing "a/x" and "b", asked for "a", leaves a child write holding only "x".
        // Asked for a key it does not touch, the child write is empty and the child is not
        // affected.
        CompositeWrite child = operation.children.ChildCompositeWrite(Path(key));
        if (child.IsEmpty()) return std::nullopt;
        // A value at the child write's root means the merge replaced the child as a whole, so the
        // child sees an overwrite rather than a merge.
        if (child.tree().value()) {
          return SyncOperation::Overwrite(operation.origin, Path(), *child.tree().value());
        }
        return SyncOperation::Merge(operation.origin, Path(), std::move(child));
      }
      // A deeper merge reaches only the child named by its first segment.
      if (operation.path.FrontDirectoryName() != key) return std::nullopt;
      return SyncOperation::Merge(operation.origin, operation.path.PopFrontDirectory(),
                                  operation.children);
    case SyncOperation::kTypeAckUserWrite:
      if (!at_location) {
        return SyncOperation::AckUserWrite(operation.path.PopFrontDirectory(),
                                           operation.affected_tree, operation.revert);
      }
      // A true at the tree's root means the acknowledged write covered the whole location, so
      // every child is affected the same way and gets the operation unchanged.
      if (operation.affected_tree.value()) return operation;
      {
        const PathTree<bool>* child = operation.affected_tree.GetChild(key);
        // A child the write did not touch gets an empty affected tree.
        return SyncOperation::AckUserWrite(Path(), child ? *child : PathTree<bool>(),
                                           operation.revert);
      }
    case SyncOperation::kTypeListenComplete:
      if (at_location) return operation;
      return SyncOperation::ListenComplete(operation.origin, operation.path.PopFrontDirectory());
  }
  // Reached only for a type value outside the four enumerators.
  return std::nullopt;
}

}  // namespace internal
}  // namespace database
}  // namespace firebase
