/*
 * Builds the text that a node's hash covers and hashes it with SHA-1 and Base64 through OpenSSL.
 * GetHash calls GetHashRepresentation, which writes an optional priority prefix and then either
 * the leaf or, through AppendChildrenRepresentation, each child's key and recursively computed
 * GetHash. A child whose hash is empty adds nothing, so null children vanish from the parent's
 * text.
 */
#include "database/core/node_hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "database/core/node.h"
#include "database/core/ordering.h"
#include "database/core/query_params.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

void AppendLeafRepresentation(const Variant& leaf, std::string* out) {
  // Null and other kinds match no branch and append nothing.
  if (leaf.is_numeric()) {
    // Integers are widened to double first, so 1 and 1.0 give the same 16 hex digits.
    double value = leaf.is_int64() ? static_cast<double>(leaf.int64_value()) : leaf.double_value();
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    char hex[17];
    std::snprintf(hex, sizeof(hex), "%016" PRIx64, bits);
    out->append("number:").append(hex);
  } else if (leaf.is_bool()) {
    out->append("boolean:").append(leaf.bool_value() ? "true" : "false");
  } else if (leaf.is_string()) {
    out->append("string:").append(leaf.string_view_value());
  }
}

void AppendChildrenRepresentation(const Variant& node, std::string* out) {
  std::vector<std::pair<Variant, const Variant*>> children;
  bool any_priority = false;
  if (node.is_map()) {
    for (const auto& entry : node.map()) {
      // ".priority" is carried by the prefix, not listed as a child.
      if (entry.first.is_string() && entry.first.string_view_value() == kPriorityKey) continue;
      children.emplace_back(entry.first, &entry.second);
      any_priority = any_priority || !GetVariantPriority(entry.second).is_null();
    }
  } else if (node.is_vector()) {
    const auto& elements = node.vector();
    for (size_t i = 0; i < elements.size(); ++i) {
      // Vector elements get their decimal index as key text, as map entries would.
      children.emplace_back(Variant(std::to_string(i)), &elements[i]);
      any_priority = any_priority || !GetVariantPriority(elements[i]).is_null();
    }
  }
  // When any child has a priority, children are ordered by an IndexComparator built from default
  // QueryParams; otherwise by HashKeyOrder alone. stable_sort keeps ties in input order.
  if (any_priority) {
    QueryParams params;
    IndexComparator comparator(params);
    std::stable_sort(children.begin(), children.end(), [&](const auto& a, const auto& b) {
      return comparator.Compare(a.first, *a.second, b.first, *b.second) < 0;
    });
  } else {
    std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
      return HashKeyOrder(a.first, b.first) < 0;
    });
  }
  for (const auto& child : children) {
    std::string hash = GetHash(*child.second);
    // An empty child hash stands for a null or empty child, which is left out entirely.
    if (hash.empty()) continue;
    out->push_back(':');
    if (child.first.is_string()) {
      out->append(child.first.string_view_value());
    } else {
      out->append(child.first.AsString().string_view_value());
    }
    out->push_back(':');
    out->append(hash);
  }
}

}  // namespace

std::string GetHashRepresentation(const Variant& node) {
  std::string out;
  const Variant* body = &node;
  Variant stripped;
  if (node.is_map() && node.map().count(Variant(std::string_view(kPriorityKey)))) {
    out.append("priority:");
    AppendLeafRepresentation(GetVariantPriority(node), &out);
    out.push_back(':');
    stripped = node;
    // Shallow strip: a wrapped leaf becomes its leaf, a map loses only its top ".priority".
    StripPriorities(&stripped, false);
    body = &stripped;
  }
  if (VariantIsLeaf(*body)) {
    AppendLeafRepresentation(*body, &out);
  } else {
    AppendChildrenRepresentation(*body, &out);
  }
  return out;
}

std::string GetHash(const Variant& node) {
  std::string representation = GetHashRepresentation(node);
  // No digest is taken for an empty representation, which lets a parent drop this child.
  if (representation.empty()) return std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(representation.data(), representation.size(), digest, &digest_size, EVP_sha1(),
             nullptr);
  // Base64 turns every 3 bytes into 4 characters and adds a terminating zero.
  std::string encoded(4 * ((digest_size + 2) / 3) + 1, '\0');
  // EVP_EncodeBlock returns the length without the terminating zero; for SHA-1's 20 bytes the
  // buffer is 4 * 7 + 1 = 29 and 28 characters remain.
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest,
                               static_cast<int>(digest_size));
  encoded.resize(length);
  return encoded;
}

}  // namespace internal
}  // namespace database
}  // namespace firebase
