#include "runtime/file_util.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace firebase::internal {

bool ToNativePath(const std::string& utf8, std::filesystem::path* native) {
  try {
    *native = std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

File OpenUtf8File(const std::string& utf8_path, const char* mode) {
  std::filesystem::path native;
  if (utf8_path.empty() || !ToNativePath(utf8_path, &native)) return File();
#if defined(_WIN32)
  std::wstring wide_mode(mode, mode + std::strlen(mode));
  return File(_wfopen(native.c_str(), wide_mode.c_str()));
#else
  return File(std::fopen(native.c_str(), mode));
#endif
}

bool SyncToDisk(FILE* file) {
#if defined(_WIN32)
  return _commit(_fileno(file)) == 0;
#else
  return fsync(fileno(file)) == 0;
#endif
}

std::string TemporaryPath(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
#if defined(_WIN32)
  long long process = _getpid();
#else
  long long process = getpid();
#endif
  return path + ".tmp-" + std::to_string(process) + "-" + std::to_string(counter++);
}

void RemoveQuietly(const std::string& utf8_path) {
  std::filesystem::path native;
  std::error_code ignored;
  if (ToNativePath(utf8_path, &native)) std::filesystem::remove(native, ignored);
}

}  // namespace firebase::internal
