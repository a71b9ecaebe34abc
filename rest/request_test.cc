/*
 * Unit tests for Request, the outgoing side of a transfer. They cover its defaults, its header
 * table, a body held either as copied text or read in place from caller memory, pulling that body
 * out in bounded pieces, copying the rest of the body, the debug string and the completion marks.
 * Table-driven tests name each case through SCOPED_TRACE, so a failure reports which case broke.
 * FailingRequest overrides PullBody to abort after a set number of bytes, which drives the abort
 * paths of CopyBodyToText and ToString without a transport.
 */
#include "rest/request.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rest/curl_worker.h"

namespace firebase {
namespace rest {
namespace {

TEST(RequestTest, StartsAsAGetWithoutBody) {
  Request request;
  EXPECT_EQ(request.method(), "GET");
  EXPECT_EQ(request.url(), "");
  EXPECT_EQ(request.BodyLength(), 0u);
  EXPECT_FALSE(request.streamed_body());
  // A new request allows 300000 ms, which is five minutes.
  EXPECT_EQ(request.time_limit_ms(), 300000);
  EXPECT_FALSE(request.verbose());
  EXPECT_FALSE(request.completed());
  EXPECT_TRUE(request.headers().empty());
}

// libcurl takes the limit as a `long`: 32 bits on Windows, 64 here. Both
// widths are checked through the bound the worker passes.
TEST(RequestTest, TimeLimitsAreClampedToWhatLibcurlTakesNeverWrapped) {
  constexpr int64_t kLong32 = std::numeric_limits<int32_t>::max();
  constexpr int64_t kLong64 = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    int64_t limit_ms;
    int64_t max;
    int64_t expected;
  };
  // A limit above max must come out as max, never cut to fewer bits: (1<<32)+5 cut to 32 bits
  // would leave 5 ms, and 1<<32 would leave 0, which libcurl reads as no limit. A limit already
  // below zero comes out as 1 ms, so that it expires at once instead of turning into 0.
  const Case cases[] = {
      {"the default passes", Request::kDefaultTimeLimitMs, kLong32, Request::kDefaultTimeLimitMs},
      {"0 stays libcurl's no limit", 0, kLong32, 0},
      {"the largest 32-bit value passes", kLong32, kLong32, kLong32},
      {"2^31 would turn negative", kLong32 + 1, kLong32, kLong32},
      {"2^32 would turn into no limit", int64_t{1} << 32, kLong32, kLong32},
      {"2^32 + 5 would turn into 5 ms", (int64_t{1} << 32) + 5, kLong32, kLong32},
      {"the largest fetch time-out", kLong64, kLong32, kLong32},
      {"64-bit long takes 2^32 as it is", int64_t{1} << 32, kLong64, int64_t{1} << 32},
      {"a negative limit is spent", -5, kLong32, 1},
      {"the most negative limit is spent", std::numeric_limits<int64_t>::min(), kLong64, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(internal::ClampTimeLimitMs(c.limit_ms, c.max), c.expected);
  }
}

// AddHeader keeps the first value given for a name. headers() iterates in byte order of the names:
// 'C' (0x43) sorts before 'X' (0x58), which sorts before 'a' (0x61).
TEST(RequestTest, HeadersKeepTheFirstValueAndSortByName) {
  Request request;
  request.AddHeader("X-Second", "2");
  request.AddHeader("Content-Type", "application/json");
  request.AddHeader("X-Second", "replaced?");
  request.AddHeader("a-lower", "x");
  request.AddHeader("Content-Type", "text/plain");
  std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Type", "application/json"}, {"X-Second", "2"}, {"a-lower", "x"}};
  // Copying into a vector makes the comparison check the order as well as the contents.
  std::vector<std::pair<std::string, std::string>> actual(request.headers().begin(), request.headers().end());
  EXPECT_EQ(actual, expected);
}

TEST(RequestTest, PullBodyHandsOutTheBodyInPieces) {
  struct Case {
    const char* name;
    std::string body;
    size_t piece;
  };
  const Case cases[] = {
      {"shorter than a piece", "hello", 64},
      {"exact pieces", "abcdef", 3},
      {"uneven pieces", "abcdefg", 3},
      {"binary with NUL", std::string("a\0b\0c", 5), 2},
      {"one byte at a time", "xyz", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.SetBodyText(c.body.data(), c.body.size());
    EXPECT_EQ(request.BodyLength(), c.body.size());
    EXPECT_EQ(request.body_text(), c.body);
    std::string pulled;
    std::vector<char> buffer(c.piece);
    // The guard caps the loop at 100 pulls, so a PullBody that never returns 0 fails the test
    // instead of hanging it. "abcdefg" in pieces of 3 takes pulls of 3, 3, 1 and then 0.
    for (int guard = 0; guard < 100; ++guard) {
      // abort starts true, so EXPECT_FALSE proves that PullBody writes false rather than leaving
      // the flag as it was.
      bool abort = true;
      size_t count = request.PullBody(buffer.data(), buffer.size(), &abort);
      EXPECT_FALSE(abort);
      EXPECT_LE(count, c.piece);
      if (count == 0) break;
      pulled.append(buffer.data(), count);
    }
    EXPECT_EQ(pulled, c.body);
    bool abort = true;
    EXPECT_EQ(request.PullBody(buffer.data(), buffer.size(), &abort), 0u) << "the end stays the end";
  }
}

TEST(RequestTest, SetBodyTextRestartsReadingAndCopiesTheBytes) {
  Request request;
  request.SetBodyText("first body");
  char piece[5];
  bool abort = false;
  // This moves the read position to 5. The full "second" read back below shows that SetBodyText
  // rewinds it to 0.
  ASSERT_EQ(request.PullBody(piece, sizeof(piece), &abort), 5u);
  std::string source = "second";
  request.SetBodyText(source.data(), source.size());
  // Changing the source after the call must not reach the request's body.
  source[0] = 'X';  // the request holds its own copy
  std::string body;
  EXPECT_TRUE(request.CopyBodyToText(&body));
  EXPECT_EQ(body, "second");

  request.SetBodyText("");
  EXPECT_EQ(request.BodyLength(), 0u);
  // CopyBodyToText reports false for an empty body.
  EXPECT_FALSE(request.CopyBodyToText(&body));
  // A null text is taken as an empty body.
  request.SetBodyText(static_cast<const char*>(nullptr));
  EXPECT_EQ(request.BodyLength(), 0u);
}

// The buffer is only referenced, so it must outlive the request. BodyLength counts its 8 bytes,
// body_text() stays empty, and a later change to the buffer shows up when the body is read.
TEST(RequestTest, ExternalBodyIsReadInPlace) {
  char external[] = "external";
  Request request(external, std::strlen(external));
  EXPECT_EQ(request.BodyLength(), 8u);
  EXPECT_EQ(request.body_text(), "") << "not copied";
  external[0] = 'E';
  std::string body;
  ASSERT_TRUE(request.CopyBodyToText(&body));
  EXPECT_EQ(body, "External");
}

// A body source that fails after handing out `good` bytes.
class FailingRequest : public Request {
 public:
  explicit FailingRequest(size_t good) : good_(good) { SetBodyText("0123456789abcdef"); }
  size_t PullBody(char* buffer, size_t length, bool* abort) override {
    // Once good_ bytes have been handed out, each further pull aborts and returns nothing.
    if (read_position() >= good_) {
      *abort = true;
      return 0;
    }
    // The requested length is shortened so that no pull crosses good_. With good_ 5 and a 64-byte
    // buffer, the first pull yields 5 bytes and the next one aborts.
    return Request::PullBody(buffer, std::min(length, good_ - read_position()), abort);
  }

 private:
  size_t good_;
};

TEST(RequestTest, CopyBodyToText) {
  {
    SCOPED_TRACE("appends what is left from the read position");
    Request request;
    request.SetBodyText("0123456789");
    // Copying starts at position 4 and appends to what the string already holds, so the result is
    // "prefix:" followed by "456789".
    request.set_read_position(4);
    std::string out = "prefix:";
    EXPECT_TRUE(request.CopyBodyToText(&out));
    EXPECT_EQ(out, "prefix:456789");
  }
  {
    SCOPED_TRACE("into its own body text it reads nothing");
    Request request;
    request.SetBodyText("same");
    // The request's own body_text is passed as the target. It must come back unchanged with the
    // read position still at 0, not doubled by appending to itself.
    std::string* own = const_cast<std::string*>(&request.body_text());
    EXPECT_TRUE(request.CopyBodyToText(own));
    EXPECT_EQ(request.body_text(), "same");
    EXPECT_EQ(request.read_position(), 0u);
  }
  {
    SCOPED_TRACE("an aborting source fails");
    // Only 5 of the 16 body bytes come out before the abort, so the copy must fail.
    FailingRequest request(5);
    std::string out;
    EXPECT_FALSE(request.CopyBodyToText(&out));
  }
}

// ToString writes the URL, a newline, the body and a newline. For an aborted body, "*** aborted
// ***\n" stands in place of the body.
TEST(RequestTest, ToStringShowsUrlAndBodyAndKeepsThePosition) {
  struct Case {
    const char* name;
    const char* body;  // null: none
    bool failing;
    std::string expected;
  };
  const Case cases[] = {
      {"body", "{\"a\":1}", false, "https://h/p?q=1\n{\"a\":1}\n"},
      {"no body", nullptr, false, "https://h/p?q=1\n\n"},
      {"aborted body", nullptr, true, "https://h/p?q=1\n*** aborted ***\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // FailingRequest sets its own 16-byte body in its constructor, which is why the aborted case
    // gives no body text.
    std::unique_ptr<Request> request = c.failing ? std::make_unique<FailingRequest>(3) : std::make_unique<Request>();
    request->SetUrl("https://h/p?q=1");
    if (c.body != nullptr) request->SetBodyText(c.body);
    request->set_read_position(0);
    EXPECT_EQ(request->ToString(), c.expected);
    // ToString reads the body through the position but must restore it.
    EXPECT_EQ(request->read_position(), 0u);
  }
}

// The last mark set wins: SetFailed clears what SetCompleted set.
TEST(RequestTest, MarksFollowTheLastCall) {
  Request request;
  request.SetCompleted();
  EXPECT_TRUE(request.completed());
  request.SetFailed();
  EXPECT_FALSE(request.completed());
}

}  // namespace
}  // namespace rest
}  // namespace firebase
