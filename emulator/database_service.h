// The realtime database's stand-in: WebSocket endpoint "/.ws" on both ports
// (ws and wss), one JSON tree per namespace, the request/push protocol from
// the server's side, broadcasts to every listening client, simple per-path
// rules and faults, all set through the control API under
// /control/database/. Wire forms and the control API are in
// emulator/README.md, "Realtime database".
#ifndef QUILLMERE_EMULATOR_DATABASE_SERVICE_H_
#define QUILLMERE_EMULATOR_DATABASE_SERVICE_H_

#include <cstdint>
#include <functional>
#include <optional>

#include "emulator/emulator.h"
#include "emulator/id_tokens.h"

namespace quillmere::emulator {

struct DatabaseOptions {
  // Milliseconds since the epoch for handshakes and ".sv" timestamps; the
  // wall clock when empty. Tests step it.
  std::function<int64_t()> now_ms;
  // Checks the ID tokens of "auth" requests; without it every token is
  // refused as invalid.
  std::optional<IdTokenVerifier> verifier;
};

void AddDatabaseService(Emulator& emulator, DatabaseOptions options = {});

}  // namespace quillmere::emulator

#endif  // QUILLMERE_EMULATOR_DATABASE_SERVICE_H_
