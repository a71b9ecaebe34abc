// Heartbeat file bytes -> records -> bytes -> records: whatever the reader
// accepts must survive the writer unchanged, and what the writer produces
// must always be accepted.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/heartbeat/heartbeat_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using firebase::heartbeat::DecodeHeartbeatRecords;
  using firebase::heartbeat::EncodeHeartbeatRecords;
  using firebase::heartbeat::HeartbeatRecordSet;

  HeartbeatRecordSet first;
  DecodeHeartbeatRecords(data, size, &first);
  const std::string written = EncodeHeartbeatRecords(first);
  HeartbeatRecordSet second;
  if (!DecodeHeartbeatRecords(reinterpret_cast<const uint8_t*>(written.data()), written.size(),
                              &second)) {
    std::fprintf(stderr, "the writer's own bytes were refused\n");
    std::abort();
  }
  if (!(first == second)) {
    std::fprintf(stderr, "records changed on the way through the writer\n");
    std::abort();
  }
  if (EncodeHeartbeatRecords(second) != written) {
    std::fprintf(stderr, "writing the same records twice gave different bytes\n");
    std::abort();
  }
  return 0;
}
