// quillmere-console: runs the native side as the host does (engine, plugin
// registration list, every bridge) without a window, with standard input
// playing the application. See channel_console.h for the protocol.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "bridges/app_check/messages.h"
#include "bridges/auth/messages.h"
#include "bridges/core/messages.h"
#include "bridges/remote_config/messages.h"
#include "embedding/dart_project.h"
#include "embedding/flutter_engine.h"
#include "host/plugin_registration.h"
#include "runtime/log.h"
#include "tools/console/channel_console.h"

namespace {

// Standard output carries the protocol, so log lines go to standard error. An
// assertion still ends the process, as with the default sink.
void LogToStandardError(firebase::LogLevel level, const char* message, void*) {
  std::fprintf(stderr, "%s%s\n", firebase::LogLevelPrefix(level), message);
  if (level == firebase::kLogLevelAssert) std::abort();
}

// The message classes of every bridge, for --json.
std::vector<firebase_bridges::PackageDescriptor> KnownPackages() {
  return {firebase_core_windows::CoreMessageClasses(), firebase_app_check_windows::AppCheckMessageClasses(),
          firebase_auth_windows::AuthMessageClasses(), firebase_remote_config_windows::RemoteConfigMessageClasses()};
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

int main(int argc, char** argv) {
  long drain_ms = 5000;
  bool json_mode = false;
  bool echo = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--json") {
      json_mode = true;
    } else if (arg == "--echo") {
      echo = true;
    } else if (arg == "--emulator" && has_value) {
      // Clients read their hosts from the environment, like the host
      // executable does.
      setenv("QUILLMERE_EMULATOR", argv[++i], 1);
    } else if (arg == "--ca-file" && has_value) {
      setenv("QUILLMERE_CA_FILE", argv[++i], 1);
    } else if (arg == "--drain-ms" && has_value) {
      char* end = nullptr;
      drain_ms = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || drain_ms < 0) return Usage(argv[0]);
    } else {
      return Usage(argv[0]);
    }
  }

  firebase::LogSetCallback(LogToStandardError, nullptr);

  flutter::FlutterEngine engine(flutter::DartProject(L"data"));
  engine.Run();
  {
    quillmere::JsonPayloads json(KnownPackages());
    quillmere::ChannelConsole console(&engine, &std::cout, json_mode ? &json : nullptr);
    quillmere::RegisterPlugins(&engine);
    std::string line;
    while (std::getline(std::cin, line)) {
      if (echo) console.Echo(line);
      if (!console.HandleLine(line)) break;
    }
    if (!console.Drain(std::chrono::milliseconds(drain_ms))) {
      std::fprintf(stderr, "quillmere-console: replies still outstanding after %ld ms\n", drain_ms);
    }
    // No reply may reach the console once it is gone.
    engine.ShutDown();
  }
  return 0;
}
