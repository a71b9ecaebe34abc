/*
 * Chooses the base URL for each identity service and refuses any base that may not carry
 * credentials. ServiceBaseUrl takes the Auth object's emulator address first, else the variables
 * QUILLMERE_AUTH_HOST and QUILLMERE_EMULATOR, else https on the public host. Callers get the
 * environment's emulator address from EmulatorAddressFromEnvironment. Emulator addresses are
 * vetted by CheckEmulatorAddress and variable URLs by rest::CheckServiceBaseUrl; any refusal
 * leaves the URL empty and the reason in *error.
 */
#include "auth/service_endpoints.h"

#include "rest/service_url.h"
#include "runtime/log.h"

namespace firebase {
namespace auth {
namespace {

// A missing variable reads as an empty view, so a variable that is unset and one set to "" look
// alike here.
std::string_view Lookup(EnvironmentLookup lookup, const char* name) {
  const char* value = lookup(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

bool IsPort(std::string_view text) {
  // Five digits is the most a valid port needs, and the limit keeps port from overflowing: "65536"
  // passes this check but fails the range test, and "0" fails it too.
  if (text.empty() || text.size() > 5) return false;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535;
}

}  // namespace

const char* PublicHost(IdentityService service) {
  switch (service) {
    case IdentityService::kAccounts:
      return kIdentityToolkitHost;
    case IdentityService::kSecureToken:
      return kTokenServiceHost;
    case IdentityService::kRelyingParty:
      // Falls out of the switch to the identity service host, as does any value not listed.
      break;
  }
  return kIdentityServiceHost;
}

std::string EmulatorAddressFromEnvironment(EnvironmentLookup lookup) {
  // Only presence is tested, so USE_AUTH_EMULATOR set to "" still turns the emulator on.
  if (lookup(kUseAuthEmulatorVariable) == nullptr) {
    LogInfo("USE_AUTH_EMULATOR not set.");
    return std::string();
  }
  std::string_view port = Lookup(lookup, kAuthEmulatorPortVariable);
  // Only an unset port takes the default. A port set to "" gives "localhost:", which
  // CheckEmulatorAddress later refuses for having no valid port.
  if (lookup(kAuthEmulatorPortVariable) == nullptr) port = kDefaultAuthEmulatorPort;
  return "localhost:" + std::string(port);
}

std::string CheckEmulatorAddress(std::string_view address) {
  const std::string quoted = "the authentication emulator address \"" + std::string(address) + "\"";
  if (address.empty()) return quoted + " is empty";
  // A bracketed IPv6 literal holds colons of its own.
  size_t colon = address.rfind(':');
  // For "[::1]:9099" the last colon (5) follows ']' (4), so a port is present. For "[::1]" the
  // last colon (2) precedes ']', so it names no port.
  if (colon == std::string_view::npos || (address.front() == '[' && colon < address.find(']'))) {
    return quoted + " names no port";
  }
  std::string_view host = address.substr(0, colon);
  if (host != "localhost" && host != "127.0.0.1" && host != "[::1]") {
    return quoted + " is not a loopback host";
  }
  if (!IsPort(address.substr(colon + 1))) return quoted + " has no valid port";
  return std::string();
}

std::string ServiceBaseUrl(IdentityService service, std::string_view emulator_address, EnvironmentLookup lookup,
                           std::string* error) {
  // Cleared first, so an empty *error after any return means the base may be used.
  error->clear();
  const std::string host = PublicHost(service);
  if (!emulator_address.empty()) {
    *error = CheckEmulatorAddress(emulator_address);
    if (!error->empty()) return std::string();
    return "http://" + std::string(emulator_address) + "/" + host;
  }
  for (const char* variable : {kAuthHostVariable, kEmulatorHostVariable}) {
    std::string_view value = Lookup(lookup, variable);
    // An empty value is skipped as though the variable were unset, and the next variable is tried.
    if (value.empty()) continue;
    std::string base = rest::TrimTrailingSlashes(std::string(value));
    *error = rest::CheckServiceBaseUrl("authentication", base);
    if (!error->empty()) return std::string();
    return base + "/" + host;
  }
  return "https://" + host;
}

}  // namespace auth
}  // namespace firebase
