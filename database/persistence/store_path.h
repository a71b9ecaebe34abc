// The name under which LevelDB's file calls find a store folder. Paths are
// UTF-8 throughout this client; LevelDB's Windows environment passes them to
// the system's ANSI file calls, which read them in the user's code page, so
// a folder under a user name outside ASCII would be missed or made elsewhere.
#ifndef QUILLMERE_DATABASE_PERSISTENCE_STORE_PATH_H_
#define QUILLMERE_DATABASE_PERSISTENCE_STORE_PATH_H_

#include <string>

namespace firebase {
namespace database {
namespace internal {

// Stores in *name the form of the UTF-8 folder `directory` that LevelDB
// opens as that same folder, creating the folder (not its parents) if it is
// missing. On POSIX that is `directory` itself. On Windows a name outside
// ASCII becomes its short (8.3) form, unless the process's code page is
// UTF-8 already. Returns false with the reason in *error when no such name
// exists: the store is then not opened, rather than opened somewhere else.
bool StorePathForLevelDb(const std::string& directory, std::string* name, std::string* error);

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_PERSISTENCE_STORE_PATH_H_
