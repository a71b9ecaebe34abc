// Conversion between firebase::Variant and FlexBuffers, the binary form that
// database leaf values and the configuration file are stored in.
//
// Writing: Null, integers (narrowest width that holds them), doubles (as
// 32-bit floats when that loses nothing), booleans and strings map to their
// FlexBuffers counterparts; vectors to untyped vectors; maps to maps keyed by
// the AsString() text of each key. Blobs, maps with non-fundamental keys and
// containers nested deeper than kMaxFlexbufferNesting cannot be written: the
// error is logged and the result is empty.
//
// Reading: the bytes are verified before anything is read, so any input is
// safe, including truncated or hostile bytes. Bytes that fail verification,
// nest deeper than kMaxFlexbufferNesting or would expand far beyond their own
// size (shared sub-vectors) give Null after an error is logged. Blobs give
// Null; integers of every width and signedness become Int64 (unsigned values
// above INT64_MAX wrap); floats become Double; keys and strings become mutable
// strings; every kind of vector becomes a Vector; maps become Maps with
// string keys.
//
// Thread rules: pure functions, callable from any thread.
#ifndef QUILLMERE_RUNTIME_VARIANT_FLEXBUFFERS_H_
#define QUILLMERE_RUNTIME_VARIANT_FLEXBUFFERS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/variant.h"

namespace firebase {

// Vectors and maps nested deeper than this are neither written nor read
// (an error is logged), so that whatever is written reads back and whatever
// is read can be written.
constexpr size_t kMaxFlexbufferNesting = 100;

// Returns the FlexBuffer bytes of `variant`, or an empty vector on error.
std::vector<uint8_t> VariantToFlexbuffer(const Variant& variant);

// Returns the Variant stored in `size` bytes at `data`; Null on error.
Variant FlexbufferToVariant(const uint8_t* data, size_t size);
Variant FlexbufferToVariant(const std::vector<uint8_t>& buffer);

}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_VARIANT_FLEXBUFFERS_H_
