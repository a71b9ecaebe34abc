/*
 * Builds a path under the per-user application-data folder from a slash-separated name. The name
 * is checked first, then the platform layer supplies the base, and when creation is asked for each
 * level is made in turn. Every failure returns an empty string, with the reason stored through
 * Fail.
 */
#include "runtime/app_data_dir.h"

#include <string_view>
#include <vector>

#include "runtime/platform/app_data_dir_platform.h"

namespace firebase {
namespace {

// Splits on every '/', keeping empty pieces: "a/b" gives {a, b}, "a/" gives {a, ""} and "/etc"
// gives {"", etc}, so a leading, trailing or doubled slash shows up as an empty level.
std::vector<std::string_view> SplitLevels(std::string_view name) {
  std::vector<std::string_view> levels;
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    levels.push_back(name.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return levels;
    start = slash + 1;
  }
}

// Names come partly from outside (App names, package names, database URLs);
// a level that is empty, "." or ".." could reach above the base folder or
// into a sibling application's files.
bool StaysInsideBase(const std::vector<std::string_view>& levels) {
  for (std::string_view level : levels) {
    if (level.empty() || level == "." || level == "..") return false;
  }
  return true;
}

std::string Fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return std::string();
}

}  // namespace

std::string AppDataDir(const char* app_name, bool should_create, std::string* error) {
  std::string_view name = app_name != nullptr ? app_name : "";
  if (name.empty()) return Fail(error, "AppDataDir failed: no app_name provided");
  if (name.find('\\') != std::string_view::npos) {
    return Fail(error, "AppDataDir failed: app_name should not contain backward slashes");
  }
  std::vector<std::string_view> levels = SplitLevels(name);
  if (!StaysInsideBase(levels)) {
    return Fail(error,
                "AppDataDir failed: app_name must be a relative path without empty, "
                "\".\" or \"..\" parts");
  }

  std::string path;
  std::string message;
  if (!platform::LocalAppDataFolder(should_create, &path, &message)) {
    return Fail(error, std::move(message));
  }
  // Without creation nothing below the base is checked on disk.
  if (!should_create) return path + "/" + std::string(name);
  // Creates one level at a time, e.g. "a/b" makes base/a and then base/a/b, so a failure names the
  // first level that could not be made.
  for (std::string_view level : levels) {
    path += '/';
    path += level;
    if (!platform::CreateDirectoryLevel(path, &message)) return Fail(error, std::move(message));
  }
  return path;
}

}  // namespace firebase
