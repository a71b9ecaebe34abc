#include "database/persistence/store_path.h"

namespace firebase {
namespace database {
namespace internal {

bool StorePathForLevelDb(const std::string& directory, std::string* name, std::string*) {
  // LevelDB hands the bytes to the system as they are; it creates the folder.
  *name = directory;
  return true;
}

}  // namespace internal
}  // namespace database
}  // namespace firebase
