// The identity and token services' stand-ins: accounts, sign-up and sign-in
// by password, custom token and federated assertion, account management,
// action codes kept in a mail log, and the refresh-token exchange. Wire forms
// and the control API are in emulator/README.md, "Identity and tokens".
#ifndef QUILLMERE_EMULATOR_AUTH_ROUTES_H_
#define QUILLMERE_EMULATOR_AUTH_ROUTES_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "emulator/emulator.h"
#include "emulator/id_tokens.h"

namespace quillmere::emulator {

struct AuthOptions {
  // Seconds since the epoch; the wall clock when empty. Tests step it.
  std::function<int64_t()> now;
  // Where the accounts are kept across runs (written 0600 after each
  // change); in memory only when empty.
  std::optional<std::filesystem::path> state_file;
};

// Adds the routes and returns the verifier of the ID tokens they issue, for
// the services that accept those tokens (the database).
IdTokenVerifier AddAuthRoutes(Emulator& emulator, AuthOptions options = {});

}  // namespace quillmere::emulator

#endif  // QUILLMERE_EMULATOR_AUTH_ROUTES_H_
