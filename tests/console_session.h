// The console as a child process that a test talks to one line at a time:
// a line that depends on an earlier answer is written only once that answer
// has been printed, so no test relies on how long anything takes.
//
//   ConsoleSession console(dir.path(), {"--emulator", url}, {{"NAME", "value"}});
//   std::string reply = console.Call("t1", channel, hex);  // the reply's hex
//   int exit_code = console.Finish();
//
// Not thread-safe: use a session from one thread.
#ifndef QUILLMERE_TESTS_CONSOLE_SESSION_H_
#define QUILLMERE_TESTS_CONSOLE_SESSION_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::testing {

class ConsoleSession {
 public:
  // Starts build*/bin/quillmere-console with `args` in `dir`. HOME and
  // XDG_DATA_HOME point at `dir`; `env` adds to the environment, and an
  // empty value removes the variable (so a developer's own settings cannot
  // leak in).
  ConsoleSession(const std::filesystem::path& dir, const std::vector<std::string>& args,
                 std::map<std::string, std::string> env = {});
  // Kills the console if Finish was not called.
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  void Line(const std::string& line);
  void Send(const std::string& tag, const std::string& channel, const std::string& hex) {
    Line("send " + tag + " " + channel + " " + hex);
  }
  // Waits for the reply to `tag` and returns its hex ("<no reply ...>" when
  // the console ended without one or the patience ran out).
  std::string Reply(const std::string& tag);
  std::string Call(const std::string& tag, const std::string& channel, const std::string& hex) {
    Send(tag, channel, hex);
    return Reply(tag);
  }
  // Waits until a printed line starts with `prefix`; false when the console
  // ended without one or the patience ran out.
  bool AwaitLine(const std::string& prefix);
  // Payloads the native side sent to the application on `channel` so far.
  std::vector<std::string> Received(const std::string& channel) const;
  // Position among the lines printed so far of the first one starting with
  // `prefix`, or -1 when there is none yet; shows the order of two outputs.
  int IndexOf(const std::string& prefix) const {
    std::vector<std::string> printed = lines();
    for (size_t i = 0; i < printed.size(); ++i) {
      if (printed[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  }

  // Ends the input, waits for the console to exit and returns its exit code.
  int Finish();

  std::vector<std::string> lines() const;
  std::string errors() const;

 private:
  // The rest of the first line starting with `prefix`, once there is one.
  std::optional<std::string> AwaitLineRest(const std::string& prefix);
  void ReadLines(int fd);
  void ReadErrors(int fd);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::optional<int> exit_code_;
  std::thread stdout_reader_;
  std::thread stderr_reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string errors_;
  bool closed_ = false;
};

// `text`'s bytes as the lowercase hex the console reads and prints, for
// finding a known text inside an encoded reply.
std::string HexOf(const std::string& text);

}  // namespace quillmere::testing

#endif  // QUILLMERE_TESTS_CONSOLE_SESSION_H_
