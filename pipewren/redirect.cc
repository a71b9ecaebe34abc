// Standard streams into one file. The C library's reopen closes a stream
// before it tries the new file, so a bad path would leave standard error
// closed (and its descriptor free for the next unrelated file); and two
// streams opened on one file separately each keep their own position, so one
// overwrites what the other wrote. Hence: open the file once, and only once
// that worked point both standard descriptors at that single open file,
// whose writes always append.
#include <cerrno>
#include <cstdio>

#include "pipewren/pipewren.h"
#include "pipewren/platform.h"

namespace pipewren {
namespace {

using platform::kStderrDescriptor;
using platform::kStdoutDescriptor;

// Points descriptors 2 and 1 at `file`. On failure both are as they were.
bool SwitchStandardDescriptors(int file) {
  // Kept so that a failure of the second step can put standard error back.
  const int previous_stderr = platform::DuplicateAboveStandard(kStderrDescriptor);
  const bool stderr_was_closed = previous_stderr < 0 && errno == EBADF;
  if (previous_stderr < 0 && !stderr_was_closed) return false;

  bool switched = platform::DuplicateOnto(file, kStderrDescriptor);
  if (switched && !platform::DuplicateOnto(file, kStdoutDescriptor)) {
    const int error = errno;
    if (stderr_was_closed) {
      platform::CloseDescriptor(kStderrDescriptor);
    } else {
      platform::DuplicateOnto(previous_stderr, kStderrDescriptor);
    }
    errno = error;
    switched = false;
  }
  if (previous_stderr >= 0) {
    const int error = errno;
    platform::CloseDescriptor(previous_stderr);
    errno = error;
  }
  return switched;
}

bool RedirectStandardStreams(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return false;
  }
  const int file = platform::OpenTruncatedForAppend(path);
  if (file < 0) return false;

  // Holding both streams keeps another thread's line from being split
  // between the old destination and the new one.
  platform::LockStream(stderr);
  platform::LockStream(stdout);
  // What was written before the call belongs to the old destination.
  std::fflush(stderr);
  std::fflush(stdout);
  const bool switched = SwitchStandardDescriptors(file);
  const int error = errno;
  if (switched) {
    platform::UseLineBuffering(stderr);
    platform::UseLineBuffering(stdout);
    // A stream that failed against its old destination starts afresh.
    std::clearerr(stderr);
    std::clearerr(stdout);
  }
  platform::UnlockStream(stdout);
  platform::UnlockStream(stderr);
  platform::CloseDescriptor(file);
  errno = error;
  return switched;
}

}  // namespace
}  // namespace pipewren

extern "C" int32_t pipewren_redirect_stderr(const char* path) {
  return pipewren::RedirectStandardStreams(path) ? 0 : 1;
}
