// Starts the host as a user would and watches its window from outside, for
// tools/test_windows.sh (which takes the screenshots and checks the facts):
//
//   window_probe.exe PROGRAM [ARGUMENT...]
//
// Prints "window X Y WIDTH HEIGHT client X Y WIDTH HEIGHT" (screen
// coordinates) once the program's
// top-level window is visible, then waits for a line on standard input,
// closes the window as the user's close button does (WM_CLOSE) and prints
// "exit CODE" when the program has ended. "failed TEXT" ends it early. An
// argument "{U+D800}" is passed on as that lone surrogate, which no UTF-8
// command line can carry.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kWindowClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";
// Patience for a program that never shows its window, not a timing
// assumption: a window that shows at all is found long before.
constexpr DWORD kPatienceMs = 120000;
constexpr DWORD kPollMs = 100;

// Quotes `argument` so that the standard command-line splitting gives it
// back unchanged.
std::wstring Quote(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

struct Search {
  DWORD process_id;
  HWND found;
};

BOOL CALLBACK FindVisibleWindow(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t class_name[64] = {};
  GetClassNameW(window, class_name, 64);
  if (owner == search->process_id && std::wstring(class_name) == kWindowClass && IsWindowVisible(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

int Fail(const char* text) {
  std::printf("failed %s\n", text);
  std::fflush(stdout);
  return 1;
}

}  // namespace

int wmain() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) return Fail("usage: window_probe.exe PROGRAM [ARGUMENT...]");
  std::wstring command_line;
  for (int i = 1; i < argc; ++i) {
    std::wstring argument = argv[i];
    if (argument == L"{U+D800}") argument = std::wstring(1, wchar_t(0xD800));
    if (i > 1) command_line += L' ';
    command_line += Quote(argument);
  }
  LocalFree(argv);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return Fail("could not start the program");
  }

  Search search{process.dwProcessId, nullptr};
  for (DWORD waited = 0; search.found == nullptr; waited += kPollMs) {
    EnumWindows(&FindVisibleWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) break;
    if (waited >= kPatienceMs) return Fail("no visible window");
    if (WaitForSingleObject(process.hProcess, kPollMs) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      std::printf("exit %lu\n", code);
      return Fail("the program ended without showing a window");
    }
  }

  RECT window{};
  RECT client{};
  GetWindowRect(search.found, &window);
  GetClientRect(search.found, &client);
  POINT client_origin = {0, 0};
  ClientToScreen(search.found, &client_origin);
  std::printf("window %ld %ld %ld %ld client %ld %ld %ld %ld\n", window.left, window.top, window.right - window.left,
              window.bottom - window.top, client_origin.x, client_origin.y, client.right - client.left,
              client.bottom - client.top);
  std::fflush(stdout);

  char line[64];
  if (std::fgets(line, sizeof(line), stdin) == nullptr) {
    // The script went away: end the program all the same.
  }
  PostMessageW(search.found, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(process.hProcess, kPatienceMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 99);
    return Fail("the program did not end after its window was closed");
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  std::printf("exit %lu\n", code);
  std::fflush(stdout);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}
