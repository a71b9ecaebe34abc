#include "runtime/api_identifier.h"

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace firebase {
namespace internal {

std::string CreateApiIdentifier(const char* prefix, const void* object) {
  // Atomic so that two clients created on different threads never share a
  // number; the order between them does not matter.
  static std::atomic<uint64_t> counter{0};
  uint64_t number = counter.fetch_add(1, std::memory_order_relaxed);
  char suffix[64];
  std::snprintf(suffix, sizeof(suffix), "0x%016" PRIx64 "_%" PRIu64,
                static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)), number);
  return std::string(prefix != nullptr ? prefix : "") + suffix;
}

}  // namespace internal
}  // namespace firebase
