/*
 * Parses configuration value texts as integers, doubles or booleans with std::from_chars, which
 * ignores the process locale, and turns default Variants back into texts. TypedValue tries the
 * parsers in a fixed order, integer, then double, then boolean, so a text accepted earlier never
 * reaches a later parser: "1" becomes the integer 1, not true. DefaultValueText writes doubles
 * with std::to_chars, whose shortest form reads back through ParseDouble as the same value.
 */
#include "remote_config/config_values.h"

#include <array>
#include <charconv>
#include <system_error>

namespace firebase {
namespace remote_config {
namespace internal {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// from_chars takes no leading '+'; the texts may carry one. A sign must be
// followed by the number itself, so "+-1" and "+ 1" stay refused.
std::string_view SkipPlus(std::string_view text, bool allow_point) {
  // At least two characters are needed, so a lone "+" is passed on unchanged for from_chars to
  // refuse; allow_point lets "+.5" through for doubles only.
  if (text.size() >= 2 && text[0] == '+' && (IsDigit(text[1]) || (allow_point && text[1] == '.'))) {
    return text.substr(1);
  }
  return text;
}

template <typename T, typename... Format>
std::optional<T> ParseWhole(std::string_view text, Format... format) {
  if (text.empty()) return std::nullopt;
  T value{};
  // The format pack passes either the base 10 or chars_format::general to the matching from_chars
  // overload.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, format...);
  // A parse error, out-of-range values included, or any unconsumed tail rejects the text.
  // from_chars skips no white space, so " 42" and "42 " both fail.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int64_t> ParseLong(std::string_view text) {
  return ParseWhole<int64_t>(SkipPlus(text, /*allow_point=*/false), 10);
}

std::optional<double> ParseDouble(std::string_view text) {
  return ParseWhole<double>(SkipPlus(text, /*allow_point=*/true), std::chars_format::general);
}

std::optional<bool> ParseBoolean(std::string_view text) {
  // Comparison is exact, so "YES" or "on " matches nothing.
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "true", "t", "yes", "y", "on"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0", "false", "f", "no", "n", "off"};
  for (std::string_view word : kTrue) {
    if (text == word) return true;
  }
  for (std::string_view word : kFalse) {
    if (text == word) return false;
  }
  return std::nullopt;
}

Variant TypedValue(const std::string& text) {
  if (std::optional<int64_t> number = ParseLong(text)) return Variant(*number);
  if (std::optional<double> number = ParseDouble(text)) return Variant(*number);
  if (std::optional<bool> flag = ParseBoolean(text)) return Variant(*flag);
  // Reached for the empty text too, since every parser refuses it.
  return Variant(text);
}

std::optional<std::string> DefaultValueText(const Variant& value) {
  if (value.is_string()) return std::string(value.string_view_value());
  if (value.is_blob()) {
    const uint8_t* data = value.blob_data();
    // Copies by length, so a zero byte inside the blob survives.
    return std::string(reinterpret_cast<const char*>(data), value.blob_size());
  }
  if (value.is_int64()) return std::to_string(value.int64_value());
  if (value.is_double()) {
    // Large enough for the longest shortest form of a finite double, such as
    // "1.7976931348623157e+308" (23 characters).
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value.double_value());
    if (error != std::errc()) return std::nullopt;
    return std::string(buffer, end);
  }
  if (value.is_bool()) return std::string(value.bool_value() ? "true" : "false");
  return std::nullopt;
}

}  // namespace internal
}  // namespace remote_config
}  // namespace firebase
