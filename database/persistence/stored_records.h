// The byte layout of the database's on-disk cache: the LevelDB keys, the
// FlexBuffer leaves of the server cache and the FlatBuffer records of user
// writes and tracked queries.
//
// Keys (LevelDB's byte-wise order applies; decimal numbers without leading
// zeros, "-" for a negative write id):
//   "$user_write_records/" + write id + "/"         user write record
//   "$tracked_queries/" + query id + "/"            tracked query record
//   "$tracked_query_keys/" + query id + "/" + key   the key's bytes
//   "/" + path + "/" ("/" at the root)              one server-cache leaf
//
// The server cache is stored flattened, one entry per leaf. A leaf under
// ".value" is stored at its node's own path; a priority is an ordinary leaf
// under ".priority". Null values and empty maps store nothing.
//
// Everything read back is verified before it is decoded: a value that fails
// (torn, truncated or written by something else) decodes to nothing and is
// never trusted.
//
// Thread rules: pure functions, callable from any thread.
#ifndef QUILLMERE_DATABASE_PERSISTENCE_STORED_RECORDS_H_
#define QUILLMERE_DATABASE_PERSISTENCE_STORED_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/core/path.h"
#include "database/core/write_tree.h"
#include "database/persistence/tracked_query.h"
#include "runtime/variant.h"

namespace flexbuffers {
class Builder;
}  // namespace flexbuffers

namespace firebase {
namespace database {
namespace internal {

inline constexpr std::string_view kUserWritesPrefix = "$user_write_records/";
inline constexpr std::string_view kTrackedQueriesPrefix = "$tracked_queries/";
inline constexpr std::string_view kTrackedQueryKeysPrefix = "$tracked_query_keys/";
inline constexpr std::string_view kServerCachePrefix = "/";

std::string UserWriteKey(WriteId write_id);
std::string TrackedQueryKey(QueryId query_id);
// "$tracked_query_keys/" + id + "/": every key entry of one query.
std::string TrackedQueryKeysPrefix(QueryId query_id);
std::string TrackedQueryKeyKey(QueryId query_id, std::string_view key);
// "/" + path + "/" for a non-empty path, "/" for the root.
std::string ServerCachePrefix(const Path& path);

// The number between a prefix and the "/" that ends a record key; nothing
// when the key is not exactly prefix + decimal + "/".
std::optional<int64_t> ParseRecordKeyId(std::string_view key, std::string_view prefix);

// Walks `node` as it is stored and calls f(key, leaf) for every leaf, keys
// starting from `key_prefix` (a ServerCachePrefix). Returns false, after
// calls for some leaves, when the node cannot be stored at all: it holds a
// vector, a blob, or a map key that is not a non-empty string without "/".
// Callers gather the calls and drop them on false.
class LeafWalker {
 public:
  using Callback = void (*)(void* context, const std::string& key, const Variant& leaf);
  LeafWalker(Callback callback, void* context) : callback_(callback), context_(context) {}
  bool Walk(const std::string& key_prefix, const Variant& node);

 private:
  bool WalkAt(const Variant& node, size_t depth);
  Callback callback_;
  void* context_;
  std::string key_;
};

// Appends the FlexBuffer of one leaf (integer in its narrowest width, double
// as a 32-bit float when that loses nothing, bool, string) to `out`, reusing
// `builder`. False for a value that is not a leaf.
bool EncodeLeaf(const Variant& leaf, flexbuffers::Builder* builder, std::string* out);
std::string EncodeLeaf(const Variant& leaf);
// The leaf stored in `size` bytes, or nothing when they fail verification or
// hold anything other than a leaf (a blob, a vector, a map); the reason is
// logged at error level.
std::optional<Variant> DecodeLeaf(const uint8_t* data, size_t size);

// Rebuilds a node from server-cache entries given in key order, each with its
// path relative to the node read ("" for the node itself, else "a/b/").
class CacheNodeBuilder {
 public:
  // Sets `leaf` at `relative_key`. A ".priority" under a leaf turns it into
  // {".value": leaf}; any other child under a leaf replaces it by a map.
  void Add(std::string_view relative_key, Variant leaf);
  Variant Finish() { return std::move(root_); }

 private:
  Variant root_;
  // The segments of the previous entry and the nodes along them (nodes_[0]
  // is the root): entries come sorted, so most share a long prefix.
  std::vector<std::string> segments_;
  std::vector<Variant*> nodes_{&root_};
};

// A FlexBuffer of a whole value (vectors and maps included); empty when the
// value cannot be written (a blob, too deep).
std::vector<uint8_t> EncodeValue(const Variant& value);
// The value of a FlexBuffer, or nothing when it fails verification.
std::optional<Variant> DecodeValue(const uint8_t* data, size_t size);

// The user write record; nothing when a value of it cannot be written.
std::optional<std::string> EncodeUserWrite(const PendingWrite& write);
std::optional<PendingWrite> DecodeUserWrite(const uint8_t* data, size_t size);

// Limits beyond what the record's 32-bit fields hold are stored as the
// largest they hold.
std::string EncodeTrackedQuery(const TrackedQueryRecord& record);
std::optional<TrackedQueryRecord> DecodeTrackedQuery(const uint8_t* data, size_t size);

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_PERSISTENCE_STORED_RECORDS_H_
