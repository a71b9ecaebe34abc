// The checks every reader of stored or received FlexBuffers makes before and
// while it trusts the bytes: the Variant reader and the configuration file's
// reader share them, so that both refuse the same hostile input.
//
// Verification proves that every offset stays inside the buffer, but not that
// what is read stays small: vectors, maps and strings may be shared, so a
// few bytes can describe a huge tree. A reader therefore charges what it
// builds to FlexbufferLimits, whose allowances follow from the buffer's size.
// And FlatBuffers 2.0.8's verifier accepts a key as soon as it sees one
// non-zero byte, so every key is measured against the buffer end before it
// is read (KeyText), including the keys a lookup by name compares with
// (CheckMapShape).
//
// Thread rules: a FlexbufferLimits belongs to one read; the functions are
// pure and callable from any thread.
#ifndef QUILLMERE_RUNTIME_FLEXBUFFER_LIMITS_H_
#define QUILLMERE_RUNTIME_FLEXBUFFER_LIMITS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <flatbuffers/flexbuffers.h>

namespace firebase {
namespace internal {

// The depth limit handed to FlatBuffers' verifier, which also counts key
// vectors and strings.
inline constexpr size_t kFlexbufferVerifierDepth = 128;
// Larger buffers are refused before verification (which asserts below 2 GiB);
// nothing legitimate comes near this.
inline constexpr size_t kMaxFlexbufferSize = size_t{1} << 30;

// True when the `size` bytes at `data` are a FlexBuffer that is safe to walk
// (offsets, sizes, alignment, depth). Linear in `size` even when vectors are
// shared. Logs nothing: callers say what was refused.
bool VerifyFlexbuffer(const uint8_t* data, size_t size);

// What one read of a FlexBuffer of `size` bytes may build. Each value needs at
// least one byte of its own in a buffer that shares nothing, so the value
// count is capped at the size; shared map keys are normal, so text gets a
// looser allowance. A FlexBuffer nested inside another's string is read
// within the outer buffer's limits.
class FlexbufferLimits {
 public:
  explicit FlexbufferLimits(size_t size);

  // Each returns false (logged) once the allowance is spent.
  bool TakeValues(size_t count);
  bool TakeText(size_t length);
  // Whether `count` more values fit, taking none: a check before sizing a
  // container whose elements are charged one by one. Logged when false.
  bool HasValues(size_t count) const;

 private:
  size_t values_left_;
  size_t text_left_;
};

// Sets *text to the key at `key`, which must end before `end`, the end of the
// verified buffer that holds it, and charges it to `limits`. Returns false
// (logged) when the key runs past the end or the text allowance is spent.
bool KeyText(const char* key, const uint8_t* end, FlexbufferLimits* limits, std::string_view* text);

// True when `map`, read from the verified buffer ending at `end`, has one key
// per value and every key ends inside the buffer, so that its keys may be
// read and looked up by name. Logs the reason when false.
bool CheckMapShape(const flexbuffers::Map& map, const uint8_t* end);

}  // namespace internal
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_FLEXBUFFER_LIMITS_H_
