/*
 * Runs a test body in a forked child and carries its failure text back through a pipe. The child
 * fills a ChildVerdict, writes its failures to the write end and leaves with _exit. The parent
 * reads until end of file, reaps the child, and adds a line for any exit other than a clean zero.
 */
#include "pipewren/testing/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pipewren::testing {

bool ChildVerdict::Expect(bool ok, const std::string& what) {
  if (!ok) failures_ += what + "\n";
  return ok;
}

std::string RunInChild(const std::function<void(ChildVerdict&)>& body) {
  int channel[2];
  if (pipe(channel) != 0) return std::string("pipe: ") + std::strerror(errno);
  // Nothing buffered in the parent may be written twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return std::string("fork: ") + std::strerror(errno);
  if (child == 0) {
    close(channel[0]);
    ChildVerdict verdict;
    body(verdict);
    const std::string& text = verdict.failures();
    size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = write(channel[1], text.data() + written, text.size() - written);
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    // No exit handlers: they belong to the parent's test framework.
    _exit(0);
  }
  close(channel[1]);
  std::string failures;
  char chunk[512];
  ssize_t n;
  // read returns 0 only once every write end is closed. The parent closed its own copy above, so
  // the loop ends when the child exits.
  while ((n = read(channel[0], chunk, sizeof chunk)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    failures.append(chunk, static_cast<size_t>(n));
  }
  close(channel[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    failures += "child ended abnormally, wait status " + std::to_string(status) + "\n";
  }
  return failures;
}

}  // namespace pipewren::testing
