/*
 * Tests RequestJson and ResponseJson over a test schema. Request bodies are written only by
 * RegenerateBody and leave out members at their defaults. Text that has no JSON form leaves an
 * empty body and a build error. Response bodies are judged when the response is marked completed
 * or failed, which yields a body state, typed data and a parse error. A round-trip test feeds a
 * generated request body back as a response, and a log test checks that a parse error is logged
 * once, without the body text it quotes. Cases are table-driven, each under SCOPED_TRACE so that a
 * failure names its case.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rest/request_json.h"
#include "rest/response_json.h"
#include "runtime/log.h"
#include "runtime/testing/scoped_log_capture.h"
#include "schemas/rest_test_message_generated.h"
#include "schemas/rest_test_message_schema.h"

namespace firebase {
namespace rest {
namespace {

using testing::kRestTestMessageSchema;
using testing::fbs::ErrorDetailsT;
using testing::fbs::ErrorT;
using testing::fbs::TestMessage;
using testing::fbs::TestMessageT;

using TestRequest = RequestJson<TestMessage, TestMessageT>;
using TestResponse = ResponseJson<TestMessage, TestMessageT>;

// Builds an object-API error table with one ErrorDetailsT per reason, kept in order, so that cases
// with nested tables can compare whole messages; an empty reasons list leaves errors empty.
std::unique_ptr<ErrorT> MakeError(int64_t code, const std::string& message, std::vector<std::string> reasons) {
  auto error = std::make_unique<ErrorT>();
  error->code = code;
  error->message = message;
  for (const std::string& reason : reasons) {
    auto details = std::make_unique<ErrorDetailsT>();
    details->reason = reason;
    error->errors.push_back(std::move(details));
  }
  return error;
}

// The constructor already makes the request a POST with the JSON content type, but there is no
// body until RegenerateBody runs.
TEST(RequestJsonTest, IsAJsonPost) {
  TestRequest request(kRestTestMessageSchema);
  EXPECT_EQ(request.method(), "POST");
  ASSERT_EQ(request.headers().count("Content-Type"), 1u);
  EXPECT_EQ(request.headers().at("Content-Type"), "application/json");
  EXPECT_EQ(request.BodyLength(), 0u) << "no body before RegenerateBody";
}

TEST(RequestJsonTest, BodyHoldsOnlyTheMembersThatDifferFromTheDefaults) {
  struct Case {
    const char* name;
    void (*fill)(TestMessageT*);
    std::string body;
  };
  // Each case fills a fresh request and expects the exact text: two-space indentation, one member
  // per line and a final line feed. Members equal to the schema default are left out, so a message
  // of defaults is "{\n}\n".
  const Case cases[] = {
      {"empty message", [](TestMessageT*) {}, "{\n}\n"},
      {"email and flag",
       [](TestMessageT* m) {
         m->email = "someone@example.com";
         m->returnSecureToken = true;
       },
       "{\n  \"email\": \"someone@example.com\",\n  \"returnSecureToken\": true\n}\n"},
      {"defaults are left out",
       [](TestMessageT* m) {
         // Assigning each member its default value still gives the empty object: what counts is
         // the value, not whether it was set.
         m->email = "";
         m->returnSecureToken = false;
         m->count = 0;
         m->ratio = 0;
         m->tags.clear();
       },
       "{\n}\n"},
      {"numbers and lists",
       [](TestMessageT* m) {
         // A negative number keeps its sign, and each list element gets its own line.
         m->count = -3;
         m->tags = {"a", "b"};
       },
       "{\n  \"count\": -3,\n  \"tags\": [\n    \"a\",\n    \"b\"\n  ]\n}\n"},
      {"text is escaped",
       [](TestMessageT* m) { m->email = "quote\" back\\ nl\n"; },
       "{\n  \"email\": \"quote\\\" back\\\\ nl\\n\"\n}\n"},
      {"nested tables",
       [](TestMessageT* m) { m->error = MakeError(400, "INVALID", {"bad"}); },
       "{\n  \"error\": {\n    \"code\": 400,\n    \"message\": \"INVALID\",\n    \"errors\": [\n      {\n"
       "        \"reason\": \"bad\"\n      }\n    ]\n  }\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRequest request(kRestTestMessageSchema);
    c.fill(&request.application_data());
    request.RegenerateBody();
    EXPECT_EQ(request.body_text(), c.body);
    // BodyLength must match the text, because SetBodyText points the reader at the copy it keeps.
    EXPECT_EQ(request.BodyLength(), c.body.size());
  }
}

// Editing the application data leaves the body alone; only a second RegenerateBody picks up the
// new value.
TEST(RequestJsonTest, BodyChangesOnlyWhenRegenerated) {
  TestRequest request(kRestTestMessageSchema);
  request.application_data().email = "first@example.com";
  request.RegenerateBody();
  std::string first = request.body_text();
  request.application_data().email = "second@example.com";
  EXPECT_EQ(request.body_text(), first);
  request.RegenerateBody();
  EXPECT_NE(request.body_text(), first);
  EXPECT_NE(request.body_text().find("second@example.com"), std::string::npos);
}

// Text from outside may be any bytes: a body that cannot be JSON is refused
// without ending the process, and valid text builds again afterwards.
TEST(RequestJsonTest, TextThatIsNotUtf8LeavesNoBodyAndABuildError) {
  TestRequest request(kRestTestMessageSchema);
  request.application_data().email = "valid@example.com";
  // A valid body exists first, so the loop can check that a failed regeneration drops it rather
  // than leaving it to be sent.
  ASSERT_TRUE(request.RegenerateBody());
  EXPECT_TRUE(request.build_error().empty());
  // GenerateJson rejects each of these byte strings; RegenerateBody then returns false, sets
  // build_error and empties the body.
  for (const char* bad : {"\xff\xfe", "caf\xc3", "\xed\xa0\x80surrogate"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(bad)));
    request.application_data().email = bad;
    EXPECT_FALSE(request.RegenerateBody());
    EXPECT_FALSE(request.build_error().empty());
    EXPECT_EQ(request.BodyLength(), 0u) << "the previous body must not go out instead";
  }
  request.application_data().email = "caf\xc3\xa9@example.com";
  EXPECT_TRUE(request.RegenerateBody());
  EXPECT_TRUE(request.build_error().empty());
  EXPECT_NE(request.body_text().find("caf\\u00E9@example.com"), std::string::npos) << request.body_text();
}

// Feeds `body` as the server's answer and marks the response completed.
void Answer(TestResponse* response, const std::string& body) {
  // An empty body skips TakeBodyChunk entirely, so the "no body" case checks a response that never
  // received a chunk.
  if (!body.empty()) response->TakeBodyChunk(body.data(), body.size());
  response->SetCompleted();
}

// Before SetCompleted or SetFailed there is no typed data, and the state is pending.
TEST(ResponseJsonTest, ApplicationDataAppearsWhenMarked) {
  TestResponse response(kRestTestMessageSchema);
  EXPECT_EQ(response.application_data(), nullptr);
  EXPECT_EQ(response.body_state(), JsonBodyState::kPending);
  EXPECT_FALSE(response.body_valid());
}

TEST(ResponseJsonTest, Bodies) {
  TestMessageT empty;
  struct Case {
    const char* name;
    std::string body;
    JsonBodyState state;
    void (*expect)(TestMessageT*);
  };
  const Case cases[] = {
      {"no body", "", JsonBodyState::kEmpty, [](TestMessageT*) {}},
      {"empty object", "{}", JsonBodyState::kParsed, [](TestMessageT*) {}},
      {"members",
       "{\"email\":\"a@b.c\",\"returnSecureToken\":true,\"count\":7,\"ratio\":0.5,\"tags\":[\"x\",\"y\"]}",
       JsonBodyState::kParsed,
       [](TestMessageT* m) {
         m->email = "a@b.c";
         m->returnSecureToken = true;
         m->count = 7;
         m->ratio = 0.5;
         m->tags = {"x", "y"};
       }},
      {"members the schema does not declare are skipped",
       " \n{\"kind\":\"x#y\",\"email\":\"a\",\"extra\":{\"deep\":[1,{\"n\":null},\"s\"]},\"more\":[[],{}]}\n",
       JsonBodyState::kParsed, [](TestMessageT* m) { m->email = "a"; }},
      {"server error member",
       "{\"error\":{\"code\":400,\"message\":\"EMAIL_EXISTS\",\"errors\":[{\"reason\":\"invalid\",\"domain\":\"global\"}]}}",
       JsonBodyState::kParsed, [](TestMessageT* m) { m->error = MakeError(400, "EMAIL_EXISTS", {"invalid"}); }},
      {"unicode escapes", "{\"email\":\"caf\\u00e9\"}", JsonBodyState::kParsed,
       [](TestMessageT* m) { m->email = "caf\xc3\xa9"; }},
      // Negative checks: each of these reads as an empty message, but says so.
      {"html error page", "<html><body>502 Bad Gateway</body></html>", JsonBodyState::kInvalid,
       [](TestMessageT*) {}},
      {"truncated object", "{\"email\":\"a@b", JsonBodyState::kInvalid, [](TestMessageT*) {}},
      {"trailing garbage", "{\"email\":\"a\"} tail", JsonBodyState::kInvalid, [](TestMessageT*) {}},
      {"NUL inside", std::string("{\"email\":\"a\"}\0{}", 16), JsonBodyState::kInvalid, [](TestMessageT*) {}},
      {"array", "[1,2]", JsonBodyState::kInvalid, [](TestMessageT*) {}},
      {"schema text", "table Injected { a:int; }", JsonBodyState::kInvalid, [](TestMessageT*) {}},
      {"include statement", "include \"other.fbs\"; {}", JsonBodyState::kInvalid, [](TestMessageT*) {}},
      {"wrong member type", "{\"tags\":\"not a list\"}", JsonBodyState::kInvalid, [](TestMessageT*) {}},
      {"only blanks", "  \r\n", JsonBodyState::kInvalid, [](TestMessageT*) {}},
  };
  // Each case runs with its log captured. An invalid body must log exactly one error, and any
  // other body must log none. The parse error is set only for an invalid body. Even an invalid
  // body leaves non-null data equal to a default message and a completed response.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    firebase::testing::ScopedLogCapture log;
    TestResponse response(kRestTestMessageSchema);
    Answer(&response, c.body);
    ASSERT_NE(response.application_data(), nullptr);
    TestMessageT expected;
    c.expect(&expected);
    EXPECT_TRUE(*response.application_data() == expected);
    EXPECT_EQ(response.body_state(), c.state);
    EXPECT_TRUE(response.completed()) << "a bad body still ends the transfer";
    bool invalid = c.state == JsonBodyState::kInvalid;
    EXPECT_EQ(response.body_valid(), !invalid);
    EXPECT_EQ(response.parse_error().empty(), !invalid);
    EXPECT_EQ(log.AtLeast(kLogLevelError).size(), invalid ? 1u : 0u);
  }
  (void)empty;
}

// A chunk that looks complete is still not parsed once SetFailed ends the transfer: the data reads
// as a default message, and completed() stays false.
TEST(ResponseJsonTest, FailedTransferReadsAsAnEmptyMessage) {
  TestResponse response(kRestTestMessageSchema);
  const std::string partial = "{\"email\":\"a@b.c\"}";
  response.TakeBodyChunk(partial.data(), partial.size());
  response.SetFailed();
  ASSERT_NE(response.application_data(), nullptr);
  EXPECT_TRUE(*response.application_data() == TestMessageT());
  EXPECT_EQ(response.body_state(), JsonBodyState::kTransferFailed);
  EXPECT_FALSE(response.body_valid());
  EXPECT_FALSE(response.completed());
}

// Values that test the writer (the largest 32-bit count, a negative fraction, an empty string
// inside a list, quotes and non-ASCII text in a nested table) must parse back to an equal message.
TEST(JsonMessageTest, RequestBodyReadsBackAsTheSameMessage) {
  TestRequest request(kRestTestMessageSchema);
  TestMessageT& data = request.application_data();
  data.email = "round@trip.test";
  data.returnSecureToken = true;
  data.count = 2147483647;
  data.ratio = -1.25;
  data.tags = {"one", "", "three"};
  data.error = MakeError(-1, "text with \"quotes\" and \xe2\x82\xac", {"r1", "r2"});
  request.RegenerateBody();

  TestResponse response(kRestTestMessageSchema);
  Answer(&response, request.body_text());
  ASSERT_EQ(response.body_state(), JsonBodyState::kParsed) << response.parse_error();
  EXPECT_TRUE(*response.application_data() == data);
}

// Each body puts a marker token where the parser would quote it. The one logged line must keep the
// kind of error but drop the marker. The HTML case is refused by ParseJson's object check before
// the parser runs.
TEST(JsonMessageTest, ParseErrorsAreLoggedWithoutTheBodyTextTheyQuote) {
  struct Case {
    const char* body;
    const char* logged;
  };
  const Case cases[] = {
      {R"({"count":"tok-SECRET"})", "error: "},
      {R"({"count":tok-SECRET})", "error: "},
      {R"({"email":["tok-SECRET"]})", "error: expecting"},
      {R"({"email" "tok-SECRET"})", "error: expecting"},
      {"<html>tok-SECRET</html>", "body is not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::vector<std::string> lines;
    // The lambda captures nothing and gets the line vector through the data argument. The callback
    // is reset right after Answer, before the vector leaves scope.
    LogSetCallback([](LogLevel, const char* message, void* data) {
      static_cast<std::vector<std::string>*>(data)->push_back(message);
    }, &lines);
    TestResponse response(kRestTestMessageSchema);
    Answer(&response, c.body);
    LogSetCallback(nullptr, nullptr);
    EXPECT_EQ(response.body_state(), JsonBodyState::kInvalid);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("SECRET"), std::string::npos) << lines[0];
  }
}

}  // namespace
}  // namespace rest
}  // namespace firebase
