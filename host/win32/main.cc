// quillmere.exe: the Windows host. Prepares the process, opens the window with
// the engine in it and runs the message loop until the window is closed.
//
// With "--console" as its first argument it opens no window and serves the
// channel console's line protocol on standard input and output instead
// (tools/console), so the same end-to-end scripts drive the Windows build.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "embedding/dart_project.h"
#include "host/win32/entry_util.h"
#include "host/win32/flutter_window.h"
#include "tools/console/console_app.h"

int APIENTRY wWinMain(HINSTANCE instance, HINSTANCE previous, wchar_t* command_line, int show_command) {
  std::vector<std::string> arguments = quillmere::GetCommandLineArguments();
  if (!arguments.empty() && arguments.front() == "--console") {
    arguments.erase(arguments.begin());
    quillmere::ConnectMissingStandardStreamsToParentConsole();
    // Protocol lines end in "\n" alone, as on every other platform; input
    // stays in text mode, so lines typed at a Windows console lose their "\r".
    _setmode(_fileno(stdout), _O_BINARY);
    return quillmere::RunChannelConsole("quillmere.exe --console", arguments);
  }

  quillmere::AttachOrCreateConsole();

  // The engine and plugins may use COM on this thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  flutter::DartProject project(L"data");
  project.set_dart_entrypoint_arguments(std::move(arguments));

  quillmere::FlutterWindow window(project);
  if (!window.Create(L"quillmere", quillmere::Point{10, 10}, quillmere::Size{1280, 720})) {
    return EXIT_FAILURE;
  }
  window.SetQuitOnClose(true);

  MSG message;
  while (GetMessage(&message, nullptr, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessage(&message);
  }

  CoUninitialize();
  return EXIT_SUCCESS;
}
