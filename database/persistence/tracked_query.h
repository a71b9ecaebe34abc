// TrackedQueryRecord: what the cache remembers about one query it has
// listened to, so that a restarted client knows whether its cached data
// answers the query on its own.
#ifndef QUILLMERE_DATABASE_PERSISTENCE_TRACKED_QUERY_H_
#define QUILLMERE_DATABASE_PERSISTENCE_TRACKED_QUERY_H_

#include <cstdint>

#include "database/core/query_params.h"

namespace firebase {
namespace database {
namespace internal {

using QueryId = uint64_t;

struct TrackedQueryRecord {
  QueryId query_id = 0;
  // Always normalised: a spec that loads all data is its path's default.
  QuerySpec query_spec;
  // Milliseconds: whole seconds × 1000 of the last activation or
  // deactivation; 0 for queries completed without a listener.
  int64_t last_use = 0;
  bool complete = false;
  bool active = false;

  friend bool operator==(const TrackedQueryRecord& a, const TrackedQueryRecord& b) {
    return a.query_id == b.query_id && a.query_spec == b.query_spec &&
           a.last_use == b.last_use && a.complete == b.complete && a.active == b.active;
  }
  friend bool operator!=(const TrackedQueryRecord& a, const TrackedQueryRecord& b) {
    return !(a == b);
  }
};

// A spec that loads all data is replaced by the default spec of its path, so
// that orderings of the same whole location share one record.
inline QuerySpec NormalizeQuerySpec(const QuerySpec& spec) {
  return spec.LoadsAllData() ? MakeDefaultQuerySpec(spec.path) : spec;
}

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_PERSISTENCE_TRACKED_QUERY_H_
