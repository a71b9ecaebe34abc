/*
 * Runs the console as a program: it parses the flags, sends log output to standard error, starts
 * the engine, and feeds standard input line by line to a ChannelConsole until quit or end of
 * input. The emulator and CA flags are passed on only as environment variables, set before the
 * engine starts. Once input ends, it waits up to the drain limit for outstanding replies, then
 * shuts the engine down while the console still exists.
 */
#include "tools/console/console_app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bridges/app_check/messages.h"
#include "bridges/auth/messages.h"
#include "bridges/core/messages.h"
#include "bridges/remote_config/messages.h"
#include "embedding/dart_project.h"
#include "embedding/flutter_engine.h"
#include "host/plugin_registration.h"
#include "runtime/log.h"
#include "tools/console/channel_console.h"

namespace quillmere {
namespace {

// Standard output carries the protocol, so log lines go to standard error. An
// assertion still ends the process, as with the default sink.
void LogToStandardError(firebase::LogLevel level, const char* message, void*) {
  std::fprintf(stderr, "%s%s\n", firebase::LogLevelPrefix(level), message);
  // Only the assert level aborts; every other level just prints.
  if (level == firebase::kLogLevelAssert) std::abort();
}

// The message classes of every bridge, for --json.
std::vector<firebase_bridges::PackageDescriptor> KnownPackages() {
  // JSON mode builds its codec from the message classes of these four bridges.
  return {firebase_core_windows::CoreMessageClasses(), firebase_app_check_windows::AppCheckMessageClasses(),
          firebase_auth_windows::AuthMessageClasses(),
          firebase_remote_config_windows::RemoteConfigMessageClasses()};
}

// Clients read their hosts from the environment, as they do in the host
// executable.
void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--json] [--echo] [--emulator URL] [--ca-file PATH] [--drain-ms N]\n"
               "  --json           payloads as readable JSON instead of hex\n"
               "  --echo           print each input line, prefixed with \"> \", before carrying it out\n"
               "  --emulator URL   http(s)://127.0.0.1:PORT of a local emulator for the service hosts\n"
               "  --ca-file PATH   an extra CA certificate to trust (the emulator's)\n"
               "  --drain-ms N     how long to wait for outstanding replies at the end (default 5000)\n",
               program);
  return 2;
}

}  // namespace

int RunChannelConsole(const char* program, const std::vector<std::string>& args) {
  long drain_ms = 5000;
  bool json_mode = false;
  bool echo = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A value flag given last, with nothing after it, falls through to the else branch and prints
    // usage.
    bool has_value = i + 1 < args.size();
    if (arg == "--json") {
      json_mode = true;
    } else if (arg == "--echo") {
      echo = true;
    } else if (arg == "--emulator" && has_value) {
      // Set before the engine is created below, so clients that read the environment see it.
      SetEnvironment("QUILLMERE_EMULATOR", args[++i]);
    } else if (arg == "--ca-file" && has_value) {
      SetEnvironment("QUILLMERE_CA_FILE", args[++i]);
    } else if (arg == "--drain-ms" && has_value) {
      char* end = nullptr;
      const std::string& value = args[++i];
      drain_ms = std::strtol(value.c_str(), &end, 10);
      // strtol leaves end at the first unparsed character, so "5s" is rejected, as are empty and
      // negative values.
      if (value.empty() || *end != '\0' || drain_ms < 0) return Usage(program);
    } else {
      return Usage(program);
    }
  }

  // Installed before the engine starts, so no log line lands among the protocol lines on standard
  // output.
  firebase::LogSetCallback(LogToStandardError, nullptr);

  flutter::FlutterEngine engine(flutter::DartProject(L"data"));
  engine.Run();
  {
    // json is declared before console, so it outlives the console as the constructor requires.
    quillmere::JsonPayloads json(KnownPackages());
    quillmere::ChannelConsole console(&engine, &std::cout, json_mode ? &json : nullptr);
    quillmere::RegisterPlugins(&engine);
    std::string line;
    while (std::getline(std::cin, line)) {
      if (echo) console.Echo(line);
      if (!console.HandleLine(line)) break;
    }
    // A timeout is only reported on standard error; the exit code stays 0.
    if (!console.Drain(std::chrono::milliseconds(drain_ms))) {
      std::fprintf(stderr, "quillmere-console: replies still outstanding after %ld ms\n", drain_ms);
    }
    // No reply may reach the console once it is gone.
    engine.ShutDown();
  }
  // Only bad flags give a nonzero code, 2, through Usage.
  return 0;
}

}  // namespace quillmere
