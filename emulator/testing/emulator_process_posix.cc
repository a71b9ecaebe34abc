// The emulator as a child process of the test, and raw loopback exchanges.
#include "emulator/testing/emulator_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace quillmere::testing {
namespace {

// Generous: the first start on a loaded CI machine includes key generation.
constexpr int kReadyTimeoutMs = 60000;
// How long Kill waits after SIGTERM before it sends SIGKILL.
constexpr auto kTermGrace = std::chrono::seconds(10);

// Waits for `pid` to exit for at most `limit`; true when it has.
bool WaitForChild(pid_t pid, std::chrono::milliseconds limit, int* status) {
  // A pidfd becomes readable once the process exits, so one poll waits the whole limit; if the
  // open fails, as on kernels without the call, the loop below is used instead.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd fd = {pidfd, POLLIN, 0};
    int ready;
    do {
      ready = poll(&fd, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    close(pidfd);
    // A time-out or poll error leaves the child unreaped; otherwise it has exited and the blocking
    // waitpid returns at once.
    if (ready <= 0) return false;
    return waitpid(pid, status, 0) == pid;
  }
  // Kernels without pidfd: poll the child's state in small steps.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // With WNOHANG, waitpid returns 0 while the child runs, its pid once reaped, and -1 on error,
    // for example when it was reaped already.
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) return false;
    timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// Folds a wait status into one number: exit(3) gives 3, and death by SIGTERM (15) gives 143.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

std::string RawExchange(uint16_t port, std::string_view bytes, int timeout_ms) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + " failed: " + std::strerror(errno));
  }
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early; what it sent is still read
    sent += static_cast<size_t>(n);
  }
  std::string received;
  char buffer[16384];
  while (true) {
    pollfd p = {fd, POLLIN, 0};
    // The time-out covers each wait for data, not the whole read, so a server that keeps sending
    // can hold the call longer than timeout_ms.
    if (poll(&p, 1, timeout_ms) <= 0) break;
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return received;
}

// A constructor that throws never runs the destructor, so Kill here ends an already forked child
// and removes the state directory before the exception goes on.
EmulatorProcess::EmulatorProcess(std::vector<std::string> extra_args, int ttl_seconds) {
  try {
    Start(extra_args, ttl_seconds);
  } catch (...) {
    Kill();
    throw;
  }
}

EmulatorProcess::~EmulatorProcess() { Kill(); }

void EmulatorProcess::Start(const std::vector<std::string>& extra_args, int ttl_seconds) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-emulator-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  state_dir_ = pattern;

  std::vector<std::string> args = {QM_EMULATOR_PATH, "--port", "0", "--ttl", std::to_string(ttl_seconds),
                                   "--state-dir", state_dir_};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // argv is built before fork because the child may make only async-signal-safe calls and so must
  // not allocate; its pointers stay valid because args outlives execv.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2];
  // Both ends close on exec; dup2 gives the child a new descriptor 1 without that flag, so the
  // emulator keeps the pipe only as its stdout.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    dup2(out[1], STDOUT_FILENO);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(125);  // the parent died before prctl
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent's copy of the write end must be closed, or read would never see end of file when
  // the child exits.
  close(out[1]);
  stdout_fd_ = out[0];

  std::string line;
  // One byte per read, so nothing past the newline is consumed; each poll allows the full
  // kReadyTimeoutMs, so the limit is on silence between bytes, not on the whole wait.
  while (line.empty() || line.back() != '\n') {
    pollfd p = {stdout_fd_, POLLIN, 0};
    int ready = poll(&p, 1, kReadyTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) throw std::runtime_error("the emulator printed no readiness line; got: " + line);
    char c;
    ssize_t n = read(stdout_fd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of file means the child closed its stdout, usually by exiting; WaitForExit reaps it for
    // the message, or "?" appears if it still runs after the limit.
    if (n <= 0) {
      std::optional<int> code = WaitForExit(std::chrono::milliseconds(kReadyTimeoutMs));
      throw std::runtime_error("the emulator exited before it was ready (exit code " +
                               (code ? std::to_string(*code) : std::string("?")) + ")");
    }
    line.push_back(c);
  }
  line.pop_back();
  ParseReadyLine(line);
}

// Called from the constructor's failure path and from the destructor; a recorded exit code skips
// the signals, and the reset fd and directory fields keep a second call from touching them again.
void EmulatorProcess::Kill() {
  if (pid_ > 0 && !exit_code_) {
    kill(pid_, SIGTERM);
    if (!WaitForExit(kTermGrace)) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      exit_code_ = ExitCodeOf(status);
    }
  }
  if (stdout_fd_ >= 0) {
    close(stdout_fd_);
    stdout_fd_ = -1;
  }
  if (!state_dir_.empty()) {
    std::error_code ignored;
    // The error_code overload does not throw, so a failed removal cannot escape the destructor.
    std::filesystem::remove_all(state_dir_, ignored);
    state_dir_.clear();
  }
}

std::optional<int> EmulatorProcess::WaitForExit(std::chrono::milliseconds limit) {
  // The cached code is returned because the child is already reaped and a second waitpid on it
  // would fail.
  if (exit_code_) return exit_code_;
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  if (!WaitForChild(pid_, limit, &status)) return std::nullopt;
  exit_code_ = ExitCodeOf(status);
  return exit_code_;
}

void EmulatorProcess::SendSignal(int signal_number) {
  // Once the exit is recorded the pid is reaped and may belong to another process, so nothing is
  // sent.
  if (pid_ > 0 && !exit_code_) kill(pid_, signal_number);
}

}  // namespace quillmere::testing
