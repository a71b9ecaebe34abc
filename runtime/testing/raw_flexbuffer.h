// Builds FlexBuffers byte by byte, for shapes no builder produces: shared
// vectors, keys without a terminator, maps whose key count differs from
// their value count. Tests of every FlexBuffers reader use it.
#ifndef QUILLMERE_RUNTIME_TESTING_RAW_FLEXBUFFER_H_
#define QUILLMERE_RUNTIME_TESTING_RAW_FLEXBUFFER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flatbuffers/flexbuffers.h"

namespace firebase {
namespace testing {

class RawFlexbuffer {
 public:
  size_t size() const { return bytes_.size(); }
  void Align(size_t width) {
    while (bytes_.size() % width != 0) bytes_.push_back(0);
  }
  void Put(uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  // An offset field at the current position pointing back to `target`.
  void PutOffset(size_t target, size_t width) { Put(bytes_.size() - target, width); }
  void FinishWithRoot(size_t target, uint8_t packed_type, size_t width) {
    Align(width);
    PutOffset(target, width);
    bytes_.push_back(packed_type);
    bytes_.push_back(static_cast<uint8_t>(width));
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// The type byte of a value of `type` whose children are `width` bytes wide.
inline uint8_t Packed(flexbuffers::Type type, size_t width) {
  uint8_t bits = width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
  return static_cast<uint8_t>(type << 2 | bits);
}

}  // namespace testing
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_TESTING_RAW_FLEXBUFFER_H_
