#include "runtime/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace firebase {
namespace internal {
namespace {

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// For a number that from_chars found out of range: is it beyond the largest
// double (true) or below the smallest (false)? Such numbers are hundreds of
// orders of magnitude away from 1, so comparing their magnitude with 1 is
// enough. `digits_per_unit` is 1 for decimal mantissas, 4 for hexadecimal
// ones (whose exponent counts binary places).
bool IsOverflow(std::string_view number, bool hex) {
  size_t i = 0;
  int64_t leading = 0;  // Position of the first significant digit relative to the point.
  bool found = false;
  int64_t integer_digits = 0;
  auto is_digit = [hex](char c) { return hex ? IsHexDigit(c) : IsDigit(c); };
  for (; i < number.size() && is_digit(number[i]); ++i) {
    if (found || number[i] != '0') {
      found = true;
      ++integer_digits;
    }
  }
  if (found) {
    leading = integer_digits;
  } else if (i < number.size() && number[i] == '.') {
    ++i;
    int64_t zeros = 0;
    for (; i < number.size() && number[i] == '0'; ++i) ++zeros;
    leading = -zeros;
  }
  while (i < number.size() && (is_digit(number[i]) || number[i] == '.')) ++i;
  int64_t exponent = 0;
  if (i < number.size()) {
    ++i;  // 'e' or 'p'
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) {
      negative = number[i] == '-';
      ++i;
    }
    for (; i < number.size() && IsDigit(number[i]); ++i) {
      if (exponent < 1000000000) exponent = exponent * 10 + (number[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  int64_t magnitude = hex ? leading * 4 + exponent : leading + exponent;
  return magnitude > 0;
}

// The end of the number strtod reads at `p`: digits with an optional point,
// then an exponent only when digits follow its optional sign ("1e+-5" is the
// number 1). from_chars alone may read such a text differently (it gave
// infinity for "0x1p+-3"), so it is only shown what strtod would take. `hex`
// for the digits after "0x", whose exponent is binary ("p").
const char* NumberEnd(const char* p, const char* last, bool hex) {
  bool (*digit)(char) = hex ? &IsHexDigit : &IsDigit;
  while (p < last && digit(*p)) ++p;
  if (p < last && *p == '.') {
    ++p;
    while (p < last && digit(*p)) ++p;
  }
  if (p < last && (hex ? (*p == 'p' || *p == 'P') : (*p == 'e' || *p == 'E'))) {
    const char* q = p + 1;
    if (q < last && (*q == '+' || *q == '-')) ++q;
    if (q < last && IsDigit(*q)) {
      while (q < last && IsDigit(*q)) ++q;
      p = q;
    }
  }
  return p;
}

// Reads an unsigned number (no sign) at the start of [first, last) the way
// strtod would. Sets *end to the first character not used (first when none).
double ParseUnsignedDouble(const char* first, const char* last, const char** end) {
  double value = 0.0;
  if (last - first >= 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
    // from_chars would also take a sign, "inf" or "nan" here; strtod does not.
    const char* digits = first + 2;
    bool has_mantissa = (digits < last && IsHexDigit(*digits)) ||
                        (last - digits >= 2 && digits[0] == '.' && IsHexDigit(digits[1]));
    if (!has_mantissa) {
      *end = first + 1;
      return 0.0;
    }
    auto result = std::from_chars(first + 2, NumberEnd(first + 2, last, true), value, std::chars_format::hex);
    if (result.ec == std::errc::invalid_argument) {
      // "0x" without hexadecimal digits: strtod reads the "0" alone.
      *end = first + 1;
      return 0.0;
    }
    *end = result.ptr;
    if (result.ec == std::errc::result_out_of_range) {
      return IsOverflow(std::string_view(first + 2, result.ptr - (first + 2)), true)
                 ? std::numeric_limits<double>::infinity()
                 : 0.0;
    }
    return value;
  }
  if (first < last && (*first == '-' || *first == '+')) {
    *end = first;  // A second sign is not a number.
    return 0.0;
  }
  // "inf" and "nan" go to from_chars whole; numbers only as far as strtod reads.
  const char* number_end = first < last && (IsDigit(*first) || *first == '.') ? NumberEnd(first, last, false) : last;
  auto result = std::from_chars(first, number_end, value, std::chars_format::general);
  if (result.ec == std::errc::invalid_argument) {
    *end = first;
    return 0.0;
  }
  *end = result.ptr;
  if (result.ec == std::errc::result_out_of_range) {
    return IsOverflow(std::string_view(first, result.ptr - first), false)
               ? std::numeric_limits<double>::infinity()
               : 0.0;
  }
  return value;
}

// Skips the white space and the one sign that strtod and strtol accept
// before a number.
const char* SkipSpaceAndSign(const char* p, bool* negative) {
  while (IsCSpace(*p)) ++p;
  *negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  return p;
}

}  // namespace

double ParseLeadingDouble(const char* text) {
  bool negative = false;
  const char* p = SkipSpaceAndSign(text, &negative);
  const char* end = nullptr;
  double value = ParseUnsignedDouble(p, p + std::strlen(p), &end);
  if (end == p) return 0.0;
  return negative ? -value : value;
}

int64_t ParseLeadingInt32(const char* text) {
  bool negative = false;
  const char* p = SkipSpaceAndSign(text, &negative);
  constexpr int64_t kLimit = int64_t{1} << 31;  // |INT32_MIN|
  int64_t magnitude = 0;
  for (; IsDigit(*p); ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > kLimit) magnitude = kLimit;  // Saturated; keep reading.
  }
  if (negative) return -magnitude;
  return magnitude > kLimit - 1 ? kLimit - 1 : magnitude;
}

bool ParseDoubleToken(std::string_view token, double* value) {
  const char* first = token.data();
  const char* last = first + token.size();
  bool negative = false;
  if (first < last && (*first == '+' || *first == '-')) {
    negative = *first == '-';
    ++first;
  }
  const char* end = nullptr;
  double result = ParseUnsignedDouble(first, last, &end);
  if (end == first || end != last) {
    *value = 0.0;
    return false;
  }
  *value = negative ? -result : result;
  return true;
}

int64_t DoubleToInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; everything at or beyond it saturates.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (value >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (value <= -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

namespace {

using uint128 = unsigned __int128;

constexpr uint64_t kTenTo16 = 10000000000000000ULL;
constexpr uint64_t kTenTo17 = 100000000000000000ULL;

struct PowersOfTen {
  uint128 value[23];
  constexpr PowersOfTen() : value() {
    uint128 power = 1;
    for (int i = 0; i < 23; ++i) {
      value[i] = power;
      power *= 10;
    }
  }
};
constexpr PowersOfTen kPowersOfTen;

// m * 2^e * 10^p rounded to the nearest integer, ties to even (as printf
// rounds the exact binary value). The caller keeps the product below 2^127.
uint128 ScaleAndRound(uint64_t m, int e, int p) {
  uint128 n = static_cast<uint128>(m) * kPowersOfTen.value[p];
  if (e >= 0) return n << e;
  int shift = -e;
  uint128 q = n >> shift;
  uint128 remainder = n - (q << shift);
  uint128 half = static_cast<uint128>(1) << (shift - 1);
  if (remainder > half || (remainder == half && (q & 1) != 0)) ++q;
  return q;
}

// %.17g for normal doubles with 1e-5 <= |value| < 1e17, the range ordinary
// data lives in, exactly and several times faster than the general
// formatter: the 17 digits are the value scaled by a power of ten, computed in
// 128-bit integers. Returns nullptr outside that range.
char* FormatDoubleG17Exact(double value, char* out) {
  double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-5 && magnitude < 1e17)) return nullptr;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1075;  // value = mantissa * 2^exponent
  // A lower bound for the decimal exponent: floor((exponent + 52) * log10(2)).
  int decimal_exponent = ((exponent + 52) * 78913) >> 18;
  uint64_t digits_value = 0;
  for (int attempt = 0;; ++attempt) {
    int p = 16 - decimal_exponent;
    if (attempt > 3 || p < 0 || p > 22) return nullptr;
    uint128 scaled = ScaleAndRound(mantissa, exponent, p);
    if (scaled >= kTenTo17) {
      ++decimal_exponent;  // Also when rounding carried into an 18th digit.
      continue;
    }
    if (scaled < kTenTo16) {
      --decimal_exponent;
      continue;
    }
    digits_value = static_cast<uint64_t>(scaled);
    break;
  }
  char digits[17];
  for (int i = 16; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + digits_value % 10);
    digits_value /= 10;
  }
  int last = 16;  // The last significant digit; %g drops trailing zeros.
  while (last > 0 && digits[last] == '0') --last;
  char* w = out;
  if (value < 0) *w++ = '-';
  const int x = decimal_exponent;
  if (x >= -4 && x < 17) {
    if (x >= 0) {
      std::memcpy(w, digits, static_cast<size_t>(x + 1));
      w += x + 1;
      if (last > x) {
        *w++ = '.';
        std::memcpy(w, digits + x + 1, static_cast<size_t>(last - x));
        w += last - x;
      }
    } else {
      *w++ = '0';
      *w++ = '.';
      for (int i = 0; i < -x - 1; ++i) *w++ = '0';
      std::memcpy(w, digits, static_cast<size_t>(last + 1));
      w += last + 1;
    }
    return w;
  }
  *w++ = digits[0];
  if (last > 0) {
    *w++ = '.';
    std::memcpy(w, digits + 1, static_cast<size_t>(last));
    w += last;
  }
  *w++ = 'e';
  *w++ = x < 0 ? '-' : '+';
  int absolute = x < 0 ? -x : x;  // Two digits here: the range keeps |x| <= 17.
  *w++ = static_cast<char>('0' + absolute / 10);
  *w++ = static_cast<char>('0' + absolute % 10);
  return w;
}

}  // namespace

char* FormatDoubleG17(double value, char* out) {
  // Whole numbers below 10^17 print as plain integers under %.17g; the
  // integer formatter is several times faster than the general one.
  if (value > -1e17 && value < 1e17 && value == std::trunc(value)) {
    if (value == 0.0 && std::signbit(value)) {
      std::memcpy(out, "-0", 2);
      return out + 2;
    }
    return FormatInt64(static_cast<int64_t>(value), out);
  }
  if (char* end = FormatDoubleG17Exact(value, out)) return end;
  return std::to_chars(out, out + kMaxDoubleTextSize, value, std::chars_format::general, 17).ptr;
}

char* FormatDoubleFixed16(double value, char* out) {
  return std::to_chars(out, out + kMaxDoubleTextSize, value, std::chars_format::fixed, 16).ptr;
}

char* FormatInt64(int64_t value, char* out) { return std::to_chars(out, out + 20, value).ptr; }

}  // namespace internal
}  // namespace firebase
