/*
 * Runs the console as a child process with pipes on all three standard streams, and two reader
 * threads collect its output: standard output as lines, standard error as raw text, both under
 * mutex_. changed_ wakes waiters when new lines arrive or standard output closes. The test thread
 * writes commands with Line, waits for a line with a given prefix through AwaitLineRest, and ends
 * with Finish. Finish closes the input, joins the readers and reaps the child. The destructor
 * kills a child that Finish has not reaped, then calls Finish.
 */
#include "tests/console_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "tests/console_runner.h"

extern char** environ;

namespace quillmere::testing {
namespace {

// Guards against a hang; no answer is expected to take this long.
constexpr auto kPatience = std::chrono::seconds(90);

}  // namespace

ConsoleSession::ConsoleSession(const std::filesystem::path& dir, const std::vector<std::string>& args,
                               std::map<std::string, std::string> env) {
  // A console that died must fail the test, not end it with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  // emplace does not overwrite, so a HOME or XDG_DATA_HOME the caller put in env wins over dir.
  env.emplace("HOME", dir.string());
  env.emplace("XDG_DATA_HOME", dir.string());
  std::vector<std::string> env_strings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // A parent variable whose name is a key of env is dropped, so the env entry replaces it; with
    // an empty value below it is dropped entirely.
    if (env.count(text.substr(0, text.find('='))) == 0) env_strings.push_back(text);
  }
  for (const auto& [name, value] : env) {
    if (!value.empty()) env_strings.push_back(name + "=" + value);
  }
  std::vector<std::string> argv_strings = {ConsoleProgram()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // argv and envp point into argv_strings and env_strings, which outlive execve.
  std::vector<char*> envp;
  for (std::string& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  // With O_CLOEXEC the original pipe descriptors close on exec. Descriptors 0 to 2 made by dup2 do
  // not carry the flag, so the console keeps only its standard streams.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::string dir_text = dir.string();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(dir_text.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The write ends of out and err must be closed here, or the readers would never see end of file
  // after the console exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  stdin_fd_ = in[1];
  stdout_reader_ = std::thread([this, fd = out[0]] { ReadLines(fd); });
  stderr_reader_ = std::thread([this, fd = err[0]] { ReadErrors(fd); });
}

ConsoleSession::~ConsoleSession() {
  // exit_code_ is set only once Finish has reaped the child. Killing first and closing stdin means
  // Finish writes no quit and its joins return.
  if (pid_ > 0 && !exit_code_) {
    kill(pid_, SIGKILL);
    if (stdin_fd_ >= 0) close(stdin_fd_);
    stdin_fd_ = -1;
    Finish();
  }
}

void ConsoleSession::Line(const std::string& line) {
  std::string text = line + "\n";
  // A partial write counts as failure. Because SIGPIPE is ignored, writing to a console that has
  // exited fails here instead of ending the test.
  if (stdin_fd_ < 0 || write(stdin_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("could not write to the console: " + line);
  }
}

std::optional<std::string> ConsoleSession::AwaitLineRest(const std::string& prefix) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<std::string> found;
  // Each wake rescans every line, so a line printed before the call also matches. The wait ends
  // without a value when output has closed or kPatience runs out.
  changed_.wait_for(lock, kPatience, [&] {
    for (const std::string& line : lines_) {
      if (line.rfind(prefix, 0) == 0) {
        found = line.substr(prefix.size());
        return true;
      }
    }
    return closed_;
  });
  return found;
}

std::string ConsoleSession::Reply(const std::string& tag) {
  std::optional<std::string> hex = AwaitLineRest("reply " + tag + " ");
  // For tag "f1" this returns what follows "reply f1 ", or "<no reply for f1>" when there is no
  // such line.
  return hex ? *hex : "<no reply for " + tag + ">";
}

bool ConsoleSession::AwaitLine(const std::string& prefix) { return AwaitLineRest(prefix).has_value(); }

std::vector<std::string> ConsoleSession::Received(const std::string& channel) const {
  std::vector<std::string> payloads;
  for (const std::string& line : lines()) {
    // "recv ID CHANNEL HEX" with ID "-" or a number.
    size_t id_end = line.find(' ', 5);
    if (line.rfind("recv ", 0) != 0 || id_end == std::string::npos) continue;
    std::string rest = line.substr(id_end + 1);
    if (rest.rfind(channel + " ", 0) == 0) payloads.push_back(rest.substr(channel.size() + 1));
  }
  return payloads;
}

int ConsoleSession::Finish() {
  if (stdin_fd_ >= 0) {
    std::string quit = "quit\n";
    (void)!write(stdin_fd_, quit.data(), quit.size());
    close(stdin_fd_);
    stdin_fd_ = -1;
  }
  // The readers end only when every copy of the console's output pipes is closed, so they are
  // joined before waitpid.
  if (stdout_reader_.joinable()) stdout_reader_.join();
  if (stderr_reader_.joinable()) stderr_reader_.join();
  if (!exit_code_) {
    int status = 0;
    waitpid(pid_, &status, 0);
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return *exit_code_;
}

std::vector<std::string> ConsoleSession::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Callers get a copy, so IndexOf and Received can iterate without holding the lock while the
  // reader appends.
  return lines_;
}

std::string ConsoleSession::errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

void ConsoleSession::ReadLines(int fd) {
  std::string pending;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) {
    pending.append(buffer, static_cast<size_t>(n));
    std::lock_guard<std::mutex> lock(mutex_);
    size_t newline;
    // A trailing fragment without a newline stays in pending and is not kept when the stream ends.
    while ((newline = pending.find('\n')) != std::string::npos) {
      lines_.push_back(pending.substr(0, newline));
      pending.erase(0, newline + 1);
    }
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  // Setting closed_ releases any AwaitLineRest still waiting for a line that can no longer come.
  closed_ = true;
  changed_.notify_all();
}

void ConsoleSession::ReadErrors(int fd) {
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Standard error never notifies changed_, because no waiter looks at errors_.
    errors_.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
}

std::string HexOf(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    // The high nibble comes first, so "hi" gives "6869".
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

}  // namespace quillmere::testing
