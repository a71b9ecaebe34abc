// Semaphore: a counter that Post raises and Wait lowers, blocking while it is
// zero. The runtime uses it to wake worker threads and to wait for a future
// with a time limit.
//
// Thread rules: every member may be called from any thread. A Post
// happens-before the Wait that consumes it, so what the posting thread wrote
// before Post is visible to the waiter after Wait returns. Post touches the
// semaphore only while it holds its lock, so the thread whose Wait takes that
// post may destroy the semaphore right after Wait returns. The count never
// exceeds kMaxCount; a Post at the maximum is dropped and logged as an error.
#ifndef QUILLMERE_RUNTIME_SEMAPHORE_H_
#define QUILLMERE_RUNTIME_SEMAPHORE_H_

#include <condition_variable>
#include <cstdint>

#include "runtime/mutex.h"

namespace firebase {

class Semaphore {
 public:
  static constexpr int32_t kMaxCount = 2147483647;

  explicit Semaphore(int32_t initial_count = 0);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void Post() QM_LOCKS_EXCLUDED(mutex_);
  // Blocks until the count is positive, then takes one.
  void Wait() QM_LOCKS_EXCLUDED(mutex_);
  // Takes one if the count is positive; never blocks.
  bool TryWait() QM_LOCKS_EXCLUDED(mutex_);
  // Waits at most `milliseconds` (<= 0: does not block) on a monotonic clock.
  // Returns whether one was taken.
  bool TimedWait(int64_t milliseconds) QM_LOCKS_EXCLUDED(mutex_);

 private:
  Mutex mutex_{Mutex::kModeNonRecursive};
  // Waits on mutex_ itself (a Mutex is lockable), so the count's guard is
  // the one the analysis sees.
  std::condition_variable_any became_positive_;
  int32_t count_ QM_GUARDED_BY(mutex_);
};

}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_SEMAPHORE_H_
