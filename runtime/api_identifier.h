// Names for API objects that must be told apart in logs and maps, such as
// the future stores of two clients of the same kind.
#ifndef QUILLMERE_RUNTIME_API_IDENTIFIER_H_
#define QUILLMERE_RUNTIME_API_IDENTIFIER_H_

#include <string>

namespace firebase {
namespace internal {

// Returns `prefix` + "0x" + the address of `object` as 16 lower-case hex
// digits + "_" + a process-wide counter that starts at 0 and grows by one per
// call, so that an object reborn at the same address still gets a new name.
// Safe to call from any thread.
std::string CreateApiIdentifier(const char* prefix, const void* object);

}  // namespace internal
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_API_IDENTIFIER_H_
