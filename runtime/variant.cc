#include "runtime/variant.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "runtime/log.h"
#include "runtime/variant_internal.h"

namespace firebase {
namespace {

constexpr const char* kTypeNames[] = {
    "Null",   "Int64", "Double",     "Bool",        "StaticString", "MutableString",
    "Vector", "Map",   "StaticBlob", "MutableBlob", "SmallString",
};
constexpr int kNumVariantTypes = static_cast<int>(sizeof(kTypeNames) / sizeof(kTypeNames[0]));

// Neutral values handed out by accessors after a failed type check (only
// reachable with a replaced log sink). Per thread, and reset on every hand-out,
// so a caller that writes into one cannot affect the next.
std::vector<Variant>& ScratchVector() {
  thread_local std::vector<Variant> scratch;
  scratch.clear();
  return scratch;
}
std::map<Variant, Variant>& ScratchMap() {
  thread_local std::map<Variant, Variant> scratch;
  scratch.clear();
  return scratch;
}
std::string& ScratchString() {
  thread_local std::string scratch;
  scratch.clear();
  return scratch;
}

int CompareBytes(std::string_view a, std::string_view b) {
  // std::string_view compares as unsigned bytes, then by length.
  int result = a.compare(b);
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

template <typename T>
int CompareValues(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareDoubles(double a, double b) {
  // NaN after everything else, and equivalent to itself, so that ordering is a
  // strict weak order even with NaN keys.
  bool a_nan = std::isnan(a);
  bool b_nan = std::isnan(b);
  if (a_nan || b_nan) return CompareValues(a_nan, b_nan);
  return CompareValues(a, b);
}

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
    auto result = std::from_chars(first + 2, last, value, std::chars_format::hex);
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
  auto result = std::from_chars(first, last, value, std::chars_format::general);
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

}  // namespace

namespace internal {

double ParseLeadingDouble(const char* text) {
  const char* p = text;
  while (IsCSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  const char* end = nullptr;
  double value = ParseUnsignedDouble(p, p + std::strlen(p), &end);
  if (end == p) return 0.0;
  return negative ? -value : value;
}

int64_t ParseLeadingInt32(const char* text) {
  const char* p = text;
  while (IsCSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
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

namespace {

void AppendQuoted(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
      out->append("\\x");
      out->push_back(kHex[byte >> 4]);
      out->push_back(kHex[byte & 0xF]);
    } else {
      out->push_back(c);
    }
  }
  out->push_back('"');
}

void AppendDebugString(const Variant& variant, std::string* out) {
  char buffer[kMaxDoubleTextSize];
  switch (variant.type()) {
    case Variant::kTypeNull:
      out->append("null");
      return;
    case Variant::kTypeInt64:
      out->append(buffer, FormatInt64(variant.int64_value(), buffer));
      return;
    case Variant::kTypeDouble:
      out->append(buffer, FormatDoubleG17(variant.double_value(), buffer));
      out->push_back('d');
      return;
    case Variant::kTypeBool:
      out->append(variant.bool_value() ? "true" : "false");
      return;
    case Variant::kTypeStaticString:
      out->push_back('S');
      AppendQuoted(variant.string_view_value(), out);
      return;
    case Variant::kTypeMutableString:
      AppendQuoted(variant.string_view_value(), out);
      return;
    case Variant::kTypeVector: {
      out->push_back('[');
      bool first = true;
      for (const Variant& element : variant.vector()) {
        if (!first) out->push_back(',');
        first = false;
        AppendDebugString(element, out);
      }
      out->push_back(']');
      return;
    }
    case Variant::kTypeMap: {
      out->push_back('{');
      bool first = true;
      for (const auto& [key, value] : variant.map()) {
        if (!first) out->push_back(',');
        first = false;
        AppendDebugString(key, out);
        out->push_back(':');
        AppendDebugString(value, out);
      }
      out->push_back('}');
      return;
    }
    case Variant::kTypeStaticBlob:
    case Variant::kTypeMutableBlob:
      out->append(variant.is_static_blob() ? "static_blob:" : "blob:");
      AppendQuoted(std::string_view(reinterpret_cast<const char*>(variant.blob_data()),
                                    variant.blob_size()),
                   out);
      return;
  }
}

}  // namespace

std::string DebugString(const Variant& variant) {
  std::string out;
  AppendDebugString(variant, &out);
  return out;
}

}  // namespace internal

Variant::Variant(const char* static_string) : type_(kInternalTypeStaticString), small_size_(0) {
  value_.static_string_value = static_string != nullptr ? static_string : "";
}

Variant::Variant(const std::string& value) : Variant(std::string_view(value)) {}

Variant::Variant(std::string&& value) : type_(kInternalTypeNull), small_size_(0) {
  InitMutableString(std::move(value));
}

Variant::Variant(std::string_view value) : type_(kInternalTypeNull), small_size_(0) {
  InitMutableString(value);
}

Variant::Variant(const std::vector<Variant>& value) : type_(kInternalTypeVector), small_size_(0) {
  value_.vector_value = new std::vector<Variant>(value);
}

Variant::Variant(std::vector<Variant>&& value) : type_(kInternalTypeVector), small_size_(0) {
  value_.vector_value = new std::vector<Variant>(std::move(value));
}

Variant::Variant(const std::map<Variant, Variant>& value) : type_(kInternalTypeMap), small_size_(0) {
  value_.map_value = new std::map<Variant, Variant>(value);
}

Variant::Variant(std::map<Variant, Variant>&& value) : type_(kInternalTypeMap), small_size_(0) {
  value_.map_value = new std::map<Variant, Variant>(std::move(value));
}

Variant::Variant(Variant&& other) noexcept : type_(other.type_), small_size_(other.small_size_) {
  value_ = other.value_;
  other.type_ = kInternalTypeNull;
  other.small_size_ = 0;
}

Variant& Variant::CopyAssign(const Variant& other) {
  if (this == &other) return *this;
  if (other.type_ == kInternalTypeVector && type_ == kInternalTypeVector) {
    // The other value may live inside this container; copy before replacing.
    std::vector<Variant> copy(*other.value_.vector_value);
    value_.vector_value->swap(copy);
    return *this;
  }
  if (other.type_ == kInternalTypeMap && type_ == kInternalTypeMap) {
    std::map<Variant, Variant> copy(*other.value_.map_value);
    value_.map_value->swap(copy);
    return *this;
  }
  // Copy first: `other` may be owned by this value (an element of our vector).
  Variant copy(other);
  *this = std::move(copy);
  return *this;
}

Variant Variant::MutableStringFromStaticString(const char* value) {
  return Variant(std::string_view(value != nullptr ? value : ""));
}

Variant Variant::FromStaticBlob(const void* data, size_t size) {
  Variant result;
  result.set_static_blob(data, size);
  return result;
}

Variant Variant::FromMutableBlob(const void* data, size_t size) {
  Variant result;
  result.set_mutable_blob(data, size);
  return result;
}

void Variant::Release() {
  switch (type_) {
    case kInternalTypeMutableString:
      delete value_.mutable_string_value;
      break;
    case kInternalTypeVector:
      delete value_.vector_value;
      break;
    case kInternalTypeMap:
      delete value_.map_value;
      break;
    case kInternalTypeMutableBlob:
      delete[] value_.blob_value.data;
      break;
    default:
      break;
  }
}

void Variant::InitMutableString(std::string_view text) {
  if (text.size() <= kMaxSmallStringSize) {
    type_ = kInternalTypeSmallString;
    small_size_ = static_cast<uint8_t>(text.size());
    std::memset(value_.small_string, 0, sizeof(value_.small_string));
    if (!text.empty()) std::memcpy(value_.small_string, text.data(), text.size());
  } else {
    value_.mutable_string_value = new std::string(text);
    type_ = kInternalTypeMutableString;
  }
}

void Variant::InitMutableString(std::string&& text) {
  if (text.size() <= kMaxSmallStringSize) {
    InitMutableString(std::string_view(text));
  } else {
    value_.mutable_string_value = new std::string(std::move(text));
    type_ = kInternalTypeMutableString;
  }
}

void Variant::CopyFrom(const Variant& other) {
  // Precondition: this value is Null.
  switch (other.type_) {
    case kInternalTypeMutableString:
      InitMutableString(std::string_view(*other.value_.mutable_string_value));
      return;
    case kInternalTypeVector:
      value_.vector_value = new std::vector<Variant>(*other.value_.vector_value);
      break;
    case kInternalTypeMap:
      value_.map_value = new std::map<Variant, Variant>(*other.value_.map_value);
      break;
    case kInternalTypeMutableBlob: {
      size_t size = other.value_.blob_value.size;
      uint8_t* copy = new uint8_t[size > 0 ? size : 1];
      if (size > 0) std::memcpy(copy, other.value_.blob_value.data, size);
      value_.blob_value.data = copy;
      value_.blob_value.size = size;
      break;
    }
    default:
      value_ = other.value_;
      small_size_ = other.small_size_;
      break;
  }
  type_ = other.type_;
}

const char* Variant::TypeName(Type type) {
  int t = static_cast<int>(type);
  // The bound is "<" the table size: the table has no entry at its own size.
  if (!(t >= 0 && t < kNumVariantTypes)) {
    LogAssert("t >= 0 && t <= num_variant_types");
    return "";
  }
  return kTypeNames[t];
}

bool Variant::CheckType(Type type) const {
  if (this->type() == type) return true;
  LogError("%s", "this->type_ == static_cast<InternalType>(type)");
  LogAssert("Expected Variant to be of type %s, but it was of type %s.", TypeName(type),
            TypeName(this->type()));
  return false;
}

bool Variant::CheckString() const {
  if (is_string()) return true;
  LogError("%s", "is_string()");
  LogAssert("Expected Variant to be a String, but it was of type %s.", TypeName(type()));
  return false;
}

bool Variant::CheckBlob() const {
  if (is_blob()) return true;
  LogError("%s", "is_blob()");
  LogAssert("Expected Variant to be a Blob, but it was of type %s.", TypeName(type()));
  return false;
}

void Variant::AssertIsType(Type type) const { CheckType(type); }

void Variant::AssertIsNotType(Type type) const {
  if (this->type() != type) return;
  LogError("%s", "this->type_ != static_cast<InternalType>(type)");
  LogAssert("Expected Variant to NOT be of type %s, but it is.", TypeName(type));
}

const char* Variant::string_value() const {
  if (!CheckString()) return "";
  switch (type_) {
    case kInternalTypeStaticString:
      return value_.static_string_value;
    case kInternalTypeMutableString:
      return value_.mutable_string_value->c_str();
    default:
      return value_.small_string;
  }
}

std::string& Variant::mutable_string() {
  if (!CheckString()) return ScratchString();
  if (type_ != kInternalTypeMutableString) {
    auto* owned = new std::string(StringView());
    type_ = kInternalTypeMutableString;
    small_size_ = 0;
    value_.mutable_string_value = owned;
  }
  return *value_.mutable_string_value;
}

std::vector<Variant>& Variant::MismatchedVector() const {
  CheckType(kTypeVector);
  return ScratchVector();
}

std::map<Variant, Variant>& Variant::MismatchedMap() const {
  CheckType(kTypeMap);
  return ScratchMap();
}

const uint8_t* Variant::blob_data() const {
  return CheckBlob() ? value_.blob_value.data : nullptr;
}

size_t Variant::blob_size() const { return CheckBlob() ? value_.blob_value.size : 0; }

uint8_t* Variant::mutable_blob_data() {
  if (!CheckBlob()) return nullptr;
  if (type_ == kInternalTypeStaticBlob) {
    set_mutable_blob(value_.blob_value.data, value_.blob_value.size);
  }
  return const_cast<uint8_t*>(value_.blob_value.data);
}

void Variant::set_int64_value(int64_t value) {
  Clear();
  type_ = kInternalTypeInt64;
  value_.int64_value = value;
}

void Variant::set_double_value(double value) {
  Clear();
  type_ = kInternalTypeDouble;
  value_.double_value = value;
}

void Variant::set_bool_value(bool value) {
  Clear();
  type_ = kInternalTypeBool;
  value_.bool_value = value;
}

void Variant::set_string_value(const char* static_string) {
  Clear();
  type_ = kInternalTypeStaticString;
  value_.static_string_value = static_string != nullptr ? static_string : "";
}

void Variant::set_mutable_string(std::string_view value) {
  if (type_ == kInternalTypeMutableString && value.size() > kMaxSmallStringSize) {
    // assign() copes with `value` pointing into the string itself.
    value_.mutable_string_value->assign(value.data(), value.size());
    return;
  }
  std::string copy(value);  // `value` may point into this Variant.
  Clear();
  InitMutableString(std::move(copy));
}

void Variant::set_mutable_string(std::string&& value) {
  Clear();
  InitMutableString(std::move(value));
}

void Variant::set_vector(const std::vector<Variant>& value) {
  if (type_ == kInternalTypeVector) {
    if (&value != value_.vector_value) {
      std::vector<Variant> copy(value);  // `value` may live inside our vector.
      *value_.vector_value = std::move(copy);
    }
    return;
  }
  auto* vector = new std::vector<Variant>(value);
  Clear();
  type_ = kInternalTypeVector;
  value_.vector_value = vector;
}

void Variant::set_vector(std::vector<Variant>&& value) {
  if (type_ == kInternalTypeVector) {
    if (&value != value_.vector_value) {
      std::vector<Variant> moved(std::move(value));
      *value_.vector_value = std::move(moved);
    }
    return;
  }
  auto* vector = new std::vector<Variant>(std::move(value));
  Clear();
  type_ = kInternalTypeVector;
  value_.vector_value = vector;
}

void Variant::set_map(const std::map<Variant, Variant>& value) {
  if (type_ == kInternalTypeMap) {
    if (&value != value_.map_value) {
      std::map<Variant, Variant> copy(value);
      value_.map_value->swap(copy);
    }
    return;
  }
  auto* map = new std::map<Variant, Variant>(value);
  Clear();
  type_ = kInternalTypeMap;
  value_.map_value = map;
}

void Variant::set_map(std::map<Variant, Variant>&& value) {
  if (type_ == kInternalTypeMap) {
    if (&value != value_.map_value) {
      std::map<Variant, Variant> moved(std::move(value));
      value_.map_value->swap(moved);
    }
    return;
  }
  auto* map = new std::map<Variant, Variant>(std::move(value));
  Clear();
  type_ = kInternalTypeMap;
  value_.map_value = map;
}

void Variant::set_static_blob(const void* data, size_t size) {
  Clear();
  type_ = kInternalTypeStaticBlob;
  value_.blob_value.data = static_cast<const uint8_t*>(data);
  value_.blob_value.size = size;
}

void Variant::set_mutable_blob(const void* data, size_t size) {
  uint8_t* copy = new uint8_t[size > 0 ? size : 1];
  if (size > 0) std::memcpy(copy, data, size);  // Before Clear: data may be ours.
  Clear();
  type_ = kInternalTypeMutableBlob;
  value_.blob_value.data = copy;
  value_.blob_value.size = size;
}

Variant Variant::AsBool() const {
  switch (type_) {
    case kInternalTypeNull:
      return Variant(false);
    case kInternalTypeInt64:
      return Variant(value_.int64_value != 0);
    case kInternalTypeDouble:
      return Variant(value_.double_value != 0.0);  // NaN is true: it equals nothing.
    case kInternalTypeBool:
      return *this;
    case kInternalTypeVector:
      return Variant(!value_.vector_value->empty());
    case kInternalTypeMap:
      return Variant(!value_.map_value->empty());
    case kInternalTypeStaticBlob:
    case kInternalTypeMutableBlob:
      return Variant(value_.blob_value.size != 0);
    default: {
      std::string_view text = StringView();
      return Variant(!text.empty() && text != "false");
    }
  }
}

Variant Variant::AsInt64() const {
  switch (type_) {
    case kInternalTypeInt64:
      return *this;
    case kInternalTypeDouble:
      return Variant(internal::DoubleToInt64(value_.double_value));
    case kInternalTypeBool:
      return Variant(int64_t{value_.bool_value ? 1 : 0});
    case kInternalTypeStaticString:
    case kInternalTypeMutableString:
    case kInternalTypeSmallString:
      return Variant(internal::ParseLeadingInt32(string_value()));
    default:
      return Variant(int64_t{0});
  }
}

Variant Variant::AsDouble() const {
  switch (type_) {
    case kInternalTypeInt64:
      return Variant(static_cast<double>(value_.int64_value));
    case kInternalTypeDouble:
      return *this;
    case kInternalTypeBool:
      return Variant(value_.bool_value ? 1.0 : 0.0);
    case kInternalTypeStaticString:
    case kInternalTypeMutableString:
    case kInternalTypeSmallString:
      return Variant(internal::ParseLeadingDouble(string_value()));
    default:
      return Variant(0.0);
  }
}

Variant Variant::AsString() const {
  char buffer[internal::kMaxDoubleTextSize];
  switch (type_) {
    case kInternalTypeInt64: {
      char* end = internal::FormatInt64(value_.int64_value, buffer);
      return Variant(std::string_view(buffer, end - buffer));
    }
    case kInternalTypeDouble: {
      char* end = internal::FormatDoubleFixed16(value_.double_value, buffer);
      return Variant(std::string_view(buffer, end - buffer));
    }
    case kInternalTypeBool:
      return Variant(std::string_view(value_.bool_value ? "true" : "false"));
    case kInternalTypeStaticString:
    case kInternalTypeMutableString:
    case kInternalTypeSmallString:
      return Variant(StringView());
    default:
      return Variant(std::string_view());
  }
}

bool Variant::Equals(const Variant& other) const {
  if (is_string() && other.is_string()) {
    return StringView() == other.StringView();
  }
  if (is_blob() && other.is_blob()) {
    if (value_.blob_value.size != other.value_.blob_value.size) return false;
    if (is_static_blob() && other.is_static_blob() &&
        value_.blob_value.data == other.value_.blob_value.data) {
      return true;
    }
    return value_.blob_value.size == 0 ||
           std::memcmp(value_.blob_value.data, other.value_.blob_value.data,
                       value_.blob_value.size) == 0;
  }
  if (type_ != other.type_) return false;
  switch (type_) {
    case kInternalTypeNull:
      return true;
    case kInternalTypeInt64:
      return value_.int64_value == other.value_.int64_value;
    case kInternalTypeDouble:
      return value_.double_value == other.value_.double_value;
    case kInternalTypeBool:
      return value_.bool_value == other.value_.bool_value;
    case kInternalTypeVector:
      return *value_.vector_value == *other.value_.vector_value;
    case kInternalTypeMap:
      // std::map's == compares sizes, then pairs in order with ==.
      return *value_.map_value == *other.value_.map_value;
    default:
      return false;
  }
}

namespace {

int Rank(Variant::Type type) {
  switch (type) {
    case Variant::kTypeStaticString:
    case Variant::kTypeMutableString:
      return Variant::kTypeStaticString;
    case Variant::kTypeStaticBlob:
    case Variant::kTypeMutableBlob:
      return Variant::kTypeStaticBlob;
    default:
      return type;
  }
}

}  // namespace

int Variant::Compare(const Variant& a, const Variant& b) {
  int rank_a = Rank(a.type());
  int rank_b = Rank(b.type());
  if (rank_a != rank_b) return rank_a < rank_b ? -1 : 1;
  switch (rank_a) {
    case kTypeNull:
      return 0;
    case kTypeInt64:
      return CompareValues(a.value_.int64_value, b.value_.int64_value);
    case kTypeDouble:
      return CompareDoubles(a.value_.double_value, b.value_.double_value);
    case kTypeBool:
      return CompareValues(a.value_.bool_value, b.value_.bool_value);
    case kTypeStaticString:
      return CompareBytes(a.StringView(), b.StringView());
    case kTypeVector: {
      const auto& va = *a.value_.vector_value;
      const auto& vb = *b.value_.vector_value;
      size_t n = va.size() < vb.size() ? va.size() : vb.size();
      for (size_t i = 0; i < n; ++i) {
        int result = Compare(va[i], vb[i]);
        if (result != 0) return result;
      }
      return CompareValues(va.size(), vb.size());
    }
    case kTypeMap: {
      const auto& ma = *a.value_.map_value;
      const auto& mb = *b.value_.map_value;
      auto ia = ma.begin();
      auto ib = mb.begin();
      for (; ia != ma.end() && ib != mb.end(); ++ia, ++ib) {
        int result = Compare(ia->first, ib->first);
        if (result != 0) return result;
        result = Compare(ia->second, ib->second);
        if (result != 0) return result;
      }
      return CompareValues(ma.size(), mb.size());
    }
    default: {  // Blobs: by size, then bytes.
      const Blob& ba = a.value_.blob_value;
      const Blob& bb = b.value_.blob_value;
      if (ba.size != bb.size) return ba.size < bb.size ? -1 : 1;
      if (ba.size == 0 || ba.data == bb.data) return 0;
      int result = std::memcmp(ba.data, bb.data, ba.size);
      return result < 0 ? -1 : (result > 0 ? 1 : 0);
    }
  }
}

bool Variant::Less(const Variant& other) const {
  if (is_string() && other.is_string()) {
    return StringView() < other.StringView();
  }
  return Compare(*this, other) < 0;
}

}  // namespace firebase
