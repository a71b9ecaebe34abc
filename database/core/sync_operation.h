// SyncOperation: one change routed to views - an overwrite, a merge, the
// acknowledgement (or revert) of a user write, or the completion of a listen -
// with where it came from.
#ifndef QUILLMERE_DATABASE_CORE_SYNC_OPERATION_H_
#define QUILLMERE_DATABASE_CORE_SYNC_OPERATION_H_

#include <optional>
#include <string_view>

#include "database/core/composite_write.h"
#include "database/core/path.h"
#include "database/core/path_tree.h"
#include "database/core/query_params.h"
#include "runtime/variant.h"

namespace firebase {
namespace database {
namespace internal {

struct OperationOrigin {
  enum Source { kUser, kServer };

  static OperationOrigin User() { return OperationOrigin{kUser, std::nullopt}; }
  static OperationOrigin Server() { return OperationOrigin{kServer, std::nullopt}; }
  // An operation addressed to one tagged query.
  static OperationOrigin ForServerTaggedQuery(const QueryParams& params) {
    return OperationOrigin{kServer, params};
  }

  Source source = kServer;
  std::optional<QueryParams> query_params;
};

struct SyncOperation {
  enum Type {
    kTypeOverwrite = 0,
    kTypeMerge = 1,
    kTypeAckUserWrite = 2,
    kTypeListenComplete = 3,
  };

  static SyncOperation Overwrite(OperationOrigin origin, Path path, Variant value);
  static SyncOperation Merge(OperationOrigin origin, Path path, CompositeWrite children);
  // `affected_tree` holds true at the paths the acknowledged write touched,
  // relative to `path`.
  static SyncOperation AckUserWrite(Path path, PathTree<bool> affected_tree, bool revert);
  static SyncOperation ListenComplete(OperationOrigin origin, Path path);

  Type type = kTypeOverwrite;
  OperationOrigin origin;
  Path path;
  Variant snapshot;
  CompositeWrite children;
  PathTree<bool> affected_tree;
  bool revert = false;
};

// The operation as the child `key` of the operation's location sees it, or
// nothing when it does not touch that child.
std::optional<SyncOperation> OperationForChild(const SyncOperation& operation,
                                               std::string_view key);

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CORE_SYNC_OPERATION_H_
