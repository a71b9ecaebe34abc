// How value texts read as typed values (every getter and GetAll), and how
// Variant defaults become texts.
#include "remote_config/config_values.h"

#include <cmath>
#include <limits>
#include <string>

#include "gtest/gtest.h"

namespace firebase {
namespace remote_config {
namespace internal {
namespace {

// Each row gives what ParseLong, ParseDouble and ParseBoolean return for one text, with kNone
// marking a refusal; "0" and "1" parse under all three, and only TypedValue's order picks one.
TEST(ConfigValuesTest, ConversionTable) {
  constexpr auto kNone = std::nullopt;
  struct Case {
    std::string text;
    std::optional<int64_t> as_long;
    std::optional<double> as_double;
    std::optional<bool> as_bool;
  };
  // "9223372036854775808" is one past INT64_MAX: the integer parse reports out of range, while the
  // double parse succeeds because 2^63 is exactly representable. "1e999" fails the double parse
  // for the same out-of-range reason.
  const Case kCases[] = {
      {"42", 42, 42.0, kNone},
      {"-7", -7, -7.0, kNone},
      {"+5", 5, 5.0, kNone},
      {"0", 0, 0.0, false},
      {"1", 1, 1.0, true},
      {"9223372036854775807", INT64_MAX, 9223372036854775807.0, kNone},
      {"9223372036854775808", kNone, 9223372036854775808.0, kNone},  // beyond 64 bits
      {"1.5", kNone, 1.5, kNone},
      {"-0.25", kNone, -0.25, kNone},
      {"2e3", kNone, 2000.0, kNone},
      {".5", kNone, 0.5, kNone},
      {"1e999", kNone, kNone, kNone},  // beyond the double range
      {" 42", kNone, kNone, kNone},    // leading space
      {"42 ", kNone, kNone, kNone},    // trailing space
      {"12abc", kNone, kNone, kNone},  // digits then letters
      {"0x10", kNone, kNone, kNone},
      {"+-1", kNone, kNone, kNone},
      {"-", kNone, kNone, kNone},
      {"", kNone, kNone, kNone},
      {"true", kNone, kNone, true},
      {"t", kNone, kNone, true},
      {"yes", kNone, kNone, true},
      {"y", kNone, kNone, true},
      {"on", kNone, kNone, true},
      {"false", kNone, kNone, false},
      {"f", kNone, kNone, false},
      {"no", kNone, kNone, false},
      {"n", kNone, kNone, false},
      {"off", kNone, kNone, false},
      {"YES", kNone, kNone, kNone},  // case-sensitive
      {"True", kNone, kNone, kNone},
      {"on ", kNone, kNone, kNone},
      {"banana", kNone, kNone, kNone},
  };
  // The quotes in the trace make leading and trailing spaces visible in a failure message.
  for (const Case& c : kCases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(ParseLong(c.text), c.as_long);
    EXPECT_EQ(ParseDouble(c.text), c.as_double);
    EXPECT_EQ(ParseBoolean(c.text), c.as_bool);
  }
}

// Checks the type as well as the value, since an integer 1 and a double 1.0 must not be mistaken
// for each other.
TEST(ConfigValuesTest, TypedValuePrefersIntegerThenDoubleThenBooleanThenText) {
  struct Case {
    const char* text;
    Variant expected;
  };
  // "Yes" stays text because ParseBoolean is case-sensitive, and "12abc" stays text because no
  // parser accepts a trailing tail.
  const Case kCases[] = {
      {"12", Variant(int64_t{12})}, {"1", Variant(int64_t{1})},  {"0.5", Variant(0.5)},
      {"on", Variant(true)},        {"off", Variant(false)},     {"Yes", Variant(std::string("Yes"))},
      {"", Variant(std::string())}, {"12abc", Variant(std::string("12abc"))},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Variant value = TypedValue(c.text);
    EXPECT_EQ(value.type(), c.expected.type());
    EXPECT_EQ(value, c.expected);
  }
  // from_chars in general format accepts "nan", so it lands as a double; NaN never equals itself,
  // hence std::isnan rather than EXPECT_EQ.
  Variant not_a_number = TypedValue("nan");
  ASSERT_TRUE(not_a_number.is_double());
  EXPECT_TRUE(std::isnan(not_a_number.double_value()));
}

TEST(ConfigValuesTest, DefaultTexts) {
  // The embedded zero byte must survive into the text, which is why the expected string is built
  // with an explicit length of 3.
  const uint8_t bytes[] = {'a', 0, 'b'};
  Variant blob;
  blob.set_mutable_blob(bytes, sizeof(bytes));
  struct Case {
    const char* name;
    Variant value;
    std::optional<std::string> text;
  };
  // 0.1 gives "0.1" and 2.0 gives "2": to_chars writes the shortest text that reads back as the
  // same double, with no trailing ".0" and no extra digits.
  const Case kCases[] = {
      {"string", Variant(std::string("hello")), "hello"},
      {"static string", Variant("static"), "static"},
      {"integer", Variant(int64_t{-12}), "-12"},
      {"double", Variant(3.14), "3.14"},
      {"tenth", Variant(0.1), "0.1"},
      {"whole double", Variant(2.0), "2"},
      {"true", Variant(true), "true"},
      {"false", Variant(false), "false"},
      {"blob", blob, std::string("a\0b", 3)},
      {"null", Variant(), std::nullopt},
      {"vector", Variant::EmptyVector(), std::nullopt},
      {"map", Variant::EmptyMap(), std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DefaultValueText(c.value), c.text);
  }
  // Every double text reads back as the same double.
  for (double value : {0.1, 1.0 / 3, 1e300, -2.5e-300, std::numeric_limits<double>::max()}) {
    std::optional<std::string> text = DefaultValueText(Variant(value));
    ASSERT_TRUE(text);
    EXPECT_EQ(ParseDouble(*text), value) << *text;
  }
}

}  // namespace
}  // namespace internal
}  // namespace remote_config
}  // namespace firebase
