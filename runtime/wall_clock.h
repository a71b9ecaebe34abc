// WallClock: calendar time, in milliseconds since the Unix epoch (1970-01-01
// 00:00:00 UTC), behind an interface so that tests can set the date instead
// of waiting for it (runtime/testing/fake_wall_clock.h).
//
// TickClock (tick_clock.h) is the clock for intervals and deadlines: it never
// goes back. WallClock is the clock for times that mean a date or are compared
// with another machine's: token expiry, fetch times and throttling that
// survive a restart, heartbeat days, the database's server time offset. It
// may jump either way when the user or the system sets the time.
//
// Each App has one (App::wall_clock()), which every client of that App reads,
// so a test moves the time of one App's clients at once.
//
// Thread rules: every member may be called from any thread.
#ifndef QUILLMERE_RUNTIME_WALL_CLOCK_H_
#define QUILLMERE_RUNTIME_WALL_CLOCK_H_

#include <cstdint>
#include <string>

namespace firebase {

class WallClock {
 public:
  virtual ~WallClock();

  // Milliseconds since the Unix epoch; negative before 1970.
  virtual int64_t NowMs() const = 0;

  // The system's clock. Never destroyed.
  static WallClock* Default();
};

// The UTC calendar date of an instant as "YYYY-MM-DD" (proleptic Gregorian;
// years outside 0-9999 print with as many digits as they need, negative with a
// leading "-"). Does not depend on the process's time zone.
std::string UtcDate(int64_t ms_since_epoch);

// Whole seconds since the epoch, rounded toward the past (so -1 ms is -1 s).
inline int64_t FloorSeconds(int64_t ms_since_epoch) {
  return ms_since_epoch >= 0 ? ms_since_epoch / 1000 : -((-(ms_since_epoch + 1)) / 1000) - 1;
}

}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_WALL_CLOCK_H_
