/*
 * Checks pipewren_redirect_stderr by running each scenario inside RunInChild, after first pointing
 * descriptors 1 and 2 at capture files of their own. Each scenario then checks errno, where
 * descriptors 1 and 2 point, stream state and file contents. SameFile checks descriptor identity
 * by device and inode, and ReadFile checks contents by reading the whole file. Writer and
 * WriteLine mix buffered stdio calls with raw descriptor writes, so ordering is tested across both
 * paths. The fixture gives every test a fresh temporary directory, which TearDown removes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pipewren/pipewren.h"
#include "pipewren/testing/child_process.h"
#include "pipewren/testing/heap_counter.h"

namespace {

using pipewren::testing::ChildVerdict;
using pipewren::testing::HeapCounter;
using pipewren::testing::RunInChild;

// Binary mode keeps bytes exact. A file that cannot be opened reads as an empty string, which the
// tests take to mean nothing was written there.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Device and inode are compared, not names, so the descriptor only matches when it refers to that
// very file. A failed stat on either side gives false.
bool SameFile(int descriptor, const std::string& path) {
  struct stat by_descriptor, by_path;
  return fstat(descriptor, &by_descriptor) == 0 && stat(path.c_str(), &by_path) == 0 &&
         by_descriptor.st_dev == by_path.st_dev && by_descriptor.st_ino == by_path.st_ino;
}

// Points descriptors 1 and 2 at files of their own, so that the child's
// streams can be watched and the test's output stays clean.
void CaptureStandardStreams(ChildVerdict& verdict, const std::string& out_path,
                            const std::string& err_path) {
  // Both numbers must exceed 2. An open that landed on 1 or 2 would be overwritten by dup2 or
  // closed again by the close below.
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  verdict.Expect(out > 2 && err > 2 && dup2(out, 1) == 1 && dup2(err, 2) == 2,
                 "could not capture the standard streams");
  // After these closes, only descriptors 1 and 2 refer to the capture files.
  close(out);
  close(err);
}

// The ways code in the process writes to the two streams.
enum class Writer {
  kStderrFormatted,
  kStdoutFormatted,
  // Splits a line over two fputs calls, so its first three bytes wait in the stream until the
  // newline arrives.
  kStderrInPieces,
  kStdoutPuts,
  // Raw writes bypass stdio, so they show whether buffered lines were already written before them.
  kStderrDescriptor,
  kStdoutDescriptor,
};

void WriteLine(Writer writer, const std::string& line) {
  // The pieces and descriptor cases use this. For "writer2 round0" the pieces are "wri" and "ter2
  // round0\n".
  const std::string with_newline = line + "\n";
  switch (writer) {
    case Writer::kStderrFormatted:
      std::fprintf(stderr, "%s\n", line.c_str());
      break;
    case Writer::kStdoutFormatted:
      std::printf("%s\n", line.c_str());
      break;
    case Writer::kStderrInPieces:
      std::fputs(line.substr(0, 3).c_str(), stderr);
      std::fputs(with_newline.substr(3).c_str(), stderr);
      break;
    case Writer::kStdoutPuts:
      std::puts(line.c_str());
      break;
    case Writer::kStderrDescriptor:
      (void)!write(2, with_newline.data(), with_newline.size());
      break;
    case Writer::kStdoutDescriptor:
      (void)!write(1, with_newline.data(), with_newline.size());
      break;
  }
}

class PipewrenRedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the trailing XXXXXX in place, which is why the pattern is a writable string
    // read back into dir_.
    std::string pattern = ::testing::TempDir() + "pipewren_redirect_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing inside TearDown.
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(PipewrenRedirectTest, FailureLeavesBothStreamsWhereTheyWere) {
  // The plain file becomes a path component that is not a directory, for the ENOTDIR case.
  ASSERT_TRUE(std::ofstream(Path("plain.txt")).good());
  struct Case {
    const char* name;
    std::string path;
    bool null_path;
    int expected_errno;
  };
  // Each case pairs a path that cannot be opened for writing with the errno that must remain
  // afterwards. The null case is refused with EINVAL before any open.
  const Case cases[] = {
      {"directory that does not exist", Path("missing/out.log"), false, ENOENT},
      {"path names a directory", dir_, false, EISDIR},
      {"parent is a plain file", Path("plain.txt/out.log"), false, ENOTDIR},
      {"empty path", "", false, ENOENT},
      {"null path", "", true, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out_capture = Path("out.capture");
    const std::string err_capture = Path("err.capture");
    const std::string unrelated = Path("unrelated.txt");
    const std::string failures = RunInChild([&](ChildVerdict& verdict) {
      CaptureStandardStreams(verdict, out_capture, err_capture);
      std::fputs("before-err\n", stderr);
      std::fputs("before-out\n", stdout);
      // Flushing here puts before-out into the capture file ahead of the call, so the final
      // contents show the order of writes.
      std::fflush(stdout);

      // Cleared so that a value left over from earlier calls cannot satisfy the errno check.
      errno = 0;
      const int32_t result = pipewren_redirect_stderr(c.null_path ? nullptr : c.path.c_str());
      const int error = errno;
      verdict.Expect(result == 1, "result " + std::to_string(result));
      verdict.Expect(error == c.expected_errno, "errno " + std::to_string(error));
      // A failed call must leave both descriptors on their capture files.
      verdict.Expect(SameFile(2, err_capture), "standard error moved");
      verdict.Expect(SameFile(1, out_capture), "standard output moved");

      std::fputs("after-err\n", stderr);
      std::fputs("after-out\n", stdout);
      std::fflush(stdout);
      // The next file opened must not become standard error.
      std::FILE* other = std::fopen(unrelated.c_str(), "w");
      // fopen takes the lowest free number, so a number of 2 or less here would show that the
      // failed call left a standard descriptor closed.
      verdict.Expect(other != nullptr && fileno(other) > 2,
                     "unrelated file took a standard descriptor");
      // Written after the unrelated open. It must reach err_capture, which proves descriptor 2
      // still refers to it.
      std::fputs("stray-err\n", stderr);
      std::fflush(stderr);
      if (other) std::fclose(other);

      verdict.Expect(ReadFile(unrelated).empty(),
                     "unrelated file received: " + ReadFile(unrelated));
      verdict.Expect(ReadFile(err_capture) == "before-err\nafter-err\nstray-err\n",
                     "standard error wrote: " + ReadFile(err_capture));
      verdict.Expect(ReadFile(out_capture) == "before-out\nafter-out\n",
                     "standard output wrote: " + ReadFile(out_capture));
    });
    EXPECT_TRUE(failures.empty()) << failures;
  }
  // The ENOENT case must not have created the missing directory as a side effect.
  EXPECT_FALSE(std::filesystem::exists(Path("missing")));
}

TEST_F(PipewrenRedirectTest, BothStreamsAppendEveryLineInOrderToTheTruncatedFile) {
  struct Case {
    const char* name;
    bool close_stderr_first;
    bool close_stdout_first;
  };
  const Case cases[] = {
      {"both streams open", false, false},
      {"standard error closed before", true, false},
      {"standard output closed before", false, true},
      {"both closed before", true, true},
  };
  const Writer writers[] = {Writer::kStderrFormatted,  Writer::kStdoutFormatted,
                            Writer::kStderrInPieces,   Writer::kStdoutPuts,
                            Writer::kStderrDescriptor, Writer::kStdoutDescriptor};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = Path("both.log");
    const std::string out_capture = Path("out.capture");
    const std::string err_capture = Path("err.capture");
    const std::string unrelated = Path("unrelated.txt");
    // Longer than everything written afterwards, so leftovers would show.
    std::ofstream(target) << std::string(8192, 's') << "\nstale line\n";

    const std::string failures = RunInChild([&](ChildVerdict& verdict) {
      CaptureStandardStreams(verdict, out_capture, err_capture);
      // Closing 2 or 1 frees its number. The redirect must still point both at the target
      // afterwards.
      if (c.close_stderr_first) close(2);
      if (c.close_stdout_first) close(1);
      // Into the old destinations; on a closed one they fail and
      // leave the stream's error flag set.
      std::fputs("before-err\n", stderr);
      std::fputs("before-out\n", stdout);
      std::fflush(stdout);

      verdict.Expect(pipewren_redirect_stderr(target.c_str()) == 0, "redirect failed");
      std::string expected;
      for (int round = 0; round < 4; ++round) {
        for (size_t w = 0; w < std::size(writers); ++w) {
          // Each line names its writer and round, such as "writer3 round1". A line held in a
          // buffer past a later raw write would show up out of order in expected.
          const std::string line = "writer" + std::to_string(w) + " round" + std::to_string(round);
          WriteLine(writers[w], line);
          expected += line + "\n";
        }
      }
      // Read before any flush: line buffering must have written all.
      verdict.Expect(ReadFile(target) == expected, "file holds:\n" + ReadFile(target));
      // A write to a closed descriptor sets the stream's error flag, so this holds only if the
      // redirect cleared it.
      verdict.Expect(!std::ferror(stderr) && !std::ferror(stdout), "a stream reports an error");
      for (std::FILE* stream : {stderr, stdout}) {
        // These are glibc queries. A buffer size of 1 would mean the stream never received a
        // buffer of useful size.
        verdict.Expect(__flbf(stream) != 0 && __fbufsize(stream) > 1,
                       "stream not line buffered with a real buffer");
      }

      // A line written while its descriptor was closed went nowhere, so that capture file stays
      // empty.
      const std::string before_err = c.close_stderr_first ? "" : "before-err\n";
      const std::string before_out = c.close_stdout_first ? "" : "before-out\n";
      verdict.Expect(ReadFile(err_capture) == before_err,
                     "old error file got: " + ReadFile(err_capture));
      verdict.Expect(ReadFile(out_capture) == before_out,
                     "old output file got: " + ReadFile(out_capture));

      std::FILE* other = std::fopen(unrelated.c_str(), "w");
      verdict.Expect(other != nullptr && fileno(other) > 2,
                     "unrelated file took a standard descriptor");
      // Not flushed, so it must reach the target through line buffering alone, and not land in the
      // freshly opened unrelated file.
      std::fputs("stray-err\n", stderr);
      if (other) std::fclose(other);
      verdict.Expect(ReadFile(unrelated).empty(),
                     "unrelated file received: " + ReadFile(unrelated));
      verdict.Expect(ReadFile(target) == expected + "stray-err\n", "last line missing");
    });
    EXPECT_TRUE(failures.empty()) << failures;
  }
}

TEST_F(PipewrenRedirectTest, SecondRedirectMovesLaterLinesOnly) {
  const std::string first = Path("first.log");
  const std::string second = Path("second.log");
  const std::string failures = RunInChild([&](ChildVerdict& verdict) {
    CaptureStandardStreams(verdict, Path("out.capture"), Path("err.capture"));
    verdict.Expect(pipewren_redirect_stderr(first.c_str()) == 0, "first redirect failed");
    // Line buffered, so these lines are already in first.log before the second redirect points the
    // descriptors at second.log.
    std::fputs("one-err\n", stderr);
    std::fputs("one-out\n", stdout);
    verdict.Expect(pipewren_redirect_stderr(second.c_str()) == 0, "second redirect failed");
    // Output is written first here, so second.log shows that order follows the calls even though
    // both streams share the appending file.
    std::fputs("two-out\n", stdout);
    std::fputs("two-err\n", stderr);
    verdict.Expect(ReadFile(first) == "one-err\none-out\n", "first holds: " + ReadFile(first));
    verdict.Expect(ReadFile(second) == "two-out\ntwo-err\n", "second holds: " + ReadFile(second));
    // A failed third attempt keeps the second file in place.
    verdict.Expect(pipewren_redirect_stderr(Path("missing/x.log").c_str()) == 1,
                   "bad path accepted");
    // Must land in second.log, because the failed call changed nothing.
    std::fputs("three-err\n", stderr);
    verdict.Expect(ReadFile(second) == "two-out\ntwo-err\nthree-err\n", "lost after failure");
  });
  EXPECT_TRUE(failures.empty()) << failures;
}

// The streams keep their buffers until the process ends; a heap buffer there
// is a block nothing frees, reported as lost by every leak checker.
TEST_F(PipewrenRedirectTest, RedirectLeavesNoHeapBlockBehind) {
  // Without exact counts, a leak could neither be shown nor ruled out.
  if (!HeapCounter::kExact) GTEST_SKIP() << "heap statistics are not exact here";
  const std::string target = Path("heap.log");
  const std::string failures = RunInChild([&](ChildVerdict& verdict) {
    CaptureStandardStreams(verdict, Path("out.capture"), Path("err.capture"));
    // Both streams in use, each with whatever buffer the C library gave it.
    std::fputs("before\n", stderr);
    std::fputs("before\n", stdout);
    std::fflush(stdout);
    // Started after the first writes, so allocations the C library made for first use of the
    // streams are not counted.
    HeapCounter heap;
    verdict.Expect(pipewren_redirect_stderr(target.c_str()) == 0, "redirect failed");
    std::fputs("after\n", stderr);
    std::fputs("after\n", stdout);
    // Read after writing, so a buffer allocated lazily on first use after the redirect would also
    // be counted.
    const int64_t live = heap.LiveBytes();
    // The C library may free its own earlier buffers here (a negative count).
    verdict.Expect(live <= 0, "redirect left " + std::to_string(live) + " heap bytes");
    verdict.Expect(ReadFile(target) == "after\nafter\n", "file holds: " + ReadFile(target));
  });
  EXPECT_TRUE(failures.empty()) << failures;
}

TEST_F(PipewrenRedirectTest, LinesFromConcurrentWritersStayWhole) {
  const std::string target = Path("threads.log");
  const std::string failures = RunInChild([&](ChildVerdict& verdict) {
    CaptureStandardStreams(verdict, Path("out.capture"), Path("err.capture"));
    // The stream is written once before the redirect, so the redirect meets a stream already in
    // use.
    std::fputs("warm up the unbuffered stream\n", stderr);
    verdict.Expect(pipewren_redirect_stderr(target.c_str()) == 0, "redirect failed");
    constexpr int kLines = 500;
    // Long lines make a torn one likely should any be written in pieces.
    const std::string padding(120, '=');
    auto writer = [&](std::FILE* stream, const char* name) {
      // Each fprintf produces one line, for example "err 7 " followed by 120 '=' characters and a
      // newline.
      for (int i = 0; i < kLines; ++i) std::fprintf(stream, "%s %d %s\n", name, i, padding.c_str());
    };
    std::thread err_thread(writer, stderr, "err");
    std::thread out_thread(writer, stdout, "out");
    err_thread.join();
    out_thread.join();
    // Flushes anything stdout still holds before the file is read.
    std::fflush(stdout);

    std::istringstream lines(ReadFile(target));
    std::string line;
    int next_err = 0, next_out = 0, bad = 0;
    while (std::getline(lines, line)) {
      // Four bytes hold up to three characters plus the terminator, matching the %3s width.
      char name[4] = {};
      int number = -1;
      const bool parsed = std::sscanf(line.c_str(), "%3s %d", name, &number) == 2;
      // The line is rebuilt from its parsed parts and compared whole. This catches a line cut
      // short or with another line's bytes inside it.
      const std::string whole = std::string(name) + " " + std::to_string(number) + " " + padding;
      if (!parsed || line != whole) {
        ++bad;
      } else if (std::strcmp(name, "err") == 0 && number == next_err) {
        ++next_err;
      } else if (std::strcmp(name, "out") == 0 && number == next_out) {
        ++next_out;
      } else {
        ++bad;
      }
    }
    verdict.Expect(bad == 0, std::to_string(bad) + " lines torn or out of order");
    // Both counters must reach kLines, which rules out any lost line.
    verdict.Expect(
        next_err == kLines && next_out == kLines,
        "lines missing: err " + std::to_string(next_err) + " out " + std::to_string(next_out));
  });
  EXPECT_TRUE(failures.empty()) << failures;
}

}  // namespace
