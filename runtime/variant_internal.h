// What Variant's own files and tests share beyond the public header: the
// debug printer. Number text lives in runtime/number_text.h.
#ifndef QUILLMERE_RUNTIME_VARIANT_INTERNAL_H_
#define QUILLMERE_RUNTIME_VARIANT_INTERNAL_H_

#include <string>

namespace firebase {

class Variant;

namespace internal {

// An exact, type-tagged rendering for test failure messages and logs:
// integers "7", doubles "7.0d" style with 17 digits ("1.5d", "nand"),
// static strings S"..", mutable strings "..", blobs as hex.
std::string DebugString(const Variant& variant);

}  // namespace internal
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_VARIANT_INTERNAL_H_
