// The remote configuration client's data: three layers of key-value text per
// namespace (fetched, active, defaults), the fetch record and free-form
// settings, and their FlexBuffers form, which is what the configuration file
// holds.
//
// The file is one FlexBuffer map with the entries "fetched", "active",
// "defaults" and "metadata"; each value is a FlexBuffer string whose bytes
// are a complete FlexBuffer of their own:
//   layer:    {"config_": {namespace: {key: value}}, "timestamp_": uint}
//   metadata: {"info": {"fetch_time": uint, "last_fetch_status": int,
//                       "last_fetch_failure_reason": int,
//                       "throttled_end_time": uint},
//              "digest_by_namespace": {namespace: text},
//              "settings": {decimal setting number: text}}
// Every byte read back is verified before it is trusted: a file that fails
// keeps everything as it was, an entry that fails keeps its own part as it
// was, and both are logged.
//
// Thread rules: plain values and pure functions; callers synchronise.
#ifndef QUILLMERE_REMOTE_CONFIG_CONFIG_DATA_H_
#define QUILLMERE_REMOTE_CONFIG_CONFIG_DATA_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "remote_config/remote_config.h"

namespace firebase {
namespace remote_config {
namespace internal {

// The one namespace this client reads, writes and fetches.
inline constexpr char kDefaultNamespace[] = "firebase";

// Key -> value text, ordered by bytes.
using NamespaceConfig = std::map<std::string, std::string>;
// Namespace -> its keys.
using NamespacedConfig = std::map<std::string, NamespaceConfig>;

struct ConfigLayer {
  NamespacedConfig config;
  // Milliseconds since 1970-01-01 UTC when the layer was last written by a
  // fetch (or copied from one); 0 for a layer never written.
  uint64_t timestamp = 0;

  friend bool operator==(const ConfigLayer&, const ConfigLayer&) = default;
};

struct FetchInfo {
  uint64_t fetch_time = 0;
  int32_t last_fetch_status = kLastFetchStatusPending;
  int32_t last_fetch_failure_reason = kFetchFailureReasonInvalid;
  uint64_t throttled_end_time = 0;

  friend bool operator==(const FetchInfo&, const FetchInfo&) = default;
};

struct Metadata {
  FetchInfo info;
  std::map<std::string, std::string> digest_by_namespace;
  std::map<int32_t, std::string> settings;

  friend bool operator==(const Metadata&, const Metadata&) = default;
};

struct LayeredConfigs {
  ConfigLayer fetched;
  ConfigLayer active;
  ConfigLayer defaults;
  Metadata metadata;

  friend bool operator==(const LayeredConfigs&, const LayeredConfigs&) = default;
};

// Keys and namespaces holding a NUL byte cannot be FlexBuffer keys; they are
// left out of what is written (with a warning) and live in memory only.
std::vector<uint8_t> EncodeConfigLayer(const ConfigLayer& layer);
std::vector<uint8_t> EncodeMetadata(const Metadata& metadata);
std::vector<uint8_t> EncodeLayeredConfigs(const LayeredConfigs& configs);

// Each returns false, leaving *out as it was, when the bytes are not a valid
// FlexBuffer, hold a key that runs past their end, or would expand far
// beyond their own size through shared strings and maps (the limits of
// runtime/flexbuffer_limits.h, which the Variant reader applies too). A
// valid FlexBuffer of another shape reads leniently: a root
// that is not a map reads as an empty one, a value that is not text reads as
// "", a missing number as 0 (a missing fetch status as pending), and a
// settings key that is not a whole 32-bit decimal number is skipped.
bool DecodeConfigLayer(const uint8_t* data, size_t size, ConfigLayer* out);
bool DecodeMetadata(const uint8_t* data, size_t size, Metadata* out);
// False when the file as a whole fails verification (nothing changes).
// Otherwise each of the four entries that is present and valid replaces its
// part of *out; an entry that fails verification is logged and leaves its
// part alone. The entries are read within the limits of the whole file.
bool DecodeLayeredConfigs(const uint8_t* data, size_t size, LayeredConfigs* out);

}  // namespace internal
}  // namespace remote_config
}  // namespace firebase

#endif  // QUILLMERE_REMOTE_CONFIG_CONFIG_DATA_H_
