// How configuration value texts read as typed values, and how default
// values given as Variants become texts. The getters and GetAll of
// RemoteConfig use these; they are pure functions, safe on any thread.
#ifndef QUILLMERE_REMOTE_CONFIG_CONFIG_VALUES_H_
#define QUILLMERE_REMOTE_CONFIG_CONFIG_VALUES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/variant.h"

namespace firebase {
namespace remote_config {
namespace internal {

// The whole text as a base-10 64-bit integer: an optional sign, then digits
// only. Leading white space, trailing characters and values out of range
// fail.
std::optional<int64_t> ParseLong(std::string_view text);
// The whole text as a decimal floating-point number (exponent, "inf" and
// "nan" included), independent of the process locale. The same failures as
// ParseLong; values beyond the double range fail too.
std::optional<double> ParseDouble(std::string_view text);
// "1", "true", "t", "yes", "y", "on" -> true; "0", "false", "f", "no", "n",
// "off" -> false; anything else (other cases included) -> nothing.
std::optional<bool> ParseBoolean(std::string_view text);

// What GetAll answers for a value text: an integer, else a double, else a
// boolean, else the text itself.
Variant TypedValue(const std::string& text);

// The text stored for a default given as a Variant: strings as they are,
// blobs as their bytes, integers in decimal, doubles in the shortest text
// that reads back as the same double, booleans "true"/"false". Null, vector
// and map values have no text.
std::optional<std::string> DefaultValueText(const Variant& value);

}  // namespace internal
}  // namespace remote_config
}  // namespace firebase

#endif  // QUILLMERE_REMOTE_CONFIG_CONFIG_VALUES_H_
