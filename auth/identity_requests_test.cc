/*
 * Checks the identity request classes against one table of cases. Each case builds a request from
 * the fixture's RequestContext and gives the expected service, path, locale header, JSON members
 * in order, and error lines for missing arguments. The table is replayed with emulator settings,
 * with each attestation-token mode and with a log capture that looks for the secret marker.
 * Separate tests cover refused hosts, text that is not UTF-8, the verifyAssertion postBody
 * encoding and heartbeat headers. Every test gets a fresh App and a fake environment, so no state
 * carries from one test to the next.
 */
#include "auth/identity_requests.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "auth/auth_error.h"
#include "auth/identity_responses.h"
#include "auth/testing/fake_environment.h"
#include "gtest/gtest.h"
#include "rest/testing/fake_transport.h"
#include "runtime/heartbeat/heartbeat_controller.h"
#include "runtime/log.h"
#include "runtime/reference_counted_future_impl.h"
#include "runtime/testing/fake_tick_clock.h"
#include "runtime/testing/test_apps.h"

namespace firebase {
namespace auth {
namespace {

using testing::ScopedFakeEnvironment;
using Members = std::vector<std::pair<std::string, std::string>>;

::testing::Environment* const kDataHome =
    ::testing::AddGlobalTestEnvironment(new firebase::testing::DataHomeEnvironment("qm_auth"));

// Every value a test sends that must never reach a log line carries this.
constexpr char kSecret[] = "SECRET";
// The API key carries the secret marker too, so the log checks also catch a leaked key. Every
// expected URL ends with "?key=" and this value.
constexpr char kApiKey[] = "key-SECRET";
// The heartbeat test expects this value unchanged as the X-Firebase-GMPID header.
constexpr char kAppId[] = "1:123:desktop:abc";

// The body RegenerateBody writes for `members` (name, JSON value), in order.
std::string Json(const Members& members) {
  // Builds the expected text with two-space indentation, one member per line and a comma after
  // every member but the last. Example: {{"a","1"},{"b","true"}} gives "{\n  \"a\": 1,\n  \"b\":
  // true\n}\n", and no members gives "{\n}\n", which is the body the table expects for requests
  // that send nothing.
  std::string text = "{\n";
  for (size_t i = 0; i < members.size(); ++i) {
    text += "  \"" + members[i].first + "\": " + members[i].second + (i + 1 < members.size() ? ",\n" : "\n");
  }
  return text + "}\n";
}

// Adds quotes without escaping, so it is used only for values that contain no quote or backslash.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Every line logged while it lives, at every level, from any thread.
class LogCapture {
 public:
  // Saves the current level before raising it to verbose so that the destructor can restore it.
  // The callback gets this object as its data pointer.
  LogCapture() : level_(GetLogLevel()) {
    SetLogLevel(kLogLevelVerbose);
    LogSetCallback(&Sink, this);
  }
  ~LogCapture() {
    // The callback is removed before the object goes away, because Sink dereferences the data
    // pointer it was given.
    LogSetCallback(nullptr, nullptr);
    SetLogLevel(level_);
  }
  // Returns a copy taken under the lock, so callers can iterate while other threads keep logging.
  std::vector<std::pair<LogLevel, std::string>> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Keeps the lines at error level and above, which relies on LogLevel values rising with
  // severity. It takes one copy through lines() and then filters it without holding the lock.
  std::vector<std::string> errors() const {
    std::vector<std::string> texts;
    for (const auto& [level, text] : lines()) {
      if (level >= kLogLevelError) texts.push_back(text);
    }
    return texts;
  }
  // Called before each table case so that each case's error lines are compared on their own.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  // May run on any thread that logs; the lock serialises the appends with readers.
  static void Sink(LogLevel level, const char* message, void* data) {
    auto* self = static_cast<LogCapture*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(level, message);
  }
  const LogLevel level_;
  mutable std::mutex mutex_;
  std::vector<std::pair<LogLevel, std::string>> lines_;
};

class IdentityRequestsTest : public ::testing::Test {
 protected:
  // The locale "fr-FR" is what the X-Firebase-Locale header is expected to echo. Environment
  // lookups go through the fake, so environment_.Set controls the emulator variables each request
  // sees.
  void SetUp() override {
    AppOptions options;
    options.set_app_id(kAppId);
    options.set_api_key(kApiKey);
    options.set_project_id("project");
    app_ = apps_.Create(options, firebase::testing::TestApps::UniqueName("auth"));
    // A fatal failure here stops SetUp, and gtest then skips the test body instead of running it
    // with a null app.
    ASSERT_NE(app_, nullptr);
    context_.app = app_;
    context_.language_code = "fr-FR";
    context_.environment = &ScopedFakeEnvironment::Lookup;
  }

  firebase::testing::TestApps apps_;
  App* app_ = nullptr;
  ScopedFakeEnvironment environment_;
  RequestContext context_;
};

using Builder = std::function<std::unique_ptr<AuthRequest>(const RequestContext&)>;

// One row of the table. build receives the fixture's context, so each test builds every request
// fresh, with its own environment and registrations.
struct RequestCase {
  const char* name;
  Builder build;
  IdentityService service;
  // Path after the service's base, without the key.
  const char* path;
  // Whether the row expects X-Firebase-Locale. Only the password change and the out-of-band mail
  // requests set it.
  bool locale;
  // Member names paired with JSON text that is already formatted. Strings are quoted, and arrays
  // are written with the four-space inner indentation that Json's nesting produces.
  Members members;
  // Error lines for missing arguments, in order.
  std::vector<std::string> logged;
};

// Google kind with only an id token, so the expected postBody carries id_token and no
// access_token.
const AssertionCredential kGoogleIdToken{AssertionCredential::Kind::kGoogle, kGoogleProviderId, "gid-SECRET", "",
                                         "", ""};

// Builds a new vector on every call. The lambdas capture nothing and refer only to the global
// credential, so each row can be rebuilt in any test.
std::vector<RequestCase> RequestCases() {
  using Kind = AssertionCredential::Kind;
  // Used only to build the expected requestUri member of verifyAssertion, which names the public
  // host and the key even when the URL points at an emulator.
  const std::string rp = "/identitytoolkit/v3/relyingparty/";
  // The idToken member's expected JSON text, shared by every row that sends an id token.
  const std::string id_token = Quoted("idt-SECRET");
  return {
      {"anonymous sign-up", [](auto& c) { return std::make_unique<SignUpNewUserRequest>(c); },
       IdentityService::kRelyingParty, "signupNewUser", false, {{"returnSecureToken", "true"}}, {}},
      {"email sign-up",
       [](auto& c) { return std::make_unique<SignUpNewUserRequest>(c, "a@b.c", "pw-SECRET", "Ann"); },
       IdentityService::kRelyingParty, "signupNewUser", false,
       {{"email", "\"a@b.c\""}, {"password", "\"pw-SECRET\""}, {"displayName", "\"Ann\""},
        {"returnSecureToken", "true"}},
       {}},
      {"email sign-up sends what is given",
       [](auto& c) { return std::make_unique<SignUpNewUserRequest>(c, "a@b.c", "", ""); },
       IdentityService::kRelyingParty, "signupNewUser", false,
       {{"email", "\"a@b.c\""}, {"returnSecureToken", "true"}}, {}},
      {"accounts sign-up",
       [](auto& c) { return std::make_unique<SignUpRequest>(c, "a@b.c", "pw-SECRET"); },
       IdentityService::kAccounts, "/v1/accounts:signUp", false,
       {{"email", "\"a@b.c\""}, {"password", "\"pw-SECRET\""}, {"returnSecureToken", "true"}}, {}},
      {"accounts sign-up with the id token set before sending",
       [](auto& c) {
         // The id token is set after construction, and the row expects idToken last, after
         // returnSecureToken. Setting it therefore adds the member to the body that was already
         // generated.
         auto request = std::make_unique<SignUpRequest>(c, "a@b.c", "pw-SECRET");
         request->SetIdToken("idt-SECRET");
         return request;
       },
       IdentityService::kAccounts, "/v1/accounts:signUp", false,
       {{"email", "\"a@b.c\""}, {"password", "\"pw-SECRET\""}, {"returnSecureToken", "true"},
        {"idToken", id_token}},
       {}},
      {"accounts sign-up without arguments",
       [](auto& c) {
         // With every argument empty, the row expects three error lines, in the order email,
         // password, id token (the last one from SetIdToken), and a body that holds only
         // returnSecureToken.
         auto request = std::make_unique<SignUpRequest>(c, "", "");
         request->SetIdToken("");
         return request;
       },
       IdentityService::kAccounts, "/v1/accounts:signUp", false, {{"returnSecureToken", "true"}},
       {"No email given", "No password given", "No id token given"}},
      {"password sign-in",
       [](auto& c) { return std::make_unique<VerifyPasswordRequest>(c, "a@b.c", "pw-SECRET"); },
       IdentityService::kRelyingParty, "verifyPassword", false,
       {{"email", "\"a@b.c\""}, {"password", "\"pw-SECRET\""}, {"returnSecureToken", "true"}}, {}},
      {"password sign-in without arguments",
       [](auto& c) { return std::make_unique<VerifyPasswordRequest>(c, "", ""); }, IdentityService::kRelyingParty,
       "verifyPassword", false, {{"returnSecureToken", "true"}}, {"No email given", "No password given"}},
      {"custom token", [](auto& c) { return std::make_unique<VerifyCustomTokenRequest>(c, "ct-SECRET"); },
       IdentityService::kRelyingParty, "verifyCustomToken", false,
       {{"returnSecureToken", "true"}, {"token", "\"ct-SECRET\""}}, {}},
      {"custom token missing", [](auto& c) { return std::make_unique<VerifyCustomTokenRequest>(c, ""); },
       IdentityService::kRelyingParty, "verifyCustomToken", false, {{"returnSecureToken", "true"}},
       {"No token given."}},
      {"assertion with a Google id token",
       [](auto& c) { return std::make_unique<VerifyAssertionRequest>(c, kGoogleIdToken); },
       IdentityService::kRelyingParty, "verifyAssertion", false,
       {{"returnSecureToken", "true"},
        {"requestUri", Quoted("https://www.googleapis.com" + rp + "verifyAssertion?key=key-SECRET")},
        {"postBody", "\"providerId=google.com&id_token=gid-SECRET\""}},
       {}},
      {"assertion without its parts",
       [](auto& c) {
         // Twitter kind with every part empty. The expected postBody still names access_token and
         // oauth_token_secret with empty values, and three error lines are expected.
         return std::make_unique<VerifyAssertionRequest>(c, AssertionCredential{Kind::kTwitter, "", "", "", "", ""});
       },
       IdentityService::kRelyingParty, "verifyAssertion", false,
       {{"returnSecureToken", "true"},
        {"requestUri", Quoted("https://www.googleapis.com" + rp + "verifyAssertion?key=key-SECRET")},
        {"postBody", "\"providerId=&access_token=&oauth_token_secret=\""}},
       {"No provider id given", "No access token given", "No OAuth secret given"}},
      {"account info", [](auto& c) { return std::make_unique<GetAccountInfoRequest>(c, "idt-SECRET"); },
       IdentityService::kRelyingParty, "getAccountInfo", false, {{"idToken", id_token}}, {}},
      {"account info without a token", [](auto& c) { return std::make_unique<GetAccountInfoRequest>(c, ""); },
       IdentityService::kRelyingParty, "getAccountInfo", false, {}, {"No id token given."}},
      {"password change",
       [](auto& c) { return SetAccountInfoRequest::CreateUpdatePasswordRequest(c, "new-SECRET", "idt-SECRET"); },
       IdentityService::kRelyingParty, "setAccountInfo", true,
       {{"password", "\"new-SECRET\""}, {"returnSecureToken", "true"}, {"idToken", id_token}}, {}},
      {"password change without arguments",
       [](auto& c) { return SetAccountInfoRequest::CreateUpdatePasswordRequest(c, "", ""); },
       IdentityService::kRelyingParty, "setAccountInfo", true, {{"returnSecureToken", "true"}},
       {"No password given", "No id token given."}},
      {"profile: name and photo",
       [](auto& c) {
         // String literals convert to engaged optionals, so both fields are sent as given.
         return SetAccountInfoRequest::CreateUpdateProfileRequest(c, "Ann", "https://p/a.png", "idt-SECRET");
       },
       IdentityService::kRelyingParty, "setAccountInfo", false,
       {{"displayName", "\"Ann\""}, {"returnSecureToken", "true"}, {"idToken", id_token},
        {"photoUrl", "\"https://p/a.png\""}},
       {}},
      {"profile: an empty name clears it, a missing photo stays",
       [](auto& c) { return SetAccountInfoRequest::CreateUpdateProfileRequest(c, "", std::nullopt, "idt-SECRET"); },
       IdentityService::kRelyingParty, "setAccountInfo", false,
       {{"returnSecureToken", "true"}, {"idToken", id_token}, {"deleteAttribute", "[\n    \"DISPLAY_NAME\"\n  ]"}},
       {}},
      {"profile: both cleared",
       [](auto& c) { return SetAccountInfoRequest::CreateUpdateProfileRequest(c, "", "", "idt-SECRET"); },
       IdentityService::kRelyingParty, "setAccountInfo", false,
       {{"returnSecureToken", "true"},
        {"idToken", id_token},
        {"deleteAttribute", "[\n    \"DISPLAY_NAME\",\n    \"PHOTO_URL\"\n  ]"}},
       {}},
      {"profile: nothing given changes nothing",
       [](auto& c) {
         // With both optionals empty, the row expects no deleteAttribute member and no error
         // lines.
         return SetAccountInfoRequest::CreateUpdateProfileRequest(c, std::nullopt, std::nullopt, "idt-SECRET");
       },
       IdentityService::kRelyingParty, "setAccountInfo", false, {{"returnSecureToken", "true"}, {"idToken", id_token}},
       {}},
      {"unlink",
       [](auto& c) { return SetAccountInfoRequest::CreateUnlinkProviderRequest(c, "google.com", "idt-SECRET"); },
       IdentityService::kRelyingParty, "setAccountInfo", false,
       {{"returnSecureToken", "true"}, {"idToken", id_token}, {"deleteProvider", "[\n    \"google.com\"\n  ]"}}, {}},
      {"unlink without arguments",
       [](auto& c) { return SetAccountInfoRequest::CreateUnlinkProviderRequest(c, "", ""); },
       IdentityService::kRelyingParty, "setAccountInfo", false, {{"returnSecureToken", "true"}},
       {"No provider id given", "No id token given."}},
      {"delete", [](auto& c) { return std::make_unique<DeleteAccountRequest>(c, "idt-SECRET"); },
       IdentityService::kRelyingParty, "deleteAccount", false, {{"idToken", id_token}}, {}},
      {"verification mail",
       [](auto& c) { return GetOobConfirmationCodeRequest::CreateSendEmailVerificationRequest(c, "idt-SECRET"); },
       IdentityService::kRelyingParty, "getOobConfirmationCode", true,
       {{"idToken", id_token}, {"requestType", "\"VERIFY_EMAIL\""}}, {}},
      {"password reset mail",
       [](auto& c) { return GetOobConfirmationCodeRequest::CreateSendPasswordResetEmailRequest(c, "a@b.c"); },
       IdentityService::kRelyingParty, "getOobConfirmationCode", true,
       {{"email", "\"a@b.c\""}, {"requestType", "\"PASSWORD_RESET\""}}, {}},
      {"password reset mail without an email",
       [](auto& c) { return GetOobConfirmationCodeRequest::CreateSendPasswordResetEmailRequest(c, ""); },
       IdentityService::kRelyingParty, "getOobConfirmationCode", true, {{"requestType", "\"PASSWORD_RESET\""}},
       {"No email token given."}},
      {"verify before an email change",
       [](auto& c) {
         // The row expects newEmail after requestType, not next to idToken.
         return GetOobConfirmationCodeRequest::CreateVerifyBeforeUpdateEmailRequest(c, "n@b.c", "idt-SECRET");
       },
       IdentityService::kRelyingParty, "getOobConfirmationCode", true,
       {{"idToken", id_token}, {"requestType", "\"VERIFY_AND_CHANGE_EMAIL\""}, {"newEmail", "\"n@b.c\""}}, {}},
      {"auth URI", [](auto& c) { return std::make_unique<CreateAuthUriRequest>(c, "a@b.c"); },
       IdentityService::kRelyingParty, "createAuthUri", false,
       {{"identifier", "\"a@b.c\""}, {"continueUri", "\"http://localhost\""}}, {}},
      {"auth URI without an identifier", [](auto& c) { return std::make_unique<CreateAuthUriRequest>(c, ""); },
       IdentityService::kRelyingParty, "createAuthUri", false, {{"continueUri", "\"http://localhost\""}},
       {"No identifier given."}},
      {"token refresh", [](auto& c) { return std::make_unique<SecureTokenRequest>(c, "rt-SECRET"); },
       IdentityService::kSecureToken, "/v1/token", false,
       {{"grantType", "\"refresh_token\""}, {"refreshToken", "\"rt-SECRET\""}}, {}},
      {"token refresh without a token", [](auto& c) { return std::make_unique<SecureTokenRequest>(c, ""); },
       IdentityService::kSecureToken, "/v1/token", false, {{"grantType", "\"refresh_token\""}},
       {"No refresh token given"}},
  };
}

// Path as the case names it: a relying-party method or a full path.
std::string CasePath(const RequestCase& c) {
  // A path that starts with '/' is used as it is (accounts and token service rows). Any other path
  // is a relying-party method name passed through RelyingPartyPath. Every table path is non-empty,
  // so front() has a character to read.
  std::string path = c.path;
  return path.front() == '/' ? path : RelyingPartyPath(path);
}

TEST_F(IdentityRequestsTest, EveryRequestSendsItsUrlHeadersAndMembersInSchemaOrder) {
  LogCapture log;
  for (const RequestCase& c : RequestCases()) {
    SCOPED_TRACE(c.name);
    // Clears the capture so that the comparison below sees only the lines logged while this row
    // was built.
    log.Clear();
    std::unique_ptr<AuthRequest> request = c.build(context_);
    EXPECT_EQ(request->send_error(), "");
    EXPECT_EQ(request->url(), "https://" + std::string(PublicHost(c.service)) + CasePath(c) + "?key=key-SECRET");
    // The public hosts are verified with the system's trust store alone.
    EXPECT_FALSE(request->configured_host());
    EXPECT_EQ(request->method(), "POST");
    std::map<std::string, std::string> headers = {{"Content-Type", "application/json"}};
    if (c.locale) headers["X-Firebase-Locale"] = "fr-FR";
    // Comparing the whole map makes any extra header fail, including attestation or heartbeat
    // headers, since this test registers neither a getter nor a controller.
    EXPECT_EQ(request->headers(), headers);
    EXPECT_EQ(request->body_text(), Json(c.members));
    EXPECT_EQ(log.errors(), c.logged);
    // Checks lines at every level, not only errors, against the secret marker.
    for (const auto& [level, line] : log.lines()) EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
  }
}

// Each pass sets one environment, and prefixes[i] is the base expected for environments[i]. The
// public host then becomes the first path segment under that base.
TEST_F(IdentityRequestsTest, EveryRequestFollowsTheEmulator) {
  const std::map<std::string, std::string> environments[] = {
      {{"USE_AUTH_EMULATOR", "yes"}},
      {{"QUILLMERE_EMULATOR", "https://127.0.0.1:4443"}},
  };
  const std::string prefixes[] = {"http://localhost:9099/", "https://127.0.0.1:4443/"};
  // Every row is rebuilt in each pass, so every request class reads the environment when it is
  // constructed.
  for (size_t i = 0; i < std::size(environments); ++i) {
    environment_.Set(environments[i]);
    for (const RequestCase& c : RequestCases()) {
      SCOPED_TRACE(c.name);
      std::unique_ptr<AuthRequest> request = c.build(context_);
      EXPECT_EQ(request->url(), prefixes[i] + PublicHost(c.service) + CasePath(c) + "?key=key-SECRET");
      // A host from a setting may be verified with the extra CA file.
      EXPECT_TRUE(request->configured_host());
    }
  }
  // The Auth object's own address wins over the environment.
  context_.emulator_address = "127.0.0.1:7000";
  // The second environment is still set here, so this shows that an address on the context takes
  // precedence over it. The scheme is expected to be http with the token service host as the
  // path's first segment.
  SecureTokenRequest request(context_, "rt-SECRET");
  EXPECT_EQ(request.url(), "http://127.0.0.1:7000/securetoken.googleapis.com/v1/token?key=key-SECRET");
}

// With no emulator variable in the fresh fake environment, building one request is expected to log
// exactly one line, at info level, and nothing else at any level.
TEST_F(IdentityRequestsTest, UseAuthEmulatorUnsetIsLoggedAtInfo) {
  LogCapture log;
  DeleteAccountRequest request(context_, "idt-SECRET");
  std::vector<std::pair<LogLevel, std::string>> expected = {{kLogLevelInfo, "USE_AUTH_EMULATOR not set."}};
  EXPECT_EQ(log.lines(), expected);
}

// Three refused hosts: an address on the context, a port variable that is not a plain number, and
// a host variable. Each is expected to leave the URL empty and set send_error, and performing the
// request must fail with status 0 and the generic internal error.
TEST_F(IdentityRequestsTest, ARefusedHostGetsNoUrlAndIsNeverSent) {
  // The test reads sent() at the end to show that none of the refused requests reached the
  // transport.
  rest::testing::FakeTransport transport;
  const std::pair<const char*, std::map<std::string, std::string>> refusals[] = {
      {"10.0.0.5:9099", {}},
      {"", {{"USE_AUTH_EMULATOR", "1"}, {"AUTH_EMULATOR_PORT", "80@example.com"}}},
      {"", {{"QUILLMERE_AUTH_HOST", "http://auth.example.com"}}},
  };
  LogCapture log;
  for (const auto& [address, variables] : refusals) {
    SCOPED_TRACE(address);
    environment_.Set(variables);
    // Set on every pass, so the last two cases clear the address and only the environment applies.
    context_.emulator_address = address;
    VerifyPasswordRequest request(context_, "a@b.c", "pw-SECRET");
    EXPECT_EQ(request.url(), "");
    EXPECT_NE(request.send_error(), "");
    VerifyPasswordResponse response;
    // The response is expected to stay not completed, with the failure reported through auth_error
    // and its message.
    PerformRequest(request, &response);
    EXPECT_FALSE(response.completed());
    EXPECT_EQ(response.status(), 0);
    EXPECT_EQ(response.auth_error(), kAuthErrorFailure);
    EXPECT_STREQ(response.auth_error_message(), "An internal error has occurred.");
  }
  // Checked once, after all three cases.
  EXPECT_TRUE(transport.sent().empty());
  for (const auto& [level, line] : log.lines()) EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
}

// Each invalid byte sequence used as a display name is expected to set send_error and fail with
// kAuthErrorFailure instead of asserting. Valid multi-byte text is then expected to be sent
// unchanged.
TEST_F(IdentityRequestsTest, TextThatIsNotUtf8IsRefusedRatherThanAsserted) {
  rest::testing::FakeTransport transport;
  LogCapture log;
  const char* const values[] = {"\xff", "pw\xC3", "\xED\xA0\x80" /* a surrogate */, "\xC0\xAF" /* overlong */};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    // The std::string converts to an engaged optional, so the invalid text goes into displayName;
    // the photo is left unchanged.
    auto request = SetAccountInfoRequest::CreateUpdateProfileRequest(context_, std::string(value), std::nullopt, "idt");
    EXPECT_NE(request->send_error(), "");
    SetAccountInfoResponse response;
    PerformRequest(*request, &response);
    EXPECT_EQ(response.auth_error(), kAuthErrorFailure);
  }
  // Valid text beyond ASCII is sent as it is.
  SignUpNewUserRequest valid(context_, "", "", "Zo\xC3\xAB \xF0\x9F\x98\x80");
  EXPECT_EQ(valid.send_error(), "");
  EXPECT_NE(valid.body_text().find("displayName"), std::string::npos);
  EXPECT_TRUE(transport.sent().empty());
  // No captured line may be at assert level or higher.
  for (const auto& [level, line] : log.lines()) EXPECT_LT(level, kLogLevelAssert) << line;
}

// Google prefers the id token over the access token and drops the nonce. OAuth adds the nonce only
// when it is non-empty. Twitter adds the secret. Every value is percent-encoded byte by byte with
// uppercase hex, except letters, digits and "-", "_", ".", "~". For example, "s&t" becomes "s%26t"
// and a space becomes "%20", not "+".
TEST(AssertionPostBodyTest, PartsByCredentialKindWithEveryValueEncoded) {
  using Kind = AssertionCredential::Kind;
  struct Case {
    const char* name;
    AssertionCredential credential;
    const char* body;
  };
  const Case cases[] = {
      {"access token", {Kind::kAccessToken, "facebook.com", "", "at", "", ""}, "providerId=facebook.com&access_token=at"},
      {"Google id token wins", {Kind::kGoogle, "google.com", "it", "at", "", ""}, "providerId=google.com&id_token=it"},
      {"Google access token", {Kind::kGoogle, "google.com", "", "at", "n", ""}, "providerId=google.com&access_token=at"},
      {"OAuth id token and nonce", {Kind::kOAuth, "oidc.x", "it", "at", "n", ""},
       "providerId=oidc.x&id_token=it&nonce=n"},
      {"OAuth access token and nonce", {Kind::kOAuth, "oidc.x", "", "at", "n", ""},
       "providerId=oidc.x&access_token=at&nonce=n"},
      {"OAuth without nonce", {Kind::kOAuth, "oidc.x", "it", "", "", ""}, "providerId=oidc.x&id_token=it"},
      {"Twitter", {Kind::kTwitter, "twitter.com", "", "t", "", "s&t"},
       "providerId=twitter.com&access_token=t&oauth_token_secret=s%26t"},
      {"values that would add or end parameters", {Kind::kOAuth, "p&x=1", "a&b=c+d%e f", "", "n=1&", ""},
       "providerId=p%26x%3D1&id_token=a%26b%3Dc%2Bd%25e%20f&nonce=n%3D1%26"},
      {"unreserved characters stay", {Kind::kAccessToken, "a.b", "", "A-z_0.9~", "", ""},
       "providerId=a.b&access_token=A-z_0.9~"},
      {"bytes beyond ASCII", {Kind::kAccessToken, "p", "", "\xC3\xA9", "", ""}, "providerId=p&access_token=%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AssertionPostBody(c.credential), c.body);
  }
}

// Answers every attestation token request of the App as the test says.
struct FakeAppCheck {
  // kToken completes with a token. kError completes with a nonzero error but still carries a
  // token. kEmptyToken succeeds with empty text. kNeverAnswers leaves the future pending.
  enum class Mode { kToken, kError, kEmptyToken, kNeverAnswers };
  // The members are static because the registered function pointer carries no object. The test
  // sets them before building each request.
  static inline Mode mode = Mode::kToken;
  static inline int calls = 0;
  // Must point at a live future impl before any request is built while GetToken is registered;
  // GetToken dereferences it without a check.
  static inline ReferenceCountedFutureImpl* futures = nullptr;

  // Fills *out with a future and returns true for every mode; only the future's state varies.
  static bool GetToken(App*, void*, void* out) {
    ++calls;
    SafeFutureHandle<std::string> handle = futures->SafeAlloc<std::string>(0);
    switch (mode) {
      case Mode::kToken:
        futures->CompleteWithResult(handle, 0, "", std::string("act-SECRET"));
        break;
      case Mode::kError:
        // A token comes with the error so that the test shows the error code alone keeps the
        // header out.
        futures->CompleteWithResult(handle, 1, "unreachable", std::string("act-SECRET"));
        break;
      case Mode::kEmptyToken:
        futures->CompleteWithResult(handle, 0, "", std::string());
        break;
      case Mode::kNeverAnswers:
        break;
    }
    *static_cast<Future<std::string>*>(out) = futures->MakeFuture(handle);
    return true;
  }
};

// Before registration no request carries the header. After registration, every row is built under
// each mode, with exactly one token fetch per build, and the header appears only in kToken mode
// with the token as its value.
TEST_F(IdentityRequestsTest, AttestationHeaderOnlyWithATokenInTime) {
  // Declared before any request and outlives all of them, since every request in this test is
  // scoped inside the loop.
  ReferenceCountedFutureImpl futures(1);
  FakeAppCheck::futures = &futures;
  // With no wait, kNeverAnswers has to yield a request without the header instead of blocking the
  // constructor.
  context_.app_check_wait_ms = 0;  // the fake answers before it returns, or never
  {
    SecureTokenRequest request(context_, "rt");
    EXPECT_EQ(request.headers().count("X-Firebase-AppCheck"), 0u) << "no getter registered";
  }
  // Fatal on failure, so the loop never runs without the getter.
  ASSERT_TRUE(app_->function_registry()->RegisterFunction(kFnAppCheckGetTokenAsync, &FakeAppCheck::GetToken));
  struct Case {
    FakeAppCheck::Mode mode;
    bool header;
  };
  const Case cases[] = {
      {FakeAppCheck::Mode::kToken, true},
      {FakeAppCheck::Mode::kError, false},
      {FakeAppCheck::Mode::kEmptyToken, false},
      {FakeAppCheck::Mode::kNeverAnswers, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    FakeAppCheck::mode = c.mode;
    for (const RequestCase& rc : RequestCases()) {
      SCOPED_TRACE(rc.name);
      FakeAppCheck::calls = 0;
      std::unique_ptr<AuthRequest> request = rc.build(context_);
      // Exactly one fetch per construction, including the modes that add no header.
      EXPECT_EQ(FakeAppCheck::calls, 1);
      if (c.header) {
        // Fatal here so that a missing header fails the row before at() could throw.
        ASSERT_EQ(request->headers().count("X-Firebase-AppCheck"), 1u);
        EXPECT_EQ(request->headers().at("X-Firebase-AppCheck"), "act-SECRET");
      } else {
        EXPECT_EQ(request->headers().count("X-Firebase-AppCheck"), 0u);
      }
    }
  }
  // Unregisters and clears the static pointer before the local future impl is destroyed, so
  // nothing left behind points at it.
  app_->function_registry()->UnregisterFunction(kFnAppCheckGetTokenAsync);
  FakeAppCheck::futures = nullptr;
}

// A fixed date, so that all heartbeats are counted on the same day whenever the test runs.
class FixedDate : public heartbeat::DateProvider {
 public:
  std::string GetDate() const override { return "2026-12-16"; }
};

TEST_F(IdentityRequestsTest, HeartbeatHeadersOnlyWithAPayloadAndNeverOnTheTokenRequest) {
  // The controller reads time from this fake clock, so the flush interval passes only through
  // AdvanceMs.
  firebase::testing::FakeTickClock clock(1000000);
  auto controller = std::make_shared<heartbeat::HeartbeatController>(
      firebase::testing::TestApps::UniqueName("auth-heartbeat"), &App::GetUserAgent,
      std::make_shared<FixedDate>(), &clock);
  // Records usage and waits for the controller's tasks, so the stored heartbeat exists before any
  // request reads it.
  controller->NoteUsageToday();
  controller->WaitForPendingTasks();
  context_.heartbeat = controller;

  // The token request leaves the payload for the next request.
  SecureTokenRequest token_request(context_, "rt");
  // The token request carries neither heartbeat header, which leaves the stored payload for the
  // next request.
  EXPECT_EQ(token_request.headers().count("x-firebase-client"), 0u);
  EXPECT_EQ(token_request.headers().count("X-Firebase-GMPID"), 0u);

  // The first other request takes the payload: a non-empty x-firebase-client header and
  // X-Firebase-GMPID equal to the app id.
  DeleteAccountRequest first(context_, "idt");
  ASSERT_EQ(first.headers().count("x-firebase-client"), 1u);
  EXPECT_FALSE(first.headers().at("x-firebase-client").empty());
  ASSERT_EQ(first.headers().count("X-Firebase-GMPID"), 1u);
  EXPECT_EQ(first.headers().at("X-Firebase-GMPID"), kAppId);

  // Taken: later requests carry no (empty) heartbeat headers.
  clock.AdvanceMs(heartbeat::kMinFlushIntervalMs);
  DeleteAccountRequest second(context_, "idt");
  EXPECT_EQ(second.headers().count("x-firebase-client"), 0u);
  EXPECT_EQ(second.headers().count("X-Firebase-GMPID"), 0u);

  context_.heartbeat = nullptr;
  // With no controller on the context, no heartbeat header is added.
  DeleteAccountRequest without(context_, "idt");
  EXPECT_EQ(without.headers().count("x-firebase-client"), 0u);
}

}  // namespace
}  // namespace auth
}  // namespace firebase
