#include "runtime/semaphore.h"

#include <chrono>

#include "runtime/log.h"

namespace firebase {

Semaphore::Semaphore(int32_t initial_count) : count_(initial_count < 0 ? 0 : initial_count) {}

void Semaphore::Post() {
  std::lock_guard<std::mutex> lock(mutex_);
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
  std::unique_lock<std::mutex> lock(mutex_);
  became_positive_.wait(lock, [this] { return count_ > 0; });
  --count_;
}

bool Semaphore::TryWait() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ == 0) return false;
  --count_;
  return true;
}

bool Semaphore::TimedWait(int64_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Far beyond any real wait, and small enough not to overflow the clock.
  constexpr int64_t kLongestWaitMs = int64_t{1} << 40;
  if (milliseconds > kLongestWaitMs) milliseconds = kLongestWaitMs;
  if (milliseconds > 0) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    became_positive_.wait_until(lock, deadline, [this] { return count_ > 0; });
  }
  if (count_ == 0) return false;
  --count_;
  return true;
}

}  // namespace firebase
