// TickClock: the monotonic millisecond clock that schedulers read, behind an
// interface so that tests can drive time instead of sleeping
// (runtime/testing/fake_tick_clock.h).
//
// A clock also decides how a thread sleeps until one of its instants, because
// only the clock knows when its time moves: the real clock sleeps on the wall
// clock, a fake one sleeps until a test advances it.
//
// Thread rules: every member may be called from any thread.
#ifndef QUILLMERE_RUNTIME_TICK_CLOCK_H_
#define QUILLMERE_RUNTIME_TICK_CLOCK_H_

#include <cstdint>

namespace firebase {

class Semaphore;

class TickClock {
 public:
  virtual ~TickClock();

  // Milliseconds since an arbitrary fixed origin; never decreases.
  virtual int64_t NowMs() const = 0;

  // Sleeps until `wake` is posted or until NowMs() may have reached
  // `deadline_ms`. It may return early (the caller re-reads NowMs) and may or
  // may not consume one post of `wake`; callers treat a return as "look
  // again".
  virtual void SleepUntil(Semaphore* wake, int64_t deadline_ms) = 0;

  // The process's steady clock. Never destroyed.
  static TickClock* Default();
};

}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_TICK_CLOCK_H_
