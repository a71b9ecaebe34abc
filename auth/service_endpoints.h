// Where the authentication client's requests go: the identity service (its
// relying-party methods), the identity toolkit's accounts method and the
// token service, each on its public host or behind a local emulator.
//
// Choice of the base URL, first match wins:
//   1. An emulator address ("host:port") set on the Auth object, else the one
//      the environment gives: USE_AUTH_EMULATOR set (to anything) means
//      "localhost:" + AUTH_EMULATOR_PORT, or "localhost:9099" without it.
//      The base is "http://" + address + "/" + the service's public host.
//   2. QUILLMERE_AUTH_HOST, else QUILLMERE_EMULATOR: a base URL
//      ("https://127.0.0.1:PORT") of a server that serves the services the
//      way the emulator does; the base is that URL + "/" + the public host.
//   3. "https://" + the public host.
// Every service follows the same choice, so in emulator mode no password or
// refresh token goes to a public host. Plain http is accepted for loopback
// hosts only, and an emulator address must be a loopback host with a
// numeric port: a request whose base is refused is not sent.
//
// Threads: every function may be called from any thread; the environment is
// read at each call.
#ifndef QUILLMERE_AUTH_SERVICE_ENDPOINTS_H_
#define QUILLMERE_AUTH_SERVICE_ENDPOINTS_H_

#include <string>
#include <string_view>

namespace firebase {
namespace auth {

enum class IdentityService {
  // The relying-party methods (signupNewUser, verifyPassword, ...).
  kRelyingParty,
  // The newer accounts method (accounts:signUp).
  kAccounts,
  // The refresh-token exchange.
  kSecureToken,
};

inline constexpr char kIdentityServiceHost[] = "www.googleapis.com";
inline constexpr char kIdentityToolkitHost[] = "identitytoolkit.googleapis.com";
inline constexpr char kTokenServiceHost[] = "securetoken.googleapis.com";

inline constexpr char kUseAuthEmulatorVariable[] = "USE_AUTH_EMULATOR";
inline constexpr char kAuthEmulatorPortVariable[] = "AUTH_EMULATOR_PORT";
inline constexpr char kDefaultAuthEmulatorPort[] = "9099";
inline constexpr char kAuthHostVariable[] = "QUILLMERE_AUTH_HOST";
inline constexpr char kEmulatorHostVariable[] = "QUILLMERE_EMULATOR";

// Reads an environment variable (std::getenv); tests pass their own.
using EnvironmentLookup = const char* (*)(const char* name);

const char* PublicHost(IdentityService service);

// The emulator address the environment asks for, or empty (then the line
// "USE_AUTH_EMULATOR not set." is logged at info level).
std::string EmulatorAddressFromEnvironment(EnvironmentLookup lookup);

// The base URL of `service` without a trailing slash; `emulator_address`
// is the Auth object's (empty: the environment decides). Sets *error (and
// returns empty) when the choice may not carry credentials.
std::string ServiceBaseUrl(IdentityService service, std::string_view emulator_address, EnvironmentLookup lookup,
                           std::string* error);

// Empty when `address` ("host:port") may serve as an emulator address:
// a loopback host, a port of 1-65535, nothing else.
std::string CheckEmulatorAddress(std::string_view address);

}  // namespace auth
}  // namespace firebase

#endif  // QUILLMERE_AUTH_SERVICE_ENDPOINTS_H_
