/*
 * Gives the Windows host a console and its command line: the two console functions point the C
 * standard streams and iostreams at a console, and GetCommandLineArguments splits the wide command
 * line and hands it to the portable conversion.
 */
#include "host/win32/entry_util.h"

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>

#include "embedding/flutter_windows.h"
#include "host/command_line.h"

namespace quillmere {

namespace {

void CreateAndAttachConsole() {
  // Fails when the process already has a console; then nothing is redirected.
  if (!AllocConsole()) return;
  FILE* unused;
  if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
  // Keeps iostreams going through the reopened C streams.
  std::ios::sync_with_stdio();
  FlutterDesktopResyncOutputStreams();
}

}  // namespace

void AttachOrCreateConsole() {
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) CreateAndAttachConsole();
}

void ConnectMissingStandardStreamsToParentConsole() {
  // A negative descriptor marks a stream with nothing behind it.
  bool missing_input = _fileno(stdin) < 0;
  bool missing_output = _fileno(stdout) < 0;
  bool missing_error = _fileno(stderr) < 0;
  if (!missing_input && !missing_output && !missing_error) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  FILE* unused;
  if (missing_input) freopen_s(&unused, "CONIN$", "r", stdin);
  if (missing_output) freopen_s(&unused, "CONOUT$", "w", stdout);
  if (missing_error) freopen_s(&unused, "CONOUT$", "w", stderr);
  std::ios::sync_with_stdio();
}

std::vector<std::string> GetCommandLineArguments() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return {};
  // wchar_t is UTF-16 on Windows.
  std::vector<std::u16string_view> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
  std::vector<std::string> converted = EntrypointArguments(arguments);
  // Freed only after conversion, since the views point into argv's memory.
  LocalFree(argv);
  return converted;
}

}  // namespace quillmere
