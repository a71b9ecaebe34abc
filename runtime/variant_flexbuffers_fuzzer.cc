// Bytes -> Variant must never crash or read outside the bytes (run under the
// address sanitizer); whatever reads must write and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "runtime/variant.h"
#include "runtime/variant_flexbuffers.h"
#include "runtime/variant_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using firebase::Variant;
  using firebase::internal::DebugString;
  firebase::SetLogLevel(firebase::kLogLevelAssert);
  Variant first = firebase::FlexbufferToVariant(data, size);
  std::vector<uint8_t> written = firebase::VariantToFlexbuffer(first);
  // Only blobs or container keys make writing fail, and reading makes neither.
  if (written.empty()) std::abort();
  Variant second = firebase::FlexbufferToVariant(written);
  if (DebugString(first) != DebugString(second)) {
    std::fprintf(stderr, "round trip differs\n  %s\n  %s\n", DebugString(first).c_str(),
                 DebugString(second).c_str());
    std::abort();
  }
  return 0;
}
