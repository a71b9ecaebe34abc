#include "remote_config/config_data.h"

#include <charconv>
#include <string_view>

#include <flatbuffers/flexbuffers.h>

#include "runtime/log.h"

namespace firebase {
namespace remote_config {
namespace internal {
namespace {

constexpr char kFetchedKey[] = "fetched";
constexpr char kActiveKey[] = "active";
constexpr char kDefaultsKey[] = "defaults";
constexpr char kMetadataKey[] = "metadata";

constexpr char kConfigKey[] = "config_";
constexpr char kTimestampKey[] = "timestamp_";

constexpr char kInfoKey[] = "info";
constexpr char kFetchTimeKey[] = "fetch_time";
constexpr char kLastFetchStatusKey[] = "last_fetch_status";
constexpr char kLastFetchFailureReasonKey[] = "last_fetch_failure_reason";
constexpr char kThrottledEndTimeKey[] = "throttled_end_time";
constexpr char kDigestKey[] = "digest_by_namespace";
constexpr char kSettingsKey[] = "settings";

bool UsableKey(const std::string& key) { return key.find('\0') == std::string::npos; }

// Writes `entries` as a map of text values under `key` (null: unnamed).
void WriteTextMap(flexbuffers::Builder* builder, const char* key,
                  const std::map<std::string, std::string>& entries) {
  size_t start = key != nullptr ? builder->StartMap(key) : builder->StartMap();
  for (const auto& [name, value] : entries) {
    if (!UsableKey(name)) {
      LogWarning("Remote Config key with a NUL byte is kept in memory only.");
      continue;
    }
    builder->Key(name);
    builder->String(value);
  }
  builder->EndMap(start);
}

std::vector<uint8_t> Finish(flexbuffers::Builder* builder) {
  builder->Finish();
  return builder->GetBuffer();
}

bool Verified(const uint8_t* data, size_t size) {
  return data != nullptr && size > 0 && flexbuffers::VerifyBuffer(data, size);
}

// The map a reference holds, or an empty map for anything else.
flexbuffers::Map AsMapOrEmpty(const flexbuffers::Reference& reference) {
  return reference.IsMap() ? reference.AsMap() : flexbuffers::Map::EmptyMap();
}

// Text of a string or key value; "" for anything else.
std::string AsText(const flexbuffers::Reference& reference) {
  if (reference.IsString()) return reference.AsString().str();
  if (reference.IsKey()) return reference.AsKey();
  return std::string();
}

std::map<std::string, std::string> ReadTextMap(const flexbuffers::Reference& reference) {
  std::map<std::string, std::string> entries;
  flexbuffers::Map map = AsMapOrEmpty(reference);
  flexbuffers::TypedVector keys = map.Keys();
  flexbuffers::Vector values = map.Values();
  for (size_t i = 0; i < map.size(); ++i) {
    entries[keys[i].AsKey()] = AsText(values[i]);
  }
  return entries;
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

// Reads the FlexBuffer held in the bytes of `entry`, a string.
template <typename T>
void DecodeEntry(const flexbuffers::Map& root, const char* name,
                 bool (*decode)(const uint8_t*, size_t, T*), T* out) {
  flexbuffers::Reference entry = root[name];
  if (entry.IsNull()) return;  // absent: keep what we had
  if (entry.IsString()) {
    flexbuffers::String text = entry.AsString();
    if (decode(reinterpret_cast<const uint8_t*>(text.c_str()), text.size(), out)) return;
  }
  LogWarning("Remote Config file: the \"%s\" entry is damaged and was ignored.", name);
}

}  // namespace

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
  for (const auto& [number, value] : metadata.settings) settings[std::to_string(number)] = value;
  WriteTextMap(&builder, kSettingsKey, settings);
  builder.EndMap(root);
  return Finish(&builder);
}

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
  if (!Verified(data, size)) return false;
  flexbuffers::Map root = AsMapOrEmpty(flexbuffers::GetRoot(data, size));
  ConfigLayer layer;
  flexbuffers::Map config = AsMapOrEmpty(root[kConfigKey]);
  flexbuffers::TypedVector namespaces = config.Keys();
  flexbuffers::Vector entries = config.Values();
  for (size_t i = 0; i < config.size(); ++i) {
    layer.config[namespaces[i].AsKey()] = ReadTextMap(entries[i]);
  }
  layer.timestamp = AsUnsigned(root[kTimestampKey]);
  *out = std::move(layer);
  return true;
}

bool DecodeMetadata(const uint8_t* data, size_t size, Metadata* out) {
  if (!Verified(data, size)) return false;
  flexbuffers::Map root = AsMapOrEmpty(flexbuffers::GetRoot(data, size));
  Metadata metadata;
  flexbuffers::Map info = AsMapOrEmpty(root[kInfoKey]);
  metadata.info.fetch_time = AsUnsigned(info[kFetchTimeKey]);
  metadata.info.last_fetch_status = AsSigned(info[kLastFetchStatusKey], kLastFetchStatusPending);
  metadata.info.last_fetch_failure_reason =
      AsSigned(info[kLastFetchFailureReasonKey], kFetchFailureReasonInvalid);
  metadata.info.throttled_end_time = AsUnsigned(info[kThrottledEndTimeKey]);
  metadata.digest_by_namespace = ReadTextMap(root[kDigestKey]);
  for (const auto& [text, value] : ReadTextMap(root[kSettingsKey])) {
    int32_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, 10);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) continue;
    metadata.settings[number] = value;
  }
  *out = std::move(metadata);
  return true;
}

bool DecodeLayeredConfigs(const uint8_t* data, size_t size, LayeredConfigs* out) {
  if (!Verified(data, size)) return false;
  flexbuffers::Map root = AsMapOrEmpty(flexbuffers::GetRoot(data, size));
  DecodeEntry(root, kFetchedKey, &DecodeConfigLayer, &out->fetched);
  DecodeEntry(root, kActiveKey, &DecodeConfigLayer, &out->active);
  DecodeEntry(root, kDefaultsKey, &DecodeConfigLayer, &out->defaults);
  DecodeEntry(root, kMetadataKey, &DecodeMetadata, &out->metadata);
  return true;
}

}  // namespace internal
}  // namespace remote_config
}  // namespace firebase
