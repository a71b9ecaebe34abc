// The operating-system half of AppDataDir: finding the base folder and
// creating one directory level. Paths are UTF-8 on every platform; the
// Windows side converts them to UTF-16 itself.
#ifndef QUILLMERE_RUNTIME_PLATFORM_APP_DATA_DIR_PLATFORM_H_
#define QUILLMERE_RUNTIME_PLATFORM_APP_DATA_DIR_PLATFORM_H_

#include <string>

namespace firebase {
namespace platform {

// Stores the per-user local application-data folder, without a trailing
// separator, in *folder. With `create`, a platform whose folder may be
// missing creates it. On failure returns false with the message in *error.
bool LocalAppDataFolder(bool create, std::string* folder, std::string* error);

// Creates the directory `path` whose parent exists. An existing directory is
// success; an existing non-directory and every other failure return false
// with the message in *error.
bool CreateDirectoryLevel(const std::string& path, std::string* error);

}  // namespace platform
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_PLATFORM_APP_DATA_DIR_PLATFORM_H_
