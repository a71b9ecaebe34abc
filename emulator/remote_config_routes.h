// The configuration service's stand-in: the template fetch and the control
// endpoints that set each project's template (see emulator/README.md,
// "Remote Config").
#ifndef QUILLMERE_EMULATOR_REMOTE_CONFIG_ROUTES_H_
#define QUILLMERE_EMULATOR_REMOTE_CONFIG_ROUTES_H_

#include "emulator/emulator.h"

namespace quillmere::emulator {

void AddRemoteConfigRoutes(Emulator& emulator);

}  // namespace quillmere::emulator

#endif  // QUILLMERE_EMULATOR_REMOTE_CONFIG_ROUTES_H_
