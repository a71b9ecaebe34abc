/*
 * Turns the remote configuration's layers and fetch metadata into FlexBuffers and back. Each
 * encoder builds one map with a flexbuffers::Builder. EncodeLayeredConfigs encodes the three
 * layers and the metadata separately, then stores each result as a string entry of an outer map.
 * Decoding runs the other way: the bytes are verified first, maps must pass CheckMapShape, and
 * every key and string read is charged to one FlexbufferLimits, which DecodeLayeredConfigs shares
 * across the file and its four nested entries. Values of the wrong type read as empty maps, "" or
 * fallbacks, while failures of verification, shape or limits return false before *out is touched.
 */
#include "remote_config/config_data.h"

#include <charconv>
#include <string_view>

#include <flatbuffers/flexbuffers.h>

#include "runtime/flexbuffer_limits.h"
#include "runtime/log.h"

namespace firebase {
namespace remote_config {
namespace internal {
namespace {

// Entry names of the outer file map; DecodeLayeredConfigs looks up each one, and a missing one
// keeps its part of the output as it was.
constexpr char kFetchedKey[] = "fetched";
constexpr char kActiveKey[] = "active";
constexpr char kDefaultsKey[] = "defaults";
constexpr char kMetadataKey[] = "metadata";

// Keys inside one encoded layer; the encoder and ReadConfigLayer share them, so a change to either
// spelling makes written layers read back empty with timestamp 0.
constexpr char kConfigKey[] = "config_";
constexpr char kTimestampKey[] = "timestamp_";

// Keys of the metadata FlexBuffer; setting numbers are written under their decimal text because
// FlexBuffer map keys are strings.
constexpr char kInfoKey[] = "info";
constexpr char kFetchTimeKey[] = "fetch_time";
constexpr char kLastFetchStatusKey[] = "last_fetch_status";
constexpr char kLastFetchFailureReasonKey[] = "last_fetch_failure_reason";
constexpr char kThrottledEndTimeKey[] = "throttled_end_time";
constexpr char kDigestKey[] = "digest_by_namespace";
constexpr char kSettingsKey[] = "settings";

// FlexBuffer keys end at their first NUL, so a key holding one would be cut short, and "a\0b"
// would be written as "a" next to a real "a"; the writers skip such keys.
bool UsableKey(const std::string& key) { return key.find('\0') == std::string::npos; }

// Writes `entries` as a map of text values under `key` (null: unnamed).
void WriteTextMap(flexbuffers::Builder* builder, const char* key,
                  const std::map<std::string, std::string>& entries) {
  // With a null key the map is started without a name, so the caller must already have written its
  // key or be at the root.
  size_t start = key != nullptr ? builder->StartMap(key) : builder->StartMap();
  for (const auto& [name, value] : entries) {
    if (!UsableKey(name)) {
      // One warning per skipped key; the tests count one for a key and one for a namespace.
      LogWarning("Remote Config key with a NUL byte is kept in memory only.");
      continue;
    }
    builder->Key(name);
    builder->String(value);
  }
  builder->EndMap(start);
}

// Completes the root so that GetBuffer returns a whole buffer; every encoder ends here.
std::vector<uint8_t> Finish(flexbuffers::Builder* builder) {
  builder->Finish();
  return builder->GetBuffer();
}

using ::firebase::internal::CheckMapShape;
using ::firebase::internal::FlexbufferLimits;
using ::firebase::internal::KeyText;
using ::firebase::internal::VerifyFlexbuffer;

// One verified FlexBuffer being read: where it ends, for the key checks, and
// the limits of the whole read, which the FlexBuffers nested in a file's
// entries share with the file.
struct Reading {
  // One past the last byte of this FlexBuffer; keys are checked against it because the verifier
  // accepts a key without its terminating NUL.
  const uint8_t* end;
  // Not owned: one FlexbufferLimits lives in a Decode function and is charged by every read
  // beneath it.
  FlexbufferLimits* limits;
};

// The map a reference holds, or an empty map for anything else. False
// (logged) when the map's keys cannot be trusted for reading or lookups.
bool ReadMap(const flexbuffers::Reference& reference, const Reading& reading, flexbuffers::Map* out) {
  *out = flexbuffers::Map::EmptyMap();
  // A non-map value (a number, a vector, a missing entry) leaves the empty map and still succeeds;
  // only a map that fails CheckMapShape fails the read.
  if (!reference.IsMap()) return true;
  flexbuffers::Map map = reference.AsMap();
  if (!CheckMapShape(map, reading.end)) return false;
  *out = map;
  return true;
}

// Text of a string or key value; "" for anything else.
bool ReadText(const flexbuffers::Reference& reference, const Reading& reading, std::string* out) {
  std::string_view text;
  if (reference.IsString()) {
    flexbuffers::String string = reference.AsString();
    // The length is charged each time a string is read, so a shared string reached from many
    // places counts many times: one 512 KiB value under 100 namespaces costs 100 times that.
    if (!reading.limits->TakeText(string.length())) return false;
    text = std::string_view(string.c_str(), string.length());
  } else if (reference.IsKey()) {
    // Key text goes through KeyText with the buffer's end and the limits, so a key is not read by
    // looking for a NUL alone.
    if (!KeyText(reference.AsKey(), reading.end, reading.limits, &text)) return false;
  }
  // Any other type leaves the view empty, so a number value reads as "".
  out->assign(text);
  return true;
}

// Reads a map of key to text into a local map and moves it into *out only after every entry has
// read, so a failure leaves *out untouched.
bool ReadTextMap(const flexbuffers::Reference& reference, const Reading& reading,
                 std::map<std::string, std::string>* out) {
  flexbuffers::Map map = flexbuffers::Map::EmptyMap();
  if (!ReadMap(reference, reading, &map)) return false;
  flexbuffers::TypedVector keys = map.Keys();
  flexbuffers::Vector values = map.Values();
  std::map<std::string, std::string> entries;
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string_view key;
    // Each entry costs one value against the limits before its key is read; the map slot is
    // created before the value is read, and a later duplicate key overwrites the earlier value.
    if (!reading.limits->TakeValues(1) || !KeyText(keys[i].AsKey(), reading.end, reading.limits, &key) ||
        !ReadText(values[i], reading, &entries[std::string(key)])) {
      return false;
    }
  }
  *out = std::move(entries);
  return true;
}

// Only integers count: FlexBuffers turns a float into an integer with a
// plain cast, which is undefined for NaN and out-of-range values.
uint64_t AsUnsigned(const flexbuffers::Reference& reference) {
  return reference.IsIntOrUint() ? reference.AsUInt64() : 0;
}

// A missing or non-integer value reads as `fallback`.
int32_t AsSigned(const flexbuffers::Reference& reference, int32_t fallback) {
  return reference.IsIntOrUint() ? reference.AsInt32() : fallback;
}

bool ReadConfigLayer(const uint8_t* data, size_t size, FlexbufferLimits* limits, ConfigLayer* out) {
  // Verification comes first; the reads below follow offsets only after the verifier has accepted
  // the buffer.
  if (!VerifyFlexbuffer(data, size)) return false;
  const Reading reading{data + size, limits};
  flexbuffers::Map root = flexbuffers::Map::EmptyMap();
  flexbuffers::Map config = flexbuffers::Map::EmptyMap();
  // A root that is not a map, or one without "config_", gives an empty config and true; only a map
  // that fails its shape check returns false.
  if (!ReadMap(flexbuffers::GetRoot(data, size), reading, &root) ||
      !ReadMap(root[kConfigKey], reading, &config)) {
    return false;
  }
  ConfigLayer layer;
  flexbuffers::TypedVector namespaces = config.Keys();
  flexbuffers::Vector entries = config.Values();
  for (size_t i = 0; i < namespaces.size(); ++i) {
    std::string_view name_space;
    // The namespace slot is created before its value is read, so a namespace whose value is not a
    // map still appears, with no keys.
    if (!limits->TakeValues(1) || !KeyText(namespaces[i].AsKey(), reading.end, limits, &name_space) ||
        !ReadTextMap(entries[i], reading, &layer.config[std::string(name_space)])) {
      return false;
    }
  }
  // A missing or non-integer timestamp reads as 0 and replaces whatever *out held, since the whole
  // layer is assigned.
  layer.timestamp = AsUnsigned(root[kTimestampKey]);
  *out = std::move(layer);
  return true;
}

bool ReadMetadata(const uint8_t* data, size_t size, FlexbufferLimits* limits, Metadata* out) {
  if (!VerifyFlexbuffer(data, size)) return false;
  const Reading reading{data + size, limits};
  flexbuffers::Map root = flexbuffers::Map::EmptyMap();
  flexbuffers::Map info = flexbuffers::Map::EmptyMap();
  Metadata metadata;
  std::map<std::string, std::string> settings;
  // The digest and the settings are read straight into locals; "info", when present, must be a
  // well-formed map.
  if (!ReadMap(flexbuffers::GetRoot(data, size), reading, &root) ||
      !ReadMap(root[kInfoKey], reading, &info) ||
      !ReadTextMap(root[kDigestKey], reading, &metadata.digest_by_namespace) ||
      !ReadTextMap(root[kSettingsKey], reading, &settings)) {
    return false;
  }
  metadata.info.fetch_time = AsUnsigned(info[kFetchTimeKey]);
  // These fallbacks make a record without "info" compare equal to a default FetchInfo.
  metadata.info.last_fetch_status = AsSigned(info[kLastFetchStatusKey], kLastFetchStatusPending);
  metadata.info.last_fetch_failure_reason =
      AsSigned(info[kLastFetchFailureReasonKey], kFetchFailureReasonInvalid);
  metadata.info.throttled_end_time = AsUnsigned(info[kThrottledEndTimeKey]);
  for (const auto& [text, value] : settings) {
    int32_t number = 0;
    // Parses base 10 into int32: "-3" gives -3, while "+5" and " 4" fail, "1x" leaves characters
    // over, and "2147483648" is out of range, so all of these are skipped.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, 10);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) continue;
    // "07" and "7" both parse to 7; byte order visits "7" last, so its value wins.
    metadata.settings[number] = value;
  }
  *out = std::move(metadata);
  return true;
}

// Reads the FlexBuffer held in the bytes of `entry`, a string.
template <typename T>
void DecodeEntry(const flexbuffers::Map& root, const char* name, FlexbufferLimits* limits,
                 bool (*read)(const uint8_t*, size_t, FlexbufferLimits*, T*), T* out) {
  // Absent entries are not an error and log nothing.
  flexbuffers::Reference entry = root[name];
  if (entry.IsNull()) return;  // absent: keep what we had
  if (entry.IsString()) {
    flexbuffers::String text = entry.AsString();
    // The string's own bytes are parsed as a FlexBuffer, so its end is the string's length, while
    // the shared limits keep counting everything read in the file.
    if (read(reinterpret_cast<const uint8_t*>(text.c_str()), text.size(), limits, out)) return;
  }
  // A non-string entry, such as a blob, and a string whose contents fail are both logged and leave
  // *out as it was, because the readers assign only on success.
  LogWarning("Remote Config file: the \"%s\" entry is damaged and was ignored.", name);
}

}  // namespace

// std::map iteration writes namespaces and keys in byte order, so equal layers always give equal
// bytes; the fuzzer checks this.
std::vector<uint8_t> EncodeConfigLayer(const ConfigLayer& layer) {
  flexbuffers::Builder builder;
  size_t root = builder.StartMap();
  size_t config = builder.StartMap(kConfigKey);
  for (const auto& [name_space, entries] : layer.config) {
    if (!UsableKey(name_space)) {
      LogWarning("Remote Config namespace with a NUL byte is kept in memory only.");
      continue;
    }
    WriteTextMap(&builder, name_space.c_str(), entries);
  }
  builder.EndMap(config);
  // Written as an unsigned integer so that AsUnsigned, which takes only integers, reads it back.
  builder.UInt(kTimestampKey, layer.timestamp);
  builder.EndMap(root);
  return Finish(&builder);
}

std::vector<uint8_t> EncodeMetadata(const Metadata& metadata) {
  flexbuffers::Builder builder;
  size_t root = builder.StartMap();
  size_t info = builder.StartMap(kInfoKey);
  builder.UInt(kFetchTimeKey, metadata.info.fetch_time);
  builder.Int(kLastFetchStatusKey, metadata.info.last_fetch_status);
  builder.Int(kLastFetchFailureReasonKey, metadata.info.last_fetch_failure_reason);
  builder.UInt(kThrottledEndTimeKey, metadata.info.throttled_end_time);
  builder.EndMap(info);
  WriteTextMap(&builder, kDigestKey, metadata.digest_by_namespace);
  std::map<std::string, std::string> settings;
  // Setting numbers become decimal keys: -4 is written as "-4", and ReadMetadata parses it back to
  // -4.
  for (const auto& [number, value] : metadata.settings) settings[std::to_string(number)] = value;
  WriteTextMap(&builder, kSettingsKey, settings);
  builder.EndMap(root);
  return Finish(&builder);
}

// Each part is encoded on its own and stored as a string, so each entry is a complete FlexBuffer
// that DecodeEntry can verify and refuse separately.
std::vector<uint8_t> EncodeLayeredConfigs(const LayeredConfigs& configs) {
  std::vector<uint8_t> fetched = EncodeConfigLayer(configs.fetched);
  std::vector<uint8_t> active = EncodeConfigLayer(configs.active);
  std::vector<uint8_t> defaults = EncodeConfigLayer(configs.defaults);
  std::vector<uint8_t> metadata = EncodeMetadata(configs.metadata);
  flexbuffers::Builder builder;
  size_t root = builder.StartMap();
  for (const auto& [name, bytes] :
       {std::pair<const char*, const std::vector<uint8_t>&>{kFetchedKey, fetched},
        {kActiveKey, active},
        {kDefaultsKey, defaults},
        {kMetadataKey, metadata}}) {
    builder.Key(name);
    // FlexBuffers copies a string with its terminating NUL, which a byte
    // vector lacks; a std::string has one.
    builder.String(std::string(bytes.begin(), bytes.end()));
  }
  builder.EndMap(root);
  return Finish(&builder);
}

bool DecodeConfigLayer(const uint8_t* data, size_t size, ConfigLayer* out) {
  // A lone layer gets limits sized to its own bytes.
  FlexbufferLimits limits(size);
  return ReadConfigLayer(data, size, &limits, out);
}

bool DecodeMetadata(const uint8_t* data, size_t size, Metadata* out) {
  FlexbufferLimits limits(size);
  return ReadMetadata(data, size, &limits, out);
}

bool DecodeLayeredConfigs(const uint8_t* data, size_t size, LayeredConfigs* out) {
  // A file that fails verification returns before anything in *out changes.
  if (!VerifyFlexbuffer(data, size)) return false;
  // The entries' FlexBuffers lie inside the file: one set of limits for all.
  FlexbufferLimits limits(size);
  flexbuffers::Map root = flexbuffers::Map::EmptyMap();
  if (!ReadMap(flexbuffers::GetRoot(data, size), Reading{data + size, &limits}, &root)) return false;
  // Entries are read in this order against one set of limits, so once the total is spent the later
  // entries fail first: in the shared-value test fetched is kept and active and defaults are
  // refused.
  DecodeEntry(root, kFetchedKey, &limits, &ReadConfigLayer, &out->fetched);
  DecodeEntry(root, kActiveKey, &limits, &ReadConfigLayer, &out->active);
  DecodeEntry(root, kDefaultsKey, &limits, &ReadConfigLayer, &out->defaults);
  DecodeEntry(root, kMetadataKey, &limits, &ReadMetadata, &out->metadata);
  // True even when every entry was absent or refused; those cases show only in the log.
  return true;
}

}  // namespace internal
}  // namespace remote_config
}  // namespace firebase
