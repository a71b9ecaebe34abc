#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>

#include "runtime/platform/app_data_dir_platform.h"

namespace firebase {
namespace platform {
namespace {

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// mkdir -p for the base folder, which a fresh account may not have yet.
bool CreateBase(const std::string& folder, std::string* error) {
  for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
    std::string prefix = folder.substr(0, slash);
    if (!CreateDirectoryLevel(prefix, error)) return false;
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

bool LocalAppDataFolder(bool create, std::string* folder, std::string* error) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (IsAbsolute(xdg)) {
    *folder = WithoutTrailingSlashes(xdg);
  } else if (IsAbsolute(home)) {
    *folder = WithoutTrailingSlashes(home);
    if (*folder == "/") folder->clear();
    *folder += "/.local/share";
  } else {
    // No system call failed; report the missing folder the way the system's
    // own lookup would, with a negative code.
    *error = "Failed to find the local application data directory (error code: " +
             std::to_string(-ENOENT) + ")";
    return false;
  }
  if (create && *folder != "/" && !CreateBase(*folder, error)) return false;
  return true;
}

bool CreateDirectoryLevel(const std::string& path, std::string* error) {
  // Owner-only: these folders hold one user's state (heartbeats, caches).
  if (mkdir(path.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    *error = "Could not create directory " + path + ": non-directory already exists";
    return false;
  }
  *error = "Could not create directory " + path;
  return false;
}

}  // namespace platform
}  // namespace firebase
