/*
 * Drives ServiceBaseUrl through a table of environments and Auth-object addresses, and checks that
 * all three services get bases of the same origin or are all refused. Each case resolves the
 * address as a caller would: the Auth object's address if given, else
 * EmulatorAddressFromEnvironment. It then expects each service's base, with *error empty exactly
 * when a base is expected. The cases cover precedence among the sources, trailing-slash trimming,
 * refusal of plain http to a non-loopback host, of a URL with a user part or without a scheme, and
 * of emulator addresses that are not loopback or whose port is missing, empty, out of range or
 * carries extra text.
 */
#include "auth/service_endpoints.h"

#include <map>
#include <string>

#include "auth/testing/fake_environment.h"
#include "gtest/gtest.h"

namespace firebase {
namespace auth {
namespace {

using testing::ScopedFakeEnvironment;

struct BaseCase {
  const char* name;
  std::map<std::string, std::string> environment;
  // Empty means the Auth object sets no address and the environment decides.
  const char* auth_object_address;
  // Expected bases of the relying-party, accounts and token services; empty
  // when the choice is refused.
  const char* relying_party;
  const char* accounts;
  const char* token;
};

TEST(ServiceEndpointsTest, EveryServiceFollowsTheSameChoice) {
  // With only AUTH_EMULATOR_PORT set, the public hosts are used, because USE_AUTH_EMULATOR alone
  // switches the emulator on. Bracketed IPv6 loopback is accepted even though it holds colons of
  // its own.
  const BaseCase cases[] = {
      {"public hosts", {}, "", "https://www.googleapis.com", "https://identitytoolkit.googleapis.com",
       "https://securetoken.googleapis.com"},
      {"USE_AUTH_EMULATOR without a port",
       {{"USE_AUTH_EMULATOR", "1"}},
       "",
       "http://localhost:9099/www.googleapis.com",
       "http://localhost:9099/identitytoolkit.googleapis.com",
       "http://localhost:9099/securetoken.googleapis.com"},
      {"USE_AUTH_EMULATOR set to nothing still counts",
       {{"USE_AUTH_EMULATOR", ""}, {"AUTH_EMULATOR_PORT", "4000"}},
       "",
       "http://localhost:4000/www.googleapis.com",
       "http://localhost:4000/identitytoolkit.googleapis.com",
       "http://localhost:4000/securetoken.googleapis.com"},
      {"the port alone does nothing", {{"AUTH_EMULATOR_PORT", "4000"}}, "", "https://www.googleapis.com",
       "https://identitytoolkit.googleapis.com", "https://securetoken.googleapis.com"},
      {"the Auth object's address wins",
       {{"USE_AUTH_EMULATOR", "1"}, {"QUILLMERE_EMULATOR", "https://127.0.0.1:5000"}},
       "127.0.0.1:7000",
       "http://127.0.0.1:7000/www.googleapis.com",
       "http://127.0.0.1:7000/identitytoolkit.googleapis.com",
       "http://127.0.0.1:7000/securetoken.googleapis.com"},
      {"USE_AUTH_EMULATOR before the project's settings",
       {{"USE_AUTH_EMULATOR", "1"}, {"QUILLMERE_AUTH_HOST", "https://127.0.0.1:5000"}},
       "",
       "http://localhost:9099/www.googleapis.com",
       "http://localhost:9099/identitytoolkit.googleapis.com",
       "http://localhost:9099/securetoken.googleapis.com"},
      {"QUILLMERE_AUTH_HOST before QUILLMERE_EMULATOR",
       {{"QUILLMERE_AUTH_HOST", "https://127.0.0.1:5000/"}, {"QUILLMERE_EMULATOR", "http://127.0.0.1:6000"}},
       "",
       "https://127.0.0.1:5000/www.googleapis.com",
       "https://127.0.0.1:5000/identitytoolkit.googleapis.com",
       "https://127.0.0.1:5000/securetoken.googleapis.com"},
      {"QUILLMERE_EMULATOR",
       {{"QUILLMERE_EMULATOR", "http://127.0.0.1:6000"}},
       "",
       "http://127.0.0.1:6000/www.googleapis.com",
       "http://127.0.0.1:6000/identitytoolkit.googleapis.com",
       "http://127.0.0.1:6000/securetoken.googleapis.com"},
      {"an https host elsewhere is fine",
       {{"QUILLMERE_AUTH_HOST", "https://auth.example.com"}},
       "",
       "https://auth.example.com/www.googleapis.com",
       "https://auth.example.com/identitytoolkit.googleapis.com",
       "https://auth.example.com/securetoken.googleapis.com"},
      {"plain http elsewhere is refused", {{"QUILLMERE_AUTH_HOST", "http://auth.example.com"}}, "", "", "", ""},
      {"a user part is refused", {{"QUILLMERE_EMULATOR", "https://me@127.0.0.1:1"}}, "", "", "", ""},
      {"not a URL", {{"QUILLMERE_EMULATOR", "127.0.0.1:6000"}}, "", "", "", ""},
      {"an emulator address elsewhere is refused", {}, "10.0.0.2:9099", "", "", ""},
      {"an emulator port that smuggles a host", {{"USE_AUTH_EMULATOR", "1"}, {"AUTH_EMULATOR_PORT", "1@evil.com"}},
       "", "", "", ""},
      {"an emulator port with a path", {{"USE_AUTH_EMULATOR", "1"}, {"AUTH_EMULATOR_PORT", "9099/x"}}, "", "", "",
       ""},
      {"an empty emulator port", {{"USE_AUTH_EMULATOR", "1"}, {"AUTH_EMULATOR_PORT", ""}}, "", "", "", ""},
      {"a port out of range", {}, "localhost:65536", "", "", ""},
      {"an address without a port", {}, "localhost", "", "", ""},
      {"an IPv6 loopback address", {}, "[::1]:9099", "http://[::1]:9099/www.googleapis.com",
       "http://[::1]:9099/identitytoolkit.googleapis.com", "http://[::1]:9099/securetoken.googleapis.com"},
  };
  // A single fake environment serves all cases. Set replaces the whole map, so no variable from an
  // earlier case stays behind.
  ScopedFakeEnvironment environment;
  for (const BaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    environment.Set(c.environment);
    std::string address = c.auth_object_address;
    // This mirrors the caller's precedence: the Auth object's address first, else what the
    // environment asks for.
    if (address.empty()) address = EmulatorAddressFromEnvironment(&ScopedFakeEnvironment::Lookup);
    const std::pair<IdentityService, const char*> expected[] = {
        {IdentityService::kRelyingParty, c.relying_party},
        {IdentityService::kAccounts, c.accounts},
        {IdentityService::kSecureToken, c.token},
    };
    for (const auto& [service, base] : expected) {
      std::string error;
      EXPECT_EQ(ServiceBaseUrl(service, address, &ScopedFakeEnvironment::Lookup, &error), base);
      // A refused case must both return empty and explain why. An accepted case must leave *error
      // empty.
      EXPECT_EQ(error.empty(), *base != '\0') << error;
    }
  }
}

}  // namespace
}  // namespace auth
}  // namespace firebase
