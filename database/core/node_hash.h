// The content hash of a node, sent with a transaction's compare-and-put so
// that the server can tell whether the data it holds is what the transaction
// started from.
#ifndef QUILLMERE_DATABASE_CORE_NODE_HASH_H_
#define QUILLMERE_DATABASE_CORE_NODE_HASH_H_

#include <string>

#include "runtime/variant.h"

namespace firebase {
namespace database {
namespace internal {

// The text the hash is taken over: "number:" + the double's bits in hex,
// "boolean:", "string:" for leaves; a priority prefix; children as
// ":key:hash" in hash order. Empty for null and empty nodes.
std::string GetHashRepresentation(const Variant& node);

// Base64 (with padding) of the SHA-1 of the representation, or the empty
// text when the representation is empty.
std::string GetHash(const Variant& node);

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CORE_NODE_HASH_H_
