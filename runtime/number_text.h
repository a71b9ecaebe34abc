// Number text: reading and writing numbers the way C's strtod, strtol and
// printf do in the "C" locale, without their cost and without looking at the
// process locale (which must not change what a stored value reads back as).
// Variant's conversions and its JSON reader and writer share these.
//
// Thread rules: pure functions; call from any thread.
#ifndef QUILLMERE_RUNTIME_NUMBER_TEXT_H_
#define QUILLMERE_RUNTIME_NUMBER_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace firebase {
namespace internal {

// Reads the longest leading floating-point number of a NUL-terminated text
// the way C's strtod does in the "C" locale (white space, sign, decimal or
// hexadecimal digits, inf, infinity, nan, nan(...)). Out-of-range values give
// +-infinity or +-0. No number gives 0.0.
double ParseLeadingDouble(const char* text);

// Reads a leading signed decimal integer like a 32-bit strtol: out-of-range
// values saturate at INT32_MIN or INT32_MAX; no number gives 0.
int64_t ParseLeadingInt32(const char* text);

// Converts a whole token of the JSON reader's float grammar: an optional sign,
// then decimal digits with optional fraction and exponent, or "0x" and a
// hexadecimal mantissa with a mandatory binary exponent. Returns false, with
// *value set to 0.0, if any character is left over.
bool ParseDoubleToken(std::string_view token, double* value);

// Truncates toward zero; NaN gives 0, values beyond the range saturate.
int64_t DoubleToInt64(double value);

// Enough for every output of the formatters below.
constexpr size_t kMaxDoubleTextSize = 400;

// printf("%.17g") and the default stream notation at precision 17.
// Returns the end of the written text; out must hold kMaxDoubleTextSize.
char* FormatDoubleG17(double value, char* out);
// printf("%.16f").
char* FormatDoubleFixed16(double value, char* out);
// Decimal; out must hold 20 characters.
char* FormatInt64(int64_t value, char* out);

}  // namespace internal
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_NUMBER_TEXT_H_
