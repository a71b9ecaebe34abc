// A readable description of a bridge's message classes: type code, class name
// and field names in list order. Tools that show channel traffic to people
// (the console's JSON mode) use it; the bridges themselves do not.
#ifndef QUILLMERE_BRIDGES_FRAME_MESSAGE_CLASS_DESCRIPTOR_H_
#define QUILLMERE_BRIDGES_FRAME_MESSAGE_CLASS_DESCRIPTOR_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace firebase_bridges {

struct MessageClassDescriptor {
  uint8_t type_code;
  std::string_view name;
  std::span<const std::string_view> fields;
};

// The message classes of one channel package ("firebase_core_platform_interface").
struct PackageDescriptor {
  std::string_view package;
  std::span<const MessageClassDescriptor> classes;
};

}  // namespace firebase_bridges

#endif  // QUILLMERE_BRIDGES_FRAME_MESSAGE_CLASS_DESCRIPTOR_H_
