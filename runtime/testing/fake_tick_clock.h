// FakeTickClock: a TickClock whose time moves only when a test advances it.
// Threads sleeping on it (a scheduler's worker) are woken at every advance,
// so a test schedules work, advances, and waits for a notification from the
// work instead of sleeping.
//
// Thread rules: every member may be called from any thread. A sleeper must
// keep its semaphore alive until SleepUntil returns; advancing posts it under
// the clock's lock, so it is never posted after that.
#ifndef QUILLMERE_RUNTIME_TESTING_FAKE_TICK_CLOCK_H_
#define QUILLMERE_RUNTIME_TESTING_FAKE_TICK_CLOCK_H_

#include <cstdint>
#include <vector>

#include "runtime/mutex.h"
#include "runtime/tick_clock.h"

namespace firebase {
namespace testing {

class FakeTickClock : public TickClock {
 public:
  explicit FakeTickClock(int64_t start_ms = 0) : now_ms_(start_ms) {}

  int64_t NowMs() const override;
  // Returns at once when the deadline has passed; otherwise blocks until the
  // next advance or a post of `wake`.
  void SleepUntil(Semaphore* wake, int64_t deadline_ms) override;

  // Moves time forward (negative values are ignored) and wakes every sleeper.
  void AdvanceMs(int64_t milliseconds);

 private:
  mutable Mutex mutex_{Mutex::kModeNonRecursive};
  int64_t now_ms_ QM_GUARDED_BY(mutex_);
  std::vector<Semaphore*> sleepers_ QM_GUARDED_BY(mutex_);
};

}  // namespace testing
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_TESTING_FAKE_TICK_CLOCK_H_
