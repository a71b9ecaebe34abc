// The orderings of keys and nodes that sort children and bound queries.
// Each returns a negative number, zero or a positive number.
#ifndef QUILLMERE_DATABASE_CORE_ORDERING_H_
#define QUILLMERE_DATABASE_CORE_ORDERING_H_

#include <string_view>

#include "runtime/variant.h"

namespace firebase {
namespace database {
namespace internal {

// "[MIN_KEY]" first and "[MAX_KEY]" last, then integer keys numerically,
// then the key texts byte-wise.
int KeyOrder(const Variant& a, const Variant& b);
int KeyOrder(std::string_view a, std::string_view b);

// Orders two nodes by their values: minimum sentinel < null < false < true <
// numbers < strings < maps < maximum sentinel < vectors. Numbers compare by
// value, integers against doubles exactly, NaN after every other number;
// two maps compare equal.
int ValueOrder(const Variant& a, const Variant& b);

// The key order of the content hash: integer-like keys (the whole text reads
// as a signed 64-bit decimal) come first, numerically, shorter text first on
// a tie; then the other keys byte-wise.
int HashKeyOrder(const Variant& a, const Variant& b);

// Whether `text` reads whole as a signed 64-bit base-10 integer.
bool ParseIntegerKey(std::string_view text, int64_t* value);

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CORE_ORDERING_H_
