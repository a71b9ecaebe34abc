/*
 * Tests of EncodableValue covering how string literals construct and assign, how LongValue widens
 * either integer width and throws for anything else, and the strict order across and within
 * alternatives. They also check use as map keys, including NaN and integers of different widths,
 * and that custom values compare by identity rather than content. Most tests are table-driven or
 * check every pair of a list, with SCOPED_TRACE naming the failing row or pair.
 */
#include "embedding/encodable_value.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace flutter {
namespace {

// Construction and assignment use separate overloads, so each is checked.
TEST(EncodableValueTest, StringLiteralIsAStringNotABool) {
  EncodableValue value("text");
  EXPECT_TRUE(std::holds_alternative<std::string>(value));
  value = "other";
  EXPECT_EQ(std::get<std::string>(value), "other");
}

// IsNull is checked on every row, keyed on the row name, so only the "null" row may report true.
TEST(EncodableValueTest, LongValueWidensEitherIntegerAndRefusesTheRest) {
  struct Case {
    const char* name;
    EncodableValue value;
    bool is_integer;
    int64_t expected;
  };
  // The int32 maximum row checks that widening keeps the value exactly at the edge of the narrower
  // type.
  const Case cases[] = {
      {"int32", EncodableValue(int32_t{-7}), true, -7},
      {"int32 max", EncodableValue(std::numeric_limits<int32_t>::max()), true, 2147483647},
      {"int64", EncodableValue(int64_t{1} << 40), true, int64_t{1} << 40},
      {"null", EncodableValue(), false, 0},
      {"bool", EncodableValue(true), false, 0},
      {"double", EncodableValue(3.0), false, 0},
      {"string", EncodableValue("3"), false, 0},
      {"int32 list", EncodableValue(std::vector<int32_t>{3}), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.is_integer) {
      EXPECT_EQ(c.value.LongValue(), c.expected);
    } else {
      EXPECT_THROW(c.value.LongValue(), std::bad_variant_access);
    }
    EXPECT_EQ(c.value.IsNull(), std::string(c.name) == "null");
  }
}

TEST(EncodableValueTest, OrdersByAlternativeThenValue) {
  // Ascending, one value per step; each must be below every later one and not
  // below any earlier one (including itself).
  const std::vector<EncodableValue> ascending = {
      EncodableValue(),
      EncodableValue(false),
      EncodableValue(true),
      EncodableValue(int32_t{-1}),
      EncodableValue(int32_t{5}),
      EncodableValue(int64_t{-100}),  // every int64 after every int32
      EncodableValue(-1.5),
      EncodableValue(2.0),
      EncodableValue(std::numeric_limits<double>::quiet_NaN()),
      EncodableValue(""),
      EncodableValue("a"),
      EncodableValue("ab"),
      EncodableValue("b"),
      EncodableValue(std::vector<uint8_t>{1}),
      EncodableValue(EncodableList{EncodableValue(1)}),
      EncodableValue(EncodableList{EncodableValue(1), EncodableValue()}),
      EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(1)}}),
      EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(2)}}),
  };
  // Checking all pairs, including each value against itself, tests irreflexivity, asymmetry and
  // the index-first order across alternatives in one loop. Within an alternative, NaN comes after
  // 2.0, "ab" comes before "b", and a list comes after its own prefix.
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(std::to_string(i) + " < " + std::to_string(j));
      EXPECT_EQ(ascending[i] < ascending[j], i < j);
    }
  }
}

// The expected five keys are "k", int32 1, int64 1, NaN and the list. The second NaN insert finds
// the first because neither NaN sorts below the other.
TEST(EncodableValueTest, ValuesWorkAsMapKeys) {
  EncodableMap map;
  map[EncodableValue("k")] = EncodableValue(1);
  map[EncodableValue(int32_t{1})] = EncodableValue(2);
  map[EncodableValue(int64_t{1})] = EncodableValue(3);  // a different key from int32 1
  map[EncodableValue(std::numeric_limits<double>::quiet_NaN())] = EncodableValue(4);
  map[EncodableValue(std::numeric_limits<double>::quiet_NaN())] = EncodableValue(5);  // NaN finds NaN
  map[EncodableValue(EncodableList{EncodableValue("x")})] = EncodableValue(6);
  EXPECT_EQ(map.size(), 5u);
  EXPECT_EQ(map.at(EncodableValue("k")), EncodableValue(1));
  EXPECT_EQ(map.at(EncodableValue(int64_t{1})), EncodableValue(3));
  EXPECT_EQ(map.at(EncodableValue(std::numeric_limits<double>::quiet_NaN())), EncodableValue(5));
  EXPECT_EQ(map.at(EncodableValue(EncodableList{EncodableValue("x")})), EncodableValue(6));
  EXPECT_EQ(map.count(EncodableValue("K")), 0u);
}

struct Opaque {
  int id;
};

TEST(EncodableValueTest, CustomValuesCarryTheirObject) {
  EncodableValue value(CustomEncodableValue(Opaque{42}));
  const auto& custom = std::get<CustomEncodableValue>(value);
  EXPECT_EQ(custom.type(), typeid(Opaque));
  EXPECT_EQ(std::any_cast<Opaque>(static_cast<const std::any&>(custom)).id, 42);
  EXPECT_THROW(std::any_cast<std::string>(static_cast<const std::any&>(custom)), std::bad_any_cast);

  // Identity, not content: two wrappers of equal objects are distinct keys, and
  // the order between them is strict.
  EncodableValue twin(CustomEncodableValue(Opaque{42}));
  // `twin` wraps an equal Opaque but is a different object, so it is unequal, while `value` equals
  // itself because the comparison sees the same held object.
  EXPECT_NE(value, twin);
  EXPECT_EQ(value, value);
  // Exactly one direction holds between two distinct custom values, as a strict order requires.
  EXPECT_NE(value < twin, twin < value);
  EXPECT_FALSE(value < value);
}

}  // namespace
}  // namespace flutter
