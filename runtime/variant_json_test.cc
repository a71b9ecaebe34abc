/*
 * Tests for VariantToJson and JsonToVariant. Tables pin the written text of scalars, strings and
 * containers in both layouts, compare double output with iostream's 17-digit notation, and check
 * that blobs and container keys empty the result with exactly one logged error. Every reading case
 * goes through Read twice, once through FlatBuffers' parser and once through the fast reader, and
 * both must match the expected DebugString text. TextGenerator feeds damaged JSON-like text to
 * both readers, and ValueGenerator builds Variants for write-then-read round trips. Both random
 * tests seed from std::random_device and print the seed in their trace, so a failing run can be
 * replayed.
 */
#include "runtime/variant_json.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "runtime/log.h"
#include "runtime/testing/scoped_log_capture.h"
#include "runtime/testing/variant_helpers.h"
#include "runtime/variant_internal.h"

namespace firebase {
namespace {

using internal::DebugString;
using ::firebase::testing::kInf;
using ::firebase::testing::kNaN;
using ::firebase::testing::Map;
using ::firebase::testing::ReadsBackAs;
using ::firebase::testing::Vec;

// Fixture whose log_ gathers logged lines, so a test can clear it with log_.Clear() and count or
// compare the entries of log_.lines().
class VariantJsonLogTest : public ::testing::Test {
 protected:
  ::firebase::testing::ScopedLogCapture log_;
};

// What a route made of the text: the exact value, or FAIL.
std::string Read(const std::string& text, bool reference_route) {
  // Starts Null so that the check after a failed read shows the reader left or reset it Null.
  // DebugString is type-exact, so the integer 1 and the double 1 compare as different text ("1"
  // against "1d" in the tables).
  Variant result;
  bool ok = reference_route ? internal::JsonToVariantViaFlexbuffer(text.c_str(), &result)
                            : JsonToVariant(text.c_str(), &result);
  // "FAIL" stands for a failed parse, so success and failure from the two routes compare as plain
  // strings.
  if (!ok) {
    EXPECT_TRUE(result.is_null());
    return "FAIL";
  }
  return DebugString(result);
}

TEST(VariantJsonTest, WritesScalarsAndStrings) {
  struct Case {
    Variant value;
    const char* json;
  };
  // 1e16 and 1e17 sit on either side of %g's switch. With precision 17, fixed notation is used
  // while the decimal exponent is below 17, so 1e16 (exponent 16) prints as 10000000000000000 and
  // 1e17 (exponent 17) as 1e+17. The last two cases differ because std::string("a\0b", 3) keeps
  // all three bytes, while the char* constructor stops at the NUL.
  std::vector<Case> cases = {
      {Variant(), "null"},
      {Variant(true), "true"},
      {Variant(false), "false"},
      {Variant(42), "42"},
      {Variant(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Variant(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
      {Variant(1.5), "1.5"},
      {Variant(1.0), "1"},
      {Variant(-0.0), "-0"},
      {Variant(0.1), "0.10000000000000001"},
      {Variant(1e16), "10000000000000000"},
      {Variant(1e17), "1e+17"},
      {Variant(-1e-7), "-9.9999999999999995e-08"},
      {Variant(123456789.125), "123456789.125"},
      {Variant(5e-324), "4.9406564584124654e-324"},
      {Variant(kNaN), "nan"},
      {Variant(-kInf), "-inf"},
      {Variant("plain / text"), "\"plain / text\""},
      {Variant("q\"b\\n\n\t\r\b\f"), "\"q\\\"b\\\\n\\n\\t\\r\\b\\f\""},
      {Variant("\x01\x1f\x7f"), "\"\\u0001\\u001F\\u007F\""},
      {Variant("\xC3\xA9"), "\"\\u00E9\""},                      // U+00E9
      {Variant("\xE2\x82\xAC"), "\"\\u20AC\""},                  // U+20AC
      {Variant("\xF0\x9F\x98\x80"), "\"\\uD83D\\uDE00\""},       // U+1F600
      {Variant("\xF4\x8F\xBF\xBF"), "\"\\uDBFF\\uDFFF\""},       // U+10FFFF
      {Variant("\xFF"), "\"\\xFF\""},                            // Not UTF-8.
      {Variant("\xC3("), "\"\\xC3(\""},                          // Truncated sequence.
      {Variant("\xC3"), "\"\\xC3\""},                            // Truncated at the end.
      {Variant("\xC0\x80"), "\"\\xC0\\x80\""},                   // Overlong.
      {Variant("\xED\xA0\x80"), "\"\\xED\\xA0\\x80\""},          // A surrogate.
      {Variant("\xF4\x90\x80\x80"), "\"\\xF4\\x90\\x80\\x80\""}, // Above U+10FFFF.
      {Variant(std::string("a\0b", 3)), "\"a\\u0000b\""},
      {Variant("a\0b"), "\"a\""},  // A static string ends at its NUL.
  };
  // Scalars and strings have no nesting, so the compact and indented outputs must be identical.
  for (const Case& c : cases) {
    SCOPED_TRACE(DebugString(c.value));
    EXPECT_EQ(VariantToJson(c.value), c.json);
    EXPECT_EQ(VariantToJson(c.value, /*pretty_print=*/true), c.json);
  }
}

// The expected text is what an ostream prints at precision 17 in its default float format, which
// follows %g. Any random bit pattern, including NaNs, infinities and subnormals, must match it.
TEST(VariantJsonTest, DoublesUseTheStreamNotationWith17Digits) {
  std::mt19937_64 random(20240611);
  std::vector<double> values = {0.0, 1e-5, 1e-4, 1e15, 1e16 + 2, 9007199254740993.0, 1e21, 0.5, 2.5e-300,
                                1.7976931348623157e308, -123.456};
  // Around every power of ten in and near the range ordinary data lives in,
  // where the decimal exponent changes.
  for (int exponent = -8; exponent <= 19; ++exponent) {
    // Checking 20 neighbours on each side of every power from 1e-8 to 1e19 covers both %g switch
    // points, below 1e-4 and from 1e17 up, plus the exponent changes in between.
    double power = std::pow(10.0, exponent);
    double below = power;
    double above = power;
    for (int i = 0; i < 20; ++i) {
      // Each nextafter moves one representable double, so after 20 steps the values are the 20
      // doubles nearest below and above the power. Negating `below` also covers the sign.
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, kInf);
      values.insert(values.end(), {below, above, -below});
    }
    values.push_back(power);
  }
  // Random raw bits reach every class of double, including NaN payloads and subnormals. Dividing
  // by 64 gives exact binary fractions with short decimal forms.
  for (int i = 0; i < 100000; ++i) {
    uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    values.push_back(value);
    values.push_back(static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000) / 64.0);
    // Any mantissa with a decimal exponent from -7 to 18.
    values.push_back(std::ldexp(static_cast<double>(random() >> 11), -76 + static_cast<int>(random() % 84)));
    // Values with two decimals, such as 12345.67, are not exact in binary, so their 17-digit form
    // shows the rounding tail.
    values.push_back(static_cast<double>(random() % 100000000) / 100.0);
  }
  for (double value : values) {
    std::ostringstream expected;
    expected << std::setprecision(17) << value;
    // On failure the lambda runs at once and prints the value's raw bits in hex, which identify it
    // exactly, even for a NaN.
    ASSERT_EQ(VariantToJson(Variant(value)), expected.str()) << "bits " << std::hex << [&] {
      uint64_t bits;
      std::memcpy(&bits, &value, sizeof(bits));
      return bits;
    }();
  }
}

// An empty container in indented form still puts its closing bracket on a new line, as "[\n]", and
// nested levels add two spaces each.
TEST(VariantJsonTest, WritesContainersCompactAndIndented) {
  struct Case {
    const char* name;
    Variant value;
    const char* compact;
    const char* pretty;
  };
  // The AsString case shows map keys are not written like JSON values. The double key 1.5 becomes
  // "1.5000000000000000" and the Null key becomes the empty string.
  std::vector<Case> cases = {
      {"empty vector", Variant::EmptyVector(), "[]", "[\n]"},
      {"empty map", Variant::EmptyMap(), "{}", "{\n}"},
      {"vector", Vec({1, "a", Variant::EmptyVector(), Variant::EmptyMap()}),
       "[1,\"a\",[],{}]", "[\n  1,\n  \"a\",\n  [\n  ],\n  {\n  }\n]"},
      {"integer keys rank before string keys", Map({{Variant("a"), Vec({true})}, {Variant(2), Variant("x")}}),
       "{\"2\":\"x\",\"a\":[true]}", "{\n  \"2\": \"x\",\n  \"a\": [\n    true\n  ]\n}"},
      {"keys are their AsString text",
       Map({{Variant(), 0}, {Variant(1.5), 1}, {Variant(true), 2}, {Variant("\xC3\xA9"), 3}}),
       "{\"\":0,\"1.5000000000000000\":1,\"true\":2,\"\\u00E9\":3}",
       "{\n  \"\": 0,\n  \"1.5000000000000000\": 1,\n  \"true\": 2,\n  \"\\u00E9\": 3\n}"},
      {"nested", Map({{Variant("m"), Map({{Variant("v"), Vec({Vec({})})}})}}),
       "{\"m\":{\"v\":[[]]}}", "{\n  \"m\": {\n    \"v\": [\n      [\n      ]\n    ]\n  }\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VariantToJson(c.value), c.compact);
    EXPECT_EQ(VariantToJson(c.value, /*pretty_print=*/true), c.pretty);
  }
}

// A failure anywhere, even in a key nested under a map value, must yield "" in both layouts and
// log exactly one error. This holds even when the value holds two blobs, as in "blob in a vector".
TEST_F(VariantJsonLogTest, BlobsAndContainerKeysMakeTheWholeResultEmpty) {
  static const uint8_t kBytes[] = {1, 2};
  struct Case {
    const char* name;
    Variant value;
    const char* message;
  };
  std::vector<Case> cases = {
      {"blob", Variant::FromStaticBlob(kBytes, 2), "Variants containing blobs are not supported."},
      {"blob in a vector", Vec({1, Variant::FromMutableBlob(kBytes, 2), Variant::FromStaticBlob(kBytes, 1)}),
       "Variants containing blobs are not supported."},
      {"blob in a map", Map({{Variant("k"), Vec({Variant::FromStaticBlob(kBytes, 2)})}}),
       "Variants containing blobs are not supported."},
      {"vector key", Map({{Vec({1}), 1}}),
       "Variants of non-fundamental types may not be used as map keys."},
      {"blob key", Map({{Variant::FromStaticBlob(kBytes, 2), 1}}),
       "Variants of non-fundamental types may not be used as map keys."},
      {"map key deep inside", Vec({Map({{Variant("ok"), Map({{Map({}), 1}})}})}),
       "Variants of non-fundamental types may not be used as map keys."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool pretty : {false, true}) {
      // Clearing before each layout makes the single-line count apply to one call at a time.
      log_.Clear();
      EXPECT_EQ(VariantToJson(c.value, pretty), "");
      ASSERT_EQ(log_.lines().size(), 1u);
      EXPECT_EQ(log_.lines()[0], std::make_pair(kLogLevelError, std::string(c.message)));
    }
  }
  // A Null key is fundamental, so a map with it writes normally and logs nothing. This guards
  // against the key check being too broad.
  log_.Clear();
  EXPECT_EQ(VariantToJson(Map({{Variant(), Vec({})}})), "{\"\":[]}");
  EXPECT_TRUE(log_.lines().empty());
}

// Every case is read by the fast reader and by FlatBuffers' parser; both must
// give the expected value exactly (type, bits, bytes).
TEST(VariantJsonTest, ReadsLikeTheFlatBuffersParser) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Expected strings are DebugString output: doubles end in d, and string bytes outside printable
  // ASCII, as well as quote and backslash, appear as lowercase \x escapes. Note that "1" followed
  // by 400 zeros overflows to the integer 0, while adding ".0" makes it a double that overflows to
  // inf.
  std::vector<Case> cases = {
      // Scalars and literals.
      {"null", "null"},
      {"true", "true"},
      {"false", "false"},
      {"True", "FAIL"},
      {"NULL", "FAIL"},
      {"truex", "FAIL"},
      {"", "FAIL"},
      {"   ", "FAIL"},
      // Integers: decimal, signs, leading zeros; overflow and hex give 0.
      {"1", "1"},
      {"-1", "-1"},
      {"+1", "1"},
      {"-0", "0"},
      {"007", "7"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "0"},
      {"-9223372036854775809", "0"},
      {"99999999999999999999999", "0"},
      {"0x1F", "0"},
      {"-0x10", "0"},
      {"0x1g", "0"},
      {"0x", "FAIL"},
      {"0xg", "FAIL"},
      // Floats.
      {"1.5", "1.5d"},
      {".5", "0.5d"},
      {"5.", "5d"},
      {"-.5", "-0.5d"},
      {"+.5", "0.5d"},
      {"-0.0", "-0d"},
      {"1e3", "1000d"},
      {"1E+3", "1000d"},
      {"1.e5", "100000d"},
      {"0e0", "0d"},
      {"1e400", "infd"},
      {"-1e400", "-infd"},
      {"1e-400", "0d"},
      {"2.4703282292062328e-324", "4.9406564584124654e-324d"},
      {"0.1000000000000000055511151231257827021181583404541015625", "0.10000000000000001d"},
      {"0x1.8p3", "12d"},
      {"0x1p3", "8d"},
      {"0x.8p1", "1d"},
      {"0x1P-2", "0.25d"},
      {"-0x1p3", "-8d"},
      {"0x1p-2000", "0d"},
      {"0x1p2000", "infd"},
      {"0x.p3", "0d"},  // No mantissa digits: the conversion fails to 0.
      {"-.", "0d"},
      {"-.e5", "0d"},
      {"1" + std::string(400, '0'), "0"},
      {"1" + std::string(400, '0') + ".0", "infd"},
      {"0." + std::string(400, '0') + "1", "0d"},
      {"0." + std::string(400, '0') + "1e500", "9.9999999999999997e+98d"},
      {"-0." + std::string(320, '0') + "247032822920623272088e-3", "-0d"},
      {"123456789012345678901234567890.123456789e-10", "1.2345678901234567e+19d"},
      {"0x" + std::string(300, 'F') + "p-1300", "7.8886090522101181e-31d"},
      {"0x1F" + std::string(300, '0') + "p0", "infd"},
      {"0x1.8", "FAIL"},
      {"0x1p", "FAIL"},
      {"1.2.3", "FAIL"},
      {"1e3.5", "FAIL"},
      {"1e", "FAIL"},
      {"1e+", "FAIL"},
      {"1.5E", "FAIL"},
      {"-", "FAIL"},
      {"+", "FAIL"},
      {".", "FAIL"},
      {".e5", "FAIL"},
      {"- 1", "FAIL"},
      {"--1", "FAIL"},
      {"+-1", "FAIL"},
      // Special values: lower case bare, any case after a sign.
      {"nan", "nand"},
      {"inf", "infd"},
      {"infinity", "infd"},
      {"-nan", "-nand"},
      {"+nan", "nand"},
      {"-inf", "-infd"},
      {"+inf", "infd"},
      {"-Infinity", "-infd"},
      {"-NaN", "-nand"},
      {"-INF", "-infd"},
      {"NaN", "FAIL"},
      {"Infinity", "FAIL"},
      {"INF", "FAIL"},
      {"nanx", "FAIL"},
      {"infinit", "FAIL"},
      {"-infinityx", "FAIL"},
      {"-in", "FAIL"},
      {"-x", "FAIL"},
      {"-true", "FAIL"},
      {"- inf", "FAIL"},
      {"nan(123)", "nand"},
      {"-nan(abc)", "-nand"},
      // Strings and escapes.
      {"\"abc\"", "\"abc\""},
      {"'abc'", "\"abc\""},
      {"\"it's\"", "\"it's\""},
      {"'say \"hi\"'", "\"say \\x22hi\\x22\""},
      {R"("a\"b")", "\"a\\x22b\""},
      {R"("a\'b")", "\"a'b\""},
      {R"('a\'b')", "\"a'b\""},
      {R"("\/\\\b\f\n\r\t")", "\"/\\x5c\\x08\\x0c\\x0a\\x0d\\x09\""},
      {R"("\u0041\u00e9\u20AC")", "\"A\\xc3\\xa9\\xe2\\x82\\xac\""},
      {R"("\uD83D\uDE00")", "\"\\xf0\\x9f\\x98\\x80\""},
      {R"("\udbff\udfff")", "\"\\xf4\\x8f\\xbf\\xbf\""},
      {R"("\uD83D")", "FAIL"},
      {R"("\uDE00")", "FAIL"},
      {R"("\uD83Dx")", "FAIL"},
      {R"("\uD83D\u0041")", "FAIL"},
      {R"("\uD83D\n")", "FAIL"},
      {R"("\ud800\ud800")", "FAIL"},
      {R"("\x41")", "\"A\""},
      {R"("\xC3\xA9")", "\"\\xc3\\xa9\""},
      {"\"\xC3\\xA9\"", "\"\\xc3\\xa9\""},  // Raw lead byte completed by an escape.
      {R"("\xff")", "FAIL"},
      {R"("\x4")", "FAIL"},
      {R"("\u12")", "FAIL"},
      {R"("\u004G")", "FAIL"},
      {R"("\U0041")", "FAIL"},
      {R"("\a")", "FAIL"},
      {R"("\0")", "FAIL"},
      {R"("\u0000")", "\"\\x00\""},
      {R"(["\x00x"])", "[\"\\x00x\"]"},
      {"\"\xC3\xA9\"", "\"\\xc3\\xa9\""},
      {"\"\xF0\x90\x80\x80\"", "\"\\xf0\\x90\\x80\\x80\""},
      {"\"\x7F\"", "\"\\x7f\""},
      {"\"\xFF\"", "FAIL"},
      {"\"\xC3\"", "FAIL"},
      {"\"\xC0\x80\"", "FAIL"},
      {"\"\xED\xA0\x80\"", "FAIL"},
      {"\"\xF4\x90\x80\x80\"", "FAIL"},
      {"\"\xF8\x88\x80\x80\x80\"", "FAIL"},
      {"\"\x01\"", "FAIL"},
      {"\"\t\"", "FAIL"},
      {"\"a\nb\"", "FAIL"},
      {"\"abc", "FAIL"},
      {"'abc\"", "FAIL"},
      // Vectors.
      {"[]", "[]"},
      {"[1,2]", "[1,2]"},
      {"[1,2,]", "[1,2]"},
      {"[ 1 , [ ] , { } ]", "[1,[],{}]"},
      {"[,]", "FAIL"},
      {"[1,,2]", "FAIL"},
      {"[1 2]", "FAIL"},
      {"[1;2]", "FAIL"},
      {"[1,", "FAIL"},
      {"[", "FAIL"},
      {"]", "FAIL"},
      // Maps: quoted, single-quoted and identifier keys; duplicates fail.
      {"{}", "{}"},
      {"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
      {"{a:1}", "{\"a\":1}"},
      {"{_a1:1}", "{\"_a1\":1}"},
      {"{true:1,null:2,nan:3}", "{\"nan\":3,\"null\":2,\"true\":1}"},
      {"{'a':1}", "{\"a\":1}"},
      {"{\"\":1}", "{\"\":1}"},
      {"{\"a\":1,}", "{\"a\":1}"},
      {"{\"a\":[1,],}", "{\"a\":[1]}"},
      {"{\"a\":1,\"a\":2}", "FAIL"},
      {"{\"a\":1,'a':2}", "FAIL"},
      {"{\"x\":{\"a\":1,\"a\":2}}", "FAIL"},
      {R"({"\u0000x":1})", "{\"\":1}"},  // Keys end at their first NUL...
      {R"({"\u0000":1,"":2})", "FAIL"},  // ...which can make them repeat.
      {R"({"a\u0000x":1,"a\u0000y":2})", "FAIL"},
      {R"({"a\u0000x":"b\u0000y"})", "{\"a\":\"b\\x00y\"}"},  // Values keep theirs.
      {"{1:2}", "FAIL"},
      {"{1a:1}", "FAIL"},
      {"{-a:1}", "FAIL"},
      {"{a-b:1}", "FAIL"},
      {"{a.b:1}", "FAIL"},
      {"{a b:1}", "FAIL"},
      {"{,\"a\":1}", "FAIL"},
      {"{\"a\"=1}", "FAIL"},
      {"{\"a\":1;}", "FAIL"},
      {"{\"a\":1 \"b\":2}", "FAIL"},
      {"{\"a\"}", "FAIL"},
      {"{\"a\":}", "FAIL"},
      // Only the token after the value is read.
      {"1 2", "1"},
      {"1 2x", "1"},
      {"1\"a\"", "1"},
      {"\"a\"b", "\"a\""},
      {"[1]2", "[1]"},
      {"{} xyz", "{}"},
      {"1_000", "1"},
      {"1a", "1"},
      {"1 (", "1"},
      {"1 )", "1"},
      {"1 =", "1"},
      {"1 ;", "1"},
      {"1 .", "1"},
      {"1 -x", "1"},
      {"[1] [", "[1]"},
      {"[] 1 1e", "[]"},
      {"1 @", "FAIL"},
      {"1 <", "FAIL"},
      {"1 >", "FAIL"},
      {"1 /", "FAIL"},
      {"1 *", "FAIL"},
      {"1 \\", "FAIL"},
      {"1 '", "FAIL"},
      {"1 \"abc", "FAIL"},
      {"1 \"\xFF\"", "FAIL"},
      {"1 -", "FAIL"},
      {"1 1e", "FAIL"},
      {"[] 1e", "FAIL"},
      {"{} 1e", "FAIL"},
      {"1 0x", "FAIL"},
      {"1 \xC3\xA9", "FAIL"},
      {"1 \x7F", "FAIL"},
      {"1 \x01", "FAIL"},
      // White space, comments, byte order mark.
      {" \t\r\n1", "1"},
      {"\f1", "FAIL"},
      {"\v1", "FAIL"},
      {"\xC2\xA0" "1", "FAIL"},
      {"1\f", "FAIL"},
      {"// c\n1", "1"},
      {"1 // c", "1"},
      {"/* c */ 1", "1"},
      {"/**/1", "1"},
      {"/*/ 1", "FAIL"},
      {"1 /* c", "FAIL"},
      {"// only a comment", "FAIL"},
      {"/ 1", "FAIL"},
      {"/// doc\n1", "1"},
      {"1\n/// doc", "1"},
      {"1 \n /// doc", "1"},
      {"[1,\n/// doc\n2]", "[1,2]"},
      {"[1, // x\n/// doc\n2]", "[1,2]"},
      {"1 /// doc", "FAIL"},
      {"1 ////", "FAIL"},
      {"[1 /// x\n]", "FAIL"},
      {"[1,\r/// doc\n2]", "FAIL"},
      {"[1, /* \n */ /// doc\n2]", "FAIL"},
      {"\xEF\xBB\xBF" "1", "1"},
      {"\xEF\xBB\xBF", "FAIL"},
      {"\xEF\xBB\xBF/// doc\n1", "FAIL"},  // The mark is not the start of a line.
      {"\xEF\xBB" "1", "FAIL"},
      {"1 \xEF\xBB\xBF", "FAIL"},
      {std::string("1\0@", 3), "1"},  // The text ends at a NUL.
      {std::string("[1,\0]", 5), "FAIL"},
  };
  // Each route gets its own expectation, so a failure message shows which reader strayed from the
  // table.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(Read(c.text, /*reference_route=*/true), c.expected);
    EXPECT_EQ(Read(c.text, /*reference_route=*/false), c.expected);
  }
}

// Builds `levels` copies of `open`, then `leaf`, then `levels` copies of `close`. For example,
// Nested(2, "{\"a\":", "1", "}") gives {"a":{"a":1}}.
std::string Nested(int levels, const std::string& open, const std::string& leaf, const std::string& close) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += leaf;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

// The limit counts values, not brackets. 64 empty vectors make 64 values and pass; 63 vectors
// around 1 make 64 and pass, but 64 around 1 make 65 and fail. Under 63 maps, {} adds one value
// (64, passes) and [1] adds two (65, fails). 10000 levels checks that input far past the limit
// still gives FAIL.
TEST(VariantJsonTest, NestingStopsAt64Values) {
  struct Case {
    std::string text;
    bool parses;
  };
  std::vector<Case> cases = {
      {Nested(64, "[", "", "]"), true},
      {Nested(65, "[", "", "]"), false},
      {Nested(63, "[", "1", "]"), true},
      {Nested(64, "[", "1", "]"), false},
      {Nested(63, "{\"a\":", "1", "}"), true},
      {Nested(64, "{\"a\":", "1", "}"), false},
      {Nested(63, "{\"a\":", "{}", "}"), true},
      {Nested(63, "{\"a\":", "[1]", "}"), false},
      {Nested(10000, "[", "", "]"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    for (bool reference_route : {true, false}) {
      std::string result = Read(c.text, reference_route);
      EXPECT_EQ(result != "FAIL", c.parses) << "reference route: " << reference_route;
    }
  }
}

TEST(VariantJsonTest, ParseFailureIsToldApartFromNull) {
  // Starting from 5 shows that a successful "null" overwrites the result and a failed "nul" resets
  // it to Null rather than leaving the old value.
  Variant result(5);
  EXPECT_TRUE(JsonToVariant("null", &result));
  EXPECT_TRUE(result.is_null());
  result = Variant(5);
  EXPECT_FALSE(JsonToVariant("nul", &result));
  EXPECT_TRUE(result.is_null());
  // Null input text fails in the bool overload and gives Null in the value overload.
  EXPECT_FALSE(JsonToVariant(nullptr, &result));
  EXPECT_TRUE(JsonToVariant(static_cast<const char*>(nullptr)).is_null());
  EXPECT_EQ(JsonToVariant(std::string("[true]")), Vec({true}));
}

// Read strings are mutable copies, not static pointers into the source text. The short one's
// characters lie inside the Variant object's own bytes, so it needs no separate allocation.
TEST(VariantJsonTest, ReadStringsAreMutableAndShortOnesInline) {
  Variant result = JsonToVariant("[\"short\", \"a string longer than fifteen\"]");
  ASSERT_TRUE(result.is_vector());
  for (const Variant& element : result.vector()) {
    EXPECT_EQ(element.type(), Variant::kTypeMutableString);
  }
  const Variant& small = result.vector()[0];
  const char* text = small.string_value();
  EXPECT_TRUE(text >= reinterpret_cast<const char*>(&small) &&
              text < reinterpret_cast<const char*>(&small) + sizeof(Variant));
}

// A generator of JSON-like text: well-formed documents with random damage, and
// soups of the tokens and characters that the lexer treats specially.
class TextGenerator {
 public:
  // The same seed always yields the same sequence of texts, which is how a failure can be replayed
  // from its traced seed.
  explicit TextGenerator(uint64_t seed) : random_(seed) {}

  // One case in four is a well-formed value, one in four is a soup of 1 to 12 fragments, and two
  // in four are a well-formed value with random damage.
  std::string Next() {
    std::string text;
    switch (Uniform(4)) {
      case 0:
        AppendValue(&text, 0);
        break;
      case 1:
        for (int n = Uniform(12) + 1; n > 0; --n) AppendFragment(&text);
        break;
      default:
        AppendValue(&text, 0);
        Damage(&text);
        break;
    }
    return text;
  }

 private:
  // Modulo of a 64-bit draw; the bias for these small n does not matter here.
  int Uniform(int n) { return static_cast<int>(random_() % static_cast<uint64_t>(n)); }

  // N is deduced from the array, so adding an option needs no count to be updated.
  template <size_t N>
  const char* Pick(const char* const (&options)[N]) {
    return options[Uniform(static_cast<int>(N))];
  }

  void AppendSpace(std::string* text) {
    // Three of the eleven choices are empty, so most gaps have no space. The " /// d\n" form
    // follows a token on the same line, which the readers reject, while "\n/// d\n" starts its own
    // line and is accepted.
    static const char* const kSpaces[] = {"", "", "", " ", "\n", "\t", "\r\n", " /* c */ ",
                                          "// c\n", "\n/// d\n", " /// d\n"};
    text->append(Pick(kSpaces));
  }

  void AppendNumber(std::string* text) {
    static const char* const kNumbers[] = {
        "0", "1", "-1", "+1", "007", "1.5", ".5", "5.", "-.5", "1e3", "1E-3", "1e400", "-1e400",
        "1e-400", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
        "0x1F", "0x1p3", "0x1.8p-1", "0x.8p1", "-0x1p3", "0x1.8", "1.2.3", "1e", "-", ".", "-.",
        "123456789012345678901234567890", "4.9e-324", "2.2250738585072014e-308", "0.1", "-0",
        "-0.0", "1.7976931348623157e308", "1.7976931348623159e308", "3.14159265358979323846"};
    // In a third of the calls, up to 25 digits go past the 19 digits of int64, so integer overflow
    // to 0 is reached. Zero fraction digits give the "5." form, and up to 4 exponent digits can
    // overflow a double.
    if (Uniform(3) == 0) {
      // Random digits with random decorations.
      if (Uniform(2)) text->push_back(Uniform(2) ? '-' : '+');
      for (int n = Uniform(25) + 1; n > 0; --n) text->push_back(static_cast<char>('0' + Uniform(10)));
      if (Uniform(2)) {
        text->push_back('.');
        for (int n = Uniform(20); n > 0; --n) text->push_back(static_cast<char>('0' + Uniform(10)));
      }
      if (Uniform(2)) {
        text->append(Uniform(2) ? "e" : "E-");
        for (int n = Uniform(4) + 1; n > 0; --n) text->push_back(static_cast<char>('0' + Uniform(10)));
      }
      return;
    }
    text->append(Pick(kNumbers));
  }

  void AppendString(std::string* text) {
    static const char* const kPieces[] = {
        "a", "Z", " ", "'", "\"", "\\\"", "\\'", "\\\\", "\\/", "\\n", "\\t", "\\b", "\\f", "\\r",
        "\\u0041", "\\u00e9", "\\u20AC", "\\uD83D\\uDE00", "\\uD83D", "\\uDE00", "\\u0000",
        "\\x41", "\\xC3", "\\xA9", "\\xff", "\\x00", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "\xC3", "\xA9", "\xFF", "\xED\xA0\x80", "\x7F", "\x01", "\\a", "\\u12", "\\x4"};
    // Single quotes in a quarter of the strings. A raw '"' piece can end a double-quoted string
    // early, and one string in twenty is left unterminated.
    char quote = Uniform(4) == 0 ? '\'' : '"';
    text->push_back(quote);
    for (int n = Uniform(6); n > 0; --n) text->append(Pick(kPieces));
    if (Uniform(20) != 0) text->push_back(quote);
  }

  // One key in five is an identifier, one in five is from a fixed list (including NUL-bearing keys
  // that can collide after truncation), and the rest are random strings.
  void AppendKey(std::string* text) {
    static const char* const kIdentifiers[] = {"a", "b", "_x", "true", "null", "nan", "key1"};
    switch (Uniform(5)) {
      case 0:
        text->append(Pick(kIdentifiers));
        break;
      case 1: {
        static const char* const kKeys[] = {"\"a\"", "\"b\"", "'a'", "\"\\u0000\"", "\"a\\u0000x\"",
                                            "\"\"", "\"\\x61\""};
        text->append(Pick(kKeys));
        break;
      }
      default:
        AppendString(text);
        break;
    }
  }

  void AppendValue(std::string* text, int depth) {
    AppendSpace(text);
    // From depth 7 on, only kinds 0 to 4 remain, which are all scalars, so containers stop nesting
    // there. That stays far below the 64-value limit, which NestingStopsAt64Values covers instead.
    int kind = Uniform(depth > 6 ? 5 : 8);
    switch (kind) {
      case 0:
        AppendNumber(text);
        break;
      case 1:
        AppendString(text);
        break;
      case 2: {
        static const char* const kWords[] = {"true", "false", "null", "nan", "inf", "infinity",
                                             "-inf", "+nan", "-Infinity", "NaN", "-NAN", "undefined"};
        text->append(Pick(kWords));
        break;
      }
      case 3:
      case 4:
        AppendNumber(text);
        break;
      case 5:
      case 6: {
        text->push_back('[');
        for (int n = Uniform(5); n > 0; --n) {
          AppendValue(text, depth + 1);
          AppendSpace(text);
          // A comma follows every element except the last, which gets one a quarter of the time to
          // exercise trailing-comma acceptance.
          if (n > 1 || Uniform(4) == 0) text->push_back(',');
        }
        AppendSpace(text);
        text->push_back(']');
        break;
      }
      default: {
        text->push_back('{');
        for (int n = Uniform(5); n > 0; --n) {
          AppendSpace(text);
          AppendKey(text);
          AppendSpace(text);
          text->push_back(':');
          AppendValue(text, depth + 1);
          if (n > 1 || Uniform(4) == 0) text->push_back(',');
        }
        AppendSpace(text);
        text->push_back('}');
        break;
      }
    }
    AppendSpace(text);
  }

  void AppendFragment(std::string* text) {
    static const char* const kFragments[] = {
        "{", "}", "[", "]", ",", ":", ";", "=", "(", ")", "<", " ", "\n", "\r", "\t", "\f", "/",
        "//", "///", "/*", "*/", "+", "-", ".", "@", "\\", "\xEF\xBB\xBF", "\xC3\xA9", "\x01",
        "true", "null", "nan", "inf", "x"};
    // Half the fragments are single tokens or bytes that the lexer treats specially; the other
    // half are numbers or strings.
    switch (Uniform(4)) {
      case 0:
        AppendNumber(text);
        break;
      case 1:
        AppendString(text);
        break;
      default:
        text->append(Pick(kFragments));
        break;
    }
  }

  // Makes 0 to 2 edits, so some "damaged" texts stay well-formed.
  void Damage(std::string* text) {
    if (text->empty()) return;
    for (int n = Uniform(3); n > 0; --n) {
      size_t at = random_() % text->size();
      switch (Uniform(4)) {
        case 0:
          text->erase(at, 1);
          break;
        case 1:
          // Uniform(255) + 1 is 1 to 255, never 0, so an inserted byte never cuts the text short
          // at a NUL.
          text->insert(at, 1, static_cast<char>(Uniform(255) + 1));
          break;
        case 2: {
          std::string fragment;
          AppendFragment(&fragment);
          text->insert(at, fragment);
          break;
        }
        default:
          text->resize(at);
          break;
      }
      // Returning here also keeps the next random_() % text->size() from dividing by zero.
      if (text->empty()) return;
    }
  }

  std::mt19937_64 random_;
};

TEST(VariantJsonTest, FastReaderAgreesWithFlatBuffersOnGeneratedText) {
  // A fresh seed each run widens coverage over time; the trace prints it for replay.
  const uint64_t seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  TextGenerator generator(seed);
  int parsed = 0;
  constexpr int kCases = 20000;
  for (int i = 0; i < kCases; ++i) {
    std::string text = generator.Next();
    std::string reference = Read(text, /*reference_route=*/true);
    std::string fast = Read(text, /*reference_route=*/false);
    // The reference route is the standard, so any difference, including which one fails, stops the
    // test with the text shown.
    ASSERT_EQ(fast, reference) << "text: " << ::testing::PrintToString(text);
    parsed += reference != "FAIL";
  }
  // The generator must reach both outcomes often for the comparison to mean
  // something.
  EXPECT_GT(parsed, kCases / 10);
  // Requiring between 10% and 90% successful parses keeps the comparison from being only failures
  // or only easy successes.
  EXPECT_LT(parsed, kCases * 9 / 10);
}

// Random values for round trips: strings hold valid UTF-8 only, since other
// bytes are written as \x escapes that the reader rejects.
class ValueGenerator {
 public:
  explicit ValueGenerator(uint64_t seed) : random_(seed) {}

  Variant Next(int depth) {
    // From depth 5 on, kinds 6 and 7 drop out, so only scalars and strings remain.
    switch (Uniform(depth >= 5 ? 6 : 8)) {
      case 0:
        return Variant();
      case 1:
        // Shifting by 0 to 63 bits spreads magnitudes from full 64-bit values down to single
        // digits.
        return Variant(static_cast<int64_t>(random_()) >> Uniform(64));
      case 2: {
        uint64_t bits = random_();
        double value;
        std::memcpy(&value, &bits, sizeof(value));
        // Multiples of 1/8 from -62.5 to 62.375 are often whole, which tests the rule that a whole
        // double reads back as an integer. A -0.0 draw reads back as 0.
        if (Uniform(4) == 0) value = static_cast<double>(Uniform(1000) - 500) / 8.0;
        if (Uniform(16) == 0) value = -0.0;
        return Variant(value);
      }
      case 3:
        return Variant(Uniform(2) == 0);
      case 4:
      case 5:
        return Variant(RandomText(true));
      case 6: {
        std::vector<Variant> elements;
        for (int n = Uniform(5); n > 0; --n) elements.push_back(Next(depth + 1));
        return Variant(std::move(elements));
      }
      default: {
        // Keys end at a NUL when read, so they hold none.
        std::map<Variant, Variant> entries;
        // std::map drops repeated keys, so the written JSON never holds a duplicate key, which
        // would fail to read.
        for (int n = Uniform(5); n > 0; --n) entries[Variant(RandomText(false))] = Next(depth + 1);
        return Variant(std::move(entries));
      }
    }
  }

 private:
  int Uniform(int n) { return static_cast<int>(random_() % static_cast<uint64_t>(n)); }

  std::string RandomText(bool nul_allowed) {
    static const char* const kPieces[] = {"a", "Zz", " ", "\"", "\\", "/", "\n", "\x01", "\x7F",
                                          "'", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    std::string text;
    // The 13 here must match the number of entries in kPieces.
    for (int n = Uniform(8); n > 0; --n) text += kPieces[Uniform(13)];
    if (nul_allowed && Uniform(8) == 0) text.push_back('\0');
    return text;
  }

  std::mt19937_64 random_;
};

// ReadsBackAs allows the changes reading is documented to make, such as whole doubles becoming
// integers. After that first round, output must be exactly stable.
TEST(VariantJsonTest, WrittenTextReadsBack) {
  const uint64_t seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  ValueGenerator generator(seed);
  for (int i = 0; i < 3000; ++i) {
    Variant value = generator.Next(0);
    for (bool pretty : {false, true}) {
      std::string text = VariantToJson(value, pretty);
      Variant read;
      ASSERT_TRUE(JsonToVariant(text.c_str(), &read)) << text;
      EXPECT_TRUE(ReadsBackAs(value, read)) << DebugString(value) << "\n" << DebugString(read);
      // From the second round on nothing changes.
      EXPECT_EQ(DebugString(JsonToVariant(VariantToJson(read, pretty))), DebugString(read));
    }
  }
  // -0.0 is written as "-0", which reads as the integer 0.
  EXPECT_TRUE(ReadsBackAs(Variant(-0.0), Variant(0)));
  EXPECT_FALSE(ReadsBackAs(Variant(0.5), Variant(0)));
  EXPECT_FALSE(ReadsBackAs(Variant("a"), Variant("b")));
}

TEST(VariantJsonTest, RoundTripKeepsStringsNumbersAndStructure) {
  // The name string needs quote, newline and surrogate-pair escaping, and the list holds a string
  // with an embedded NUL. The map is compared with Variant equality after both the compact and the
  // indented round trip.
  Variant value = Map({{Variant("name"), Variant("caf\xC3\xA9 \"\xF0\x9F\x98\x80\"\n")},
                       {Variant("n"), Variant(-12)},
                       {Variant("x"), Variant(0.1)},
                       {Variant("big"), Variant(1e300)},
                       {Variant("list"), Vec({Variant(), true, Variant(std::string("a\0b", 3))})}});
  EXPECT_EQ(JsonToVariant(VariantToJson(value)), value);
  EXPECT_EQ(JsonToVariant(VariantToJson(value, /*pretty_print=*/true)), value);
  // A whole double reads back as an integer of the same value.
  EXPECT_EQ(JsonToVariant(VariantToJson(Variant(3.0))), Variant(3));
  // Non-UTF-8 bytes are written as \x escapes, which do not read back.
  EXPECT_EQ(VariantToJson(Variant("\xFF")), "\"\\xFF\"");
  // Preset to 1 so the failed read is seen to leave Null behind.
  Variant read(1);
  EXPECT_FALSE(JsonToVariant(VariantToJson(Variant("\xFF")).c_str(), &read));
}

}  // namespace
}  // namespace firebase
