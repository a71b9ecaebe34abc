// Stored bytes -> record -> bytes -> record, for both record kinds and the
// server-cache leaves: whatever the readers accept must survive the writers
// unchanged, and what the writers produce must always be accepted.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "database/persistence/stored_records.h"
#include "runtime/log.h"

namespace {

using namespace firebase::database::internal;

// Writes the reason to stderr and aborts, so the fuzzing engine reports a crash together with the
// input that caused it.
void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Views a std::string's bytes as the uint8_t pointer the decoders take; the pointer is only valid
// while the string lives.
const uint8_t* Data(const std::string& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

// Swallows every log message, since the decoders log each refused input at error level and most
// fuzz inputs are refused.
void QuietLog(firebase::LogLevel, const char*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Installed on every input, so it holds even if something else replaced the callback between
  // runs.
  firebase::LogSetCallback(QuietLog, nullptr);
  // All three decoders are tried on the same bytes independently; only what a decoder accepts is
  // checked, and a refusal is not a failure.
  if (std::optional<PendingWrite> write = DecodeUserWrite(data, size)) {
    std::optional<std::string> written = EncodeUserWrite(*write);
    // A write that decoded must also encode, because a value the reader accepts cannot be one the
    // writer refuses.
    if (!written) Fail("a user write that was read could not be written");
    std::optional<PendingWrite> again = DecodeUserWrite(Data(*written), written->size());
    if (!again || !(*again == *write)) Fail("a user write changed on the way through the writer");
  }
  if (std::optional<TrackedQueryRecord> record = DecodeTrackedQuery(data, size)) {
    // EncodeTrackedQuery returns bytes unconditionally, so only the second decode and the equality
    // are checked.
    std::string written = EncodeTrackedQuery(*record);
    std::optional<TrackedQueryRecord> again = DecodeTrackedQuery(Data(written), written.size());
    if (!again || *again != *record) Fail("a tracked query changed on the way through the writer");
  }
  if (std::optional<firebase::Variant> leaf = DecodeLeaf(data, size)) {
    std::string written = EncodeLeaf(*leaf);
    std::optional<firebase::Variant> again = DecodeLeaf(Data(written), written.size());
    // Equality of the Variants means a double re-encoded as a 32-bit float must come back
    // unchanged.
    if (!again || !(*again == *leaf)) Fail("a leaf changed on the way through the writer");
  }
  return 0;
}
