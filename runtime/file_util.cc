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

std::string RemoveUnsafeFileNameCharacters(std::string_view name) {
  constexpr std::string_view kRemoved = "/\\?%*:|\"<>.,;=";
  std::string kept;
  kept.reserve(name.size());
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    if (kRemoved.find(c) != std::string_view::npos) continue;
    kept += c;
  }
  return kept;
}

ReadFileResult ReadSmallFile(const std::string& utf8_path, size_t max_size, std::string* bytes) {
  bytes->clear();
  File file = OpenUtf8File(utf8_path, "rb");
  if (!file) return ReadFileResult::kCannotOpen;
  long size = std::fseek(file.get(), 0, SEEK_END) == 0 ? std::ftell(file.get()) : -1;
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return ReadFileResult::kSizeUnknown;
  if (static_cast<unsigned long>(size) >= max_size) return ReadFileResult::kTooLarge;
  bytes->resize(static_cast<size_t>(size));
  bytes->resize(std::fread(bytes->data(), 1, bytes->size(), file.get()));
  if (std::ferror(file.get())) {
    bytes->clear();
    return ReadFileResult::kReadFailed;
  }
  return ReadFileResult::kRead;
}

std::string ReadFailureText(ReadFileResult result, const std::string& utf8_path) {
  const std::string quoted = "'" + utf8_path + "'";
  switch (result) {
    case ReadFileResult::kRead:
      return std::string();
    case ReadFileResult::kCannotOpen:
      return "Unable to open " + quoted + " for reading";
    case ReadFileResult::kSizeUnknown:
      return "Failed to determine size of " + quoted;
    case ReadFileResult::kTooLarge:
      return quoted + " is too large to read";
    case ReadFileResult::kReadFailed:
      return "Unable to read " + quoted;
  }
  return "Unable to read " + quoted;
}

ReplaceFileResult ReplaceFile(const std::string& utf8_path, std::string_view bytes,
                              std::error_code* rename_error) {
  // Without this the temporary would land in the working folder.
  if (utf8_path.empty()) return ReplaceFileResult::kCannotOpen;
  const std::string temporary = TemporaryPath(utf8_path);
  std::filesystem::path from;
  std::filesystem::path to;
  if (!ToNativePath(temporary, &from) || !ToNativePath(utf8_path, &to)) {
    return ReplaceFileResult::kCannotOpen;
  }
  File file = OpenUtf8File(temporary, "wb");
  if (!file) return ReplaceFileResult::kCannotOpen;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() &&
                 std::fflush(file.get()) == 0 && SyncToDisk(file.get());
  written = std::fclose(file.release()) == 0 && written;
  if (!written) {
    RemoveQuietly(temporary);
    return ReplaceFileResult::kWriteFailed;
  }
  // One step on POSIX and Windows alike: readers see the old file or the new.
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (error) {
    RemoveQuietly(temporary);
    if (rename_error != nullptr) *rename_error = error;
    return ReplaceFileResult::kRenameFailed;
  }
  return ReplaceFileResult::kReplaced;
}

std::string ReplaceFailureText(ReplaceFileResult result, const std::string& utf8_path) {
  const std::string quoted = "'" + utf8_path + "'";
  switch (result) {
    case ReplaceFileResult::kReplaced:
      return std::string();
    case ReplaceFileResult::kCannotOpen:
      return "Unable to open " + quoted + " for writing";
    case ReplaceFileResult::kWriteFailed:
      return "Unable to write " + quoted;
    case ReplaceFileResult::kRenameFailed:
      return "Unable to replace " + quoted;
  }
  return "Unable to write " + quoted;
}

}  // namespace firebase::internal
