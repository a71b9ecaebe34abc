// quillmere-emulator: local stand-ins of the cloud services for the demo and
// the tests. See emulator/README.md for the command line and the control API.
//
// Standard output carries exactly one line, the readiness line, so that a
// parent can read it without parsing logs; everything else goes to standard
// error.
#include <stdlib.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "emulator/app_check_routes.h"
#include "emulator/auth_routes.h"
#include "emulator/certificates.h"
#include "emulator/database_service.h"
#include "emulator/emulator.h"
#include "emulator/remote_config_routes.h"
#include "emulator/server.h"

namespace {

namespace fs = std::filesystem;
using quillmere::emulator::Emulator;
using quillmere::emulator::GenerateTestCertificates;
using quillmere::emulator::Server;
using quillmere::emulator::ServerOptions;
using quillmere::emulator::TestCertificates;

// Lifetime used when --ttl is not given: 600 seconds, ten minutes.
constexpr long kDefaultTtlSeconds = 600;

// https_port stays empty unless --https-port is given, and Run turns empty into 0. An empty
// state_dir makes Run create a temporary folder and remove it at exit.
struct CommandLine {
  uint16_t port = 0;
  std::optional<uint16_t> https_port;
  long ttl_seconds = kDefaultTtlSeconds;
  std::optional<fs::path> state_dir;
};

void Usage() {
  std::cerr << "usage: quillmere-emulator [--port N] [--https-port N] [--ttl SECONDS] [--state-dir DIR]\n"
               "  --port N        HTTP port on 127.0.0.1; 0 (default) picks a free one\n"
               "  --https-port N  HTTPS port; 0 (default) picks a free one\n"
               "  --ttl SECONDS   exit after this long; 0 = only on SIGINT/SIGTERM (default "
            << kDefaultTtlSeconds
            << ")\n"
               "  --state-dir DIR where the CA certificate (ca.pem) is written and the identity\n"
               "                  service's accounts are kept across runs; default a fresh\n"
               "                  temporary folder removed at exit (accounts in memory only)\n";
}

// Accepts only text that from_chars consumes entirely and that lies within [min, max]. So "80x",
// "" and "-1" (for an unsigned type) all fail, and on failure *out is left untouched.
template <typename T>
bool ParseNumber(std::string_view text, T min, T max, T* out) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
  *out = value;
  return true;
}

// Accepts both "--opt=value" and "--opt value", and every option needs a value. A repeated option
// overwrites the earlier one. On any error it prints a one-line reason and returns nullopt, and
// main then prints the usage text.
std::optional<CommandLine> Parse(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    size_t eq = arg.find('=');
    // Only a "--" argument is split at '=': "--ttl=30" gives arg "--ttl" and value "30". Any other
    // argument takes the next argv entry as its value, and ++i skips that entry in the loop.
    if (arg.substr(0, 2) == "--" && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      std::cerr << "quillmere-emulator: " << arg << " needs a value\n";
      return std::nullopt;
    }
    bool ok = true;
    if (arg == "--port") {
      ok = ParseNumber<uint16_t>(value, 0, 65535, &line.port);
    } else if (arg == "--https-port") {
      // A present https_port with value 0 ends up the same as an absent one once Run applies
      // value_or(0).
      uint16_t port = 0;
      ok = ParseNumber<uint16_t>(value, 0, 65535, &port);
      line.https_port = port;
    } else if (arg == "--ttl") {
      // The TTL is capped at one year, 365 * 24 * 3600 = 31,536,000 seconds.
      ok = ParseNumber<long>(value, 0, 365L * 24 * 3600, &line.ttl_seconds);
    } else if (arg == "--state-dir") {
      // An empty folder name, as in "--state-dir=", is refused. The path assigned on the next line
      // is then dropped by the early return.
      ok = !value.empty();
      line.state_dir = fs::path(value);
    } else {
      std::cerr << "quillmere-emulator: unknown option " << arg << "\n";
      return std::nullopt;
    }
    if (!ok) {
      std::cerr << "quillmere-emulator: bad value for " << arg << ": " << value << "\n";
      return std::nullopt;
    }
  }
  return line;
}

// mkdtemp replaces the trailing six X's in place and creates the folder, which is why the pattern
// is a mutable std::string passed through data(). The returned path names the folder that now
// exists.
fs::path MakeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "quillmere-emulator-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  return pattern;
}

// The stream state is checked only after close(), so a failure during the final flush is caught
// too. The runtime_error it throws reaches main, which reports it and exits with 1.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The steps run in this order: the state folder first, because ca.pem is written into it; then the
// certificates; then every service registered on the emulator before the server is created; and
// the readiness line only once the server exists. Returns 0 for either stop reason, and exceptions
// propagate to main.
int Run(const CommandLine& line) {
  std::optional<fs::path> temp_dir;
  fs::path state_dir;
  if (line.state_dir) {
    // The path is made absolute so that the ca= path on the readiness line does not depend on the
    // emulator's working directory.
    state_dir = fs::absolute(*line.state_dir);
    // Succeeds when the folder already exists. On failure it throws filesystem_error, which ends
    // the run with status 1.
    fs::create_directories(state_dir);
  } else {
    temp_dir = MakeTempDir();
    state_dir = *temp_dir;
  }

  // New certificates are made on every run and ca.pem is overwritten, so a client has to reread it
  // after each start.
  TestCertificates certificates = GenerateTestCertificates();
  fs::path ca_file = state_dir / "ca.pem";
  WriteFile(ca_file, certificates.ca_certificate_pem);

  Emulator emulator;
  quillmere::emulator::AuthOptions auth;
  // Accounts outlive the process only in a folder the developer chose.
  if (line.state_dir) auth.state_file = state_dir / "auth_accounts.json";
  // The verifier returned by the identity routes is handed to the database service through its
  // options.
  quillmere::emulator::IdTokenVerifier verifier = quillmere::emulator::AddAuthRoutes(emulator, auth);
  quillmere::emulator::DatabaseOptions database;
  database.verifier = verifier;
  quillmere::emulator::AddDatabaseService(emulator, std::move(database));
  quillmere::emulator::AddAppCheckRoutes(emulator);
  quillmere::emulator::AddRemoteConfigRoutes(emulator);

  ServerOptions options;
  options.http_port = line.port;
  options.https_port = line.https_port.value_or(0);
  // The server sends its own certificate followed by the CA, so a client that trusts ca.pem
  // receives the whole chain.
  options.certificate_chain_pem = certificates.server_certificate_pem + certificates.ca_certificate_pem;
  options.private_key_pem = std::move(certificates.server_private_key_pem);
  options.ttl = std::chrono::seconds(line.ttl_seconds);
  std::unique_ptr<Server> server = Server::Create(options, emulator, &emulator);

  // This is the only line written to standard output. The ports are read back from the server
  // rather than taken from the options, so a requested 0 shows up here as the port actually in
  // use.
  std::printf("ready http=%u https=%u ca=%s\n", server->http_port(), server->https_port(), ca_file.c_str());
  // Flushed at once because a parent waits for this line while the process keeps running, and
  // stdout to a pipe is buffered.
  std::fflush(stdout);

  // Blocks until the time to live runs out or a signal arrives.
  Server::StopReason reason = server->Run();
  std::cerr << "quillmere-emulator: stopping ("
            << (reason == Server::StopReason::kTtl ? "time to live over" : "signal") << ")\n";
  server.reset();
  // Only a folder this run created is removed; a --state-dir folder keeps its ca.pem and accounts.
  // Removal errors are ignored so the exit status stays 0.
  if (temp_dir) {
    std::error_code ignored;
    fs::remove_all(*temp_dir, ignored);
  }
  return 0;
}

}  // namespace

// Exit status is 2 for a bad command line, 1 for any exception thrown from Run, and otherwise
// Run's 0.
int main(int argc, char** argv) {
  // A client that goes away mid-response must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::optional<CommandLine> line = Parse(argc, argv);
  if (!line) {
    Usage();
    return 2;
  }
  try {
    return Run(*line);
  } catch (const std::exception& e) {
    std::cerr << "quillmere-emulator: " << e.what() << "\n";
    return 1;
  }
}
