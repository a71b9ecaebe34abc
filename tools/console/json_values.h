// Readable JSON for channel payloads, used by the console's --json mode.
//
// Values: null, booleans, strings and doubles map to themselves; an integer
// that fits in 32 bits is a 32-bit integer (as the engine's codec sends it),
// a larger one or {"$int64": N} a 64-bit one. Typed lists are objects with
// one key: {"$bytes": "hex"}, {"$int32s": [...]}, {"$int64s": [...]},
// {"$float32s": [...]}, {"$float64s": [...]}. A map with string keys is a
// JSON object; any other map is {"$map": [[key, value], ...]}. A bridge's
// message class is {"$class": "Name", field: value, ...}, fields named as the
// bridge describes them; missing fields are null.
//
// Payloads: a message is its value; a method call (event channels) is
// {"$call": "listen", "arguments": value}; a method-codec envelope is
// {"$success": value} or {"$error": [code, message, details]}. Bytes that
// are none of these print as {"$hex": "..."}.
#ifndef QUILLMERE_TOOLS_CONSOLE_JSON_VALUES_H_
#define QUILLMERE_TOOLS_CONSOLE_JSON_VALUES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/frame/message_class_descriptor.h"

namespace quillmere {

class JsonPayloads {
 public:
  // `packages` names the message classes of each channel package.
  explicit JsonPayloads(std::vector<firebase_bridges::PackageDescriptor> packages);

  // The payload bytes for `json` on `channel`; on failure nothing, with the
  // reason in *error.
  std::optional<std::vector<uint8_t>> Encode(std::string_view channel, std::string_view json,
                                             std::string* error) const;
  // One line of compact JSON for `bytes` received on or answered from `channel`.
  std::string Decode(std::string_view channel, std::span<const uint8_t> bytes) const;

 private:
  std::span<const firebase_bridges::MessageClassDescriptor> ClassesFor(std::string_view channel) const;

  std::vector<firebase_bridges::PackageDescriptor> packages_;
};

}  // namespace quillmere

#endif  // QUILLMERE_TOOLS_CONSOLE_JSON_VALUES_H_
