// Number text against the C library it stands in for: the readers must read
// what strtod and a 32-bit strtol read, and the formatters must write what
// snprintf writes, for any input. The process stays in the "C" locale.
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "runtime/number_text.h"

namespace {

using namespace firebase::internal;  // NOLINT: the functions under test.

void Fail(const char* what, const std::string& input, const std::string& expected, const std::string& actual) {
  std::fprintf(stderr, "%s\n  input:    %s\n  expected: %s\n  actual:   %s\n", what, input.c_str(),
               expected.c_str(), actual.c_str());
  std::abort();
}

std::string Show(double value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%a", value);
  return text;
}

bool SameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

void CheckFormatters(double value) {
  char expected[kMaxDoubleTextSize];
  char actual[kMaxDoubleTextSize];
  std::snprintf(expected, sizeof(expected), "%.17g", value);
  std::string g17(actual, FormatDoubleG17(value, actual));
  if (g17 != expected) Fail("FormatDoubleG17 differs from %.17g", Show(value), expected, g17);
  std::snprintf(expected, sizeof(expected), "%.16f", value);
  std::string fixed(actual, FormatDoubleFixed16(value, actual));
  if (fixed != expected) Fail("FormatDoubleFixed16 differs from %.16f", Show(value), expected, fixed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The readers take NUL-terminated text; anything after a NUL is not read.
  std::string text(reinterpret_cast<const char*>(data), size);

  double expected = std::strtod(text.c_str(), nullptr);
  double actual = ParseLeadingDouble(text.c_str());
  if (!SameDouble(expected, actual)) Fail("ParseLeadingDouble differs from strtod", text, Show(expected), Show(actual));

  long wide = std::strtol(text.c_str(), nullptr, 10);
  int64_t clamped = wide > INT32_MAX ? INT32_MAX : (wide < INT32_MIN ? INT32_MIN : wide);
  int64_t parsed = ParseLeadingInt32(text.c_str());
  if (parsed != clamped) Fail("ParseLeadingInt32 differs from strtol", text, std::to_string(clamped), std::to_string(parsed));

  // A whole token must convert as strtod converts it, consuming everything.
  double token_value = 0.0;
  if (ParseDoubleToken(std::string_view(text.c_str()), &token_value)) {
    char* end = nullptr;
    double reference = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !SameDouble(reference, token_value)) {
      Fail("ParseDoubleToken accepted what strtod reads otherwise", text, Show(reference), Show(token_value));
    }
  }

  // The input's bytes as doubles: every bit pattern, including NaNs,
  // subnormals and infinities, and what was just read.
  CheckFormatters(actual);
  for (size_t i = 0; i + sizeof(double) <= size; i += sizeof(double)) {
    double value;
    std::memcpy(&value, data + i, sizeof(value));
    CheckFormatters(value);
    int64_t integer;
    std::memcpy(&integer, data + i, sizeof(integer));
    char expected_int[32];
    char actual_int[32];
    std::snprintf(expected_int, sizeof(expected_int), "%" PRId64, integer);
    std::string written(actual_int, FormatInt64(integer, actual_int));
    if (written != expected_int) Fail("FormatInt64 differs from %" PRId64, std::to_string(integer), expected_int, written);
  }
  return 0;
}
