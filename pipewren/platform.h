// The operating-system calls Pipewren needs, one implementation per platform
// (platform_posix.cc, platform_win32.cc). Descriptors are the C runtime's
// integer file descriptors on both. Failures set errno, except
// LoadLibraryGlobal, whose failure is told by the loader's own error report.
#ifndef QUILLMERE_PIPEWREN_PLATFORM_H_
#define QUILLMERE_PIPEWREN_PLATFORM_H_

#include <cstdio>

namespace pipewren::platform {

inline constexpr int kStdoutDescriptor = 1;
inline constexpr int kStderrDescriptor = 2;

// Opens `path` for writing, creating it or cutting it to length zero, with
// every write landing at the end of the file whichever descriptor makes it.
// The descriptor returned is above 2: when a standard descriptor is closed
// the open would otherwise take its number and be mistaken for it.
// Returns -1 on failure.
int OpenTruncatedForAppend(const char* path);

// A copy of `descriptor` numbered above 2; -1 on failure (EBADF when
// `descriptor` is not open).
int DuplicateAboveStandard(int descriptor);

// Makes `target` refer to what `descriptor` refers to, closing what `target`
// referred to before. Returns false on failure, leaving `target` as it was.
bool DuplicateOnto(int descriptor, int target);

void CloseDescriptor(int descriptor);

// Holds the stream's own lock, which every stdio call on it takes too.
// The lock is recursive.
void LockStream(std::FILE* stream);
void UnlockStream(std::FILE* stream);

// Line buffers `stream` with a buffer of useful size. Where the runtime has
// no line buffering the stream becomes unbuffered instead, the nearest mode
// that still writes each line before the next one from another stream.
void UseLineBuffering(std::FILE* stream);

// See pipewren_load_global in pipewren.h.
void* LoadLibraryGlobal(const char* file_name);

}  // namespace pipewren::platform

#endif  // QUILLMERE_PIPEWREN_PLATFORM_H_
