#include "runtime/wall_clock.h"

#include <cstdint>
#include <string>

#include "gtest/gtest.h"
#include "runtime/app.h"
#include "runtime/testing/app_test_util.h"
#include "runtime/testing/fake_wall_clock.h"

namespace firebase {
namespace {

TEST(UtcDateTest, KnownInstants) {
  constexpr int64_t kDay = 86400000;
  struct Case {
    int64_t ms;
    const char* date;
  } cases[] = {
      {0, "1970-01-01"},
      {kDay - 1, "1970-01-01"},
      {kDay, "1970-01-02"},
      {-1, "1969-12-31"},
      {-kDay, "1969-12-31"},
      {-kDay - 1, "1969-12-30"},
      {951782400000, "2000-02-29"},   // A leap day of a year divisible by 400.
      {951868800000, "2000-03-01"},
      {4107542400000, "2100-03-01"},  // 2100 is not a leap year.
      {1700000000000, "2023-11-14"},
      {1704067199999, "2023-12-31"},  // The last millisecond of a year.
      {1704067200000, "2024-01-01"},
      {1709164800000, "2024-02-29"},
      {253402300799999, "9999-12-31"},
      {-62167219200000, "0000-01-01"},
      {-62135596800000, "0001-01-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(UtcDate(c.ms), c.date);
  }
}

TEST(UtcDateTest, FarInstantsStayWellFormed) {
  // Nothing a clock shows may break the text: the extremes print a year of
  // their own length rather than overflow.
  EXPECT_EQ(UtcDate(INT64_MAX), "292278994-08-17");
  EXPECT_EQ(UtcDate(INT64_MIN), "-292275055-05-16");
}

TEST(FloorSecondsTest, RoundsTowardThePast) {
  struct Case {
    int64_t ms;
    int64_t seconds;
  } cases[] = {{0, 0}, {999, 0}, {1000, 1}, {-1, -1}, {-1000, -1}, {-1001, -2}, {INT64_MIN, INT64_MIN / 1000 - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(FloorSeconds(c.ms), c.seconds);
  }
}

TEST(WallClockTest, DefaultIsTheSystemClockInMilliseconds) {
  // A fact, not a restatement: 2023 has passed, and the year 3000 has not.
  int64_t now = WallClock::Default()->NowMs();
  EXPECT_GT(now, 1700000000000);
  EXPECT_LT(now, 32503680000000);
}

class AppWallClockTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::DeleteAllApps(); }
  void TearDown() override { testing::DeleteAllApps(); }
};

TEST_F(AppWallClockTest, EachAppReadsTheClockItWasGiven) {
  AppOptions options;
  options.set_app_id("1:1:android:1");
  options.set_api_key("key");
  options.set_project_id("p");
  App* first = App::Create(options, "first");
  App* second = App::Create(options, "second");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  WallClock* kept = first->wall_clock();

  testing::FakeWallClock clock(5000);
  first->SetWallClockForTesting(&clock);
  EXPECT_EQ(kept->NowMs(), 5000);  // A pointer taken before the change follows it.
  clock.AdvanceMs(-2000);
  EXPECT_EQ(first->wall_clock()->NowMs(), 3000);
  EXPECT_GT(second->wall_clock()->NowMs(), 1700000000000);  // Still the system's.

  first->SetWallClockForTesting(nullptr);
  EXPECT_GT(kept->NowMs(), 1700000000000);
}

}  // namespace
}  // namespace firebase
