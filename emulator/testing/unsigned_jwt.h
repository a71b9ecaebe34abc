// Tokens the emulator accepts without a signature: its custom tokens and the
// id tokens of its fake identity providers are unsigned JWTs ("alg":"none")
// whose claims the test chooses.
#ifndef QUILLMERE_EMULATOR_TESTING_UNSIGNED_JWT_H_
#define QUILLMERE_EMULATOR_TESTING_UNSIGNED_JWT_H_

#include <string>
#include <string_view>

namespace quillmere::testing {

// An unsigned JWT carrying `claims` (JSON object text).
std::string UnsignedJwt(std::string_view claims);

}  // namespace quillmere::testing

#endif  // QUILLMERE_EMULATOR_TESTING_UNSIGNED_JWT_H_
