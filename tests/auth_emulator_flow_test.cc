// The identity and token requests against the local emulator: every flow
// once, end to end through the real transport, the bytes each URL form puts
// on the wire (read back from the emulator's request log), and no secret in
// any log line of the client while the flows run.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_error.h"
#include "auth/identity_requests.h"
#include "auth/identity_responses.h"
#include "auth/testing/fake_environment.h"
#include "emulator/testing/emulator_test.h"
#include "emulator/testing/unsigned_jwt.h"
#include "gtest/gtest.h"
#include "rest/transport_curl.h"
#include "runtime/log.h"
#include "runtime/testing/scoped_log_capture.h"
#include "runtime/testing/test_apps.h"

namespace firebase {
namespace auth {
namespace {

using firebase::testing::ScopedLogCapture;
using firebase::testing::TestApps;
using quillmere::testing::UnsignedJwt;
using quillmere::testing::LoggedRequest;

::testing::Environment* const kDataHome =
    ::testing::AddGlobalTestEnvironment(new firebase::testing::DataHomeEnvironment("qm_auth_flow"));

// Each of these is put in secrets_ at SetUp, so TearDown fails any test whose captured log holds
// one; the emulator's own log shows the key and passwords only as their length.
constexpr char kApiKey[] = "flow-api-key-4711";
constexpr char kAppId[] = "1:123:desktop:flow";
constexpr char kPassword[] = "first-pass-0815";
constexpr char kNewPassword[] = "second-pass-0816";
// JSON has to escape some of these, a form would split at others.
constexpr char kOddPassword[] = "p\"w\\&=+% \xc3\xa4\xe6\x9d\xb1/\t1";

// Runs every identity request through the real curl transport to the emulator, with one App per
// test; secrets_ gathers every key, password and token a test handles so that TearDown can search
// the captured log for each of them.
class AuthEmulatorFlowTest : public quillmere::testing::EmulatorTest {
 protected:
  // Runs once per suite: the transfer worker has to be running before any PerformRequest, and the
  // emulator's CA file is trusted so the https test can connect.
  static void SetUpTestSuite() {
    EmulatorTest::SetUpTestSuite();
    ASSERT_TRUE(rest::StartTransferWorker());
    rest::SetTrustedCaFile(emulator_->ca_file());
  }
  static void TearDownTestSuite() {
    // Undoes the suite setup in reverse order, clearing the CA file and stopping the worker before
    // the emulator base class is torn down.
    rest::SetTrustedCaFile("");
    rest::StopTransferWorker();
    EmulatorTest::TearDownTestSuite();
  }

  void SetUp() override {
    EmulatorTest::SetUp();
    AppOptions options;
    options.set_app_id(kAppId);
    options.set_api_key(kApiKey);
    options.set_project_id("quillmere-emulator");
    app_ = apps_.Create(options, TestApps::UniqueName("flow"));
    ASSERT_NE(app_, nullptr);
    // Rebuilt for every test; Remember then appends each token as answers arrive, so the list only
    // grows until TearDown reads it.
    secrets_ = {kApiKey, kPassword, kNewPassword, kOddPassword};
  }

  // Whatever a test did, no line the client logged at any level holds a
  // password, key or token it handled.
  void TearDown() override {
    // Every line at every level, verbose included, is checked against every secret, so a test
    // whose own expectations pass still fails if it logged one.
    for (const auto& [level, text] : log_.lines()) {
      for (const std::string& secret : secrets_) {
        EXPECT_EQ(text.find(secret), std::string::npos) << "level " << level << ": " << text;
      }
    }
  }

  RequestContext Context() {
    // Starts from the App's own context and sends to the emulator's plain http port; the fake
    // environment lookup makes variables set on environment_ visible to the request.
    RequestContext context = RequestContext::ForApp(app_);
    context.emulator_address = "127.0.0.1:" + std::to_string(emulator_->http_port());
    context.environment = &testing::ScopedFakeEnvironment::Lookup;
    return context;
  }

  // Sends `request`; the tokens of the answer join the secrets no log line
  // may hold.
  template <typename Response>
  void Send(AuthRequest& request, Response* response) {
    // A non-empty send_error means the request refused itself while being built; this ASSERT
    // returns only from Send, which is why callers check HasFatalFailure afterwards.
    ASSERT_EQ(request.send_error(), "");
    PerformRequest(request, response);
    // The requires-expressions select at compile time the response types that have token
    // accessors, so one Send serves responses with and without tokens.
    if constexpr (requires { response->id_token(); }) Remember(response->id_token());
    if constexpr (requires { response->refresh_token(); }) Remember(response->refresh_token());
  }
  template <typename Response>
  void SendOk(AuthRequest& request, Response* response) {
    // Tokens are remembered inside Send before success is asserted, so even the answer of a
    // failing step is searched for in the log.
    Send(request, response);
    ASSERT_TRUE(response->IsSuccessful()) << response->auth_error_message();
  }

  void Remember(const std::string& token) {
    // Skipping empty tokens matters: find on an empty string returns 0 for every line, so one
    // empty secret would fail every test in TearDown.
    if (!token.empty()) secrets_.push_back(token);
  }

  // A new email account with kPassword.
  void SignUp(const std::string& email, SignUpNewUserResponse* response) {
    SignUpNewUserRequest request(Context(), email, kPassword, "");
    SendOk(request, response);
  }

  // Every caller passes an empty prefix and compares the whole returned list, so both the order
  // and the count of logged requests matter.
  std::vector<LoggedRequest> Logged(const std::string& prefix) { return emulator_->RequestLog(prefix); }

  // Declared first: it outlives the Apps and catches everything they log.
  ScopedLogCapture log_{kLogLevelVerbose};
  // Installed into each request by Context(); the https test sets the auth host variable on it.
  testing::ScopedFakeEnvironment environment_;
  TestApps apps_;
  App* app_ = nullptr;
  std::vector<std::string> secrets_;
};

// Every way in: the answer names a user with tokens, and the account the
// tokens open is the one the flow made or found.
TEST_F(AuthEmulatorFlowTest, EverySignInFlowGivesAUsableAccount) {
  // Provider tokens are unsigned JWTs built from the JSON claims; they are remembered before any
  // request carries them, so TearDown also looks for them.
  const std::string google_token = UnsignedJwt(
      R"({"sub":"g-1234","email":"gina@example.com","name":"Gina","picture":"https://p.example/g.png","email_verified":true})");
  Remember(google_token);
  const std::string custom_token = UnsignedJwt(R"({"uid":"custom-uid-1"})");
  Remember(custom_token);

  // One row per way in: prepare makes any account the route needs, make builds the request from a
  // fresh context, and the other fields are what GetAccountInfo must then report.
  struct Flow {
    const char* name;
    // Runs before the flow, e.g. to make the account it signs in to.
    std::function<void()> prepare;
    std::function<std::unique_ptr<AuthRequest>(const RequestContext&)> make;
    std::string local_id;  // empty: any
    std::string email;
    std::vector<std::string> providers;
    std::string display_name;
    // Only the federated row sets this, matching the email_verified claim in its Google token.
    bool email_verified = false;
  };
  // The rows share one App and one emulator, so each uses its own email; rows without prepare pass
  // nullptr, which the loop skips.
  const std::vector<Flow> flows = {
      {"anonymous sign-up", nullptr,
       [](const RequestContext& c) { return std::make_unique<SignUpNewUserRequest>(c); }, "", "", {}, ""},
      {"email sign-up", nullptr,
       [](const RequestContext& c) {
         return std::make_unique<SignUpNewUserRequest>(c, "ann@example.com", kPassword, "Ann");
       },
       "", "ann@example.com", {"password"}, "Ann"},
      {"password sign-in",
       [this] {
         // The account is made with kOddPassword and a name holding a non-ASCII letter and quotes,
         // so both must survive JSON encoding through sign-up, sign-in and GetAccountInfo.
         SignUpNewUserRequest request(Context(), "bob+tag@example.com", kOddPassword, "Bö \"B\"");
         SignUpNewUserResponse made;
         SendOk(request, &made);
       },
       [](const RequestContext& c) {
         return std::make_unique<VerifyPasswordRequest>(c, "bob+tag@example.com", kOddPassword);
       },
       "", "bob+tag@example.com", {"password"}, "Bö \"B\""},
      {"custom token", nullptr,
       [custom_token](const RequestContext& c) {
         return std::make_unique<VerifyCustomTokenRequest>(c, custom_token);
       },
       "custom-uid-1", "", {}, ""},
      {"federated assertion", nullptr,
       [google_token](const RequestContext& c) {
         // Kind and provider_id are set separately; this row uses the Google kind, while the
         // GitHub test below uses the OAuth kind.
         AssertionCredential credential;
         credential.kind = AssertionCredential::Kind::kGoogle;
         credential.provider_id = kGoogleProviderId;
         credential.id_token = google_token;
         return std::make_unique<VerifyAssertionRequest>(c, credential);
       },
       "", "gina@example.com", {"google.com"}, "Gina", true},
  };
  for (const Flow& flow : flows) {
    SCOPED_TRACE(flow.name);
    // prepare calls SendOk, whose ASSERT only ends the lambda; the HasFatalFailure check then
    // stops the loop before signing in to an account that was never made.
    if (flow.prepare) flow.prepare();
    if (HasFatalFailure()) return;
    // Every row reads its answer as a SignInResponse, whatever request class make built.
    std::unique_ptr<AuthRequest> request = flow.make(Context());
    SignInResponse signed_in;
    SendOk(*request, &signed_in);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(signed_in.local_id().empty());
    // An empty local_id means the service picks the uid, so only the custom-token row, whose token
    // names custom-uid-1, checks it.
    if (!flow.local_id.empty()) {
      EXPECT_EQ(signed_in.local_id(), flow.local_id);
    }
    EXPECT_FALSE(signed_in.id_token().empty());
    EXPECT_FALSE(signed_in.refresh_token().empty());
    // expires_in is in seconds; this test leaves the emulator's lifetime as it is, while
    // AnAccountFromProfileToDeletion sets it to 120 first.
    EXPECT_EQ(signed_in.expires_in(), 3600);
    EXPECT_GT(signed_in.token_expiration(), 0);

    // The account is read back with the ID token just issued, proving that the token opens the
    // account the flow made or found.
    GetAccountInfoRequest info_request(Context(), signed_in.id_token());
    GetAccountInfoResponse info;
    SendOk(info_request, &info);
    if (HasFatalFailure()) return;
    EXPECT_EQ(info.local_id(), signed_in.local_id());
    EXPECT_EQ(info.email(), flow.email);
    EXPECT_EQ(info.display_name(), flow.display_name);
    EXPECT_EQ(info.email_verified(), flow.email_verified);
    EXPECT_GT(info.created_at(), 0);
    EXPECT_GE(info.last_login_at(), info.created_at());
    std::vector<std::string> providers;
    for (const ProviderUserInfo& provider : info.provider_user_infos()) providers.push_back(provider.provider_id);
    // Compared as ordered lists: the anonymous and custom-token rows expect no provider at all.
    EXPECT_EQ(providers, flow.providers);

    SecureTokenRequest refresh_request(Context(), signed_in.refresh_token());
    SecureTokenResponse refreshed;
    SendOk(refresh_request, &refreshed);
    EXPECT_FALSE(refreshed.id_token().empty());
    // A refresh issues a new ID token but hands back the same refresh token.
    EXPECT_EQ(refreshed.refresh_token(), signed_in.refresh_token());
  }
}

// GitHub is sent with the generic OAuth kind; raw_user_info must carry the JWT's own sub claim as
// raw JSON text.
TEST_F(AuthEmulatorFlowTest, TheAssertionAnswerCarriesTheProvidersProfile) {
  const std::string token =
      UnsignedJwt(R"({"sub":"gh-77","email":"hugo@example.com","name":"Hugo","picture":"https://p.example/h.png"})");
  Remember(token);
  AssertionCredential credential;
  credential.kind = AssertionCredential::Kind::kOAuth;
  credential.provider_id = kGitHubProviderId;
  credential.id_token = token;
  VerifyAssertionRequest request(Context(), credential);
  VerifyAssertionResponse response;
  SendOk(request, &response);
  if (HasFatalFailure()) return;
  EXPECT_EQ(response.provider_id(), kGitHubProviderId);
  EXPECT_FALSE(response.need_confirmation());
  EXPECT_NE(response.raw_user_info().find("\"sub\":\"gh-77\""), std::string::npos) << response.raw_user_info();

  // The same email from another provider is a different credential for an
  // account that exists: the service asks for confirmation, no tokens.
  const std::string other =
      UnsignedJwt(R"({"sub":"g-99","email":"hugo@example.com","name":"Hugo G"})");
  Remember(other);
  // The credential object is reused, and all three fields are overwritten so nothing of the GitHub
  // assertion carries over.
  credential.kind = AssertionCredential::Kind::kGoogle;
  credential.provider_id = kGoogleProviderId;
  credential.id_token = other;
  VerifyAssertionRequest second_request(Context(), credential);
  VerifyAssertionResponse second;
  // Send rather than SendOk: this answer asks for confirmation instead of carrying tokens, and
  // success is not asserted.
  Send(second_request, &second);
  EXPECT_TRUE(second.need_confirmation());
  EXPECT_TRUE(second.id_token().empty());
}

TEST_F(AuthEmulatorFlowTest, AnAnonymousAccountTakesAnEmailThroughTheAccountsMethod) {
  SignUpNewUserRequest anonymous_request(Context());
  SignUpNewUserResponse anonymous;
  SendOk(anonymous_request, &anonymous);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(anonymous.is_anonymous());

  // SignUpRequest goes to accounts:signUp, unlike SignUpNewUserRequest; SetIdToken makes it attach
  // the email and password to the anonymous account, so the uid stays the same.
  SignUpRequest upgrade_request(Context(), "cleo@example.com", kPassword);
  upgrade_request.SetIdToken(anonymous.id_token());
  SignUpNewUserResponse upgraded;
  SendOk(upgrade_request, &upgraded);
  if (HasFatalFailure()) return;
  EXPECT_EQ(upgraded.local_id(), anonymous.local_id());
  EXPECT_EQ(upgraded.email(), "cleo@example.com");

  VerifyPasswordRequest sign_in_request(Context(), "cleo@example.com", kPassword);
  VerifyPasswordResponse signed_in;
  SendOk(sign_in_request, &signed_in);
  EXPECT_EQ(signed_in.local_id(), anonymous.local_id());
}

// One account through its life: profile set and cleared, a password change
// that ends the sessions begun before it, and deletion.
TEST_F(AuthEmulatorFlowTest, AnAccountFromProfileToDeletion) {
  // The lifetime comes from the answer, not from a constant of the client.
  ASSERT_EQ(emulator_->Call("POST", "/control/auth", R"({"token_lifetime_seconds":120})").status, 200);
  SignUpNewUserResponse made;
  SignUp("dora@example.com", &made);
  if (HasFatalFailure()) return;
  EXPECT_EQ(made.expires_in(), 120);
  // server_time follows from the other two: with a lifetime of 120, an expiration of T + 120 must
  // give back T.
  EXPECT_EQ(made.token_expiration() - made.expires_in(), made.server_time());
  // Not const: the password change below issues a new ID token, and the deletion must use that
  // one.
  std::string id_token = made.id_token();

  {
    // Both values are given as explicit strings, so both fields are set; the next request passes
    // an empty name and std::nullopt instead.
    auto request = SetAccountInfoRequest::CreateUpdateProfileRequest(Context(), std::string("Dora"),
                                                                     std::string("https://p.example/d.png"), id_token);
    SetAccountInfoResponse updated;
    SendOk(*request, &updated);
    if (HasFatalFailure()) return;
    EXPECT_EQ(updated.display_name(), "Dora");
    EXPECT_EQ(updated.photo_url(), "https://p.example/d.png");
  }
  {
    // An empty name clears it (deleteAttribute); the photo, not given, stays.
    auto request = SetAccountInfoRequest::CreateUpdateProfileRequest(Context(), std::string(), std::nullopt, id_token);
    SetAccountInfoResponse updated;
    SendOk(*request, &updated);
    if (HasFatalFailure()) return;
    GetAccountInfoRequest info_request(Context(), id_token);
    GetAccountInfoResponse info;
    SendOk(info_request, &info);
    if (HasFatalFailure()) return;
    EXPECT_EQ(info.display_name(), "");
    EXPECT_EQ(info.photo_url(), "https://p.example/d.png");
    EXPECT_TRUE(info.has_password());
  }

  {
    auto request = SetAccountInfoRequest::CreateUpdatePasswordRequest(Context(), kNewPassword, id_token);
    SetAccountInfoResponse changed;
    SendOk(*request, &changed);
    if (HasFatalFailure()) return;
    // ASSERT, not EXPECT: both new tokens are used below, and the old-versus-new comparison means
    // nothing if either is empty.
    ASSERT_FALSE(changed.id_token().empty());
    ASSERT_FALSE(changed.refresh_token().empty());
    EXPECT_NE(changed.refresh_token(), made.refresh_token());

    // Send, not SendOk: the refresh token issued before the change must now be refused as expired.
    SecureTokenRequest old_refresh_request(Context(), made.refresh_token());
    SecureTokenResponse old_refresh;
    Send(old_refresh_request, &old_refresh);
    EXPECT_EQ(old_refresh.auth_error(), kAuthErrorUserTokenExpired);

    SecureTokenRequest new_refresh_request(Context(), changed.refresh_token());
    SecureTokenResponse new_refresh;
    SendOk(new_refresh_request, &new_refresh);

    // The old password fails and the new one signs in, so the change took effect on the account
    // and not only on the tokens.
    VerifyPasswordRequest old_password_request(Context(), "dora@example.com", kPassword);
    VerifyPasswordResponse old_password;
    Send(old_password_request, &old_password);
    EXPECT_EQ(old_password.auth_error(), kAuthErrorWrongPassword);
    VerifyPasswordRequest new_password_request(Context(), "dora@example.com", kNewPassword);
    VerifyPasswordResponse new_password;
    SendOk(new_password_request, &new_password);
    // The delete below uses the ID token that the password change issued.
    id_token = changed.id_token();
  }

  DeleteAccountRequest delete_request(Context(), id_token);
  DeleteAccountResponse deleted;
  SendOk(delete_request, &deleted);
  VerifyPasswordRequest gone_request(Context(), "dora@example.com", kNewPassword);
  VerifyPasswordResponse gone;
  Send(gone_request, &gone);
  EXPECT_EQ(gone.auth_error(), kAuthErrorUserNotFound);
}

// What each URL form puts on the wire, as the emulator received it (its log
// shows secrets only by length).
TEST_F(AuthEmulatorFlowTest, EachUrlFormSendsItsPathHeadersAndBody) {
  // The emulator's log replaces secrets with their length, so the expectation is built the same
  // way: the 17-character key gives "<redacted len=17>".
  const std::string redacted_key = "<redacted len=" + std::to_string(strlen(kApiKey)) + ">";
  const std::string redacted_password = "<redacted len=" + std::to_string(strlen(kPassword)) + ">";

  SignUpNewUserResponse made;
  SignUp("eve@example.com", &made);
  if (HasFatalFailure()) return;
  // Cleared after the setup sign-up so the log holds exactly the four requests sent below, in that
  // order.
  emulator_->ClearRequestLog();

  VerifyPasswordRequest sign_in_request(Context(), "eve@example.com", kPassword);
  VerifyPasswordResponse signed_in;
  SendOk(sign_in_request, &signed_in);
  SignUpNewUserRequest anonymous_request(Context());
  SignUpNewUserResponse anonymous;
  SendOk(anonymous_request, &anonymous);
  if (HasFatalFailure()) return;
  SignUpRequest upgrade_request(Context(), "fay@example.com", kPassword);
  upgrade_request.SetIdToken(anonymous.id_token());
  SignUpNewUserResponse upgraded;
  SendOk(upgrade_request, &upgraded);
  SecureTokenRequest refresh_request(Context(), signed_in.refresh_token());
  SecureTokenResponse refreshed;
  SendOk(refresh_request, &refreshed);
  if (HasFatalFailure()) return;

  // Token lengths differ from run to run, so their redacted form is computed from the actual
  // token.
  auto redacted = [](const std::string& token) { return "<redacted len=" + std::to_string(token.size()) + ">"; };
  struct Expected {
    const char* target_path;
    std::string body;
    // False only for the securetoken row, whose request must never carry the heartbeat headers.
    bool heartbeat_allowed;
  };
  // One row per request in send order; the bodies are the client's JSON with two-space indent and
  // a final newline, and the upgrade puts idToken after returnSecureToken.
  const std::vector<Expected> expected = {
      {"/www.googleapis.com/identitytoolkit/v3/relyingparty/verifyPassword",
       "{\n  \"email\": \"eve@example.com\",\n  \"password\": \"" + redacted_password +
           "\",\n  \"returnSecureToken\": true\n}\n",
       true},
      {"/www.googleapis.com/identitytoolkit/v3/relyingparty/signupNewUser", "{\n  \"returnSecureToken\": true\n}\n",
       true},
      {"/identitytoolkit.googleapis.com/v1/accounts:signUp",
       "{\n  \"email\": \"fay@example.com\",\n  \"password\": \"" + redacted_password +
           "\",\n  \"returnSecureToken\": true,\n  \"idToken\": \"" + redacted(anonymous.id_token()) + "\"\n}\n",
       true},
      {"/securetoken.googleapis.com/v1/token",
       "{\n  \"grantType\": \"refresh_token\",\n  \"refreshToken\": \"" + redacted(signed_in.refresh_token()) +
           "\"\n}\n",
       false},
  };
  std::vector<LoggedRequest> logged = Logged("");
  ASSERT_EQ(logged.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].target_path);
    const LoggedRequest& request = logged[i];
    EXPECT_EQ(request.scheme, "http");
    EXPECT_EQ(request.method, "POST");
    // The logged target starts with the real service host as a path segment, followed by the query
    // holding the redacted key.
    EXPECT_EQ(request.target, std::string(expected[i].target_path) + "?key=" + redacted_key);
    EXPECT_EQ(request.body, expected[i].body);
    bool client = false, gmpid = false;
    std::vector<std::string> others;
    for (const std::string& header : request.headers) {
      // Headers are logged as "Name:value"; a header without a colon yields its whole text as both
      // name and value, since npos + 1 wraps to 0.
      std::string name = header.substr(0, header.find(':'));
      std::string value = header.substr(header.find(':') + 1);
      std::string lower = name;
      // Names are lowered only for matching; the lists below keep the original spelling, so the
      // expected list must match the client's capitals.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "x-firebase-client") {
        // client counts only with a non-empty value, while gmpid counts on mere presence and must
        // equal the App id.
        client = !value.empty();
      } else if (lower == "x-firebase-gmpid") {
        gmpid = true;
        EXPECT_EQ(value, kAppId);
      } else if (lower == "content-type" || lower == "host") {
        others.push_back(header);
      } else if (lower != "content-length") {
        others.push_back(name);
      }
    }
    // No locale, attestation or key header: the key goes in the query only.
    EXPECT_EQ(others, (std::vector<std::string>{"Host:127.0.0.1:" + std::to_string(emulator_->http_port()), "Accept",
                                                "Content-Type:application/json"}));
    // The heartbeat headers come together, and never on the token request.
    EXPECT_EQ(client, gmpid);
    if (!expected[i].heartbeat_allowed) {
      EXPECT_FALSE(client);
    }
  }
}

// Refusals of the service reach the caller as their error codes, and the
// log lines they cause still hold no secret (checked in TearDown).
TEST_F(AuthEmulatorFlowTest, RefusalsMapToTheirErrors) {
  SignUpNewUserResponse made;
  SignUp("gus@example.com", &made);
  if (HasFatalFailure()) return;

  // Each refusal is a request the service turns down; error is the code its answer must map to.
  struct Refusal {
    const char* name;
    std::function<std::unique_ptr<AuthRequest>(const RequestContext&)> make;
    int error;
  };
  const std::vector<Refusal> refusals = {
      {"taken email",
       [](const RequestContext& c) {
         return std::make_unique<SignUpNewUserRequest>(c, "gus@example.com", kPassword, "");
       },
       kAuthErrorEmailAlreadyInUse},
      {"wrong password",
       [](const RequestContext& c) {
         return std::make_unique<VerifyPasswordRequest>(c, "gus@example.com", kNewPassword);
       },
       kAuthErrorWrongPassword},
      {"unknown email",
       [](const RequestContext& c) {
         return std::make_unique<VerifyPasswordRequest>(c, "nobody@example.com", kPassword);
       },
       kAuthErrorUserNotFound},
      {"bad custom token",
       [](const RequestContext& c) { return std::make_unique<VerifyCustomTokenRequest>(c, "not-a-jwt"); },
       kAuthErrorInvalidCustomToken},
  };
  // Sent with Send, since success is not expected, and read through SignInResponse whatever
  // request class make built.
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    std::unique_ptr<AuthRequest> request = refusal.make(Context());
    SignInResponse response;
    Send(*request, &response);
    EXPECT_FALSE(response.IsSuccessful());
    EXPECT_EQ(response.auth_error(), refusal.error) << response.auth_error_message();
  }
}

// A server named by the environment instead of an emulator address: the
// same flows over https, trusting the emulator's CA for that host only.
TEST_F(AuthEmulatorFlowTest, TheFlowsRunOverHttpsToAConfiguredHost) {
  // The host variable names the emulator's https address; clearing emulator_address in the lambda
  // makes each request find its server through the environment instead.
  environment_.Set({{kAuthHostVariable, emulator_->https_url()}});
  auto https = [this] {
    RequestContext context = Context();
    context.emulator_address.clear();
    return context;
  };
  SignUpNewUserRequest anonymous_request(https());
  SignUpNewUserResponse anonymous;
  SendOk(anonymous_request, &anonymous);
  if (HasFatalFailure()) return;
  SignUpRequest upgrade_request(https(), "ivy@example.com", kPassword);
  upgrade_request.SetIdToken(anonymous.id_token());
  SignUpNewUserResponse upgraded;
  SendOk(upgrade_request, &upgraded);
  VerifyPasswordRequest sign_in_request(https(), "ivy@example.com", kPassword);
  VerifyPasswordResponse signed_in;
  SendOk(sign_in_request, &signed_in);
  if (HasFatalFailure()) return;
  SecureTokenRequest refresh_request(https(), signed_in.refresh_token());
  SecureTokenResponse refreshed;
  SendOk(refresh_request, &refreshed);

  std::vector<std::string> targets;
  // Every request this test sent must have gone over https; query strings are cut at '?' so only
  // paths are compared, in send order.
  for (const LoggedRequest& request : Logged("")) {
    EXPECT_EQ(request.scheme, "https");
    targets.push_back(request.target.substr(0, request.target.find('?')));
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"/www.googleapis.com/identitytoolkit/v3/relyingparty/signupNewUser",
                                               "/identitytoolkit.googleapis.com/v1/accounts:signUp",
                                               "/www.googleapis.com/identitytoolkit/v3/relyingparty/verifyPassword",
                                               "/securetoken.googleapis.com/v1/token"}));
}

// The methods around sign-in: which providers an email has, the mails with
// action codes, and unlinking a provider.
TEST_F(AuthEmulatorFlowTest, ProvidersMailsAndUnlinking) {
  SignUpNewUserResponse made;
  SignUp("jo@example.com", &made);
  if (HasFatalFailure()) return;
  const std::string google_token = UnsignedJwt(R"({"sub":"g-kim","email":"kim@example.com","name":"Kim"})");
  Remember(google_token);

  {
    // An unknown email is still a successful answer, with registered false instead of an error.
    CreateAuthUriRequest request(Context(), "jo@example.com");
    CreateAuthUriResponse response;
    SendOk(request, &response);
    EXPECT_TRUE(response.registered());
    EXPECT_EQ(response.all_providers(), std::vector<std::string>{"password"});
    CreateAuthUriRequest unknown_request(Context(), "nobody@example.com");
    CreateAuthUriResponse unknown;
    SendOk(unknown_request, &unknown);
    EXPECT_FALSE(unknown.registered());
  }
  {
    // The verification mail is requested by ID token, the reset mail by email address.
    auto verify = GetOobConfirmationCodeRequest::CreateSendEmailVerificationRequest(Context(), made.id_token());
    GetOobConfirmationCodeResponse verify_sent;
    SendOk(*verify, &verify_sent);
    auto reset = GetOobConfirmationCodeRequest::CreateSendPasswordResetEmailRequest(Context(), "jo@example.com");
    GetOobConfirmationCodeResponse reset_sent;
    SendOk(*reset, &reset_sent);
    // The emulator's mail control endpoint must mention both action types in its reply body.
    quillmere::testing::HttpReply mail = emulator_->Call("GET", "/control/auth/mail");
    ASSERT_EQ(mail.status, 200);
    EXPECT_NE(mail.body.find("\"VERIFY_EMAIL\""), std::string::npos) << mail.body;
    EXPECT_NE(mail.body.find("\"PASSWORD_RESET\""), std::string::npos) << mail.body;
  }
  {
    // A federated account gives up its provider; a second unlink finds none.
    AssertionCredential credential;
    credential.kind = AssertionCredential::Kind::kGoogle;
    credential.provider_id = kGoogleProviderId;
    credential.id_token = google_token;
    VerifyAssertionRequest sign_in_request(Context(), credential);
    VerifyAssertionResponse signed_in;
    SendOk(sign_in_request, &signed_in);
    if (HasFatalFailure()) return;
    auto unlink = SetAccountInfoRequest::CreateUnlinkProviderRequest(Context(), kGoogleProviderId, signed_in.id_token());
    SetAccountInfoResponse unlinked;
    SendOk(*unlink, &unlinked);
    EXPECT_TRUE(unlinked.provider_user_infos().empty());
    auto again = SetAccountInfoRequest::CreateUnlinkProviderRequest(Context(), kGoogleProviderId, signed_in.id_token());
    SetAccountInfoResponse none;
    Send(*again, &none);
    EXPECT_EQ(none.auth_error(), kAuthErrorNoSuchProvider);
  }
}

// The paths where the client does log (a request it will not send, an
// answer it cannot read) keep secrets out of their lines too, even when a
// broken answer carries a token.
TEST_F(AuthEmulatorFlowTest, FailuresLogNoSecret) {
  // Remembered before the loop so both the per-case scan and TearDown search for it.
  const std::string leaked = "leaked-token-31337";
  Remember(leaked);
  using quillmere::testing::FaultSpec;
  struct Failure {
    const char* name;
    std::optional<FaultSpec> fault;
    bool logs;  // the client logs an error line for it
  };
  // logs is true only for the three bodies that are not valid JSON; a dropped connection and a
  // well-formed error are not required to log.
  const std::vector<Failure> failures = {
      {"connection dropped", FaultSpec("drop"), false},
      {"unquoted token", FaultSpec("status").Status(200).Body("{\"idToken\": " + leaked + "}"), true},
      {"token in a cut body", FaultSpec("status").Status(200).Body("{\"idToken\": \"" + leaked + "\", \"expiresIn\":"),
       true},
      {"token where a number goes", FaultSpec("status").Status(400).Body(
                                        "{\"error\": {\"code\": " + leaked + ", \"message\": \"INVALID_PASSWORD\"}}"),
       true},
      {"token in the error message",
       FaultSpec("status").Status(400).Body("{\"error\": {\"code\": 400, \"message\": \"INVALID_PASSWORD " + leaked +
                                            "\"}}"),
       false},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    emulator_->ClearFaults();
    emulator_->InjectFault(FaultSpec(*failure.fault).PathPrefix("/www.googleapis.com/identitytoolkit/"));
    // Cleared per case so the error-level check and the scan below see only this case's lines.
    log_.Clear();
    VerifyPasswordRequest request(Context(), "hal@example.com", kPassword);
    VerifyPasswordResponse response;
    Send(request, &response);
    EXPECT_FALSE(response.IsSuccessful());
    EXPECT_NE(response.auth_error(), kAuthErrorNone);
    if (failure.logs) {
      EXPECT_FALSE(log_.AtLeast(kLogLevelError).empty());
    }
    for (const auto& [level, text] : log_.lines()) {
      for (const std::string& secret : secrets_) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }

  // A request refused before sending says why, without its URL's key.
  log_.Clear();
  RequestContext elsewhere = Context();
  // With this emulator address the request is expected to set send_error while being built, before
  // anything is sent.
  elsewhere.emulator_address = "192.0.2.1:9099";
  VerifyPasswordRequest request(elsewhere, "hal@example.com", kPassword);
  ASSERT_NE(request.send_error(), "");
  VerifyPasswordResponse response;
  // PerformRequest is called directly because Send would stop on the non-empty send_error; the
  // answer still comes back as kAuthErrorFailure with an error line logged.
  PerformRequest(request, &response);
  EXPECT_EQ(response.auth_error(), kAuthErrorFailure);
  EXPECT_FALSE(log_.AtLeast(kLogLevelError).empty());
}

}  // namespace
}  // namespace auth
}  // namespace firebase
