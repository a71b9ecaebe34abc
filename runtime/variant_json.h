// Conversion between firebase::Variant and JSON text.
//
// Writing: Null, numbers, booleans, strings, vectors and maps. Integers are
// decimal; doubles use 17 significant digits in printf's %g notation, so they
// read back exactly (a whole double reads back as an integer, NaN and the
// infinities print as nan, inf and -inf). Strings are quoted with every byte
// outside printable ASCII escaped: valid UTF-8 as \uXXXX (pairs above U+FFFF),
// other bytes as \xXX. Map keys are written as the JSON string of their
// AsString() text. A blob anywhere, or a map key that is a vector, map or blob,
// makes the whole result "" after one error is logged.
//
// Reading accepts FlatBuffers' JSON dialect, which is wider than JSON:
// // and /* */ comments, single-quoted strings, unquoted identifier keys,
// trailing commas, \x escapes, a leading '+', numbers like ".5" and "5.",
// hexadecimal floats, nan/inf/infinity. Integers that do not fit 64 bits and
// hexadecimal integers read as 0. Strings must be valid UTF-8 after escapes
// are applied; a key ends at its first NUL; duplicate keys, nesting deeper
// than 64 values or anything else that does not parse gives Null. After the
// value only the next token is read, so "1 2" reads as 1.
//
// Thread rules: pure functions, callable from any thread.
#ifndef QUILLMERE_RUNTIME_VARIANT_JSON_H_
#define QUILLMERE_RUNTIME_VARIANT_JSON_H_

#include <string>

#include "runtime/variant.h"

namespace firebase {

// Compact JSON, or indented by two spaces per level when `pretty_print`.
std::string VariantToJson(const Variant& variant, bool pretty_print = false);

// Reads NUL-terminated JSON text; Null when it does not parse.
Variant JsonToVariant(const char* json);
inline Variant JsonToVariant(const std::string& json) { return JsonToVariant(json.c_str()); }

// As above, but tells failure from the text "null": returns false (leaving
// *result Null) when the text does not parse.
bool JsonToVariant(const char* json, Variant* result);

namespace internal {

// Reads JSON the slow way, through FlatBuffers' own parser into a FlexBuffer
// and FlexbufferToVariant. JsonToVariant gives the same result for every
// input; tests and fuzzers hold it to that.
Variant JsonToVariantViaFlexbuffer(const char* json);
bool JsonToVariantViaFlexbuffer(const char* json, Variant* result);

}  // namespace internal
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_VARIANT_JSON_H_
