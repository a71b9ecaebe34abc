// The debug-token exchange without a network: lifetimes, expiry from the
// server's Date header, the request's shape, how answers are read, and the
// host setting.
#include "app_check/token_exchange.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "runtime/testing/app_test_util.h"
#include "runtime/testing/scoped_undo.h"

namespace firebase {
namespace app_check {
namespace internal {
namespace {

using ::testing::HasSubstr;

// Saturation limits that ParseTtlSeconds and ExpiryMillis return in the overflow cases below.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(TtlTest, LeadingDigitsAreTheLifetimeInSeconds) {
  struct Case {
    const char* ttl;
    int64_t seconds;
  };
  // Only the digit prefix counts: a sign, a leading space or a fraction ends the number, and a
  // value longer than int64_t can hold gives kMax instead of a wrapped number.
  const Case kCases[] = {
      {"3600s", 3600},
      {"3600", 3600},
      {"1s", 1},
      {"007s", 7},
      {"12.75s", 12},
      {"0s", 0},
      {"", 0},
      {"s", 0},
      {"-5s", 0},  // no leading digit
      {" 5s", 0},
      {"9223372036854775807s", kMax},
      {"99999999999999999999999s", kMax},  // saturates instead of wrapping
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.ttl);
    EXPECT_EQ(ParseTtlSeconds(c.ttl), c.seconds);
  }
}

TEST(TtlTest, ExpiryIsServerTimePlusLifetimeInMilliseconds) {
  struct Case {
    int64_t server_time;
    int64_t ttl;
    int64_t expiry;
  };
  // Traced: 784111777 + 3600 = 784115377 seconds, times 1000 is 784115377000. kMax/1000 + 1
  // overflows only at the multiplication, and kMin/1000 - 1 times 1000 falls below kMin, so both
  // saturate.
  const Case kCases[] = {
      {784111777, 3600, 784115377000},
      {784111777, 0, 784111777000},
      {0, 0, 0},
      {1700000000, kMax, kMax},
      {kMax / 1000, 1, kMax},
      {kMin / 1000 - 1, 0, kMin},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.server_time) + "+" + std::to_string(c.ttl));
    EXPECT_EQ(ExpiryMillis(c.server_time, c.ttl), c.expiry);
  }
}

// A finished transfer as the transport leaves it.
void Answer(TokenResponse* response, const std::vector<std::string>& header_lines, const std::string& body) {
  // Header lines are fed one by one as the transport would deliver them; the bare "\r\n"
  // afterwards ends the header block.
  for (const std::string& line : header_lines) {
    ASSERT_TRUE(response->TakeHeaderLine(line.data(), line.size()));
  }
  ASSERT_TRUE(response->TakeHeaderLine("\r\n", 2));
  // An empty body is not fed at all, the way an answer with no body arrives.
  if (!body.empty()) {
    ASSERT_TRUE(response->TakeBodyChunk(body.data(), body.size()));
  }
  // Marks the transfer complete so ReadTokenResponse goes past its failed-transfer branch.
  response->SetCompleted();
}

constexpr char kDateLine[] = "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
// kDateLine's time in seconds since the epoch; every expected expiry below is built from it.
constexpr int64_t kDateSeconds = 784111777;

TEST(ReadTokenResponseTest, TokensExpireRelativeToTheServersDate) {
  struct Case {
    const char* body;
    const char* token;
    int64_t expiry;
  };
  // The last case has no ttl, so ParseTtlSeconds("") gives 0 and the expiry equals the Date time.
  const Case kCases[] = {
      {R"({"token":"abc","ttl":"3600s"})", "abc", (kDateSeconds + 3600) * 1000},
      {R"({"ttl":"60s","token":"x.y.z"})", "x.y.z", (kDateSeconds + 60) * 1000},
      // Members the schema does not know are skipped.
      {R"({"token":"abc","ttl":"5s","extra":{"nested":[1,2]},"n":1})", "abc", (kDateSeconds + 5) * 1000},
      // Without a lifetime the token expires at once; it is still returned.
      {R"({"token":"abc"})", "abc", kDateSeconds * 1000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    TokenResponse response;
    Answer(&response, {"HTTP/1.1 200 OK\r\n", kDateLine, "Content-Type: application/json\r\n"}, c.body);
    ExchangeResult result = ReadTokenResponse(response);
    EXPECT_EQ(result.error, kAppCheckErrorNone) << result.message;
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(result.token.token, c.token);
    EXPECT_EQ(result.token.expire_time_millis, c.expiry);
  }
}

TEST(ReadTokenResponseTest, WithoutADateHeaderTheLocalTimeCounts) {
  // Times taken around building the response bound the local time it falls back to, so the expiry
  // must lie within that window shifted by the 100-second lifetime.
  int64_t before = static_cast<int64_t>(std::time(nullptr));
  TokenResponse response;
  Answer(&response, {"HTTP/1.1 200 OK\r\n"}, R"({"token":"abc","ttl":"100s"})");
  int64_t after = static_cast<int64_t>(std::time(nullptr));
  ExchangeResult result = ReadTokenResponse(response);
  ASSERT_EQ(result.error, kAppCheckErrorNone);
  EXPECT_GE(result.token.expire_time_millis, (before + 100) * 1000);
  EXPECT_LE(result.token.expire_time_millis, (after + 100) * 1000);
}

TEST(ReadTokenResponseTest, UnusableAnswersFailWithAMessageNamingTheCause) {
  struct Case {
    const char* name;
    const char* status_line;
    std::string body;
    int error;
    std::string message_part;
  };
  // The cases fail at different steps of ReadTokenResponse: a status other than 200, a body the
  // schema cannot read, and a readable body with no token.
  const Case kCases[] = {
      {"forbidden", "HTTP/1.1 403 Forbidden\r\n", R"({"error":{"code":403,"message":"bad token"}})",
       kAppCheckErrorUnknown,
       "The server responded with an error.\nHTTP status code: 403 \nResponse body: "
       R"({"error":{"code":403,"message":"bad token"}})"
       "\n"},
      {"server error", "HTTP/1.1 500 Internal Server Error\r\n", "", kAppCheckErrorUnknown,
       "The server responded with an error.\nHTTP status code: 500 \nResponse body: \n"},
      {"not JSON", "HTTP/1.1 200 OK\r\n", "<html>oops</html>", kAppCheckErrorUnknown,
       "The server's token response could not be read ("},
      {"wrong member type", "HTTP/1.1 200 OK\r\n", R"({"token":{"a":1}})", kAppCheckErrorUnknown,
       "could not be read"},
      {"empty body", "HTTP/1.1 200 OK\r\n", "", kAppCheckErrorUnknown, "The server's token response holds no token."},
      {"no token", "HTTP/1.1 200 OK\r\n", R"({"ttl":"3600s"})", kAppCheckErrorUnknown,
       "The server's token response holds no token."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    firebase::testing::LogCapture quiet;
    TokenResponse response;
    Answer(&response, {c.status_line, kDateLine}, c.body);
    ExchangeResult result = ReadTokenResponse(response);
    EXPECT_EQ(result.error, c.error);
    EXPECT_THAT(result.message, HasSubstr(c.message_part));
    // A failed read leaves the token at its defaults: empty text and expiry 0.
    EXPECT_EQ(result.token.token, "");
    EXPECT_EQ(result.token.expire_time_millis, 0);
  }
}

TEST(ReadTokenResponseTest, LongErrorBodiesAreCutTo999Characters) {
  TokenResponse response;
  // 5000 characters far exceed the 1000-byte buffer, so the message is cut by snprintf rather than
  // by Truncate.
  Answer(&response, {"HTTP/1.1 403 Forbidden\r\n"}, std::string(5000, 'x'));
  ExchangeResult result = ReadTokenResponse(response);
  EXPECT_EQ(result.error, kAppCheckErrorUnknown);
  // 999 characters plus the terminating NUL fill the buffer exactly.
  EXPECT_EQ(result.message.size(), 999u);
  EXPECT_THAT(result.message, ::testing::StartsWith("The server responded with an error.\nHTTP status code: 403 "));
}

TEST(ReadTokenResponseTest, FailedTransfersReadAsAnUnreachableServer) {
  struct Case {
    rest::TransferError error;
    int status;
    const char* reason;
  };
  // Statuses vary, 204 among them, to show the status is ignored once the transfer failed; the
  // canceled case has an empty reason and gets the fallback text.
  const Case kCases[] = {
      {rest::TransferError::kTimedOut, 408, "Operation timed out after 300000 milliseconds"},
      {rest::TransferError::kTransport, 0, "Failed to connect to 127.0.0.1 port 9: Connection refused"},
      {rest::TransferError::kCanceled, 204, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    TokenResponse response;
    // Even a partial 200 must not count once the transfer failed.
    std::string line = "HTTP/1.1 200 OK\r\n";
    response.TakeHeaderLine(line.data(), line.size());
    response.set_status(c.status);
    // SetFailed ends the transfer as failed, so completed() is false and the status is never
    // looked at.
    response.SetError(c.error, 1, c.reason);
    response.SetFailed();
    ExchangeResult result = ReadTokenResponse(response);
    EXPECT_EQ(result.error, kAppCheckErrorServerUnreachable);
    EXPECT_EQ(result.message, std::string("Could not reach the App Check service: ") +
                                  (*c.reason ? c.reason : "the transfer failed"));
    EXPECT_EQ(result.token.token, "");
  }
}

TEST(DebugTokenRequestTest, CarriesTheKeyTheTokenAndTheLimitedUseFlag) {
  struct Case {
    bool limited_use;
    const char* body;
  };
  // With limited_use false the member is left out of the body entirely rather than written as
  // false.
  const Case kCases[] = {
      {false, "{\n  \"debug_token\": \"dbg-123\"\n}\n"},
      {true, "{\n  \"debug_token\": \"dbg-123\",\n  \"limited_use\": true\n}\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.limited_use);
    DebugTokenRequest request("https://example.test/v1/x", "the-key", "dbg-123", c.limited_use);
    EXPECT_EQ(request.url(), "https://example.test/v1/x");
    EXPECT_EQ(request.method(), "POST");
    // DebugTokenRequest adds only the key header; Content-Type arrives with the JSON request base.
    EXPECT_EQ(request.headers(), (std::map<std::string, std::string>{{"Content-Type", "application/json"},
                                                                       {"X-Goog-Api-Key", "the-key"}}));
    EXPECT_EQ(request.body_text(), c.body);
    // Not the transport's default of minutes: a silent server must not hold
    // the provider's thread (and the teardown joining it) that long.
    EXPECT_EQ(request.time_limit_ms(), kTokenExchangeTimeLimitMs);
    EXPECT_LT(request.time_limit_ms(), rest::Request::kDefaultTimeLimitMs);
  }
}

TEST(TokenExchangeUrlTest, IdentifiersStayOnePathSegment) {
  struct Case {
    const char* project;
    const char* app;
    const char* url;
  };
  // '/', '?', '#', space and '%' are percent-encoded, while ".." and ':' pass through unchanged.
  const Case kCases[] = {
      {"proj", "1:123:web:abc", "https://h/v1/projects/proj/apps/1:123:web:abc:exchangeDebugToken"},
      {"a/b", "x?y#z", "https://h/v1/projects/a%2Fb/apps/x%3Fy%23z:exchangeDebugToken"},
      {"..", "sp ace%", "https://h/v1/projects/../apps/sp%20ace%25:exchangeDebugToken"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(TokenExchangeUrl("https://h", c.project, c.app), c.url);
  }
}

TEST(TokenExchangeHostTest, PlainHttpOnlyForLoopbackHosts) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case kCases[] = {
      {"https://firebaseappcheck.googleapis.com", true},
      {"https://127.0.0.1:8443", true},
      {"https://example.test/prefix", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost:9", true},
      {"http://localhost", true},
      {"http://[::1]:8080", true},
      {"http://example.test", false},
      {"http://127.0.0.1.example.test:80", false},
      {"http://user@127.0.0.1:80", false},
      {"http://10.0.0.1:80", false},
      {"https://", false},
      {"ftp://127.0.0.1", false},
      {"127.0.0.1:8080", false},
      {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    std::string problem = CheckTokenExchangeBaseUrl(c.url);
    EXPECT_EQ(problem.empty(), c.accepted) << problem;
  }
}

TEST(TokenExchangeHostTest, SettingThenEnvironmentThenThePublicService) {
  using firebase::testing::ScopedEnv;
  struct Case {
    const char* name;
    std::optional<std::string> app_check_host;
    std::optional<std::string> emulator;
    std::string expected;
  };
  // The third case shows an empty own variable falling through to the emulator variable, whose
  // "//" tail is trimmed.
  const Case kCases[] = {
      {"own variable first", "http://127.0.0.1:1/", "http://127.0.0.1:2", "http://127.0.0.1:1"},
      {"then the emulator", std::nullopt, "http://127.0.0.1:2", "http://127.0.0.1:2"},
      {"empty counts as unset", "", "https://127.0.0.1:3//", "https://127.0.0.1:3"},
      {"else the service", std::nullopt, std::nullopt, kDefaultTokenExchangeBaseUrl},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedEnv own(kTokenExchangeHostVariable, c.app_check_host);
    ScopedEnv emulator(kEmulatorHostVariable, c.emulator);
    // The host is cached after the first read, so the cache is cleared before each case or the
    // first case's host would be returned every time.
    SetTokenExchangeBaseUrl("");  // read the environment again
    EXPECT_EQ(GetTokenExchangeBaseUrl(), c.expected);
  }
  firebase::testing::ScopedUndo reset([] { SetTokenExchangeBaseUrl(""); });
  // A setting wins over the environment and has its trailing slash trimmed too.
  SetTokenExchangeBaseUrl("https://set.example/");
  EXPECT_EQ(GetTokenExchangeBaseUrl(), "https://set.example");
}

}  // namespace
}  // namespace internal
}  // namespace app_check
}  // namespace firebase
