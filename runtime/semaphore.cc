#include "runtime/semaphore.h"

#include <chrono>

#include "runtime/log.h"

namespace firebase {

Semaphore::Semaphore(int32_t initial_count) : count_(initial_count < 0 ? 0 : initial_count) {}

void Semaphore::Post() {
  MutexLock lock(mutex_);
  if (count_ == kMaxCount) {
    LogError("Semaphore already at its maximum count; a post was dropped");
    return;
  }
  ++count_;
  // Notified under the lock: a waiter that takes this post may destroy the
  // semaphore as soon as it returns, which it cannot do before we unlock.
  became_positive_.notify_one();
}

void Semaphore::Wait() {
  MutexLock lock(mutex_);
  while (count_ == 0) became_positive_.wait(mutex_);
  --count_;
}

bool Semaphore::TryWait() {
  MutexLock lock(mutex_);
  if (count_ == 0) return false;
  --count_;
  return true;
}

bool Semaphore::TimedWait(int64_t milliseconds) {
  MutexLock lock(mutex_);
  // Far beyond any real wait, and small enough not to overflow the clock.
  constexpr int64_t kLongestWaitMs = int64_t{1} << 40;
  if (milliseconds > kLongestWaitMs) milliseconds = kLongestWaitMs;
  if (milliseconds > 0) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (count_ == 0) {
      if (became_positive_.wait_until(mutex_, deadline) == std::cv_status::timeout) break;
    }
  }
  if (count_ == 0) return false;
  --count_;
  return true;
}

}  // namespace firebase
