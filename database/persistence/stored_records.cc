/*
 * Records become bytes and bytes become records. User writes and tracked queries are FlatBuffers
 * tables whose values are FlexBuffers, and each server-cache leaf is one FlexBuffer under a
 * slash-terminated key. LeafWalker flattens a cached value into one callback per leaf, keyed by
 * its path. CacheNodeBuilder rebuilds the value from entries fed in key order, reusing the route
 * of the previous entry. Decoders check size bounds and verify before reading; the FlatBuffers
 * ones work on an aligned copy, and DecodeLeaf skips the verifier only for the exact scalar layout
 * the writer emits. Anything the writer would not produce gives nullopt, never a partial record.
 */
#include "database/persistence/stored_records.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

#include "database/core/node.h"
#include "database/persistence/persistence_records_generated.h"
#include "flatbuffers/flatbuffers.h"
#include "flatbuffers/flexbuffers.h"
#include "runtime/log.h"
#include "runtime/flexbuffer_limits.h"
#include "runtime/variant_flexbuffers.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

// Values nested deeper than this are not stored (they could not be read back
// without deep recursion); the database itself allows 32 levels.
constexpr size_t kMaxStoredDepth = 1000;
// A merge tree spends two tables per level; generous beyond any real merge.
constexpr flatbuffers::uoffset_t kMaxRecordDepth = 2 * kMaxStoredDepth + 16;
// Caps the tables the verifier will visit, bounding its work on a record from elsewhere.
constexpr flatbuffers::uoffset_t kMaxRecordTables = 10000000;
// The verifiers assert below 2 GiB; nothing legitimate comes near this.
constexpr size_t kMaxStoredSize = size_t{1} << 30;

bool IsStorableKey(std::string_view key) {
  // '/' separates segments in store keys, and an empty segment would make "//".
  return !key.empty() && key.find('/') == std::string_view::npos;
}

std::string FromFlat(const flatbuffers::String* text) {
  // An absent string field reads as empty.
  return text != nullptr ? text->str() : std::string();
}

std::optional<Variant> DecodeBytes(const flatbuffers::Vector<uint8_t>* bytes) {
  // An absent byte vector is not a value; present bytes go through DecodeValue's full
  // verification.
  if (bytes == nullptr) return std::nullopt;
  return DecodeValue(bytes->data(), bytes->size());
}

flatbuffers::Offset<flatbuffers::Vector<uint8_t>> AddBytes(flatbuffers::FlatBufferBuilder* builder,
                                                          const std::vector<uint8_t>& bytes) {
  return builder->CreateVector(bytes);
}

// Children before parents, as FlatBuffers wants; false when a value cannot
// be written.
bool BuildTreeNode(const PathTree<Variant>& tree, flatbuffers::FlatBufferBuilder* builder,
                   flatbuffers::Offset<fbs::TreeNode>* out) {
  // FlatBuffers needs children finished before their parent, so the child offsets are gathered
  // first.
  std::vector<flatbuffers::Offset<fbs::TreeChildEntry>> children;
  children.reserve(tree.children().size());
  for (const auto& [key, subtree] : tree.children()) {
    flatbuffers::Offset<fbs::TreeNode> child;
    // One child that cannot be written abandons the whole tree; the caller then discards the
    // builder.
    if (!BuildTreeNode(subtree, builder, &child)) return false;
    auto key_offset = builder->CreateString(key);
    children.push_back(fbs::CreateTreeChildEntry(*builder, key_offset, child));
  }
  flatbuffers::Offset<flatbuffers::Vector<uint8_t>> value;
  if (tree.value()) {
    std::vector<uint8_t> bytes = EncodeValue(*tree.value());
    // Empty bytes are taken to mean the value cannot be encoded.
    if (bytes.empty()) return false;
    value = AddBytes(builder, bytes);
  }
  // With no value the offset stays null, the field is left absent, and ReadTreeNode then sets no
  // value.
  auto children_offset = builder->CreateVector(children);
  *out = fbs::CreateTreeNode(*builder, value, children_offset);
  return true;
}

bool ReadTreeNode(const fbs::TreeNode* node, PathTree<Variant>* out) {
  // A missing subtree is a malformed record.
  if (node == nullptr) return false;
  if (node->value() != nullptr) {
    std::optional<Variant> value = DecodeBytes(node->value());
    if (!value) return false;
    out->set_value(std::move(*value));
  }
  if (node->children() == nullptr) return true;
  for (const fbs::TreeChildEntry* entry : *node->children()) {
    if (entry == nullptr || entry->key() == nullptr) return false;
    std::string key = entry->key()->str();
    // Keys with '/' or empty keys could not have come from a Path segment.
    if (!IsStorableKey(key)) return false;
    auto inserted = out->children().emplace(std::move(key), PathTree<Variant>());
    // Keys come sorted and unique from the writer; anything else is foreign.
    if (!inserted.second) return false;
    // Recursion depth here is bounded, since the verifier already refused records nested beyond
    // kMaxRecordDepth.
    if (!ReadTreeNode(entry->subtree(), &inserted.first->second)) return false;
  }
  return true;
}

// A stored value's bytes at an address fit for FlatBuffers' 4- and 8-byte
// reads: LevelDB hands values out at any address, and the verifier checks
// alignment only relative to the buffer's start.
class AlignedCopy {
 public:
  AlignedCopy(const uint8_t* data, size_t size)
      : words_(data == nullptr ? 0 : (size + sizeof(uint64_t) - 1) / sizeof(uint64_t)) {
    // std::vector<uint64_t> storage is aligned for 8-byte reads, so the copy meets the verifier's
    // alignment check.
    if (data != nullptr && size != 0) std::memcpy(words_.data(), data, size);
    data_ = data == nullptr ? nullptr : reinterpret_cast<const uint8_t*>(words_.data());
  }
  const uint8_t* data() const { return data_; }

 private:
  std::vector<uint64_t> words_;
  const uint8_t* data_ = nullptr;
};

template <typename T>
const T* VerifiedRoot(const uint8_t* data, size_t size, const char* what) {
  // Shorter than one root offset cannot hold a table; above kMaxStoredSize is refused before the
  // verifier sees it.
  if (data == nullptr || size < sizeof(flatbuffers::uoffset_t) || size > kMaxStoredSize) {
    LogError("Stored %s of %zu bytes failed verification.", what, size);
    return nullptr;
  }
  // The depth and table limits bound the verifier's recursion and work.
  flatbuffers::Verifier verifier(data, size, kMaxRecordDepth, kMaxRecordTables);
  if (!verifier.VerifyBuffer<T>(nullptr)) {
    LogError("Stored %s of %zu bytes failed verification.", what, size);
    return nullptr;
  }
  // GetRoot runs only after verification, so the accessors read inside the buffer.
  return flatbuffers::GetRoot<T>(data);
}

int32_t ClampLimit(uint64_t limit) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  // The record stores limits as int32. Example: 5,000,000,000 becomes 2,147,483,647.
  return static_cast<int32_t>(limit > kMax ? kMax : limit);
}

}  // namespace

std::string UserWriteKey(WriteId write_id) {
  std::string key(kUserWritesPrefix);
  // Example: id -3 gives the prefix followed by "-3/". ParseRecordKeyId reads it back.
  key += std::to_string(write_id);
  key += '/';
  return key;
}

std::string TrackedQueryKey(QueryId query_id) {
  std::string key(kTrackedQueriesPrefix);
  key += std::to_string(query_id);
  key += '/';
  return key;
}

std::string TrackedQueryKeysPrefix(QueryId query_id) {
  std::string key(kTrackedQueryKeysPrefix);
  key += std::to_string(query_id);
  // The trailing '/' keeps a scan of query 1's keys from reaching query 12's.
  key += '/';
  return key;
}

std::string TrackedQueryKeyKey(QueryId query_id, std::string_view child_key) {
  std::string key = TrackedQueryKeysPrefix(query_id);
  key += child_key;
  return key;
}

std::string ServerCachePrefix(const Path& path) {
  // The root maps to the whole cache prefix; other paths become '/', then path.str(), then '/'.
  if (path.empty()) return std::string(kServerCachePrefix);
  std::string key;
  key.reserve(path.str().size() + 2);
  key += '/';
  key += path.str();
  // The closing '/' keeps a prefix scan under "a" from matching "ab".
  key += '/';
  return key;
}

std::optional<int64_t> ParseRecordKeyId(std::string_view key, std::string_view prefix) {
  // At least one digit and the closing '/' must follow the prefix.
  if (key.size() < prefix.size() + 2 || key.substr(0, prefix.size()) != prefix ||
      key.back() != '/') {
    return std::nullopt;
  }
  std::string_view digits = key.substr(prefix.size(), key.size() - prefix.size() - 1);
  int64_t id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Only the one spelling the writer produces: no "+", no leading zeros.
  if (std::to_string(id) != digits) return std::nullopt;
  return id;
}

bool LeafWalker::Walk(const std::string& key_prefix, const Variant& node) {
  // key_ is reset per walk, so one walker can be reused across values.
  key_ = key_prefix;
  return WalkAt(node, 0);
}

bool LeafWalker::WalkAt(const Variant& node, size_t depth) {
  switch (node.type()) {
    case Variant::kTypeNull:
      // Null stores nothing and is no failure.
      return true;
    case Variant::kTypeInt64:
    case Variant::kTypeDouble:
    case Variant::kTypeBool:
    case Variant::kTypeStaticString:
    case Variant::kTypeMutableString:
      // A scalar or string is reported under the key of its own path.
      callback_(context_, key_, node);
      return true;
    case Variant::kTypeMap:
      break;
    default:
      // Vectors and blobs: the whole write is abandoned.
      return false;
  }
  // The depth limit applies to maps only, since leaves end the recursion.
  if (depth >= kMaxStoredDepth) return false;
  const size_t length = key_.size();
  for (const auto& [key, child] : node.map()) {
    if (!key.is_string()) return false;
    std::string_view text = key.string_view_value();
    // ".value" is walked at the node's own key. ".priority" passes IsStorableKey and is stored as
    // a child named ".priority".
    if (text == kValueKey) {
      // The leaf of a node with a priority lives at the node's own key.
      if (!WalkAt(child, depth + 1)) return false;
      continue;
    }
    if (!IsStorableKey(text)) return false;
    key_.append(text);
    key_ += '/';
    bool stored = WalkAt(child, depth + 1);
    // Trimming back to `length` restores the key for the next sibling.
    key_.resize(length);
    if (!stored) return false;
  }
  return true;
}

namespace {

// A root scalar is its value in the narrowest width, its packed type and
// that width: written directly, it skips the builder's stack and copies,
// which cost more than the value itself on large cache writes.
void AppendRootScalar(uint64_t bits, flexbuffers::Type type, flexbuffers::BitWidth width,
                      std::string* out) {
  // The width encodes log2 of the byte count. Example: int 300 takes 16 bits, giving bytes 0x2C
  // 0x01, then the packed type, then 2.
  const size_t bytes = size_t{1} << width;
  for (size_t i = 0; i < bytes; ++i) out->push_back(static_cast<char>(bits >> (8 * i)));
  // The packed type byte is the type shifted left by 2 plus the width, and the last byte is the
  // root's byte width, matching the FlexBuffers root layout.
  out->push_back(static_cast<char>((type << 2) | width));
  out->push_back(static_cast<char>(bytes));
}

}  // namespace

// Numbers, bools and null are written by hand; strings go through `builder`, which is cleared
// first so a caller can reuse it for each leaf. Output is appended to *out.
bool EncodeLeaf(const Variant& leaf, flexbuffers::Builder* builder, std::string* out) {
  switch (leaf.type()) {
    case Variant::kTypeNull:
      AppendRootScalar(0, flexbuffers::FBT_NULL, flexbuffers::BIT_WIDTH_8, out);
      return true;
    case Variant::kTypeInt64: {
      const int64_t value = leaf.int64_value();
      AppendRootScalar(static_cast<uint64_t>(value), flexbuffers::FBT_INT,
                       flexbuffers::WidthI(value), out);
      return true;
    }
    case Variant::kTypeDouble: {
      const double value = leaf.double_value();
      // 32 bits when float and back gives the same value, as the builder does.
      const flexbuffers::BitWidth width = flexbuffers::WidthF(value);
      uint64_t bits = 0;
      if (width == flexbuffers::BIT_WIDTH_32) {
        // A 32-bit float's bits fill the low four bytes.
        bits = std::bit_cast<uint32_t>(static_cast<float>(value));
      } else {
        bits = std::bit_cast<uint64_t>(value);
      }
      AppendRootScalar(bits, flexbuffers::FBT_FLOAT, width, out);
      return true;
    }
    case Variant::kTypeBool:
      AppendRootScalar(leaf.bool_value() ? 1 : 0, flexbuffers::FBT_BOOL,
                       flexbuffers::BIT_WIDTH_8, out);
      return true;
    default:
      break;
  }
  builder->Clear();
  switch (leaf.type()) {
    case Variant::kTypeNull:
      builder->Null();
      break;
    case Variant::kTypeInt64:
      builder->Int(leaf.int64_value());
      break;
    case Variant::kTypeDouble:
      // The builder keeps 32 bits when float and back gives the same value.
      builder->Double(leaf.double_value());
      break;
    case Variant::kTypeBool:
      builder->Bool(leaf.bool_value());
      break;
    case Variant::kTypeStaticString:
    case Variant::kTypeMutableString: {
      std::string_view text = leaf.string_view_value();
      builder->String(text.data(), text.size());
      break;
    }
    default:
      // Maps, vectors and blobs are not leaves: false, with *out left untouched.
      return false;
  }
  builder->Finish();
  const std::vector<uint8_t>& bytes = builder->GetBuffer();
  out->append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return true;
}

std::string EncodeLeaf(const Variant& leaf) {
  flexbuffers::Builder builder;
  std::string out;
  // The result is ignored, so a leaf that is not supported gives an empty string.
  EncodeLeaf(leaf, &builder, &out);
  return out;
}

std::optional<Variant> DecodeLeaf(const uint8_t* data, size_t size) {
  // Three bytes are the smallest FlexBuffer: one value, its type, its width.
  if (data == nullptr || size < 3 || size > kMaxStoredSize) {
    LogError("Stored value of %zu bytes failed verification.", size);
    return std::nullopt;
  }
  // What the writer produces for every non-string leaf: the value in exactly
  // its width, then type and width. Those bytes hold nothing the verifier
  // could refuse, so a start-up reading a large cache skips it for them.
  const uint8_t width = data[size - 1];
  const auto type = static_cast<flexbuffers::Type>(data[size - 2] >> 2);
  // Example: int 300 is 4 bytes, width 2, type INT, so 4 == 2 + 2 and the verifier is skipped.
  // Strings never qualify, because FBT_STRING is not in the list.
  const bool exact_scalar =
      size == size_t{width} + 2 &&
      (width == 1 || width == 2 || width == 4 || width == 8) &&
      (type == flexbuffers::FBT_NULL || type == flexbuffers::FBT_INT ||
       type == flexbuffers::FBT_UINT || type == flexbuffers::FBT_BOOL ||
       (type == flexbuffers::FBT_FLOAT && (width == 4 || width == 8)));
  // A stored leaf nests nothing, so a shallow depth limit suffices.
  flexbuffers::Verifier verifier(data, size, nullptr, /*check_alignment=*/true,
                                 /*max_depth=*/4);
  if (!exact_scalar && !verifier.VerifyBuffer()) {
    LogError("Stored value of %zu bytes failed verification.", size);
    return std::nullopt;
  }
  flexbuffers::Reference ref = flexbuffers::GetRoot(data, size);
  switch (ref.GetType()) {
    case flexbuffers::FBT_NULL:
      return Variant();
    case flexbuffers::FBT_INT:
    case flexbuffers::FBT_INDIRECT_INT:
      return Variant(ref.AsInt64());
    case flexbuffers::FBT_UINT:
    case flexbuffers::FBT_INDIRECT_UINT:
      return Variant(static_cast<int64_t>(ref.AsUInt64()));
    case flexbuffers::FBT_FLOAT:
    case flexbuffers::FBT_INDIRECT_FLOAT:
      return Variant(ref.AsDouble());
    case flexbuffers::FBT_BOOL:
      return Variant(ref.AsBool());
    case flexbuffers::FBT_STRING: {
      flexbuffers::String text = ref.AsString();
      return Variant(std::string_view(text.c_str(), text.length()));
    }
    case flexbuffers::FBT_KEY:
      // A key-typed root also reads back as a string.
      return Variant(std::string_view(ref.AsKey()));
    case flexbuffers::FBT_BLOB:
      LogError("Flexbuffers containing blobs are not supported.");
      return std::nullopt;
    default:
      LogError("Unknown or unsupported flexbuffer type: %d", static_cast<int>(ref.GetType()));
      return std::nullopt;
  }
}

// segments_ and nodes_ hold the previous entry's route; nodes_[0] must be the root, so nodes_ is
// always one longer than segments_.
void CacheNodeBuilder::Add(std::string_view relative_key, Variant leaf) {
  // Split "a/b/" into segments, keeping those shared with the previous entry.
  size_t depth = 0;
  size_t start = 0;
  bool diverged = false;
  while (start < relative_key.size()) {
    size_t end = relative_key.find('/', start);
    if (end == std::string_view::npos) end = relative_key.size();
    std::string_view segment = relative_key.substr(start, end - start);
    start = end + 1;
    // Skips the empty piece after the trailing '/'.
    if (segment.empty()) continue;
    // Example: after "a/b/", the entry "a/c/" matches "a", reaches depth 1, then diverges and adds
    // "c" under "a".
    if (!diverged && depth < segments_.size() && depth + 1 < nodes_.size() &&
        segments_[depth] == segment) {
      ++depth;
      continue;
    }
    if (!diverged) {
      diverged = true;
      // The route is cut once, at the first new segment; every later segment is new as well.
      segments_.resize(depth);
      nodes_.resize(depth + 1);
    }
    Variant* parent = nodes_.back();
    if (!parent->is_map()) {
      // A leaf turns into a map. If the new child is ".priority", the leaf is kept as ".value":
      // "a/"=1 then "a/.priority/"=2 gives a = {".value":1, ".priority":2}.
      if (parent->is_null() || segment != kPriorityKey) {
        *parent = Variant::EmptyMap();
      } else {
        Variant wrapped = Variant::EmptyMap();
        wrapped.map()[Variant::FromStaticString(kValueKey)] = std::move(*parent);
        *parent = std::move(wrapped);
      }
    } else if (segment != kPriorityKey && parent->map().size() <= 2) {
      // A child under a leaf that has a priority: the children win. Only a
      // map of {".priority", ".value"} can hold a leaf here; checking the
      // size first keeps the lookup off the path of every other child.
      parent->map().erase(Variant::FromStaticString(kValueKey));
    }
    // Entries arrive in key order, so a new child almost always sorts after
    // its siblings: hinting the end spares a search from the root.
    auto& siblings = parent->map();
    // If the key already exists, emplace_hint returns that entry rather than replacing it.
    Variant* child =
        &siblings.emplace_hint(siblings.end(), Variant(segment), Variant())->second;
    segments_.emplace_back(segment);
    nodes_.push_back(child);
    ++depth;
  }
  // The entry repeated the previous route exactly, so that route is cut to the entry's depth.
  if (!diverged) {
    segments_.resize(depth);
    nodes_.resize(depth + 1);
  }
  Variant* place = nodes_.back();
  if (place->is_map()) {
    // Sorted input puts a node's own leaf before its children; a leaf after
    // them only fills in the value of a node that holds just a priority.
    auto& map = place->map();
    // A leaf arriving after a node's children is dropped unless the node holds only a priority.
    if (map.size() == 1 && map.count(Variant::FromStaticString(kPriorityKey)) == 1) {
      map[Variant::FromStaticString(kValueKey)] = std::move(leaf);
    }
    return;
  }
  *place = std::move(leaf);
}

std::vector<uint8_t> EncodeValue(const Variant& value) { return VariantToFlexbuffer(value); }

std::optional<Variant> DecodeValue(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 3 || size > kMaxStoredSize) return std::nullopt;
  // The tracker lets the verifier check values that share offsets without walking them again.
  std::vector<uint8_t> reuse_tracker;
  flexbuffers::Verifier verifier(data, size, &reuse_tracker, /*check_alignment=*/true,
                                 ::firebase::internal::kFlexbufferVerifierDepth);
  if (!verifier.VerifyBuffer()) return std::nullopt;
  // Blob roots are refused even though they pass verification.
  if (flexbuffers::GetRoot(data, size).IsBlob()) return std::nullopt;
  return FlexbufferToVariant(data, size);
}

std::optional<std::string> EncodeUserWrite(const PendingWrite& write) {
  flatbuffers::FlatBufferBuilder builder;
  flatbuffers::Offset<flatbuffers::Vector<uint8_t>> overwrite;
  flatbuffers::Offset<fbs::CompositeWrite> merge;
  // Only one of `overwrite` or `merge` is built; the other offset stays null, so its field is
  // absent.
  if (write.is_overwrite) {
    std::vector<uint8_t> bytes = EncodeValue(write.overwrite);
    if (bytes.empty()) return std::nullopt;
    overwrite = AddBytes(&builder, bytes);
  } else {
    flatbuffers::Offset<fbs::TreeNode> tree;
    if (!BuildTreeNode(write.merge.tree(), &builder, &tree)) return std::nullopt;
    merge = fbs::CreateCompositeWrite(builder, tree);
  }
  // The path string is made before the record table, because FlatBuffers cannot create strings
  // while a table is being built.
  auto path = builder.CreateString(write.path.str());
  builder.Finish(fbs::CreateUserWriteRecord(builder, write.write_id, path, overwrite, merge,
                                            write.visible, write.is_overwrite));
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
}

std::optional<PendingWrite> DecodeUserWrite(const uint8_t* data, size_t size) {
  // The copy must live as long as `record`, whose accessors point into it.
  const AlignedCopy copy(data, size);
  const fbs::UserWriteRecord* record = VerifiedRoot<fbs::UserWriteRecord>(copy.data(), size, "user write");
  // A record without a path is refused even though it passes verification.
  if (record == nullptr || record->path() == nullptr) return std::nullopt;
  PendingWrite write;
  write.write_id = record->write_id();
  write.path = Path(record->path()->string_view());
  write.visible = record->visible();
  write.is_overwrite = record->is_overwrite();
  if (write.is_overwrite) {
    std::optional<Variant> value = DecodeBytes(record->overwrite());
    if (!value) return std::nullopt;
    write.overwrite = std::move(*value);
  } else {
    // A merge record lacking its tree table is refused.
    if (record->merge() == nullptr) return std::nullopt;
    PathTree<Variant> tree;
    if (!ReadTreeNode(record->merge()->tree(), &tree)) return std::nullopt;
    write.merge = CompositeWrite(std::move(tree));
  }
  return write;
}

std::string EncodeTrackedQuery(const TrackedQueryRecord& record) {
  flatbuffers::FlatBufferBuilder builder;
  const QueryParams& params = record.query_spec.params;
  auto optional_bytes = [&](const std::optional<Variant>& value) {
    flatbuffers::Offset<flatbuffers::Vector<uint8_t>> offset;
    // A bound is a leaf, which always encodes.
    if (value) offset = AddBytes(&builder, EncodeValue(*value));
    return offset;
  };
  auto optional_string = [&](const std::optional<std::string>& text) {
    flatbuffers::Offset<flatbuffers::String> offset;
    if (text) offset = builder.CreateString(*text);
    return offset;
  };
  // Every string and vector is created before CreateQueryParams, so no object is started while the
  // table is open.
  auto order_by_child = builder.CreateString(params.order_by_child);
  auto start_value = optional_bytes(params.start_value);
  auto start_child_key = optional_string(params.start_child_key);
  auto end_value = optional_bytes(params.end_value);
  auto end_child_key = optional_string(params.end_child_key);
  auto equal_value = optional_bytes(params.equal_value);
  auto equal_child_key = optional_string(params.equal_child_key);
  auto params_offset = fbs::CreateQueryParams(
      builder, static_cast<uint8_t>(params.order_by), order_by_child, start_value,
      start_child_key, end_value, end_child_key, equal_value, equal_child_key,
      ClampLimit(params.limit_first), ClampLimit(params.limit_last));
  auto path = builder.CreateString(record.query_spec.path.str());
  auto spec = fbs::CreateQuerySpec(builder, path, params_offset);
  builder.Finish(fbs::CreateTrackedQuery(builder, record.query_id, spec, record.last_use,
                                         record.complete, record.active));
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
}

std::optional<TrackedQueryRecord> DecodeTrackedQuery(const uint8_t* data, size_t size) {
  const AlignedCopy copy(data, size);
  const fbs::TrackedQuery* stored = VerifiedRoot<fbs::TrackedQuery>(copy.data(), size, "tracked query");
  if (stored == nullptr || stored->query_spec() == nullptr ||
      stored->query_spec()->path() == nullptr) {
    return std::nullopt;
  }
  TrackedQueryRecord record;
  record.query_id = stored->query_id();
  record.last_use = stored->last_use();
  record.complete = stored->complete();
  record.active = stored->active();
  record.query_spec.path = Path(stored->query_spec()->path()->string_view());
  const fbs::QueryParams* stored_params = stored->query_spec()->params();
  // Without params the record keeps default QueryParams.
  if (stored_params == nullptr) return record;
  QueryParams& params = record.query_spec.params;
  // An order_by above kOrderByValue is refused before the cast to the enum.
  if (stored_params->order_by() > QueryParams::kOrderByValue) return std::nullopt;
  // The writer only stores clamped, non-negative limits, so a negative one did not come from it.
  if (stored_params->limit_first() < 0 || stored_params->limit_last() < 0) return std::nullopt;
  params.order_by = static_cast<QueryParams::OrderBy>(stored_params->order_by());
  params.order_by_child = FromFlat(stored_params->order_by_child());
  auto read_value = [](const flatbuffers::Vector<uint8_t>* bytes, std::optional<Variant>* out) {
    if (bytes == nullptr) return true;
    std::optional<Variant> value = DecodeBytes(bytes);
    // A bound is a leaf; anything else was not written here.
    if (!value || !VariantIsLeaf(*value)) return false;
    *out = std::move(*value);
    return true;
  };
  auto read_string = [](const flatbuffers::String* text, std::optional<std::string>* out) {
    // An absent string leaves the field as it was in the fresh record.
    if (text != nullptr) *out = text->str();
  };
  if (!read_value(stored_params->start_value(), &params.start_value) ||
      !read_value(stored_params->end_value(), &params.end_value) ||
      !read_value(stored_params->equal_value(), &params.equal_value)) {
    return std::nullopt;
  }
  read_string(stored_params->start_child_key(), &params.start_child_key);
  read_string(stored_params->end_child_key(), &params.end_child_key);
  read_string(stored_params->equal_child_key(), &params.equal_child_key);
  // Non-negative after the check above, so the cast keeps the value.
  params.limit_first = static_cast<uint64_t>(stored_params->limit_first());
  params.limit_last = static_cast<uint64_t>(stored_params->limit_last());
  return record;
}

}  // namespace internal
}  // namespace database
}  // namespace firebase
