/*
 * Checks the schedule at both ends of the jitter range. Checks that random jitter stays within
 * [base / 2, base]. Checks that a degenerate config still yields bounded delays.
 */
#include "database/connection/reconnect_backoff.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {
namespace {

std::vector<int64_t> Delays(ReconnectBackoff& backoff, int count) {
  std::vector<int64_t> delays;
  for (int i = 0; i < count; ++i) delays.push_back(backoff.NextDelayMs());
  return delays;
}

TEST(ReconnectBackoffTest, ScheduleAtEachEndOfTheJitter) {
  struct Case {
    const char* name;
    double jitter;
    std::vector<int64_t> delays;
  };
  // With the defaults the base doubles from 1000 and reaches the 30000 cap on the seventh call.
  // Jitter 0 gives half the base and jitter 1 gives the whole base.
  const Case cases[] = {
      {"shortest", 0.0, {0, 500, 1000, 2000, 4000, 8000, 15000, 15000}},
      {"longest", 1.0, {0, 1000, 2000, 4000, 8000, 16000, 30000, 30000}},
      // A jitter source outside its range is held to it.
      {"below range", -5.0, {0, 500, 1000, 2000, 4000, 8000, 15000, 15000}},
      {"above range", 7.0, {0, 1000, 2000, 4000, 8000, 16000, 30000, 30000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReconnectBackoff backoff(ReconnectBackoff::Config(), [&] { return c.jitter; });
    EXPECT_EQ(Delays(backoff, 8), c.delays);
    backoff.Reset();
    EXPECT_EQ(backoff.NextDelayMs(), 0);
  }
}

TEST(ReconnectBackoffTest, RandomDelaysStayInTheirBand) {
  ReconnectBackoff backoff;
  EXPECT_EQ(backoff.NextDelayMs(), 0);
  int64_t base = 1000;
  // The base here tracks the code's doubling with its 30000 cap, and 5000 calls also run past the
  // 1000-attempt ceiling.
  for (int attempt = 1; attempt < 5000; ++attempt) {
    int64_t delay = backoff.NextDelayMs();
    ASSERT_GE(delay, base / 2) << attempt;
    ASSERT_LE(delay, base) << attempt;
    base = std::min<int64_t>(base * 2, 30000);
  }
}

TEST(ReconnectBackoffTest, OddConfigurationsStayBounded) {
  ReconnectBackoff::Config config;
  config.initial_ms = 0;  // held to 1 ms
  config.max_ms = -3;     // held to the first delay
  ReconnectBackoff backoff(config, [] { return 1.0; });
  // initial_ms 0 becomes 1 and max_ms -3 becomes 1, so every later base is 1 and jitter 1 yields
  // 1.
  EXPECT_EQ(Delays(backoff, 4), (std::vector<int64_t>{0, 1, 1, 1}));
}

}  // namespace
}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase
