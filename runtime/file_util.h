// Small file helpers shared by the stores that keep per-App files: paths are
// UTF-8 everywhere in the runtime and converted only at the system call, and
// a file is replaced by writing a synced temporary and renaming it over.
#ifndef QUILLMERE_RUNTIME_FILE_UTIL_H_
#define QUILLMERE_RUNTIME_FILE_UTIL_H_

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace firebase::internal {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// False when the text is not valid UTF-8 where the platform converts it.
bool ToNativePath(const std::string& utf8, std::filesystem::path* native);

// fopen of a UTF-8 path; null on failure or for an empty path.
File OpenUtf8File(const std::string& utf8_path, const char* mode);

// Pushes written bytes to the disk, so that a rename that follows cannot
// publish a file whose contents are still only in memory.
bool SyncToDisk(FILE* file);

// A temporary name beside `path` that no other writer uses at the same time
// (another process of the application, or two Apps whose names filter alike).
std::string TemporaryPath(const std::string& path);

void RemoveQuietly(const std::string& utf8_path);

}  // namespace firebase::internal

#endif  // QUILLMERE_RUNTIME_FILE_UTIL_H_
