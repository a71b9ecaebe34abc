// Configuration file bytes -> layers -> bytes -> layers: whatever the reader
// accepts must survive the writer unchanged, and what the writer produces
// must always be accepted. The same bytes are also read as a lone layer and
// as lone metadata: inside a file those FlexBuffers sit within the file's
// bytes, where a read past their end goes unnoticed; the input buffer here
// is exactly as large as its content, so the address sanitizer sees it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "remote_config/config_data.h"
#include "runtime/log.h"

namespace {

void Quiet(firebase::LogLevel, const char*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using firebase::remote_config::internal::ConfigLayer;
  using firebase::remote_config::internal::DecodeConfigLayer;
  using firebase::remote_config::internal::DecodeLayeredConfigs;
  using firebase::remote_config::internal::DecodeMetadata;
  using firebase::remote_config::internal::EncodeConfigLayer;
  using firebase::remote_config::internal::EncodeMetadata;
  using firebase::remote_config::internal::Metadata;
  using firebase::remote_config::internal::EncodeLayeredConfigs;
  using firebase::remote_config::internal::LayeredConfigs;

  // Damaged entries are logged; the log is not what is tested here.
  firebase::LogSetCallback(&Quiet, nullptr);
  LayeredConfigs first;
  DecodeLayeredConfigs(data, size, &first);
  const std::vector<uint8_t> written = EncodeLayeredConfigs(first);
  LayeredConfigs second;
  if (!DecodeLayeredConfigs(written.data(), written.size(), &second)) {
    std::fprintf(stderr, "the writer's own bytes were refused\n");
    std::abort();
  }
  if (!(first == second)) {
    std::fprintf(stderr, "layers changed on the way through the writer\n");
    std::abort();
  }
  if (EncodeLayeredConfigs(second) != written) {
    std::fprintf(stderr, "writing the same layers twice gave different bytes\n");
    std::abort();
  }

  ConfigLayer layer;
  if (DecodeConfigLayer(data, size, &layer)) {
    const std::vector<uint8_t> layer_bytes = EncodeConfigLayer(layer);
    ConfigLayer again;
    if (!DecodeConfigLayer(layer_bytes.data(), layer_bytes.size(), &again) || !(again == layer)) {
      std::fprintf(stderr, "a lone layer changed on the way through the writer\n");
      std::abort();
    }
  }
  Metadata metadata;
  if (DecodeMetadata(data, size, &metadata)) {
    const std::vector<uint8_t> metadata_bytes = EncodeMetadata(metadata);
    Metadata again;
    if (!DecodeMetadata(metadata_bytes.data(), metadata_bytes.size(), &again) || !(again == metadata)) {
      std::fprintf(stderr, "lone metadata changed on the way through the writer\n");
      std::abort();
    }
  }
  return 0;
}
