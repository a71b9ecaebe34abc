/*
 * Runs a program to its end with a script as its standard input and captures what it prints. Each
 * run gets its own temporary folder holding the script and the files that standard output and
 * standard error are redirected to. After the child exits, standard output is split into lines.
 * TempDir creates these folders and removes them. RunConsole picks the program through
 * ConsoleProgram and passes everything else to RunProgram.
 */
#include "tests/console_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quillmere::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in the buffer itself, so afterwards pattern holds the
  // created folder's name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // left behind.
  std::filesystem::remove_all(path_, ignored);
}

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace

std::string ConsoleProgram() {
  const char* command = std::getenv("QM_CONSOLE_COMMAND");
  // An unset and an empty QM_CONSOLE_COMMAND both fall back to the build's QM_CONSOLE_PATH.
  return command != nullptr && *command != '\0' ? std::string(command) : std::string(QM_CONSOLE_PATH);
}

ConsoleRun RunConsole(const std::string& script, const std::filesystem::path& working_dir,
                      const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  return RunProgram(ConsoleProgram(), script, working_dir, args, env);
}

ConsoleRun RunProgram(const std::string& program, const std::string& script,
                      const std::filesystem::path& working_dir, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env) {
  TempDir io;
  std::filesystem::path in_path = io.path() / "in";
  std::filesystem::path out_path = io.path() / "out";
  std::filesystem::path err_path = io.path() / "err";
  // The temporary stream is flushed and closed at the end of this statement, before fork, so the
  // child reads the whole script.
  std::ofstream(in_path, std::ios::binary) << script;

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Exit code 126 means setup failed before exec, and 127 means exec itself failed; both reach
    // run.exit_code.
    if (in < 0 || out < 0 || err < 0 || chdir(working_dir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    setenv("HOME", working_dir.c_str(), 1);
    setenv("XDG_DATA_HOME", (working_dir / "data").c_str(), 1);
    // The authentication client reads and writes the secure store: point the
    // session bus at nothing, so no test reaches the keyring of whoever runs
    // it (a test that needs a store passes a private bus in `env`).
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (working_dir / "no-bus").string()).c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // env is applied last, so it overrides the defaults above. Here an empty value sets the
    // variable to empty rather than removing it.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    std::string path = program;
    argv.push_back(path.data());
    // execv needs writable char pointers, so the program name and arguments are copied into local
    // strings that live until exec.
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);

  ConsoleRun run;
  // A child killed by a signal reports 128 plus the signal number, so SIGKILL (9) gives 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::istringstream out(ReadFile(out_path));
  // getline also keeps a last line that has no newline.
  for (std::string line; std::getline(out, line);) run.lines.push_back(line);
  run.error_output = ReadFile(err_path);
  return run;
}

}  // namespace quillmere::testing
