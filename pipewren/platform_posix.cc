#include <dlfcn.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "pipewren/platform.h"

namespace pipewren::platform {

int OpenTruncatedForAppend(const char* path) {
  int descriptor;
  do {
    descriptor = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0 || descriptor > kStderrDescriptor) return descriptor;
  const int moved = DuplicateAboveStandard(descriptor);
  const int error = errno;
  close(descriptor);
  errno = error;
  return moved;
}

int DuplicateAboveStandard(int descriptor) {
  return fcntl(descriptor, F_DUPFD_CLOEXEC, kStderrDescriptor + 1);
}

bool DuplicateOnto(int descriptor, int target) {
  int result;
  do {
    result = dup2(descriptor, target);
  } while (result < 0 && (errno == EINTR || errno == EBUSY));
  return result >= 0;
}

void CloseDescriptor(int descriptor) { close(descriptor); }

void LockStream(std::FILE* stream) { flockfile(stream); }
void UnlockStream(std::FILE* stream) { funlockfile(stream); }

void UseLineBuffering(std::FILE* stream) {
  // Already line buffered with a buffer of its own: an earlier redirect's, or
  // set up by the program before its first write. Left alone, so that a
  // buffer the program handed over stays in place.
  if (__flbf(stream) != 0 && __fbufsize(stream) > 1) return;
  // Asked for line buffering after the stream has been used, the C library
  // keeps its old buffer positions (a full buffer goes on holding lines back)
  // or its one-byte buffer (every byte becomes its own write, and other
  // writers' lines land inside it). Handing it a buffer resets both. The
  // buffers are static: the stream uses its buffer until the process ends,
  // and a heap block that nothing frees shows up as a leak in every leak
  // checker of every program that redirects. One buffer per stream; any
  // other stream gets one of the C library's, which it frees on close.
  static char stderr_buffer[BUFSIZ];
  static char stdout_buffer[BUFSIZ];
  char* buffer = stream == stderr ? stderr_buffer : stream == stdout ? stdout_buffer : nullptr;
  std::setvbuf(stream, buffer, _IOLBF, BUFSIZ);
}

void* LoadLibraryGlobal(const char* file_name) {
  // dlopen(nullptr) would hand back the program itself.
  if (file_name == nullptr) return nullptr;
  return dlopen(file_name, RTLD_NOW | RTLD_GLOBAL);
}

}  // namespace pipewren::platform
