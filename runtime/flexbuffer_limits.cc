#include "runtime/flexbuffer_limits.h"

#include <cstring>
#include <vector>

#include "runtime/log.h"

namespace firebase {
namespace internal {
namespace {

constexpr char kExpands[] = "Flexbuffer expands beyond its allowed size.";

bool Fail(const char* message) {
  LogError("%s", message);
  return false;
}

}  // namespace

bool VerifyFlexbuffer(const uint8_t* data, size_t size) {
  // The smallest FlexBuffer is a value, its type and its width.
  if (data == nullptr || size < 3 || size > kMaxFlexbufferSize) return false;
  // The reuse tracker makes verification linear in the buffer size even when
  // vectors are shared.
  std::vector<uint8_t> reuse_tracker;
  flexbuffers::Verifier verifier(data, size, &reuse_tracker, /*check_alignment=*/true,
                                 kFlexbufferVerifierDepth);
  // FlatBuffers 2.0.8's tracker also refuses some buffers whose strings are
  // shared (a builder flag none of our writers sets); refused they stay.
  return verifier.VerifyBuffer();
}

FlexbufferLimits::FlexbufferLimits(size_t size)
    : values_left_(size), text_left_(size * 64 + (size_t{64} << 20)) {}

bool FlexbufferLimits::TakeValues(size_t count) {
  if (count > values_left_) return Fail(kExpands);
  values_left_ -= count;
  return true;
}

bool FlexbufferLimits::HasValues(size_t count) const {
  return count <= values_left_ || Fail(kExpands);
}

bool FlexbufferLimits::TakeText(size_t length) {
  if (length > text_left_) return Fail(kExpands);
  text_left_ -= length;
  return true;
}

bool KeyText(const char* key, const uint8_t* end, FlexbufferLimits* limits, std::string_view* text) {
  const char* limit = reinterpret_cast<const char*>(end);
  const void* terminator = key < limit ? std::memchr(key, 0, static_cast<size_t>(limit - key)) : nullptr;
  if (terminator == nullptr) return Fail("Flexbuffer key runs past the end of the buffer.");
  const size_t length = static_cast<size_t>(static_cast<const char*>(terminator) - key);
  if (!limits->TakeText(length)) return false;
  *text = std::string_view(key, length);
  return true;
}

bool CheckMapShape(const flexbuffers::Map& map, const uint8_t* end) {
  flexbuffers::TypedVector keys = map.Keys();
  // Key lookups past the key count would leave the verified area.
  if (keys.size() != map.Values().size()) {
    return Fail("Flexbuffer map has a different number of keys and values.");
  }
  const char* limit = reinterpret_cast<const char*>(end);
  for (size_t i = 0; i < keys.size(); ++i) {
    const char* key = keys[i].AsKey();
    if (key >= limit || std::memchr(key, 0, static_cast<size_t>(limit - key)) == nullptr) {
      return Fail("Flexbuffer key runs past the end of the buffer.");
    }
  }
  return true;
}

}  // namespace internal
}  // namespace firebase
