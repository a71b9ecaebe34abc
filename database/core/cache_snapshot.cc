/*
 * Decides whether a cached snapshot can answer for a child or path without the server: a whole,
 * unfiltered value covers everything, and otherwise only children it holds count.
 */
#include "database/core/cache_snapshot.h"

#include "database/core/node.h"

namespace firebase {
namespace database {
namespace internal {

bool CacheSnapshot::IsCompleteForChild(std::string_view key) const {
  if (fully_initialized_ && !filtered_) return true;
  return GetInternalChild(variant(), key) != nullptr;
}

bool CacheSnapshot::IsCompleteForPath(const Path& path) const {
  if (path.empty()) return fully_initialized_ && !filtered_;
  return IsCompleteForChild(path.FrontDirectoryName());
}

}  // namespace internal
}  // namespace database
}  // namespace firebase
