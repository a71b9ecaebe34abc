#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pipewren/platform.h"

namespace pipewren::platform {

int OpenTruncatedForAppend(const char* path) {
  // Text mode, as the standard streams themselves use; shared so that the
  // file can be read while the process writes to it.
  int descriptor = -1;
  const errno_t error =
      _sopen_s(&descriptor, path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_APPEND | _O_TEXT, _SH_DENYNO,
               _S_IREAD | _S_IWRITE);
  if (error != 0) {
    errno = error;
    return -1;
  }
  if (descriptor > kStderrDescriptor) return descriptor;
  const int moved = DuplicateAboveStandard(descriptor);
  const int saved = errno;
  _close(descriptor);
  errno = saved;
  return moved;
}

int DuplicateAboveStandard(int descriptor) {
  // _dup takes the lowest free number, which may be a closed standard one.
  int low[kStderrDescriptor + 1];
  int low_count = 0;
  int copy = _dup(descriptor);
  while (copy >= 0 && copy <= kStderrDescriptor && low_count <= kStderrDescriptor) {
    low[low_count++] = copy;
    copy = _dup(descriptor);
  }
  const int saved = errno;
  for (int i = 0; i < low_count; ++i) _close(low[i]);
  errno = saved;
  return copy > kStderrDescriptor ? copy : -1;
}

bool DuplicateOnto(int descriptor, int target) { return _dup2(descriptor, target) == 0; }

void CloseDescriptor(int descriptor) { _close(descriptor); }

void LockStream(std::FILE* stream) { _lock_file(stream); }
void UnlockStream(std::FILE* stream) { _unlock_file(stream); }

void UseLineBuffering(std::FILE* stream) {
  // The Windows runtime treats line buffering as full buffering, which would
  // hold standard output back behind standard error; unbuffered streams
  // still write each formatted call in one piece.
  std::setvbuf(stream, nullptr, _IONBF, 0);
}

void* LoadLibraryGlobal(const char* file_name) {
  if (file_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  constexpr DWORD kFlags = LOAD_WITH_ALTERED_SEARCH_PATH;
  // A bare name takes the standard search. A name with a folder part is made
  // absolute (and its slashes backslashes): the altered search rule is
  // defined for absolute paths only.
  if (std::strpbrk(file_name, "\\/") == nullptr) {
    return LoadLibraryExA(file_name, nullptr, kFlags);
  }
  const DWORD size = GetFullPathNameA(file_name, 0, nullptr, nullptr);
  if (size == 0) return nullptr;
  auto* full_path = static_cast<char*>(std::malloc(size));
  if (full_path == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HMODULE module = nullptr;
  const DWORD length = GetFullPathNameA(file_name, size, full_path, nullptr);
  if (length >= size) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);  // the working folder changed meanwhile
  } else if (length != 0) {
    module = LoadLibraryExA(full_path, nullptr, kFlags);
  }
  const DWORD error = GetLastError();
  std::free(full_path);
  SetLastError(error);
  return module;
}

}  // namespace pipewren::platform
