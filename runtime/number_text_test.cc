/*
 * Checks each number-text function against the C library it replaces on fixed inputs. The readers
 * are compared with strtod and with a strtol clamped to 32 bits, ParseDoubleToken is checked for
 * its whole-token rule and for the zero it stores on rejection, and DoubleToInt64 for truncation
 * and saturation. The formatters are compared byte for byte with snprintf. A last test switches
 * LC_NUMERIC to a decimal-comma locale, reads and writes a number, then restores the previous
 * locale.
 */
#include "runtime/number_text.h"

#include <cinttypes>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "gtest/gtest.h"

namespace firebase {
namespace internal {
namespace {

// Same value, with every NaN equal to every other (strtod and our reader may
// differ in a NaN's payload, which nothing observes).
bool SameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof(a)) == 0;  // Tells 0.0 from -0.0.
}

// The expected value comes from the host's strtod at run time, so each case checks agreement, not
// a fixed number. Many cases stop partway: "1e+" reads as 1 because an exponent with no digits is
// not part of the number, and "0x" reads as 0 from the leading zero alone.
TEST(NumberTextTest, ParseLeadingDoubleReadsWhatStrtodReads) {
  const char* cases[] = {
      "", "   ", "x", "-", "+.", ".5", "5.", "  \t\n-12.5e3xyz", "1e", "1e+", "1e-2",
      "0.1", "0.30000000000000004", "123456789012345678901234567890",
      "2.2250738585072011e-308",   // The largest subnormal, once a strtod hang.
      "4.9406564584124654e-324",   // The smallest subnormal.
      "2e-324",                    // Rounds to zero.
      "1.7976931348623157e308",    // The largest double.
      "1.7976931348623159e308",    // Rounds up past it: infinity.
      "1e400", "-1e400", "1e-400", "-1e-400",
      "0x1p3", "0X1.8p-1", "0x", "0x.p1", "-0x10", "0x1p99999",
      "inf", "-Infinity", "infinit", "nan", "NAN(123)", "nan(", "-0", "+0.0e0",
      "00012", "1_000", "1,5",
      "1e+-5", "1.5e-", "2E+x", "0x471e71e713p+-1301", "0x1p-", "0x1.8P+", ".e1", "0x.8p1",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    double expected = std::strtod(text, nullptr);
    double actual = ParseLeadingDouble(text);
    EXPECT_TRUE(SameDouble(expected, actual)) << expected << " vs " << actual;
  }
}

// Example: "2147483648" is one past INT32_MAX, so it saturates to 2147483647. "0x1f" reads only
// the "0" because the base is 10, and "- 5" reads nothing because no digit follows the sign
// directly.
TEST(NumberTextTest, ParseLeadingInt32SaturatesLikeA32BitStrtol) {
  struct Case {
    const char* text;
    int64_t expected;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"  42abc", 42},
      {"-17", -17},
      {"+8", 8},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"-2147483648", -2147483648LL},
      {"-2147483649", -2147483648LL},
      {"99999999999999999999999", 2147483647},
      {"0x1f", 0},  // Decimal only.
      {"1.9", 1},
      {"- 5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseLeadingInt32(c.text), c.expected);
  }
}

// "1e999" is accepted and gives infinity: overflow is not a rejection, while any leftover
// character, including white space at either end, is.
TEST(NumberTextTest, ParseDoubleTokenTakesOnlyWholeTokens) {
  struct Case {
    const char* token;
    bool ok;
    double expected;
  } cases[] = {
      {"0", true, 0.0},
      {"-2.5e-3", true, -2.5e-3},
      {"+7", true, 7.0},
      {"0x1.8p1", true, 3.0},
      {"1e999", true, std::numeric_limits<double>::infinity()},
      {"", false, 0.0},
      {"-", false, 0.0},
      {"1.5x", false, 0.0},
      {" 1", false, 0.0},
      {"1 ", false, 0.0},
      {"e5", false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    // Starting from 99.0 makes each rejected case prove that the function reset *value to 0.0, not
    // merely left it alone.
    double value = 99.0;
    EXPECT_EQ(ParseDoubleToken(c.token, &value), c.ok);
    EXPECT_TRUE(SameDouble(value, c.expected)) << value;
  }
}

// 9223372036854775808.0 is exactly 2^63, one past the int64 maximum, so it saturates. Its negation
// is exactly the minimum and converts without saturating.
TEST(NumberTextTest, DoubleToInt64TruncatesAndSaturates) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    double value;
    int64_t expected;
  } cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {2.9, 2},
      {-2.9, -2},
      {9223372036854774784.0, 9223372036854774784LL},  // The largest double below 2^63.
      {9223372036854775808.0, kMax},
      {-9223372036854775808.0, kMin},
      {1e300, kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::nan(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(DoubleToInt64(c.value), c.expected);
  }
}

TEST(NumberTextTest, FormattersWriteWhatPrintfWrites) {
  const double cases[] = {
      0.0, -0.0, 1.0, -1.0, 0.1, 1.0 / 3.0, 123456.789, 1e-5, 9.99999e-6, 1e16, 99999999999999998.0,
      1e17, 1e21, 1.7976931348623157e308, 4.9406564584124654e-324, 2.2250738585072014e-308,
      0.30000000000000004, 5e-324 * 3, -123.456e-200,
      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      std::nan(""),
  };
  // Buffers are sized to kMaxDoubleTextSize because %.16f of the largest double writes 309 integer
  // digits, a point and 16 decimals: 326 characters.
  for (double value : cases) {
    char expected[kMaxDoubleTextSize];
    char actual[kMaxDoubleTextSize];
    std::snprintf(expected, sizeof(expected), "%.17g", value);
    SCOPED_TRACE(expected);
    EXPECT_EQ(std::string(actual, FormatDoubleG17(value, actual)), expected);
    std::snprintf(expected, sizeof(expected), "%.16f", value);
    EXPECT_EQ(std::string(actual, FormatDoubleFixed16(value, actual)), expected);
  }
  // The minimum's text "-9223372036854775808" is 20 characters, the largest output FormatInt64 can
  // produce.
  const int64_t integers[] = {0, -1, 42, std::numeric_limits<int64_t>::max(),
                              std::numeric_limits<int64_t>::min()};
  for (int64_t value : integers) {
    char expected[32];
    char actual[32];
    std::snprintf(expected, sizeof(expected), "%" PRId64, value);
    EXPECT_EQ(std::string(actual, FormatInt64(value, actual)), expected);
  }
}

// A process locale with a decimal comma must not change what numbers read
// or write as: stored values would read back differently.
TEST(NumberTextTest, IgnoresTheProcessLocale) {
  // A null argument only queries the locale. The returned string may be overwritten by later
  // setlocale calls, so it is copied before the switch.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = previous != nullptr ? previous : "C";
  // A failed setlocale leaves the locale unchanged, so a skip here has nothing to restore.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  // In these locales strtod would stop at the '.', read 1.0, and the check would fail.
  EXPECT_EQ(ParseLeadingDouble("1.5"), 1.5);
  char text[kMaxDoubleTextSize];
  EXPECT_EQ(std::string(text, FormatDoubleG17(2.5, text)), "2.5");
  // EXPECT_* does not return early on failure, so this restore runs even after a failed check.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace internal
}  // namespace firebase
