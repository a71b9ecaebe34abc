/*
 * Supplies the process-wide default TickClock, which reads milliseconds from
 * std::chrono::steady_clock and sleeps with a timed wait on the caller's semaphore.
 */
#include "runtime/tick_clock.h"

#include <chrono>

#include "runtime/semaphore.h"

namespace firebase {
namespace {

class SteadyTickClock : public TickClock {
 public:
  int64_t NowMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  void SleepUntil(Semaphore* wake, int64_t deadline_ms) override {
    // A deadline already reached returns at once, without waiting on `wake`.
    const int64_t remaining = deadline_ms - NowMs();
    if (remaining > 0) wake->TimedWait(remaining);
  }
};

}  // namespace

TickClock::~TickClock() = default;

TickClock* TickClock::Default() {
  static TickClock* clock = new SteadyTickClock();
  return clock;
}

}  // namespace firebase
