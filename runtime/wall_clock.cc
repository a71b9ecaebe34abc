/*
 * Provides the process-wide system clock behind WallClock and turns an epoch instant into a UTC
 * date string using integer arithmetic alone, with no time zone lookup. Default() creates one
 * SystemWallClock on its first call and returns that same pointer every time.
 */
#include "runtime/wall_clock.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>

namespace firebase {
namespace {

class SystemWallClock : public WallClock {
 public:
  int64_t NowMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

WallClock::~WallClock() = default;

WallClock* WallClock::Default() {
  // Initialized once even if threads race on the first call, and never deleted, so the pointer
  // stays usable through static destruction.
  static WallClock* clock = new SystemWallClock();
  return clock;
}

std::string UtcDate(int64_t ms_since_epoch) {
  // Days since the epoch to a civil date (H. Hinnant's algorithm): 400-year
  // eras starting on 1 March, so that the leap day ends a year.
  const int64_t kMsPerDay = 86400000;
  int64_t days = ms_since_epoch / kMsPerDay;
  // Division truncates toward zero, so -1 ms first gives day 0; stepping back one day makes it day
  // -1, which is 1969-12-31.
  if (ms_since_epoch % kMsPerDay < 0) --days;
  days += 719468;  // From 1970-01-01 to 0000-03-01.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_index = (5 * day_of_year + 2) / 153;  // 0 = March.
  const int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char text[40];
  std::snprintf(text, sizeof(text), "%s%04" PRId64 "-%02" PRId64 "-%02" PRId64, year < 0 ? "-" : "",
                year < 0 ? -year : year, month, day);
  return text;
}

}  // namespace firebase
