/*
 * Checks how answers of the identity and token services are turned into response objects. It
 * covers success or auth error by HTTP status and body, the members each response type reads,
 * expiry arithmetic, and that nothing marked SECRET reaches the log. The fixture builds an App and
 * a RequestContext that reads variables from ScopedFakeEnvironment. Each Run queues one canned
 * answer on transport_, then performs a password sign-in, so the answer is decoded into whichever
 * response object the test passes. Tests that need another request queue the answer themselves
 * before performing it.
 */
#include "auth/identity_responses.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "auth/auth_error.h"
#include "auth/identity_requests.h"
#include "auth/testing/fake_environment.h"
#include "gtest/gtest.h"
#include "rest/testing/fake_transport.h"
#include "runtime/log.h"
#include "runtime/testing/test_apps.h"

namespace firebase {
namespace auth {
namespace {

using rest::testing::FakeTransport;
using testing::ScopedFakeEnvironment;

// "Wed, 16 Dec 2026 20:00:00 GMT" in seconds since 1970.
constexpr int64_t kServerTime = 1797451200;
// Sent as a header line of an answer, it is what server_time() is expected to report as
// kServerTime.
constexpr char kDateHeader[] = "Date: Wed, 16 Dec 2026 20:00:00 GMT";

class IdentityResponsesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppOptions options;
    options.set_app_id("1:123:desktop:abc");
    options.set_api_key("key-SECRET");
    options.set_project_id("project");
    // UniqueName keeps each test's App apart from Apps left by other tests.
    app_ = apps_.Create(options, firebase::testing::TestApps::UniqueName("auth"));
    ASSERT_NE(app_, nullptr);
    context_.app = app_;
    // Requests built from context_ read variables through the fake lookup instead of the process
    // environment.
    context_.environment = &ScopedFakeEnvironment::Lookup;
  }

  // Sends a password sign-in answered with `answer` into `response`.
  template <typename Response>
  void Run(FakeTransport::Answer answer, Response* response) {
    // Exactly one answer is queued per request, so each Run consumes the answer it queued.
    transport_.Enqueue(std::move(answer));
    VerifyPasswordRequest request(context_, "a@b.c", "pw-SECRET");
    PerformRequest(request, response);
  }

  // Declared first, so it is destroyed last, after the Apps and the context that use it.
  FakeTransport transport_;
  firebase::testing::TestApps apps_;
  App* app_ = nullptr;
  ScopedFakeEnvironment environment_;
  RequestContext context_;
};

// With a reason, one entry is added to an errors array: ErrorBody("Bad Request", "keyInvalid")
// gives {"error":{"code":400,"message":"Bad
// Request","errors":[{"reason":"keyInvalid","domain":"global"}]}}. Without a reason the array is
// left out.
std::string ErrorBody(const std::string& message, const std::string& reason = "") {
  std::string errors = reason.empty() ? "" : R"(,"errors":[{"reason":")" + reason + R"(","domain":"global"}])";
  return R"({"error":{"code":400,"message":")" + message + "\"" + errors + "}}";
}

TEST_F(IdentityResponsesTest, SuccessAndErrorCodeByStatusAndBody) {
  struct Case {
    const char* name;
    FakeTransport::Answer answer;
    int code;
  };
  // A message is mapped by its leading code even when " : explanation" follows it. The reason
  // decides only when the message is the generic "Bad Request" or PERMISSION_DENIED. A 200 passes
  // with a JSON body or an empty one, and fails with one that is not JSON or does not parse. The
  // status 0 answer whose fourth member is true expects kAuthErrorFailure.
  const Case cases[] = {
      {"200 with a body", {200, {}, R"({"localId":"u1"})"}, 0},
      {"200 without a body", {200, {}, ""}, 0},
      {"200 whose body is not an answer", {200, {}, "<html>oops</html>"}, kAuthErrorFailure},
      {"200 whose body does not parse", {200, {}, R"({"localId": [1, 2})"}, kAuthErrorFailure},
      {"400 with a known message", {400, {}, ErrorBody("EMAIL_NOT_FOUND")}, kAuthErrorUserNotFound},
      {"400 with an explained message", {400, {}, ErrorBody("WEAK_PASSWORD : Password should be at least 6")},
       kAuthErrorWeakPassword},
      {"400 key invalid", {400, {}, ErrorBody("Bad Request", "keyInvalid")}, kAuthErrorInvalidApiKey},
      {"400 bad request with another reason", {400, {}, ErrorBody("Bad Request", "badRequest")}, kAuthErrorFailure},
      {"403 referer blocked", {403, {}, ErrorBody("PERMISSION_DENIED", "ipRefererBlocked")},
       kAuthErrorAppNotAuthorized},
      {"500 without an error member", {500, {}, "{}"}, kAuthErrorFailure},
      {"500 with an HTML page", {500, {}, "<html>down</html>"}, kAuthErrorFailure},
      {"no connection", {0, {}, "", true}, kAuthErrorFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerifyPasswordResponse response;
    Run(c.answer, &response);
    // Code 0 stands for success, so IsSuccessful must agree with it, and even success must report
    // AuthErrorMessage(0).
    EXPECT_EQ(response.IsSuccessful(), c.code == 0);
    EXPECT_EQ(response.auth_error(), c.code);
    EXPECT_STREQ(response.auth_error_message(), AuthErrorMessage(c.code));
  }
}

TEST_F(IdentityResponsesTest, SignInAnswersAndTheirExpiry) {
  VerifyPasswordResponse response;
  // The unknown member must be ignored rather than fail the parse.
  Run({200,
       {kDateHeader},
       R"({"kind":"k","localId":"u1","idToken":"idt","refreshToken":"rt","expiresIn":"3600","unknown":{"a":1}})"},
      &response);
  ASSERT_TRUE(response.IsSuccessful());
  EXPECT_EQ(response.local_id(), "u1");
  EXPECT_EQ(response.id_token(), "idt");
  EXPECT_EQ(response.refresh_token(), "rt");
  EXPECT_EQ(response.expires_in(), 3600);
  EXPECT_EQ(response.server_time(), kServerTime);
  // 1797451200 + 3600 = 1797454800, the server's clock plus the lifetime.
  EXPECT_EQ(response.token_expiration(), kServerTime + 3600);

  SignUpNewUserResponse anonymous;
  // Without an email, sign-up counts as anonymous.
  Run({200, {}, R"({"localId":"u2","idToken":"idt"})"}, &anonymous);
  EXPECT_TRUE(anonymous.is_anonymous());
  EXPECT_EQ(anonymous.expires_in(), 0) << "no lifetime reads as 0";
  SignUpNewUserResponse with_email;
  Run({200, {}, R"({"localId":"u3","email":"a@b.c"})"}, &with_email);
  EXPECT_FALSE(with_email.is_anonymous());
  EXPECT_EQ(with_email.email(), "a@b.c");

  VerifyAssertionResponse assertion;
  // rawUserInfo is a JSON string holding JSON, so the reader must unescape it once and keep it as
  // text.
  Run({200, {}, R"({"localId":"u4","needConfirmation":true,"providerId":"google.com",)"
                R"("rawUserInfo":"{\"name\":\"Ann\"}"})"},
      &assertion);
  EXPECT_TRUE(assertion.need_confirmation());
  EXPECT_EQ(assertion.provider_id(), "google.com");
  EXPECT_EQ(assertion.raw_user_info(), R"({"name":"Ann"})");
}

TEST_F(IdentityResponsesTest, ExpiresInReadsItsLeadingDigitsAndSaturates) {
  struct Case {
    const char* text;
    int64_t seconds;
  };
  // Only leading decimal digits count: "3600s" gives 3600, while "abc" and "-5" give 0 because the
  // first character is not a digit. Too many digits saturate at INT64_MAX instead of wrapping.
  const Case cases[] = {
      {"", 0}, {"3600", 3600}, {"3600s", 3600}, {"abc", 0}, {"-5", 0}, {"99999999999999999999999", INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseExpiresIn(c.text), c.seconds);
  }
  // Adding a saturated lifetime to the server time must stay at INT64_MAX instead of overflowing.
  EXPECT_EQ(TokenExpiration(kServerTime, "99999999999999999999999"), INT64_MAX);
  EXPECT_EQ(TokenExpiration(kServerTime, "60"), kServerTime + 60);
}

TEST_F(IdentityResponsesTest, AccountInfoReadsTheFirstUser) {
  GetAccountInfoResponse response;
  // The second user must be ignored. passwordUpdatedAt is a floating point number, and the other
  // times are strings of digits.
  Run({200, {},
       R"({"users":[{"localId":"u1","email":"a@b.c","displayName":"Ann","photoUrl":"p","emailVerified":true,)"
       R"("passwordHash":"UkVEQUNURUQ=","phoneNumber":"+1","passwordUpdatedAt":1.5e12,"validSince":"1700000000",)"
       R"("lastLoginAt":"1700000001000","createdAt":"1700000000000","providerUserInfo":[)"
       R"({"providerId":"password","email":"a@b.c","federatedId":"a@b.c","rawId":"x"},)"
       R"({"providerId":"google.com","displayName":"G","photoUrl":"gp","federatedId":"g1","phoneNumber":"+2"}]},)"
       R"({"localId":"second"}]})"},
      &response);
  // On failure, the parse error is printed to show which member broke the answer.
  ASSERT_TRUE(response.IsSuccessful()) << response.parse_error();
  EXPECT_EQ(response.local_id(), "u1");
  EXPECT_EQ(response.email(), "a@b.c");
  EXPECT_EQ(response.display_name(), "Ann");
  EXPECT_EQ(response.photo_url(), "p");
  EXPECT_EQ(response.phone_number(), "+1");
  EXPECT_TRUE(response.email_verified());
  EXPECT_TRUE(response.has_password());
  // These are milliseconds read from strings, not seconds.
  EXPECT_EQ(response.last_login_at(), 1700000001000);
  EXPECT_EQ(response.created_at(), 1700000000000);
  // The order matches providerUserInfo in the answer, and members absent from an entry compare as
  // empty.
  std::vector<ProviderUserInfo> expected = {
      {"password", "", "", "a@b.c", "a@b.c", ""},
      {"google.com", "G", "gp", "g1", "", "+2"},
  };
  EXPECT_EQ(response.provider_user_infos(), expected);

  GetAccountInfoResponse empty;
  // An empty users array still succeeds, with empty fields and no providers.
  Run({200, {}, R"({"users":[]})"}, &empty);
  EXPECT_TRUE(empty.IsSuccessful());
  EXPECT_EQ(empty.local_id(), "");
  // has_password follows from a passwordHash member being present, which this answer lacks.
  EXPECT_FALSE(empty.has_password());
  EXPECT_TRUE(empty.provider_user_infos().empty());
}

TEST_F(IdentityResponsesTest, OtherAnswersReadTheirMembers) {
  SetAccountInfoResponse set;
  // The Date header lets token_expiration be checked against the server's clock: kServerTime + 60.
  Run({200, {kDateHeader},
       R"({"localId":"u1","email":"a@b.c","displayName":"Ann","photoUrl":"p","passwordHash":"h",)"
       R"("idToken":"idt","refreshToken":"rt","expiresIn":"60","providerUserInfo":[{"providerId":"password"}]})"},
      &set);
  EXPECT_EQ(set.local_id(), "u1");
  EXPECT_EQ(set.email(), "a@b.c");
  EXPECT_EQ(set.display_name(), "Ann");
  EXPECT_EQ(set.photo_url(), "p");
  EXPECT_TRUE(set.has_password());
  EXPECT_EQ(set.id_token(), "idt");
  EXPECT_EQ(set.refresh_token(), "rt");
  EXPECT_EQ(set.token_expiration(), kServerTime + 60);
  ASSERT_EQ(set.provider_user_infos().size(), 1u);
  EXPECT_EQ(set.provider_user_infos()[0].provider_id, "password");

  CreateAuthUriResponse uri;
  Run({200, {}, R"({"allProviders":["password","google.com"],"registered":true})"}, &uri);
  EXPECT_EQ(uri.all_providers(), (std::vector<std::string>{"password", "google.com"}));
  EXPECT_TRUE(uri.registered());

  SecureTokenResponse token;
  // The token service answers with snake_case member names, unlike the camelCase of the identity
  // answers.
  Run({200, {kDateHeader},
       R"({"access_token":"at","refresh_token":"rt2","id_token":"idt2","expires_in":"3600","token_type":"Bearer",)"
       R"("user_id":"u1","project_id":"p"})"},
      &token);
  EXPECT_EQ(token.access_token(), "at");
  EXPECT_EQ(token.refresh_token(), "rt2");
  EXPECT_EQ(token.id_token(), "idt2");
  EXPECT_EQ(token.expires_in(), 3600);
  EXPECT_EQ(token.token_expiration(), kServerTime + 3600);
}

// Every line logged while it lives, at every level, from any thread.
class LogCapture {
 public:
  // The old level is saved so the destructor can restore it. Verbose lets every level reach Sink.
  LogCapture() : level_(GetLogLevel()) {
    SetLogLevel(kLogLevelVerbose);
    // this is passed as the callback data so the static Sink can find its capture.
    LogSetCallback(&Sink, this);
  }
  ~LogCapture() {
    // Unregistered before the level is restored, so no line arrives at a capture being destroyed.
    LogSetCallback(nullptr, nullptr);
    SetLogLevel(level_);
  }
  // Returns a copy made under the lock, so the caller may read it while logging goes on.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  static void Sink(LogLevel, const char* message, void* data) {
    auto* self = static_cast<LogCapture*>(data);
    // Log lines may come from any thread, so the vector is only touched under mutex_.
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(message);
  }
  const LogLevel level_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(IdentityResponsesTest, NoSecretReachesTheLogWhateverTheAnswer) {
  // Each answer puts the marker where a parser might echo it in a log line: in tokens, in values
  // of the wrong type, in broken JSON, in error messages and in an HTML page.
  const FakeTransport::Answer answers[] = {
      {200, {}, R"({"idToken":"idt-SECRET","refreshToken":"rt-SECRET","expiresIn":"3600"})"},
      {200, {}, R"({"idToken":"idt-SECRET","refreshToken":rt-SECRET})"},
      {200, {}, R"({"idToken":"idt-SECRET", "refreshToken": ["rt-SECRET"]})"},
      {200, {}, R"({"idToken" "idt-SECRET"})"},
      {200, {}, R"({"registered":"rt-SECRET"})"},
      {200, {}, R"({"registered":rt-SECRET})"},
      {200, {}, R"({"users":"rt-SECRET"})"},
      {200, {}, R"({"expiresIn":12SECRET})"},
      {200, {}, R"({"error":{"code":"SECRET"}})"},
      {400, {}, ErrorBody("INVALID_PASSWORD")},
      {400, {}, R"({"error":{"message":"pw-SECRET is wrong"}})"},
      {500, {}, "<html>idt-SECRET</html>"},
      {0, {}, "", true},
  };
  // The capture starts after SetUp, so it sees only lines logged while the requests run. The API
  // key, password and refresh token sent also carry the marker.
  LogCapture log;
  for (const FakeTransport::Answer& answer : answers) {
    VerifyPasswordResponse response;
    Run(answer, &response);
    SecureTokenResponse token;
    // Run consumed the queued copy, so the same answer is queued again for the token refresh.
    transport_.Enqueue(answer);
    SecureTokenRequest request(context_, "rt-SECRET");
    PerformRequest(request, &token);
  }
  // Each captured line is printed when it fails, so the offending message shows in the test
  // output.
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

}  // namespace
}  // namespace auth
}  // namespace firebase
