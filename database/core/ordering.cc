/*
 * Defines the orderings used to sort keys and values: KeyOrder for child keys with the min and max
 * sentinels at the ends, ValueOrder for node values by kind and then content, and HashKeyOrder for
 * children in hash text. Numbers form one total order across int64 and double, with exact mixed
 * comparisons and NaN after every other number.
 */
#include "database/core/ordering.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "database/core/node.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

template <typename T>
int Sign(T a, T b) {
  // Uses only operator<, so values that are neither less nor greater give 0.
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareBytes(std::string_view a, std::string_view b) {
  int result = a.compare(b);
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

bool IsKeyText(const Variant& key, const char* text) {
  return key.is_string() && key.string_view_value() == text;
}

// The text a key is compared by: the string itself, or the printed value.
std::string KeyText(const Variant& key) {
  if (key.is_string()) return std::string(key.string_view_value());
  return std::string(key.AsString().string_view_value());
}

// NaN after every other number and equal to itself.
int CompareDoubles(double a, double b) {
  bool a_nan = std::isnan(a);
  bool b_nan = std::isnan(b);
  // Example: NaN against 1.0 gives 1; NaN against NaN gives 0.
  if (a_nan || b_nan) return a_nan == b_nan ? 0 : (a_nan ? 1 : -1);
  return Sign(a, b);
}

// Exact: converting the integer to a double rounds above 2^53, which would
// let three numbers order in a circle.
int CompareIntegerToDouble(int64_t integer, double value) {
  if (std::isnan(value)) return -1;
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // A double at or above 2^63 exceeds every int64 and one below -2^63 is under them all, so the
  // cast below stays in range.
  if (value >= kTwoTo63) return -1;
  if (value < -kTwoTo63) return 1;
  double whole = std::trunc(value);
  int64_t whole_integer = static_cast<int64_t>(whole);
  // Example: the integer 2^53 + 1 against the double 2^53 differs in the whole part and gives 1,
  // though both convert to the same double.
  if (integer != whole_integer) return integer < whole_integer ? -1 : 1;
  double fraction = value - whole;
  // Same whole part: the fraction decides, so 3 against 3.5 gives -1 and -3 against -3.5 gives 1.
  return fraction > 0 ? -1 : (fraction < 0 ? 1 : 0);
}

// One total order over numbers: sorted containers of children rely on it.
int CompareNumbers(const Variant& a, const Variant& b) {
  if (a.is_int64() && b.is_int64()) return Sign(a.int64_value(), b.int64_value());
  if (a.is_double() && b.is_double()) return CompareDoubles(a.double_value(), b.double_value());
  if (a.is_int64()) return CompareIntegerToDouble(a.int64_value(), b.double_value());
  // Here a is the double and b the int64, so the result is negated to keep the argument order.
  return -CompareIntegerToDouble(b.int64_value(), a.double_value());
}

int Precedence(const Variant& value) {
  switch (value.type()) {
    case Variant::kTypeNull:
      return 1;
    case Variant::kTypeBool:
      return 2;
    case Variant::kTypeInt64:
    case Variant::kTypeDouble:
      return 3;
    case Variant::kTypeStaticString:
    case Variant::kTypeMutableString:
      return 4;
    case Variant::kTypeMap:
      return 5;
    case Variant::kTypeStaticBlob:
      // MinNode ranks below everything, null included; other static blobs, MaxNode among them,
      // rank after maps.
      return value == MinNode() ? 0 : 6;
    case Variant::kTypeVector:
    case Variant::kTypeMutableBlob:
      return 8;
  }
  return 8;
}

}  // namespace

int KeyOrder(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  // Sentinels win over byte order: "[MIN_KEY]" comes before any other key and "[MAX_KEY]" after.
  if (a == kMinKey || b == kMaxKey) return -1;
  if (b == kMinKey || a == kMaxKey) return 1;
  return CompareBytes(a, b);
}

int KeyOrder(const Variant& a, const Variant& b) {
  if (a.is_string() && b.is_string()) {
    return KeyOrder(a.string_view_value(), b.string_view_value());
  }
  if (a == b) return 0;
  if (IsKeyText(a, kMinKey) || IsKeyText(b, kMaxKey)) return -1;
  if (IsKeyText(b, kMinKey) || IsKeyText(a, kMaxKey)) return 1;
  // Integer keys come before every non-integer key and compare numerically among themselves.
  if (a.is_int64()) {
    if (!b.is_int64()) return -1;
    return Sign(a.int64_value(), b.int64_value());
  }
  if (b.is_int64()) return 1;
  return CompareBytes(KeyText(a), KeyText(b));
}

int ValueOrder(const Variant& a_node, const Variant& b_node) {
  const Variant& a = GetVariantValue(a_node);
  const Variant& b = GetVariantValue(b_node);
  int pa = Precedence(a);
  int pb = Precedence(b);
  // Different kinds order by Precedence alone, so any bool precedes any number.
  if (pa != pb) return pa < pb ? -1 : 1;
  switch (pa) {
    case 2:
      return Sign(a.bool_value(), b.bool_value());
    case 3:
      return CompareNumbers(a, b);
    case 4:
      return CompareBytes(a.string_view_value(), b.string_view_value());
    default:
      // Maps, vectors and blobs of one rank compare equal; callers compare their contents
      // separately.
      return 0;
  }
}

bool ParseIntegerKey(std::string_view text, int64_t* value) {
  if (text.empty()) return false;
  // strtoll skips leading white space and stops at the first non-digit; the
  // whole text must be consumed for the key to count as an integer.
  std::string copy(text);
  char* end = nullptr;
  errno = 0;
  long long parsed = std::strtoll(copy.c_str(), &end, 10);
  // Example: "12" parses, "12a" fails; " 7" parses as 7 because strtoll skips the space.
  if (end == copy.c_str() || end != copy.c_str() + copy.size()) return false;
  *value = parsed;
  return true;
}

int HashKeyOrder(const Variant& a, const Variant& b) {
  if (a == b) return 0;
  if (IsKeyText(a, kMinKey) || IsKeyText(b, kMaxKey)) return -1;
  if (IsKeyText(b, kMinKey) || IsKeyText(a, kMaxKey)) return 1;
  std::string ta = KeyText(a);
  std::string tb = KeyText(b);
  int64_t ia = 0, ib = 0;
  bool a_int = ParseIntegerKey(ta, &ia);
  bool b_int = ParseIntegerKey(tb, &ib);
  if (a_int && b_int) {
    if (ia != ib) return ia < ib ? -1 : 1;
    // Equal numbers with different text, like "7" and "07", order by length, the shorter first.
    return Sign(ta.size(), tb.size());
  }
  // Integer keys sort before all others; the remaining keys compare bytewise.
  if (a_int) return -1;
  if (b_int) return 1;
  return CompareBytes(ta, tb);
}

}  // namespace internal
}  // namespace database
}  // namespace firebase
