/*
 * Keeps the shared check tally for the Windows tests and runs this program again as a child, with
 * its output and error going to files. Expect and ExpectEqual count checks and print failures
 * tagged with the case name set by SetCase. Finish prints the totals and gives the exit code.
 * RunSelf builds a quoted command line from ProgramPath. ScratchFolder gives each process a fresh
 * folder beside the program.
 */
#include "pipewren/win32/test_support.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace pipewren::wintest {
namespace {

std::string g_case;
int g_checks = 0;
int g_failures = 0;

void RemoveTree(const std::string& path) {
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      // Without skipping "." and "..", the recursion would walk into the folder itself and its
      // parent.
      if (name == "." || name == "..") continue;
      const std::string child = path + "\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        DeleteFileA(child.c_str());
      }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
  }
  // Runs after the contents are gone, because RemoveDirectoryA does not remove a folder that still
  // has entries.
  RemoveDirectoryA(path.c_str());
}

// Quotes one argument the way the runtime's command-line splitter reads it.
std::string Quote(const std::string& argument) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  // Backslashes are held back until the next character decides how they are written. For example,
  // a\"b becomes a\\\"b: each backslash is doubled and one more escapes the quote.
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

HANDLE CreateInheritable(const std::string& path) {
  // The handle must be inheritable for CreateProcessA with inheritance on to pass it to the child.
  // CREATE_ALWAYS empties an old capture file.
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

void SetCase(const std::string& name) { g_case = name; }

bool Expect(bool ok, const std::string& what, const char* file, int line) {
  ++g_checks;
  if (!ok) {
    ++g_failures;
    // Flushing at once keeps failure lines in order with output written through other paths.
    std::fprintf(stderr, "FAIL %s:%d [%s] %s\n", file, line, g_case.c_str(), what.c_str());
    std::fflush(stderr);
  }
  return ok;
}

bool ExpectEqual(const std::string& actual, const std::string& expected, const std::string& what,
                 const char* file, int line) {
  return Expect(actual == expected,
                what + "\n  is:       \"" + actual + "\"\n  expected: \"" + expected + "\"", file,
                line);
}

int Finish(const char* program) {
  std::printf("%s: %d checks, %d failed\n", program, g_checks, g_failures);
  std::fflush(stdout);
  // Any failed check makes the exit code 1.
  return g_failures == 0 ? 0 : 1;
}

std::string ProgramPath() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  // GetModuleFileNameA returns the length without the terminator, and 0 on failure, which gives an
  // empty string.
  return std::string(path, length);
}

std::string ProgramFolder() {
  const std::string path = ProgramPath();
  return path.substr(0, path.find_last_of("\\/"));
}

ScratchFolder::ScratchFolder(const std::string& name)
    : path_(ProgramFolder() + "\\" + name + "_" + std::to_string(GetCurrentProcessId())) {
  RemoveTree(path_);
  CreateDirectoryA(path_.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() { RemoveTree(path_); }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string text;
  for (char c : bytes.str()) {
    // Dropping every '\r' lets expectations written with "\n" alone match files that have CRLF
    // line ends.
    if (c != '\r') text += c;
  }
  return text;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return out.good();
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int RunSelf(const std::vector<std::string>& arguments, const std::string& out_path,
            const std::string& err_path, const std::string& folder) {
  std::string command_line = Quote(ProgramPath());
  for (const std::string& argument : arguments) command_line += " " + Quote(argument);

  HANDLE out = CreateInheritable(out_path);
  HANDLE err = CreateInheritable(err_path);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // The child gets no standard input, only the two capture files.
  startup.hStdInput = nullptr;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  int exit_code = -1;
  // The child is started only if both capture files opened. Otherwise the result is -1.
  if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) exit_code = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // The parent's copies are closed after the child has ended, so the files can be read and deleted
  // afterwards.
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  return exit_code;
}

}  // namespace pipewren::wintest
