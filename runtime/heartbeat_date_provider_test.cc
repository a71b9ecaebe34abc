/*
 * Checks DateProviderImpl against dates formatted separately from the clock, read just before and
 * just after the call.
 */
#include "runtime/heartbeat_date_provider.h"

#include <ctime>
#include <regex>
#include <string>

#include "gtest/gtest.h"

namespace firebase {
namespace heartbeat {
namespace {

// Builds the expected text with snprintf from the tm fields, so the check does not reuse strftime.
std::string UtcDate(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday);
  return text;
}

TEST(DateProviderImplTest, GivesTodaysUtcDate) {
  // Bracketed, in case the test runs across midnight.
  std::string before = UtcDate(std::time(nullptr));
  std::string date = DateProviderImpl().GetDate();
  std::string after = UtcDate(std::time(nullptr));
  EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d{4}-\d{2}-\d{2})"))) << date;
  EXPECT_TRUE(date == before || date == after) << date << " not in [" << before << ", " << after
                                               << "]";
  // Fixed-width, zero-padded dates compare as strings in calendar order, so before <= date <=
  // after holds.
  EXPECT_LE(before, date);
  EXPECT_LE(date, after);
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase
