/*
 * Unit tests for Response, fed as the transfer worker feeds it. Feed passes each header line to
 * TakeHeaderLine as libcurl hands it over, line ending included. Table cases cover status lines,
 * trimming, first-wins header storage, the blank line that ends the block, and lines that must not
 * pass as a status line. Further tests check exact-name lookup, server_time taken from the Date
 * header or else the local clock, body assembly across chunks including NUL bytes, and the
 * completed and failed marks together with the recorded error.
 */
#include "rest/response.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace firebase {
namespace rest {
namespace {

void Feed(Response* response, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    // TakeHeaderLine returns true on every path, so a false here fails the test, and the streamed
    // line shows which input caused it.
    EXPECT_TRUE(response->TakeHeaderLine(line.data(), line.size())) << line;
  }
}

TEST(ResponseTest, HeaderLines) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int status;
    std::map<std::string, std::string> headers;
    bool headers_done;
  };
  // In the later-status case, the 201 line overwrites the 100 status, while header_completed stays
  // true from the blank line between them. A bare "\n" does not end the block, because only "\r\n"
  // is matched.
  const Case cases[] = {
      {"status line", {"HTTP/1.1 200 OK\r\n"}, 200, {}, false},
      {"status without reason", {"HTTP/1.0 503\r\n"}, 503, {}, false},
      {"reason phrase with a colon", {"HTTP/1.1 404 Not: Found\r\n"}, 404, {}, false},
      {"a later status line wins",
       {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 201 Created\r\n"}, 201, {}, true},
      {"header trimmed at both ends",
       {" \tX-Padded \t: \v value with  inner  blanks \t\r\n"}, 0, {{"X-Padded", "value with  inner  blanks"}}, false},
      {"first colon splits", {"Location: http://host:8080/x\r\n"}, 0, {{"Location", "http://host:8080/x"}}, false},
      {"first occurrence wins", {"Set-Cookie: a=1\r\n", "Set-Cookie: b=2\r\n"}, 0, {{"Set-Cookie", "a=1"}}, false},
      {"names are case-sensitive", {"X-A: 1\r\n", "x-a: 2\r\n"}, 0, {{"X-A", "1"}, {"x-a", "2"}}, false},
      {"empty value", {"X-Empty:\r\n"}, 0, {{"X-Empty", ""}}, false},
      {"blank line ends the block", {"HTTP/1.1 200 OK\r\n", "A: b\r\n", "\r\n"}, 200, {{"A", "b"}}, true},
      // Negative checks: none of these is a status line or the end.
      {"bare line feed is not the end", {"\n"}, 0, {}, false},
      {"no version number", {"HTTP/x.1 200 OK\r\n"}, 0, {}, false},
      {"no minor version", {"HTTP/2 200\r\n"}, 0, {}, false},
      {"no status", {"HTTP/1.1 OK\r\n"}, 0, {}, false},
      {"no blank before the status", {"HTTP/1.1200 OK\r\n"}, 0, {}, false},
      {"other protocol", {"HTTPS/1.1 200 OK\r\n"}, 0, {}, false},
      {"plain text", {"hello world\r\n"}, 0, {}, false},
      {"status line later in a line", {"garbage HTTP/1.1 200 OK\r\n"}, 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response response;
    Feed(&response, c.lines);
    EXPECT_EQ(response.status(), c.status);
    EXPECT_EQ(response.headers(), c.headers);
    EXPECT_EQ(response.header_completed(), c.headers_done);
    // Header lines alone never complete the body; only SetCompleted does.
    EXPECT_FALSE(response.body_completed());
  }
}

// Lookup is an exact map find: a different case, a prefix or an empty name each give null.
TEST(ResponseTest, HeaderValueIsExact) {
  Response response;
  Feed(&response, {"Content-Type: application/json\r\n"});
  ASSERT_NE(response.HeaderValue("Content-Type"), nullptr);
  EXPECT_STREQ(response.HeaderValue("Content-Type"), "application/json");
  EXPECT_EQ(response.HeaderValue("content-type"), nullptr);
  EXPECT_EQ(response.HeaderValue("Content-Typ"), nullptr);
  EXPECT_EQ(response.HeaderValue(""), nullptr);
}

TEST(ResponseTest, ServerTimeFromTheDateHeader) {
  // 2015-10-21 07:28:00 UTC.
  constexpr int64_t kDate = 1445412480;
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool from_date;
  };
  // A lower-case "date" is stored as a separate header and is not parsed. An unreadable date makes
  // curl_getdate return -1, and because that is below 1, SetCompleted replaces it with the local
  // time.
  const Case cases[] = {
      {"Date header", {"Date: Wed, 21 Oct 2015 07:28:00 GMT\r\n"}, true},
      {"only the first Date counts",
       {"Date: Wed, 21 Oct 2015 07:28:00 GMT\r\n", "Date: Thu, 01 Jan 1970 00:00:05 GMT\r\n"}, true},
      {"lower-case name is not the Date header", {"date: Wed, 21 Oct 2015 07:28:00 GMT\r\n"}, false},
      {"unreadable date", {"Date: yesterday-ish\r\n"}, false},
      {"no date", {"HTTP/1.1 200 OK\r\n"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response response;
    Feed(&response, c.lines);
    response.SetCompleted();
    if (c.from_date) {
      EXPECT_EQ(response.server_time(), kDate);
    } else {
      // The local clock at completion: some time after the date above.
      EXPECT_GT(response.server_time(), kDate);
    }
  }
}

TEST(ResponseTest, BodyIsTheChunksInOrder) {
  Response response;
  EXPECT_STREQ(response.BodyText(), "");
  EXPECT_TRUE(response.TakeBodyChunk("{\"a\":", 5));
  // An empty chunk is accepted and adds nothing.
  EXPECT_TRUE(response.TakeBodyChunk("", 0));
  EXPECT_TRUE(response.TakeBodyChunk("1}", 2));
  const char* data = nullptr;
  size_t size = 0;
  response.BodyText(&data, &size);
  EXPECT_EQ(std::string(data, size), "{\"a\":1}");
  EXPECT_STREQ(response.BodyText(), "{\"a\":1}");
  // The NUL byte is kept: the sized form reports all 9 bytes, while the NUL-terminated form would
  // stop at the NUL.
  EXPECT_TRUE(response.TakeBodyChunk(std::string("\0x", 2).data(), 2));
  response.BodyText(&data, &size);
  EXPECT_EQ(std::string(data, size), std::string("{\"a\":1}\0x", 9)) << "a chunk after reading is not lost";
  response.ClearBody();
  EXPECT_STREQ(response.BodyText(), "");
}

TEST(ResponseTest, MarksAndErrors) {
  Response response;
  EXPECT_FALSE(response.completed());
  EXPECT_EQ(response.error(), TransferError::kNone);
  response.SetCompleted();
  EXPECT_TRUE(response.completed());
  EXPECT_TRUE(response.header_completed());
  EXPECT_TRUE(response.body_completed());
  // SetError is called before SetFailed, as the transport does. SetFailed clears both marks but
  // leaves the error fields alone.
  response.SetError(TransferError::kTransport, 7, "refused");
  response.SetFailed();
  EXPECT_FALSE(response.completed());
  EXPECT_FALSE(response.header_completed());
  EXPECT_FALSE(response.body_completed());
  EXPECT_EQ(response.error(), TransferError::kTransport);
  EXPECT_EQ(response.error_code(), 7);
  EXPECT_EQ(response.error_message(), "refused");
}

}  // namespace
}  // namespace rest
}  // namespace firebase
