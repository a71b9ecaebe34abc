// The attestation service's stand-in: the debug-token exchange and its
// control endpoint (see emulator/README.md, "App Check").
#ifndef QUILLMERE_EMULATOR_APP_CHECK_ROUTES_H_
#define QUILLMERE_EMULATOR_APP_CHECK_ROUTES_H_

#include "emulator/emulator.h"

namespace quillmere::emulator {

// The debug token the exchange accepts until the control API says otherwise.
inline constexpr char kDefaultAppCheckDebugToken[] = "quillmere-emulator-debug-token";

void AddAppCheckRoutes(Emulator& emulator);

}  // namespace quillmere::emulator

#endif  // QUILLMERE_EMULATOR_APP_CHECK_ROUTES_H_
