// Redirection on Windows. Every case runs in a child copy of this program
// (the streams belong to the whole process) whose standard output and error
// start out in capture files; the parent then reads all the files.
#include <errno.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pipewren/pipewren.h"
#include "pipewren/win32/test_support.h"

namespace {

using pipewren::wintest::ReadText;
using pipewren::wintest::RunSelf;
using pipewren::wintest::ScratchFolder;
using pipewren::wintest::SetCase;

// The number of cases in WriteLine. ExpectedLines and ChildSuccess both step through them with it,
// so all three must agree.
constexpr int kWriters = 6;

// The ways code in the process writes to the two streams.
void WriteLine(int writer, const std::string& line) {
  const std::string with_newline = line + "\n";
  // Even cases write to standard error and odd cases to standard output. Cases 0 to 3 go through C
  // stdio buffers, and 4 and 5 write straight to descriptors 2 and 1. Case 2 splits one line over
  // two fputs calls, so a redirect must keep both halves together.
  switch (writer) {
    case 0:
      std::fprintf(stderr, "%s\n", line.c_str());
      break;
    case 1:
      std::printf("%s\n", line.c_str());
      break;
    case 2:
      std::fputs(line.substr(0, 3).c_str(), stderr);
      std::fputs(with_newline.substr(3).c_str(), stderr);
      break;
    case 3:
      std::puts(line.c_str());
      break;
    case 4:
      _write(2, with_newline.data(), static_cast<unsigned>(with_newline.size()));
      break;
    case 5:
      _write(1, with_newline.data(), static_cast<unsigned>(with_newline.size()));
      break;
  }
}

// Three rounds of six writers give 18 lines, starting "writer0 round0" and ending "writer5
// round2". They are in the exact order ChildSuccess writes them, so the target file must
// interleave both streams without reordering.
std::string ExpectedLines() {
  std::string expected;
  for (int round = 0; round < 3; ++round) {
    for (int w = 0; w < kWriters; ++w) {
      expected += "writer" + std::to_string(w) + " round" + std::to_string(round) + "\n";
    }
  }
  return expected;
}

// --- Child side: exit code = 1000 * result + errno, 0 on success ---

int ChildFailure(const char* target, const char* unrelated) {
  std::fputs("before-err\n", stderr);
  std::fputs("before-out\n", stdout);
  // Flushing here puts "before-out" in the capture file before the redirect attempt, so the parent
  // can tell earlier lines from later ones.
  std::fflush(stdout);
  errno = 0;
  // A command line cannot carry a null pointer, so the parent passes the word "<null>" and it is
  // turned back into nullptr here.
  const int result =
      pipewren_redirect_stderr(std::strcmp(target, "<null>") == 0 ? nullptr : target);
  const int error = errno;
  std::fputs("after-err\n", stderr);
  std::fputs("after-out\n", stdout);
  std::fflush(stdout);
  // The next file opened must not take standard error's place.
  std::FILE* other = std::fopen(unrelated, "w");
  std::fputs("stray-err\n", stderr);
  std::fflush(stderr);
  if (other) std::fclose(other);
  // Packs both outcomes into one exit code. For example, result 1 with ENOENT (2) gives 1002, and
  // the parent splits it with / 1000 and % 1000.
  return 1000 * result + error;
}

int ChildSuccess(const char* target, const char* closed, const char* unrelated) {
  const bool close_err = std::strcmp(closed, "err") == 0 || std::strcmp(closed, "both") == 0;
  const bool close_out = std::strcmp(closed, "out") == 0 || std::strcmp(closed, "both") == 0;
  // Closing descriptors 2 and/or 1 first checks that redirecting works even when the process
  // starts without those streams.
  if (close_err) _close(2);
  if (close_out) _close(1);
  std::fputs("before-err\n", stderr);
  std::fputs("before-out\n", stdout);
  std::fflush(stdout);
  errno = 0;
  const int result = pipewren_redirect_stderr(target);
  const int error = errno;
  for (int round = 0; round < 3; ++round) {
    for (int w = 0; w < kWriters; ++w)
      WriteLine(w, "writer" + std::to_string(w) + " round" + std::to_string(round));
  }
  std::FILE* other = std::fopen(unrelated, "w");
  std::fputs("stray-err\n", stderr);
  if (other) std::fclose(other);
  // Buffered output still flushes at exit, but too late to keep its place.
  return result == 0 ? 0 : 1000 * result + error;
}

int ChildTwice(const char* first, const char* second, const char* missing) {
  int failures = pipewren_redirect_stderr(first);
  std::fputs("one-err\n", stderr);
  std::fputs("one-out\n", stdout);
  failures += pipewren_redirect_stderr(second);
  std::fputs("two-out\n", stdout);
  std::fputs("two-err\n", stderr);
  // Redirecting into a folder that does not exist must return 1. That counts as a pass here, and
  // standard error must stay in the second file.
  failures += pipewren_redirect_stderr(missing) == 1 ? 0 : 1;
  std::fputs("three-err\n", stderr);
  return failures;
}

// --- Parent side ---

void FailureLeavesBothStreamsWhereTheyWere(const ScratchFolder& scratch) {
  pipewren::wintest::WriteText(scratch.File("plain.txt"), "x");
  struct Case {
    const char* name;
    std::string target;
    // For example, the parent checks "empty path" only for a nonzero errno, while "null path" must
    // give EINVAL.
    int expected_errno;  // 0: any error number will do
  };
  const Case cases[] = {
      {"folder that does not exist", scratch.File("missing\\out.log"), ENOENT},
      {"path names a folder", scratch.path(), EACCES},
      {"parent is a plain file", scratch.File("plain.txt\\out.log"), 0},
      {"empty path", "", 0},
      {"null path", "<null>", EINVAL},
  };
  for (const Case& c : cases) {
    SetCase(c.name);
    const std::string out = scratch.File("out.capture");
    const std::string err = scratch.File("err.capture");
    const std::string unrelated = scratch.File("unrelated.txt");
    const int code = RunSelf({"child-failure", c.target, unrelated}, out, err);
    // code / 1000 recovers the redirect's result, which must be 1 for every failing target.
    PW_EXPECT_MSG(code / 1000 == 1, "result " + std::to_string(code / 1000));
    if (c.expected_errno != 0) {
      PW_EXPECT_MSG(code % 1000 == c.expected_errno, "errno " + std::to_string(code % 1000));
    } else {
      PW_EXPECT_MSG(code % 1000 != 0, "no errno");
    }
    // After a failed redirect, both capture files hold every line, from before and after the
    // attempt, in order.
    PW_EXPECT_EQ(ReadText(err), std::string("before-err\nafter-err\nstray-err\n"));
    PW_EXPECT_EQ(ReadText(out), std::string("before-out\nafter-out\n"));
    // If the fopen in the child had reused standard error's descriptor, "stray-err" would appear
    // in this file.
    PW_EXPECT_EQ(ReadText(unrelated), std::string(""));
  }
  // A failed redirect must not create the missing folder as a side effect.
  PW_EXPECT(!pipewren::wintest::Exists(scratch.File("missing")));
}

void BothStreamsAppendEveryLineInOrder(const ScratchFolder& scratch) {
  struct Case {
    const char* name;
    const char* closed;
  };
  const Case cases[] = {
      {"both streams open", "none"},
      {"standard error closed before", "err"},
      {"standard output closed before", "out"},
      {"both closed before", "both"},
  };
  for (const Case& c : cases) {
    SetCase(c.name);
    const std::string target = scratch.File("both.log");
    const std::string out = scratch.File("out.capture");
    const std::string err = scratch.File("err.capture");
    const std::string unrelated = scratch.File("unrelated.txt");
    // Longer than everything written afterwards, so leftovers would show.
    pipewren::wintest::WriteText(target, std::string(8192, 's') + "\nstale line\n");
    const int code = RunSelf({"child-success", target, c.closed, unrelated}, out, err);
    PW_EXPECT_MSG(code == 0, "child ended with " + std::to_string(code));
    // Both streams must end up in the one target: all 18 writer lines in order, then the stray
    // line written after the other file was opened.
    PW_EXPECT_EQ(ReadText(target), ExpectedLines() + "stray-err\n");
    const bool err_closed = std::strcmp(c.closed, "err") == 0 || std::strcmp(c.closed, "both") == 0;
    const bool out_closed = std::strcmp(c.closed, "out") == 0 || std::strcmp(c.closed, "both") == 0;
    // Only the lines written before the redirect stay in the capture files. They are empty when
    // that stream was closed first.
    PW_EXPECT_EQ(ReadText(err), std::string(err_closed ? "" : "before-err\n"));
    PW_EXPECT_EQ(ReadText(out), std::string(out_closed ? "" : "before-out\n"));
    PW_EXPECT_EQ(ReadText(unrelated), std::string(""));
  }
}

void SecondRedirectMovesLaterLinesOnly(const ScratchFolder& scratch) {
  SetCase("second redirect");
  const std::string first = scratch.File("first.log");
  const std::string second = scratch.File("second.log");
  const int code = RunSelf({"child-twice", first, second, scratch.File("missing\\x.log")},
                           scratch.File("out.capture"), scratch.File("err.capture"));
  PW_EXPECT_MSG(code == 0, "child ended with " + std::to_string(code));
  // "one-out" also lands in the first file, so the first redirect moved standard output along with
  // standard error.
  PW_EXPECT_EQ(ReadText(first), std::string("one-err\none-out\n"));
  // The failed third redirect leaves standard error in the second file, which is why "three-err"
  // is its last line.
  PW_EXPECT_EQ(ReadText(second), std::string("two-out\ntwo-err\nthree-err\n"));
}

}  // namespace

// A child copy is recognised by its mode word and its exact argument count. Any other command line
// runs the parent tests.
int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "child-failure") == 0)
    return ChildFailure(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "child-success") == 0)
    return ChildSuccess(argv[2], argv[3], argv[4]);
  if (argc == 5 && std::strcmp(argv[1], "child-twice") == 0)
    return ChildTwice(argv[2], argv[3], argv[4]);

  // The folder name includes this process's id, and the folder is deleted again when the object is
  // destroyed at the end of main.
  ScratchFolder scratch("redirect_scratch");
  FailureLeavesBothStreamsWhereTheyWere(scratch);
  BothStreamsAppendEveryLineInOrder(scratch);
  SecondRedirectMovesLaterLinesOnly(scratch);
  return pipewren::wintest::Finish("pipewren_win_redirect_test");
}
