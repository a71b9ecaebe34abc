// Configuration file bytes -> layers -> bytes -> layers: whatever the reader
// accepts must survive the writer unchanged, and what the writer produces
// must always be accepted.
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
  using firebase::remote_config::internal::DecodeLayeredConfigs;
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
  return 0;
}
