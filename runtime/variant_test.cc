/*
 * Exercises Variant, a value that holds null, integer, double, bool, string, vector, map or blob,
 * through table-driven gtest cases that each carry a SCOPED_TRACE label so a failure names its
 * case. The tests cover type queries, inline storage of short mutable strings, copy and move
 * ownership, assignment from a value living inside the target, wrong-type access, the As*
 * conversions, and equality and ordering. Tests using the VariantLogTest fixture read the captured
 * log lines to check the exact error and assert text. Some tests rely on AddressSanitizer to catch
 * leaks or use-after-free rather than on explicit expectations.
 */
#include "runtime/variant.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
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

// The two arrays differ only in their last byte, so blobs built from them agree on a shared prefix
// and differ in content or order only at index 2.
const uint8_t kBlobBytes[] = {1, 2, 3};
const uint8_t kOtherBlobBytes[] = {1, 2, 4};

// Replaces the aborting default sink so that failed checks can be observed.
class VariantLogTest : public ::testing::Test {
 protected:
  ::firebase::testing::ScopedLogCapture log_;
};

// Reports whether the string's characters sit within the Variant object's own bytes rather than in
// a separate buffer, by checking that the text pointer falls in [&variant, &variant +
// sizeof(Variant)). It only makes sense for string variants.
bool StoredInline(const Variant& variant) {
  const char* text = variant.string_value();
  const char* begin = reinterpret_cast<const char*>(&variant);
  return text >= begin && text < begin + sizeof(Variant);
}

// Each construction path is paired with the type, the type name and the fundamental flag it must
// report; only null, numbers, bools and strings count as fundamental here, while vectors, maps and
// blobs do not.
TEST(VariantTest, TypesAndQueries) {
  struct Case {
    const char* name;
    Variant value;
    Variant::Type type;
    const char* type_name;
    bool fundamental;
  };
  // The 40-character string is past the inline limit tested below, yet it must still report
  // MutableString, so storage kind is not visible through type().
  std::vector<Case> cases = {
      {"null", Variant(), Variant::kTypeNull, "Null", true},
      {"int", Variant(7), Variant::kTypeInt64, "Int64", true},
      {"int64 max", Variant(std::numeric_limits<int64_t>::max()), Variant::kTypeInt64, "Int64", true},
      {"double", Variant(1.5), Variant::kTypeDouble, "Double", true},
      {"bool", Variant(true), Variant::kTypeBool, "Bool", true},
      {"static string", Variant("abc"), Variant::kTypeStaticString, "StaticString", true},
      {"small string", Variant(std::string("abc")), Variant::kTypeMutableString, "MutableString", true},
      {"long string", Variant(std::string(40, 'x')), Variant::kTypeMutableString, "MutableString",
       true},
      {"vector", Variant::EmptyVector(), Variant::kTypeVector, "Vector", false},
      {"map", Variant::EmptyMap(), Variant::kTypeMap, "Map", false},
      {"static blob", Variant::FromStaticBlob(kBlobBytes, 3), Variant::kTypeStaticBlob, "StaticBlob",
       false},
      {"mutable blob", Variant::FromMutableBlob(kBlobBytes, 3), Variant::kTypeMutableBlob,
       "MutableBlob", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.type(), c.type);
    EXPECT_STREQ(Variant::TypeName(c.value.type()), c.type_name);
    EXPECT_EQ(c.value.is_fundamental_type(), c.fundamental);
    // Exactly one of the type predicates holds.
    int matches = c.value.is_null() + c.value.is_int64() + c.value.is_double() +
                  c.value.is_bool() + c.value.is_string() + c.value.is_vector() +
                  c.value.is_map() + c.value.is_blob();
    EXPECT_EQ(matches, 1);
    // is_string and is_blob each cover two stored kinds, static and mutable, so they are checked
    // against both.
    EXPECT_EQ(c.value.is_string(),
              c.type == Variant::kTypeStaticString || c.type == Variant::kTypeMutableString);
    EXPECT_EQ(c.value.is_blob(),
              c.type == Variant::kTypeStaticBlob || c.type == Variant::kTypeMutableBlob);
  }
}

// Lengths up to 15 must be stored inside the object and lengths from 16 up must not, whichever of
// the three mutable-string construction routes is used.
TEST(VariantTest, ShortMutableStringsAreStoredInline) {
  struct Case {
    size_t length;
    bool inline_storage;
  };
  for (Case c : {Case{0, true}, Case{1, true}, Case{15, true}, Case{16, false}, Case{100, false}}) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'q');
    // The three routes are a copied std::string, a moved temporary std::string and
    // MutableStringFromStaticString; all must produce a MutableString.
    for (const Variant& value :
         {Variant(text), Variant(std::string(text)), Variant::MutableStringFromStaticString(text.c_str())}) {
      EXPECT_EQ(value.type(), Variant::kTypeMutableString);
      EXPECT_EQ(StoredInline(value), c.inline_storage);
      EXPECT_EQ(value.string_view_value(), text);
      // A strlen equal to the requested length shows a NUL byte follows the text directly in both
      // inline and out-of-object storage.
      EXPECT_EQ(std::strlen(value.string_value()), c.length);  // Terminated.
      // A copy must keep the same storage kind as its source: an inline source stays inline, a
      // longer one stays outside the object.
      Variant copy(value);
      EXPECT_EQ(StoredInline(copy), c.inline_storage);
      EXPECT_EQ(copy.string_view_value(), text);
    }
  }
}

TEST(VariantTest, TypeNameTableHasElevenEntries) {
  // Index 10 is one past the kinds in the table above, yet TypeName still returns a name for it,
  // so the name table holds indices 0 through 10.
  EXPECT_STREQ(Variant::TypeName(static_cast<Variant::Type>(10)), "SmallString");
}

TEST_F(VariantLogTest, TypeNameOutsideTheTableAsserts) {
  // Values just below and just above the table make TypeName return an empty string and log
  // exactly one assert-level line with the failed condition.
  for (int t : {-1, 11, 12}) {
    SCOPED_TRACE(t);
    // Clearing before each case makes the line count per case instead of cumulative.
    log_.Clear();
    EXPECT_STREQ(Variant::TypeName(static_cast<Variant::Type>(t)), "");
    ASSERT_EQ(log_.lines().size(), 1u);
    EXPECT_EQ(log_.lines()[0].first, kLogLevelAssert);
    EXPECT_EQ(log_.lines()[0].second, "t >= 0 && t <= num_variant_types");
  }
}

TEST(VariantTest, CopiesShareStaticDataAndDuplicateOwnedData) {
  static const char kText[] = "static text that is long";
  Variant static_string(kText);
  Variant static_copy(static_string);
  // A copy of a static string keeps pointing at the same characters, since the data is not owned.
  EXPECT_EQ(static_copy.string_value(), kText);

  Variant owned{std::string(kText)};
  Variant owned_copy(owned);
  // A copy of an owned string gets its own buffer, so writing through the original leaves the
  // copy's text unchanged.
  EXPECT_NE(owned_copy.string_value(), owned.string_value());
  owned.mutable_string()[0] = 'X';
  EXPECT_EQ(owned_copy.string_view_value(), kText);

  Variant static_blob = Variant::FromStaticBlob(kBlobBytes, sizeof(kBlobBytes));
  EXPECT_EQ(Variant(static_blob).blob_data(), kBlobBytes);

  Variant owned_blob = Variant::FromMutableBlob(kBlobBytes, sizeof(kBlobBytes));
  // FromMutableBlob copies the bytes on creation, and a copy of that blob copies them again.
  EXPECT_NE(owned_blob.blob_data(), kBlobBytes);
  Variant owned_blob_copy(owned_blob);
  EXPECT_NE(owned_blob_copy.blob_data(), owned_blob.blob_data());
  owned_blob.mutable_blob_data()[0] = 9;
  EXPECT_EQ(owned_blob_copy.blob_data()[0], 1);

  // A map holding a vector checks that copies are deep at every level: growing the original's
  // nested vector to 3 leaves the copy's at 2 and makes the two unequal.
  Variant tree(std::map<Variant, Variant>{{Variant("k"), Variant(std::vector<Variant>{1, 2})}});
  Variant tree_copy(tree);
  tree.map()[Variant("k")].vector().push_back(3);
  EXPECT_EQ(tree_copy.map().at(Variant("k")).vector().size(), 2u);
  EXPECT_NE(tree, tree_copy);
}

TEST(VariantTest, MovingLeavesTheSourceNull) {
  // The values cover a scalar, an out-of-object string (30 chars), an inline string, a container
  // and an owned blob, so every storage kind is moved.
  std::vector<Variant> values = {Variant(5),
                                 Variant(std::string(30, 'm')),
                                 Variant(std::string("tiny")),
                                 Variant(std::vector<Variant>{1, 2}),
                                 Variant::FromMutableBlob(kBlobBytes, 3)};
  for (Variant& value : values) {
    SCOPED_TRACE(DebugString(value));
    // The expected copy is taken before the move, because afterwards the source is null.
    Variant expected(value);
    Variant moved(std::move(value));
    EXPECT_TRUE(value.is_null());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved, expected);
    Variant assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(moved.is_null());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(assigned, expected);
  }
}

TEST(VariantTest, AssignmentFromOwnElementIsSafe) {
  // The assigned value lives inside the target; it must survive the release
  // of the target's old contents (ASan checks this).
  Variant outer(std::vector<Variant>{Variant(std::string(40, 'a')), Variant(2)});
  // The right-hand side is element 0 of the vector that assignment replaces, so its value must be
  // taken before the vector is released.
  outer = outer.vector()[0];
  EXPECT_EQ(outer, Variant(std::string(40, 'a')));

  Variant nested(std::vector<Variant>{Variant(std::vector<Variant>{1, 2, 3})});
  nested = nested.vector()[0];
  EXPECT_EQ(nested, Variant(std::vector<Variant>{1, 2, 3}));

  Variant moved_from_inside(std::vector<Variant>{Variant(std::string(40, 'b'))});
  // Same case for move assignment: the source is moved out of the target's own vector.
  moved_from_inside = std::move(moved_from_inside.vector()[0]);
  EXPECT_EQ(moved_from_inside, Variant(std::string(40, 'b')));

  Variant text(std::string(40, 'c'));
  // The view points into the string's own buffer; keeping 40 - 5 = 35 characters must copy them
  // before the old buffer goes away.
  text.set_mutable_string(text.string_view_value().substr(5));
  EXPECT_EQ(text.string_view_value(), std::string(35, 'c'));

  Variant blob = Variant::FromMutableBlob(kBlobBytes, 3);
  // The source pointer is into the blob's own bytes: starting at index 1 with length 2 must yield
  // {2, 3}, the same bytes as kBlobBytes + 1.
  blob.set_mutable_blob(blob.blob_data() + 1, 2);
  EXPECT_EQ(blob, Variant::FromStaticBlob(kBlobBytes + 1, 2));
}

TEST(VariantTest, SettingAContainerOnAContainerReusesIt) {
  Variant vector = Variant::EmptyVector();
  // The address of the held container is taken so the test can show set_vector replaces contents
  // in place rather than allocating a new container.
  const std::vector<Variant>* container = &vector.vector();
  vector.set_vector(std::vector<Variant>{1, 2, 3});
  EXPECT_EQ(&vector.vector(), container);
  EXPECT_EQ(vector.vector().size(), 3u);

  Variant map = Variant::EmptyMap();
  const std::map<Variant, Variant>* map_container = &map.map();
  map.set_map(std::map<Variant, Variant>{{Variant(1), Variant(2)}});
  EXPECT_EQ(&map.map(), map_container);
  EXPECT_EQ(map.map().size(), 1u);

  // A change of type releases the old contents (ASan reports leaks).
  map.set_int64_value(3);
  EXPECT_EQ(map, Variant(3));
  // Changing from vector to a 50-character string and then to a double makes two successive type
  // changes, each of which must release what was held.
  vector.set_mutable_string(std::string(50, 'z'));
  vector.set_double_value(2.5);
  EXPECT_EQ(vector, Variant(2.5));
}

TEST(VariantTest, MutableAccessorsTakeOwnership) {
  static const char kText[] = "static";
  Variant text(kText);
  // Appending through mutable_string turns the static string into an owned MutableString, leaving
  // the static array as it was.
  text.mutable_string() += "!";
  EXPECT_EQ(text.type(), Variant::kTypeMutableString);
  EXPECT_EQ(text.string_view_value(), "static!");
  EXPECT_STREQ(kText, "static");

  uint8_t bytes[] = {5, 6};
  Variant blob = Variant::FromStaticBlob(bytes, 2);
  // mutable_blob_data on a static blob copies the bytes into an owned MutableBlob before writing,
  // so the caller's array keeps 5.
  blob.mutable_blob_data()[0] = 7;
  EXPECT_EQ(blob.type(), Variant::kTypeMutableBlob);
  EXPECT_EQ(bytes[0], 5);
  EXPECT_EQ(blob.blob_data()[0], 7);
}

// Each wrong-type access must log two lines, an error line with the failed condition followed by
// an assert line naming the expected and actual types, and return a neutral value: 0, 0.0, false,
// an empty container, an empty string, a null pointer or a size of 0.
TEST_F(VariantLogTest, WrongTypeAccessLogsBothLinesAndReturnsNeutralValues) {
  struct Case {
    const char* name;
    Variant value;
    std::function<void(const Variant&)> access;
    std::string error_line;
    std::string assert_line;
  };
  std::vector<Case> cases = {
      {"int of string", Variant("x"), [](const Variant& v) { EXPECT_EQ(v.int64_value(), 0); },
       "this->type_ == static_cast<InternalType>(type)",
       "Expected Variant to be of type Int64, but it was of type StaticString."},
      {"double of int", Variant(1), [](const Variant& v) { EXPECT_EQ(v.double_value(), 0.0); },
       "this->type_ == static_cast<InternalType>(type)",
       "Expected Variant to be of type Double, but it was of type Int64."},
      {"bool of small string", Variant(std::string("x")),
       [](const Variant& v) { EXPECT_FALSE(v.bool_value()); },
       "this->type_ == static_cast<InternalType>(type)",
       "Expected Variant to be of type Bool, but it was of type MutableString."},
      {"vector of map", Variant::EmptyMap(),
       [](const Variant& v) { EXPECT_TRUE(v.vector().empty()); },
       "this->type_ == static_cast<InternalType>(type)",
       "Expected Variant to be of type Vector, but it was of type Map."},
      {"map of null", Variant(), [](const Variant& v) { EXPECT_TRUE(v.map().empty()); },
       "this->type_ == static_cast<InternalType>(type)",
       "Expected Variant to be of type Map, but it was of type Null."},
      {"string of double", Variant(2.0), [](const Variant& v) { EXPECT_STREQ(v.string_value(), ""); },
       "is_string()", "Expected Variant to be a String, but it was of type Double."},
      {"blob of vector", Variant::EmptyVector(),
       [](const Variant& v) {
         EXPECT_EQ(v.blob_data(), nullptr);
       },
       "is_blob()", "Expected Variant to be a Blob, but it was of type Vector."},
      {"blob size of string", Variant("s"), [](const Variant& v) { EXPECT_EQ(v.blob_size(), 0u); },
       "is_blob()", "Expected Variant to be a Blob, but it was of type StaticString."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    // Each access runs inside its lambda so the EXPECT on the neutral result happens in the same
    // step that produces the logged lines.
    c.access(c.value);
    ASSERT_EQ(log_.lines().size(), 2u);
    // The order is checked too: the error line comes first and the assert line second.
    EXPECT_EQ(log_.lines()[0], std::make_pair(kLogLevelError, c.error_line));
    EXPECT_EQ(log_.lines()[1], std::make_pair(kLogLevelAssert, c.assert_line));
  }
}

TEST_F(VariantLogTest, RightTypeAccessLogsNothing) {
  // Each accessor is used on a value of its own type, together with both assertion helpers when
  // their condition holds, and none of them may log anything.
  Variant blob = Variant::FromStaticBlob(kBlobBytes, 3);
  EXPECT_EQ(Variant(4).int64_value(), 4);
  EXPECT_EQ(Variant(0.25).double_value(), 0.25);
  EXPECT_TRUE(Variant(true).bool_value());
  EXPECT_STREQ(Variant(std::string("m")).string_value(), "m");
  EXPECT_EQ(blob.blob_size(), 3u);
  EXPECT_TRUE(Variant::EmptyVector().vector().empty());
  Variant(1).AssertIsType(Variant::kTypeInt64);
  Variant(1).AssertIsNotType(Variant::kTypeDouble);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(VariantLogTest, NegatedTypeCheck) {
  // AssertIsNotType on a value of exactly that type fails; only the second, assert-level line of
  // its two-line report is checked.
  Variant(std::string("x")).AssertIsNotType(Variant::kTypeMutableString);
  ASSERT_EQ(log_.lines().size(), 2u);
  EXPECT_EQ(log_.lines()[1], std::make_pair(kLogLevelAssert, std::string("Expected Variant to NOT be of "
                                                                       "type MutableString, but it is.")));
}

TEST_F(VariantLogTest, NeutralContainersDoNotKeepWrites) {
  Variant number(1);
  // Writes into the neutral container returned for a wrong-type access do not persist: the next
  // call again returns an empty container and the value stays an int64.
  number.vector().push_back(Variant(1));
  EXPECT_TRUE(number.vector().empty());
  number.map()[Variant(1)] = Variant(2);
  EXPECT_TRUE(number.map().empty());
  EXPECT_TRUE(number.is_int64());
}

// AsBool yields false for null, zeros including -0.0, false, empty strings, the exact string
// "false", empty containers and zero-length blobs. Anything else is true, since matching is exact:
// "False" and "false " are true, and so is NaN.
TEST(VariantTest, AsBool) {
  struct Case {
    Variant value;
    bool expected;
  };
  std::vector<Case> cases = {
      {Variant(), false},
      {Variant(0), false},
      {Variant(0.0), false},
      {Variant(-0.0), false},
      {Variant(false), false},
      {Variant(""), false},
      {Variant(std::string()), false},
      {Variant::EmptyVector(), false},
      {Variant::EmptyMap(), false},
      {Variant("false"), false},
      {Variant(std::string("false")), false},
      {Variant::FromStaticBlob(kBlobBytes, 0), false},
      {Variant::FromMutableBlob(kBlobBytes, 0), false},
      // Everything else is true, including near misses.
      {Variant(1), true},
      {Variant(-1), true},
      {Variant(0.5), true},
      {Variant(kNaN), true},
      {Variant(true), true},
      {Variant("0"), true},
      {Variant("False"), true},
      {Variant("false "), true},
      {Variant(std::vector<Variant>{Variant()}), true},
      {Variant(std::map<Variant, Variant>{{Variant(), Variant()}}), true},
      {Variant::FromStaticBlob(kBlobBytes, 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DebugString(c.value));
    Variant result = c.value.AsBool();
    ASSERT_TRUE(result.is_bool());
    EXPECT_EQ(result.bool_value(), c.expected);
  }
}

// Doubles truncate toward zero (2.9 gives 2, -2.9 gives -2), clamp at the int64 limits (1e300
// gives max, -inf gives min) and map NaN to 0. Strings parse leading whitespace, an optional sign
// and decimal digits, stop at the first other character ("1.9" gives 1, "0x10" gives 0) and clamp
// to the 32-bit range, so "2147483648" gives 2147483647 and "-2147483649" gives -2147483648. Null,
// containers and blobs give 0.
TEST(VariantTest, AsInt64) {
  struct Case {
    Variant value;
    int64_t expected;
  };
  std::vector<Case> cases = {
      {Variant(int64_t{1} << 40), int64_t{1} << 40},
      {Variant(2.9), 2},
      {Variant(-2.9), -2},
      {Variant(1e300), std::numeric_limits<int64_t>::max()},
      {Variant(-kInf), std::numeric_limits<int64_t>::min()},
      {Variant(kNaN), 0},
      {Variant(true), 1},
      {Variant(false), 0},
      {Variant("123abc"), 123},
      {Variant("  -42"), -42},
      {Variant("+7"), 7},
      {Variant("abc"), 0},
      {Variant(""), 0},
      {Variant("0x10"), 0},
      {Variant("1.9"), 1},
      {Variant("2147483647"), 2147483647},
      {Variant("2147483648"), 2147483647},
      {Variant("99999999999999999999"), 2147483647},
      {Variant("-2147483648"), -2147483648LL},
      {Variant("-2147483649"), -2147483648LL},
      {Variant(std::string("12\0" "34", 5)), 12},
      {Variant(), 0},
      {Variant(std::vector<Variant>{1}), 0},
      {Variant::EmptyMap(), 0},
      {Variant::FromStaticBlob(kBlobBytes, 3), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DebugString(c.value));
    Variant result = c.value.AsInt64();
    ASSERT_TRUE(result.is_int64());
    EXPECT_EQ(result.int64_value(), c.expected);
  }
}

// String parsing accepts leading whitespace, a sign, a leading dot, hex floats (0x1.8p1 is 1.5 * 2
// = 3.0) and ignores trailing text. An incomplete form falls back to its valid prefix ("0x" and
// "0x-1" give 0, "1e" gives 1). Overflow gives plus or minus infinity, underflow gives 0, and the
// smallest subnormal survives. An unparsable string and non-scalar types give 0.
TEST(VariantTest, AsDouble) {
  struct Case {
    Variant value;
    double expected;
  };
  std::vector<Case> cases = {
      {Variant(3), 3.0},
      {Variant(int64_t{1} << 62), 4611686018427387904.0},
      {Variant(0.1), 0.1},
      {Variant(true), 1.0},
      {Variant(false), 0.0},
      {Variant("2.5e3xyz"), 2500.0},
      {Variant(" \t\n-0.5"), -0.5},
      {Variant("+.5"), 0.5},
      {Variant("0x1.8p1"), 3.0},
      {Variant("0x"), 0.0},
      {Variant("0x-1"), 0.0},
      {Variant("1e"), 1.0},
      {Variant("inf"), kInf},
      {Variant("-Infinity"), -kInf},
      {Variant("1e999"), kInf},
      {Variant("-1e999"), -kInf},
      {Variant("1e-999"), 0.0},
      {Variant("4.9e-324"), 4.9e-324},
      {Variant("--1"), 0.0},
      {Variant("abc"), 0.0},
      {Variant(""), 0.0},
      {Variant(), 0.0},
      {Variant::EmptyVector(), 0.0},
      {Variant::FromStaticBlob(kBlobBytes, 3), 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DebugString(c.value));
    Variant result = c.value.AsDouble();
    ASSERT_TRUE(result.is_double());
    EXPECT_EQ(result.double_value(), c.expected);
  }
  // NaN cannot be matched with EXPECT_EQ, so NaN results are checked with isnan and signbit; the
  // "-nan(12)" form keeps its negative sign.
  EXPECT_TRUE(std::isnan(Variant("nan").AsDouble().double_value()));
  EXPECT_TRUE(std::signbit(Variant("-nan(12)").AsDouble().double_value()));
}

// AsString always returns a MutableString: integers in decimal including the int64 minimum,
// doubles in fixed notation with 16 decimals, bools as "true" or "false", strings copied, and an
// empty string for null, containers and blobs.
TEST(VariantTest, AsString) {
  struct Case {
    Variant value;
    const char* expected;
  };
  std::vector<Case> cases = {
      {Variant(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Variant(42), "42"},
      {Variant(1.5), "1.5000000000000000"},
      {Variant(-0.1), "-0.1000000000000000"},
      {Variant(1e20), "100000000000000000000.0000000000000000"},
      {Variant(true), "true"},
      {Variant(false), "false"},
      {Variant("static"), "static"},
      {Variant(std::string("mutable")), "mutable"},
      {Variant(), ""},
      {Variant(std::vector<Variant>{1}), ""},
      {Variant(std::map<Variant, Variant>{{Variant(1), Variant(2)}}), ""},
      {Variant::FromStaticBlob(kBlobBytes, 3), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DebugString(c.value));
    Variant result = c.value.AsString();
    EXPECT_EQ(result.type(), Variant::kTypeMutableString);
    EXPECT_STREQ(result.string_value(), c.expected);
  }
  // Doubles match printf's %.16f, whatever their size.
  for (double value : {1e300, -2.5e-7, 123456.789, kInf, -kInf, kNaN}) {
    // 512 bytes holds the widest case: 1e300 prints 301 integer digits, a point, 16 decimals and a
    // NUL, 319 bytes in all.
    char expected[512];
    std::snprintf(expected, sizeof(expected), "%.16f", value);
    EXPECT_STREQ(Variant(value).AsString().string_value(), expected);
  }
}

// Equality requires the same kind of value: 3 and 3.0 differ, as do true and 1 and a string and a
// blob with the same bytes. Static and mutable forms of a string or blob compare by content.
// Doubles use numeric equality, so 0.0 equals -0.0 and NaN is unequal to itself.
TEST(VariantTest, Equality) {
  const char kText[] = "text";
  struct Case {
    const char* name;
    Variant a;
    Variant b;
    bool equal;
  };
  std::vector<Case> cases = {
      {"nulls", Variant(), Variant(), true},
      {"ints", Variant(3), Variant(3), true},
      {"different ints", Variant(3), Variant(4), false},
      {"int and double", Variant(3), Variant(3.0), false},
      {"bool and int", Variant(true), Variant(1), false},
      {"null and zero", Variant(), Variant(0), false},
      {"doubles", Variant(0.5), Variant(0.5), true},
      {"zero signs", Variant(0.0), Variant(-0.0), true},
      {"nan", Variant(kNaN), Variant(kNaN), false},
      {"static and mutable string", Variant(kText), Variant(std::string("text")), true},
      {"small and long string", Variant(std::string(20, 'a')), Variant(std::string(19, 'a')), false},
      {"embedded nul", Variant(std::string("a\0b", 3)), Variant(std::string("a\0c", 3)), false},
      {"string and blob", Variant("abc"), Variant::FromStaticBlob("abc", 3), false},
      {"same static blob", Variant::FromStaticBlob(kBlobBytes, 3),
       Variant::FromStaticBlob(kBlobBytes, 3), true},
      {"static and mutable blob", Variant::FromStaticBlob(kBlobBytes, 3),
       Variant::FromMutableBlob(kBlobBytes, 3), true},
      {"blob bytes differ", Variant::FromMutableBlob(kBlobBytes, 3),
       Variant::FromMutableBlob(kOtherBlobBytes, 3), false},
      {"blob sizes differ", Variant::FromStaticBlob(kBlobBytes, 2),
       Variant::FromStaticBlob(kBlobBytes, 3), false},
      {"vectors", Variant(std::vector<Variant>{1, "a"}), Variant(std::vector<Variant>{1, "a"}), true},
      {"vector prefix", Variant(std::vector<Variant>{1}), Variant(std::vector<Variant>{1, 2}), false},
      {"vector element", Variant(std::vector<Variant>{1, 2}), Variant(std::vector<Variant>{1, 3}),
       false},
      {"maps", Variant(std::map<Variant, Variant>{{Variant("k"), Variant(1)}}),
       Variant(std::map<Variant, Variant>{{Variant(std::string("k")), Variant(1)}}), true},
      {"map values differ", Variant(std::map<Variant, Variant>{{Variant("k"), Variant(1)}}),
       Variant(std::map<Variant, Variant>{{Variant("k"), Variant(2)}}), false},
      {"map keys differ", Variant(std::map<Variant, Variant>{{Variant("k"), Variant(1)}}),
       Variant(std::map<Variant, Variant>{{Variant("j"), Variant(1)}}), false},
      {"vector and map", Variant::EmptyVector(), Variant::EmptyMap(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pair is checked in both orders and through != so the operators agree and are symmetric.
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
}

// Type rank comes first: every integer sorts below every double, so 2 precedes -inf. Within
// doubles NaN sorts above +inf; strings compare bytewise with a prefix first ("a" before "a" plus
// NUL); vectors and maps compare element by element, with a shorter prefix first. Because NaN ties
// with NaN, {NaN, 1} and {NaN, 2} are decided by the second element, and {1} precedes {1.0} by
// rank.
TEST(VariantTest, OrderingIsByRankThenValue) {
  // Strictly increasing; each value must be below every later one and not
  // below any earlier one.
  std::vector<Variant> ascending = {
      Variant(),
      Variant(std::numeric_limits<int64_t>::min()),
      Variant(-1),
      Variant(2),
      Variant(-kInf),
      Variant(-1.5),
      Variant(0.0),
      Variant(1e300),
      Variant(kInf),
      Variant(kNaN),
      Variant(false),
      Variant(true),
      Variant(""),
      Variant(std::string("A")),
      Variant("a"),
      Variant(std::string("a\0", 2)),
      Variant(std::string("ab")),
      Variant("\xC3\xA9"),  // Bytes compare unsigned.
      Variant::EmptyVector(),
      Variant(std::vector<Variant>{1}),
      Variant(std::vector<Variant>{1, 0}),
      Variant(std::vector<Variant>{1.0}),
      Variant(std::vector<Variant>{Variant(kNaN), 1}),
      Variant(std::vector<Variant>{Variant(kNaN), 2}),
      Variant::EmptyMap(),
      Variant(std::map<Variant, Variant>{{Variant(1), Variant(9)}}),
      Variant(std::map<Variant, Variant>{{Variant(1), Variant(9)}, {Variant(2), Variant(0)}}),
      Variant(std::map<Variant, Variant>{{Variant(1), Variant("z")}}),
      Variant(std::map<Variant, Variant>{{Variant("a"), Variant(0)}}),
      Variant::FromStaticBlob(kBlobBytes, 0),
      Variant::FromStaticBlob(kOtherBlobBytes, 1),
      Variant::FromMutableBlob(kBlobBytes, 3),
      Variant::FromStaticBlob(kOtherBlobBytes, 3),
  };
  // Every ordered pair is tested, including i == j, so a value must never be below itself and <, >
  // and <= must all agree with index order.
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(DebugString(ascending[i]) + " vs " + DebugString(ascending[j]));
      EXPECT_EQ(ascending[i] < ascending[j], i < j);
      EXPECT_EQ(ascending[i] > ascending[j], i > j);
      EXPECT_EQ(ascending[i] <= ascending[j], i <= j);
    }
  }
}

// Values that differ only in storage kind, in the sign of zero or in the sign of NaN must be
// equivalent under <, neither below the other, which keeps them interchangeable as std::map keys.
TEST(VariantTest, EquivalentValuesAcrossStorageKindsOrderEqually) {
  struct Case {
    Variant a;
    Variant b;
  };
  std::vector<Case> cases = {
      {Variant("same"), Variant(std::string("same"))},
      {Variant(std::string(30, 'x')), Variant::MutableStringFromStaticString(std::string(30, 'x').c_str())},
      {Variant::FromStaticBlob(kBlobBytes, 3), Variant::FromMutableBlob(kBlobBytes, 3)},
      {Variant(0.0), Variant(-0.0)},
      {Variant(kNaN), Variant(-kNaN)},
      {Variant(), Variant()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DebugString(c.a));
    EXPECT_FALSE(c.a < c.b);
    EXPECT_FALSE(c.b < c.a);
  }
}

TEST(VariantTest, MapKeysOfEveryKindStayFindable) {
  std::map<Variant, Variant> map;
  // 1 and 1.0 are distinct keys by type rank, so all eight keys stay separate entries; the NaN key
  // is findable because the ordering treats NaN as equivalent to itself.
  std::vector<Variant> keys = {Variant(),     Variant(1),     Variant(1.0), Variant(kNaN),
                               Variant(true), Variant("one"), Variant(std::vector<Variant>{1}),
                               Variant::FromStaticBlob(kBlobBytes, 3)};
  for (size_t i = 0; i < keys.size(); ++i) map[keys[i]] = Variant(static_cast<int64_t>(i));
  ASSERT_EQ(map.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(DebugString(keys[i]));
    auto it = map.find(keys[i]);
    ASSERT_NE(it, map.end());
    EXPECT_EQ(it->second, Variant(static_cast<int64_t>(i)));
  }
  EXPECT_EQ(map.find(Variant(2)), map.end());
  // A lookup with a mutable string finds the entry stored under the static string "one", since the
  // ordering treats the two storage kinds as equivalent.
  EXPECT_NE(map.find(Variant(std::string("one"))), map.end());
}

}  // namespace
}  // namespace firebase
