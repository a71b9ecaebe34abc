#include "runtime/heartbeat/heartbeat_date_provider.h"

#include <stdlib.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "runtime/testing/fake_wall_clock.h"

namespace firebase {
namespace heartbeat {
namespace {

// Sets TZ for its lifetime and restores what was there.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(DateProviderImplTest, GivesTheUtcDateOfItsClockInAnyTimeZone) {
  auto clock = std::make_shared<testing::FakeWallClock>();
  DateProviderImpl provider(clock);
  struct Case {
    int64_t ms;
    const char* date;
  } instants[] = {
      {1704067199000, "2023-12-31"},  // 23:59:59 UTC: already 2024 east of Greenwich.
      {1704067200000, "2024-01-01"},  // 00:00:00 UTC: still 2023 west of it.
      {1709208000000, "2024-02-29"},  // Noon of a leap day.
  };
  // The days of the furthest zones either side, and a zone with a
  // half-hour offset: none may shift a UTC date.
  const char* zones[] = {"UTC0", "Pacific/Kiritimati", "Etc/GMT+12", "Asia/Kolkata", "<-1030>10:30"};
  for (const char* zone : zones) {
    ScopedTimeZone scoped(zone);
    for (const Case& c : instants) {
      SCOPED_TRACE(std::string(zone) + " " + c.date);
      clock->SetMs(c.ms);
      EXPECT_EQ(provider.GetDate(), c.date);
    }
  }
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase
