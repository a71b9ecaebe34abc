#include "runtime/file_util.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
// windows.h maps ReplaceFile to the system's ReplaceFileW, which would rename
// ours here but not where callers see only file_util.h.
#undef ReplaceFile
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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

namespace {

constexpr char kTemporaryInfix[] = ".tmp-";

long long ProcessId() {
#if defined(_WIN32)
  return _getpid();
#else
  return getpid();
#endif
}

// Whether the process `id` may still be running (and writing a temporary).
bool ProcessMayBeAlive(long long id) {
  if (id == ProcessId()) return true;
#if defined(_WIN32)
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
#else
  if (id <= 0 || id > INT32_MAX) return false;
  return kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
#endif
}

// Creates `utf8_path` for writing only if nothing is there yet, not even a
// symbolic link (which could point the write anywhere), readable and
// writable by the user alone. Null on failure, with errno set.
File CreateNewPrivateFile(const std::string& utf8_path) {
  std::filesystem::path native;
  if (utf8_path.empty() || !ToNativePath(utf8_path, &native)) {
    errno = EINVAL;
    return File();
  }
#if defined(_WIN32)
  // CREATE_NEW semantics: an existing file or link makes it fail.
  const int descriptor = _wopen(native.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                                _S_IREAD | _S_IWRITE);
#else
  const int descriptor =
      open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
#endif
  if (descriptor < 0) return File();
#if defined(_WIN32)
  FILE* file = _fdopen(descriptor, "wb");
#else
  FILE* file = fdopen(descriptor, "wb");
#endif
  if (file == nullptr) {
    const int error = errno;
#if defined(_WIN32)
    _close(descriptor);
#else
    close(descriptor);
#endif
    errno = error;
  }
  return File(file);
}

// Makes a rename inside `folder` survive a crash of the machine: on POSIX the
// new directory entry is only durable once the folder itself is synced.
void SyncFolder(const std::filesystem::path& folder) {
#if !defined(_WIN32)
  const int descriptor = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  fsync(descriptor);
  close(descriptor);
#else
  (void)folder;
#endif
}

}  // namespace

std::string TemporaryPath(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  return path + kTemporaryInfix + std::to_string(ProcessId()) + "-" + std::to_string(counter++);
}

void RemoveStaleTemporaries(const std::string& utf8_path) {
  std::filesystem::path native;
  if (utf8_path.empty() || !ToNativePath(utf8_path, &native)) return;
  const std::u8string prefix = native.filename().u8string() + u8".tmp-";
  std::error_code error;
  std::filesystem::directory_iterator entries(native.parent_path().empty() ? "." : native.parent_path(), error);
  if (error) return;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) return;
    const std::u8string name = entries->path().filename().u8string();
    if (!name.starts_with(prefix)) continue;
    // <file>.tmp-<process>-<counter>: the process that wrote it is gone.
    const std::u8string rest = name.substr(prefix.size());
    const size_t dash = rest.find(u8'-');
    if (dash == 0 || dash == std::u8string::npos) continue;
    long long process = 0;
    bool digits = dash <= 18;
    for (size_t i = 0; digits && i < dash; ++i) {
      digits = rest[i] >= u8'0' && rest[i] <= u8'9';
      process = process * 10 + (rest[i] - u8'0');
    }
    if (!digits || ProcessMayBeAlive(process)) continue;
    std::error_code ignored;
    std::filesystem::remove(entries->path(), ignored);
  }
}

bool CreatePrivateFileIfMissing(const std::string& utf8_path) {
  if (CreateNewPrivateFile(utf8_path)) return true;
  if (errno != EEXIST) return false;
  // Something is there: fine if it is a file we can open (not a link).
  File existing = OpenUtf8File(utf8_path, "ab");
  return existing != nullptr;
}

void RemoveQuietly(const std::string& utf8_path) {
  std::filesystem::path native;
  std::error_code ignored;
  if (ToNativePath(utf8_path, &native)) std::filesystem::remove(native, ignored);
}

namespace {

bool IsEscaped(unsigned char byte) {
  constexpr std::string_view kEscaped = "/\\?%*:|\"<>.,;=";
  return byte < 0x20 || byte == 0x7f || kEscaped.find(static_cast<char>(byte)) != std::string_view::npos;
}

void AppendEscape(unsigned char byte, std::string* out) {
  constexpr char kHex[] = "0123456789ABCDEF";
  *out += '%';
  *out += kHex[byte >> 4];
  *out += kHex[byte & 0xf];
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9, in any case.
bool IsWindowsDeviceName(std::string_view name) {
  std::string upper;
  for (char c : name) upper += AsciiUpper(c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '0' && upper[3] <= '9';
}

// Where the lower-case ASCII letters of `name` are, as a bit per letter
// (lower-case set), five bits per character of [0-9A-V]: folding case
// cannot change it. Empty when there are none.
std::string LowerCaseTag(std::string_view name) {
  std::string bits;
  bool any_lower = false;
  for (char c : name) {
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    if (!upper && !lower) continue;
    bits += lower ? '1' : '0';
    any_lower |= lower;
  }
  if (!any_lower) return std::string();
  constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  std::string tag = "%~";
  for (size_t i = 0; i < bits.size(); i += 5) {
    int value = 0;
    for (size_t j = i; j < i + 5; ++j) value = value * 2 + (j < bits.size() && bits[j] == '1' ? 1 : 0);
    tag += kDigits[value];
  }
  return tag;
}

}  // namespace

std::string RemoveUnsafeFileNameCharacters(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  for (char c : name) {
    if (!IsEscaped(static_cast<unsigned char>(c))) kept += c;
  }
  return kept;
}

std::string EscapeFileName(std::string_view name, FileNameRules rules) {
  std::string escaped;
  escaped.reserve(name.size());
  const bool windows = rules == FileNameRules::kWindows;
  const bool device = windows && IsWindowsDeviceName(name);
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    const bool last = i + 1 == name.size();
    if (IsEscaped(byte) || (device && i == 0) || (windows && last && byte == ' ')) {
      AppendEscape(byte, &escaped);
    } else {
      escaped += name[i];
    }
  }
  if (windows) escaped += LowerCaseTag(name);
  return escaped;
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
  // Left behind by a writer that crashed; never read, only in the way.
  RemoveStaleTemporaries(utf8_path);
  std::filesystem::path to;
  if (!ToNativePath(utf8_path, &to)) return ReplaceFileResult::kCannotOpen;
  // A name that exists already (planted, or left over) is passed over.
  std::string temporary;
  File file;
  for (int attempt = 0; attempt < 8 && !file; ++attempt) {
    temporary = TemporaryPath(utf8_path);
    file = CreateNewPrivateFile(temporary);
    if (!file && errno != EEXIST) break;
  }
  std::filesystem::path from;
  if (!file || !ToNativePath(temporary, &from)) return ReplaceFileResult::kCannotOpen;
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
  SyncFolder(to.parent_path());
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
