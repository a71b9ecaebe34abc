// Runs build*/bin/quillmere-console as a child process with a script on its
// standard input, in a folder of the test's choosing, and returns what it
// printed on standard output. Each run is a fresh process, so the App
// registry starts empty every time.
#ifndef QUILLMERE_TESTS_CONSOLE_RUNNER_H_
#define QUILLMERE_TESTS_CONSOLE_RUNNER_H_

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillmere::testing {

struct ConsoleRun {
  int exit_code = -1;
  std::vector<std::string> lines;  // standard output, one entry per line
  std::string error_output;        // standard error
};

// A fresh, empty folder under the system's temporary folder, removed when the
// object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The console program the tests run: build*/bin/quillmere-console, or the
// program named by QM_CONSOLE_COMMAND (tools/test_windows.sh runs the same
// tests against the Windows host under Wine through a wrapper script).
std::string ConsoleProgram();

// `env` entries are added to the child's environment; HOME and XDG_DATA_HOME
// default to `working_dir` so nothing touches the real home.
ConsoleRun RunConsole(const std::string& script, const std::filesystem::path& working_dir,
                      const std::vector<std::string>& args = {},
                      const std::map<std::string, std::string>& env = {});

// The same for any `program`, with the same environment (a probe that the
// consoles' tests run beside them).
ConsoleRun RunProgram(const std::string& program, const std::string& script,
                      const std::filesystem::path& working_dir, const std::vector<std::string>& args = {},
                      const std::map<std::string, std::string>& env = {});

}  // namespace quillmere::testing

#endif  // QUILLMERE_TESTS_CONSOLE_RUNNER_H_
