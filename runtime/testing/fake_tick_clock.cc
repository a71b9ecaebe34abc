#include "runtime/testing/fake_tick_clock.h"

#include <algorithm>

#include "runtime/semaphore.h"

namespace firebase {
namespace testing {

int64_t FakeTickClock::NowMs() const {
  MutexLock lock(mutex_);
  return now_ms_;
}

void FakeTickClock::SleepUntil(Semaphore* wake, int64_t deadline_ms) {
  {
    MutexLock lock(mutex_);
    if (now_ms_ >= deadline_ms) return;
    sleepers_.push_back(wake);
  }
  // An advance between the unlock and this wait has already posted `wake`.
  wake->Wait();
  MutexLock lock(mutex_);
  auto it = std::find(sleepers_.begin(), sleepers_.end(), wake);
  if (it != sleepers_.end()) sleepers_.erase(it);
}

void FakeTickClock::AdvanceMs(int64_t milliseconds) {
  MutexLock lock(mutex_);
  if (milliseconds > 0) now_ms_ += milliseconds;
  for (Semaphore* sleeper : sleepers_) sleeper->Post();
  sleepers_.clear();
}

}  // namespace testing
}  // namespace firebase
