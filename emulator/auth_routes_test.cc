// The identity and token stand-ins without a network: each flow a client
// runs, the errors it must be able to tell apart, and what ends a session.
#include "emulator/auth_routes.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quillmere::emulator {
namespace {

using nlohmann::json;

// Prefix for the relying-party method names. Raw appends a method and a key query to it, so
// Raw("verifyPassword", ...) posts to this prefix followed by "verifyPassword?key=test-key".
constexpr char kRelyingParty[] = "/www.googleapis.com/identitytoolkit/v3/relyingparty/";
// The fixed clock value every test starts from. Token iat and exp are checked against it plus
// offsets, and account timestamps are checked as it times 1000, in milliseconds.
constexpr int64_t kStart = 1'700'000'000;

// Builds a request in the shape the emulator's Accept takes, with no socket involved. The target
// is split at its first '?' so routes can read the key parameter: "/v1/token?key=k" gives path
// "/v1/token" and query "key=k". A target without '?' becomes the whole path and leaves query
// unset.
HttpRequest Post(const std::string& target, const std::string& body,
                 std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpRequest request;
  request.scheme = "http";
  request.method = "POST";
  request.target = target;
  size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) request.query = target.substr(question + 1);
  // Caller headers are appended after these defaults, not put in their place, so a caller's
  // Content-Type becomes a second entry beside the JSON one.
  request.headers = {{"Host", "localhost:9099"}, {"Content-Type", "application/json"}};
  for (auto& header : headers) request.headers.push_back(std::move(header));
  request.body = body;
  return request;
}

// Finds a response header by name, ignoring case, and returns the first match. It returns nullopt
// when the header is absent, so a comparison with HttpDate fails visibly instead of reading an
// empty value.
std::optional<std::string> HeaderOf(const HttpResponse& response, const std::string& name) {
  for (const auto& [field, value] : response.headers) {
    if (EqualsIgnoreCase(field, name)) return value;
  }
  return std::nullopt;
}

// Gives each test a fresh Emulator with the auth routes registered in memory only, a clock the
// test moves through now_, and the verifier AddAuthRoutes returned.
class AuthRoutesTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order. now_ and emulator_ are declared before
  // verifier_, so both exist when AddAuthRoutes runs here. Moving verifier_ above them would pass
  // an unconstructed emulator.
  AuthRoutesTest() : verifier_(AddAuthRoutes(emulator_, Options())) {}

  // The clock lambda captures this and reads now_ on each call. Every later token issue or check
  // therefore sees the value a test has set. With no file given, accounts are not persisted.
  AuthOptions Options(std::optional<std::filesystem::path> file = std::nullopt) {
    return AuthOptions{[this] { return now_; }, std::move(file)};
  }

  // Runs one request through the emulator synchronously: Accept picks the handler and respond()
  // produces the answer.
  HttpResponse Send(const HttpRequest& request) { return emulator_.Accept(request).respond(); }
  // Posts a relying-party method with key test-key and returns the response without checking it,
  // for calls expected to be refused.
  HttpResponse Raw(const std::string& method, const json& body) {
    return Send(Post(kRelyingParty + method + "?key=test-key", body.dump()));
  }
  // A call that must succeed; its answer.
  json Call(const std::string& method, const json& body) {
    // The body is parsed even when the status expectation failed, so a non-JSON error body makes
    // json::parse throw and ends the test at that point.
    HttpResponse response = Raw(method, body);
    EXPECT_EQ(response.status, 200) << method << ": " << response.body;
    return json::parse(response.body);
  }
  // A call that must fail with the service's error `message`.
  void ExpectError(const HttpResponse& response, const std::string& message) {
    EXPECT_EQ(response.status, 400) << response.body;
    // Parsing with exceptions turned off turns a non-JSON body into a discarded value. The
    // assertion below then reports the raw body instead of the parse throwing.
    json body = json::parse(response.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << response.body;
    EXPECT_EQ(body["error"]["code"], 400);
    EXPECT_EQ(body["error"]["message"], message) << response.body;
    // The full error shape clients rely on: error.code 400, the exact message string, and an
    // errors array whose first entry has a string reason.
    ASSERT_TRUE(body["error"]["errors"].is_array());
    EXPECT_TRUE(body["error"]["errors"][0]["reason"].is_string());
  }
  // Posts to the token-exchange path with a chosen content type, so JSON bodies and form-encoded
  // bodies can both be sent.
  HttpResponse Refresh(const std::string& body, const std::string& content_type = "application/json") {
    return Send(Post("/securetoken.googleapis.com/v1/token?key=test-key", body, {{"Content-Type", content_type}}));
  }
  // Reaches the control API with any HTTP method by overwriting the method Post set. The empty
  // default body is what the GET and DELETE calls send.
  json Control(const std::string& method, const std::string& path, const std::string& body = "") {
    HttpRequest request = Post(path, body);
    request.method = method;
    HttpResponse response = Send(request);
    EXPECT_EQ(response.status, 200) << path << ": " << response.body;
    return json::parse(response.body);
  }
  // Verifies an ID token against now_, so expiry is judged by the test clock. A failed check
  // yields an empty object, which makes the following claim comparisons fail rather than crash.
  json Claims(const std::string& id_token) {
    std::optional<json> claims = verifier_.Verify(id_token, now_);
    EXPECT_TRUE(claims) << "the ID token verifies";
    return claims.value_or(json::object());
  }
  // Email-and-password sign-up that asks for tokens. Later calls use the idToken, refreshToken and
  // localId from its answer.
  json SignUp(const std::string& email, const std::string& password) {
    return Call("signupNewUser", {{"email", email}, {"password", password}, {"returnSecureToken", true}});
  }

  // Starts at kStart. Tests add seconds to it to age tokens and to separate timestamps.
  int64_t now_ = kStart;
  Emulator emulator_;
  IdTokenVerifier verifier_;
};

// Sends one sign-up under the relying-party path, under the v1 accounts:signUp path, and under
// both without their host prefix. With no email the account is anonymous. The bare relying-party
// case sends an empty object, without returnSecureToken, and still expects tokens back.
TEST_F(AuthRoutesTest, SignUpAnonymouslyAndByEmailUnderEveryPath) {
  struct Case {
    const char* name;
    std::string target;
    json body;
    std::string email;
    std::string provider;
  };
  const Case cases[] = {
      {"anonymous", std::string(kRelyingParty) + "signupNewUser?key=k", {{"returnSecureToken", true}}, "", "anonymous"},
      {"email", std::string(kRelyingParty) + "signupNewUser?key=k",
       {{"email", "ann@example.com"}, {"password", "secret1"}, {"displayName", "Ann"}, {"returnSecureToken", true}},
       "ann@example.com", "password"},
      {"accounts method", "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=k",
       {{"email", "bob@example.com"}, {"password", "secret1"}, {"returnSecureToken", true}}, "bob@example.com",
       "password"},
      {"bare relying-party path", "/identitytoolkit/v3/relyingparty/signupNewUser?key=k", json::object(), "",
       "anonymous"},
      {"bare accounts path", "/v1/accounts:signUp?key=k", {{"returnSecureToken", true}}, "", "anonymous"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response = Send(Post(c.target, c.body.dump()));
    ASSERT_EQ(response.status, 200) << response.body;
    // The Date header must come from the test clock, not the wall clock, or client expiry
    // arithmetic would drift from the token's exp.
    EXPECT_EQ(HeaderOf(response, "Date"), HttpDate(now_)) << "clients date expiry from it";
    json answer = json::parse(response.body);
    EXPECT_EQ(answer["kind"], "identitytoolkit#SignupNewUserResponse");
    // expiresIn is a string, and exp is iat plus 3600, for example kStart + 3600 at the start.
    EXPECT_EQ(answer["expiresIn"], "3600");
    EXPECT_EQ(answer.value("email", ""), c.email);
    EXPECT_FALSE(answer["refreshToken"].get<std::string>().empty());
    json claims = Claims(answer["idToken"]);
    // The account id is carried three times in the claims: uid, user_id and sub all equal localId.
    EXPECT_EQ(claims["uid"], answer["localId"]);
    EXPECT_EQ(claims["user_id"], answer["localId"]);
    EXPECT_EQ(claims["sub"], answer["localId"]);
    EXPECT_EQ(claims["provider"], c.provider);
    EXPECT_EQ(claims["firebase"]["sign_in_provider"], c.provider);
    EXPECT_EQ(claims["iat"], now_);
    EXPECT_EQ(claims["exp"], now_ + 3600);
    EXPECT_EQ(claims.value("email", ""), c.email);
  }
  // Each of the five cases created its own account and none reused an email, so the control
  // listing holds five users.
  EXPECT_EQ(Control("GET", "/control/auth/accounts")["users"].size(), 5u);
}

TEST_F(AuthRoutesTest, RefusalsCarryTheServiceStrings) {
  json ann = SignUp("ann@example.com", "secret1");
  struct Case {
    const char* method;
    json body;
    const char* message;
  };
  const Case cases[] = {
      {"signupNewUser", {{"email", "ANN@example.com"}, {"password", "secret2"}}, "EMAIL_EXISTS"},
      {"signupNewUser", {{"email", "not-an-email"}, {"password", "secret2"}}, "INVALID_EMAIL"},
      {"signupNewUser", {{"email", "new@example.com"}}, "MISSING_PASSWORD"},
      {"signupNewUser", {{"email", "new@example.com"}, {"password", "12345"}},
       "WEAK_PASSWORD : Password should be at least 6 characters"},
      {"verifyPassword", {{"email", "nobody@example.com"}, {"password", "secret1"}}, "EMAIL_NOT_FOUND"},
      {"verifyPassword", {{"email", "ann@example.com"}, {"password", "secret2"}}, "INVALID_PASSWORD"},
      {"verifyPassword", {{"email", "ann@example.com"}}, "MISSING_PASSWORD"},
      {"getAccountInfo", json::object(), "MISSING_ID_TOKEN"},
      {"getAccountInfo", {{"idToken", "x.y.z"}}, "INVALID_ID_TOKEN"},
      {"getAccountInfo", {{"idToken", MakeUnsignedJwt({{"user_id", ann["localId"]}, {"exp", kStart + 10}})}},
       "INVALID_ID_TOKEN"},
      {"verifyCustomToken", {{"token", "not a token"}}, "INVALID_CUSTOM_TOKEN"},
      {"verifyCustomToken", {{"token", MakeUnsignedJwt({{"sub", "u"}})}}, "INVALID_CUSTOM_TOKEN"},
      {"verifyAssertion", {{"requestUri", "http://localhost"}, {"postBody", "providerId=google.com&id_token=junk"}},
       "INVALID_IDP_RESPONSE"},
      {"getOobConfirmationCode", {{"requestType", "PASSWORD_RESET"}, {"email", "nobody@example.com"}},
       "EMAIL_NOT_FOUND"},
      {"createAuthUri", {{"identifier", "ann@example.com"}}, "MISSING_CONTINUE_URI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.body.dump());
    ExpectError(Raw(c.method, c.body), c.message);
  }
  // A body that is not JSON is refused before any method logic runs, with its own message.
  ExpectError(Send(Post(std::string(kRelyingParty) + "verifyPassword?key=k", "{not json")), "INVALID_JSON_PAYLOAD");
  // Ann can still sign in: none of the refusals changed her.
  EXPECT_EQ(Call("verifyPassword", {{"email", "ann@example.com"}, {"password", "secret1"}})["localId"],
            ann["localId"]);
}

// By default any non-empty key passes, whether from the key query or the API-key header. A missing
// or empty key gets a differently shaped refusal, message "Bad Request" with reason keyInvalid.
// Once the control API sets api_key, only that value passes.
TEST_F(AuthRoutesTest, ApiKeyIsRequiredAndCheckedWhenConfigured) {
  const std::string path = std::string(kRelyingParty) + "signupNewUser";
  auto expect_bad_key = [&](const HttpRequest& request) {
    HttpResponse response = Send(request);
    ASSERT_EQ(response.status, 400) << response.body;
    json error = json::parse(response.body)["error"];
    // What clients recognise as an invalid key.
    EXPECT_EQ(error["message"], "Bad Request");
    EXPECT_EQ(error["errors"][0]["reason"], "keyInvalid");
  };
  expect_bad_key(Post(path, "{}"));
  expect_bad_key(Post(path + "?key=", "{}"));
  // The token exchange needs a key too: this target has no query at all.
  expect_bad_key(Post("/securetoken.googleapis.com/v1/token", R"({"grantType":"refresh_token","refreshToken":"r"})"));
  EXPECT_EQ(Send(Post(path + "?key=any", "{}")).status, 200);
  EXPECT_EQ(Send(Post(path, "{}", {{"X-Goog-Api-Key", "any"}})).status, 200);

  // Sets the required key through POST /control/auth. The GET at the end shows it can be read
  // back.
  Control("POST", "/control/auth", R"({"api_key":"right"})");
  expect_bad_key(Post(path + "?key=wrong", "{}"));
  EXPECT_EQ(Send(Post(path + "?key=right", "{}")).status, 200);
  EXPECT_EQ(Control("GET", "/control/auth").value("api_key", ""), "right");
}

// A custom token signs in the account its uid names. The first call creates it (isNewUser true)
// and the second finds it. Each sign-in issues a new refresh token.
TEST_F(AuthRoutesTest, CustomTokenSignsInTheUidItNames) {
  // An unsigned JWT is accepted as a custom token. Its "uid" names the account, and the members of
  // "claims" are copied into the issued ID token.
  std::string token = MakeUnsignedJwt({{"uid", "player-7"}, {"claims", {{"premium", true}}}});
  json first = Call("verifyCustomToken", {{"token", token}, {"returnSecureToken", true}});
  EXPECT_EQ(first["kind"], "identitytoolkit#VerifyCustomTokenResponse");
  EXPECT_EQ(first["localId"], "player-7");
  EXPECT_EQ(first["isNewUser"], true);
  json claims = Claims(first["idToken"]);
  EXPECT_EQ(claims["uid"], "player-7");
  EXPECT_EQ(claims["provider"], "custom");
  EXPECT_EQ(claims["premium"], true) << "the token's claims reach the ID token";
  json again = Call("verifyCustomToken", {{"token", token}, {"returnSecureToken", true}});
  EXPECT_EQ(again["isNewUser"], false);
  EXPECT_NE(again["refreshToken"], first["refreshToken"]);
}

// The federated assertion's postBody is form-encoded, with providerId and either id_token or
// access_token holding an unsigned JWT profile. Its sub identifies the federated user for linking.
TEST_F(AuthRoutesTest, AssertionSignsInLinksAndAsksForConfirmation) {
  json profile = {{"sub", "g-1"}, {"email", "gina@example.com"}, {"name", "Gina"}, {"picture", "http://p/g.png"},
                  {"email_verified", true}};
  std::string post_body = "providerId=google.com&id_token=" + MakeUnsignedJwt(profile);
  json first = Call("verifyAssertion",
                    {{"requestUri", "http://localhost"}, {"postBody", post_body}, {"returnSecureToken", true}});
  EXPECT_EQ(first["kind"], "identitytoolkit#VerifyAssertionResponse");
  EXPECT_EQ(first["providerId"], "google.com");
  EXPECT_EQ(first["email"], "gina@example.com");
  EXPECT_EQ(first["displayName"], "Gina");
  EXPECT_EQ(first["isNewUser"], true);
  // rawUserInfo holds the profile as a JSON string that round-trips to exactly what was sent.
  EXPECT_EQ(json::parse(first["rawUserInfo"].get<std::string>()), profile);
  EXPECT_EQ(Claims(first["idToken"])["firebase"]["sign_in_provider"], "google.com");

  // Again, as an access token: the same account.
  std::string as_access = "providerId=google.com&access_token=" + MakeUnsignedJwt(profile);
  // Same provider and same sub, sent as an access token, reaches the same account rather than
  // creating a second one.
  json second = Call("verifyAssertion", {{"requestUri", "http://localhost"}, {"postBody", as_access}});
  EXPECT_EQ(second["localId"], first["localId"]);
  EXPECT_EQ(second["isNewUser"], false);

  // Another provider with the email of an existing account: no session.
  std::string github = "providerId=github.com&access_token=" +
                       MakeUnsignedJwt({{"sub", "gh-9"}, {"email", "gina@example.com"}});
  // A different provider presenting an email that already has an account, with no idToken to link
  // to, answers needConfirmation and issues no session.
  json confirm = Call("verifyAssertion", {{"requestUri", "http://localhost"}, {"postBody", github}});
  EXPECT_EQ(confirm["needConfirmation"], true);
  EXPECT_FALSE(confirm.contains("idToken"));

  // Linked to the signed-in account instead, it joins it; nobody else may
  // then link the same identity.
  json linked = Call("verifyAssertion", {{"requestUri", "http://localhost"},
                                         {"postBody", github},
                                         {"idToken", first["idToken"]},
                                         {"returnSecureToken", true}});
  // With the signed-in account's idToken attached, the second provider's identity is linked to
  // that account instead of being refused.
  EXPECT_EQ(linked["localId"], first["localId"]);
  json other = SignUp("other@example.com", "secret1");
  // Once linked, the same provider and sub cannot be linked to any other account.
  ExpectError(Raw("verifyAssertion", {{"requestUri", "http://localhost"}, {"postBody", github}, {"idToken", other["idToken"]}}),
              "FEDERATED_USER_ID_ALREADY_LINKED");
  json info = Call("getAccountInfo", {{"idToken", first["idToken"]}})["users"][0];
  // providerUserInfo lists providers in the order they were linked: the first provider at index 0,
  // the newly linked one at index 1 with its sub as federatedId.
  ASSERT_EQ(info["providerUserInfo"].size(), 2u);
  EXPECT_EQ(info["providerUserInfo"][1]["providerId"], "github.com");
  EXPECT_EQ(info["providerUserInfo"][1]["federatedId"], "gh-9");

  // Unlink it again; unlinking what is not linked is refused.
  json unlinked = Call("setAccountInfo", {{"idToken", first["idToken"]}, {"deleteProvider", {"github.com"}}});
  // deleteProvider removes by provider id, leaving one provider. The second attempt finds nothing
  // to remove and is refused.
  EXPECT_EQ(unlinked["providerUserInfo"].size(), 1u);
  ExpectError(Raw("setAccountInfo", {{"idToken", first["idToken"]}, {"deleteProvider", {"github.com"}}}),
              "INVALID_PROVIDER_ID : Provider Id is not supported.");
}

TEST_F(AuthRoutesTest, AccountInfoAndProfileUpdateWithDeleteAttribute) {
  json ann = SignUp("ann@example.com", "secret1");
  // Five seconds on, the update below happens at kStart + 5. The later checks show it moved
  // lastLoginAt while createdAt stayed at kStart.
  now_ += 5;
  json updated = Call("setAccountInfo", {{"idToken", ann["idToken"]},
                                         {"displayName", "Ann"},
                                         {"photoUrl", "http://p/a.png"},
                                         {"returnSecureToken", true}});
  EXPECT_EQ(updated["kind"], "identitytoolkit#SetAccountInfoResponse");
  EXPECT_EQ(updated["displayName"], "Ann");
  EXPECT_EQ(updated["passwordHash"], "UkVEQUNURUQ=") << "a marker, never the hash";
  EXPECT_EQ(Claims(updated["idToken"])["name"], "Ann");

  json user = Call("getAccountInfo", {{"idToken", ann["idToken"]}})["users"][0];
  EXPECT_EQ(user["localId"], ann["localId"]);
  EXPECT_EQ(user["email"], "ann@example.com");
  EXPECT_EQ(user["displayName"], "Ann");
  EXPECT_EQ(user["photoUrl"], "http://p/a.png");
  EXPECT_EQ(user["emailVerified"], false);
  EXPECT_EQ(user["passwordHash"], "UkVEQUNURUQ=");
  // Timestamps are millisecond strings: kStart * 1000 gives "1700000000000".
  EXPECT_EQ(user["createdAt"], std::to_string(kStart * 1000));
  EXPECT_EQ(user["lastLoginAt"], std::to_string((kStart + 5) * 1000));
  EXPECT_EQ(user["providerUserInfo"][0]["providerId"], "password");

  // deleteAttribute clears the attributes it names, in upper snake case, and leaves the others as
  // they were.
  Call("setAccountInfo", {{"idToken", ann["idToken"]}, {"deleteAttribute", {"DISPLAY_NAME"}}});
  user = Call("getAccountInfo", {{"idToken", ann["idToken"]}})["users"][0];
  EXPECT_FALSE(user.contains("displayName"));
  EXPECT_EQ(user["photoUrl"], "http://p/a.png") << "only the named attribute goes";

  // A password change is held to the same 6-character minimum as sign-up.
  ExpectError(Raw("setAccountInfo", {{"idToken", ann["idToken"]}, {"password", "short"}}),
              "WEAK_PASSWORD : Password should be at least 6 characters");
  SignUp("bob@example.com", "secret1");
  // An email change to an address another account holds is refused.
  ExpectError(Raw("setAccountInfo", {{"idToken", ann["idToken"]}, {"email", "bob@example.com"}}), "EMAIL_EXISTS");
}

// A password change revokes every token issued before it, from both the sign-up and the sign-in.
// The tokens returned by the change keep working, and only the new password signs in.
TEST_F(AuthRoutesTest, PasswordChangeEndsTheOldSessions) {
  json ann = SignUp("ann@example.com", "secret1");
  json signed_in = Call("verifyPassword", {{"email", "ann@example.com"}, {"password", "secret1"}});
  EXPECT_EQ(signed_in["registered"], true);
  // The old tokens carry iat kStart and the change happens at kStart + 60, so old and new tokens
  // differ in issue time.
  now_ += 60;
  json changed = Call("setAccountInfo", {{"idToken", ann["idToken"]}, {"password", "secret2"}, {"returnSecureToken", true}});
  ASSERT_TRUE(changed.contains("refreshToken"));

  for (const json& old : {ann, signed_in}) {
    ExpectError(Refresh(json({{"grantType", "refresh_token"}, {"refreshToken", old["refreshToken"]}}).dump()),
                "TOKEN_EXPIRED");
    // The old ID token is well before its exp of kStart + 3600, yet it is refused with
    // TOKEN_EXPIRED because of the password change.
    ExpectError(Raw("getAccountInfo", {{"idToken", old["idToken"]}}), "TOKEN_EXPIRED");
  }
  EXPECT_EQ(Refresh(json({{"grantType", "refresh_token"}, {"refreshToken", changed["refreshToken"]}}).dump()).status,
            200);
  Call("getAccountInfo", {{"idToken", changed["idToken"]}});
  ExpectError(Raw("verifyPassword", {{"email", "ann@example.com"}, {"password", "secret1"}}), "INVALID_PASSWORD");
  Call("verifyPassword", {{"email", "ann@example.com"}, {"password", "secret2"}});
}

// Disabling through the control API refuses sign-in, ID token use and refresh with USER_DISABLED.
// Re-enabling restores password sign-in but not the old refresh token. Deleting makes the account
// unknown and frees its email.
TEST_F(AuthRoutesTest, DisableAndDeleteEndTheSessions) {
  json ann = SignUp("ann@example.com", "secret1");
  json bob = SignUp("bob@example.com", "secret1");
  // The control path names the account by localId followed by ":disable". An empty body disables
  // it, and {"disabled":false} enables it again.
  json disabled = Control("POST", "/control/auth/accounts/" + ann["localId"].get<std::string>() + ":disable");
  EXPECT_EQ(disabled["disabled"], true);
  ExpectError(Raw("verifyPassword", {{"email", "ann@example.com"}, {"password", "secret1"}}), "USER_DISABLED");
  ExpectError(Raw("getAccountInfo", {{"idToken", ann["idToken"]}}), "USER_DISABLED");
  ExpectError(Refresh(json({{"grantType", "refresh_token"}, {"refreshToken", ann["refreshToken"]}}).dump()),
              "USER_DISABLED");
  // Enabled again, the old refresh token stays revoked.
  Control("POST", "/control/auth/accounts/" + ann["localId"].get<std::string>() + ":disable", R"({"disabled":false})");
  // Even after re-enabling, the refresh token issued before the disable is still refused, and with
  // the same USER_DISABLED message.
  ExpectError(Refresh(json({{"grantType", "refresh_token"}, {"refreshToken", ann["refreshToken"]}}).dump()),
              "USER_DISABLED");
  Call("verifyPassword", {{"email", "ann@example.com"}, {"password", "secret1"}});

  // The account deletes itself using its own ID token.
  json deleted = Call("deleteAccount", {{"idToken", bob["idToken"]}});
  EXPECT_EQ(deleted["kind"], "identitytoolkit#DeleteAccountResponse");
  ExpectError(Refresh(json({{"grantType", "refresh_token"}, {"refreshToken", bob["refreshToken"]}}).dump()),
              "USER_NOT_FOUND");
  ExpectError(Raw("getAccountInfo", {{"idToken", bob["idToken"]}}), "USER_NOT_FOUND");
  ExpectError(Raw("verifyPassword", {{"email", "bob@example.com"}, {"password", "secret1"}}), "EMAIL_NOT_FOUND");
  EXPECT_EQ(SignUp("bob@example.com", "secret1")["email"], "bob@example.com") << "the email is free again";
}

// The exchange accepts camelCase JSON, snake_case JSON and form-encoded bodies. It always answers
// in snake case, with expires_in as a string.
TEST_F(AuthRoutesTest, TokenRefreshAnswersInSnakeCaseInEveryRequestForm) {
  json ann = SignUp("ann@example.com", "secret1");
  std::string refresh = ann["refreshToken"];
  // The new lifetime and project apply to tokens issued after this call. The refresh token from
  // before it still exchanges, and project_id becomes both the answer's project_id and the token's
  // aud.
  Control("POST", "/control/auth", R"({"token_lifetime_seconds":120,"project_id":"demo"})");
  // At kStart + 100 each refreshed ID token gets exp kStart + 100 + 120 = kStart + 220.
  now_ += 100;
  const std::pair<std::string, std::string> forms[] = {
      {json({{"grantType", "refresh_token"}, {"refreshToken", refresh}}).dump(), "application/json"},
      {json({{"grant_type", "refresh_token"}, {"refresh_token", refresh}}).dump(), "application/json"},
      {"grant_type=refresh_token&refresh_token=" + refresh, "application/x-www-form-urlencoded"},
  };
  std::string last_id_token;
  for (const auto& [body, type] : forms) {
    SCOPED_TRACE(body);
    HttpResponse response = Refresh(body, type);
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(HeaderOf(response, "Date"), HttpDate(now_));
    json answer = json::parse(response.body);
    EXPECT_EQ(answer["expires_in"], "120");
    EXPECT_EQ(answer["token_type"], "Bearer");
    // The refresh token is handed back unchanged, not rotated, so every form can reuse the same
    // one.
    EXPECT_EQ(answer["refresh_token"], refresh);
    EXPECT_EQ(answer["user_id"], ann["localId"]);
    EXPECT_EQ(answer["project_id"], "demo");
    // access_token and id_token carry the same string.
    EXPECT_EQ(answer["access_token"], answer["id_token"]);
    json claims = Claims(answer["id_token"]);
    EXPECT_EQ(claims["exp"], now_ + 120);
    EXPECT_EQ(claims["aud"], "demo");
    EXPECT_EQ(claims["email"], "ann@example.com");
    EXPECT_EQ(claims["provider"], "password");
    last_id_token = answer["id_token"];
  }
  ExpectError(Refresh(R"({"grantType":"password","refreshToken":"x"})"), "INVALID_GRANT_TYPE");
  ExpectError(Refresh(R"({"grantType":"refresh_token"})"), "MISSING_REFRESH_TOKEN");
  // A refresh token the service never issued is refused as invalid rather than expired.
  ExpectError(Refresh(R"({"grantType":"refresh_token","refreshToken":"guess"})"), "INVALID_REFRESH_TOKEN");

  // An ID token past its lifetime, and every token the control API expires.
  Call("getAccountInfo", {{"idToken", last_id_token}});
  // now_ becomes kStart + 220, exactly the last token's exp, and it is already refused, so a token
  // is invalid from its exp second onward.
  now_ += 120;
  ExpectError(Raw("getAccountInfo", {{"idToken", last_id_token}}), "TOKEN_EXPIRED");
  // The refresh token has no lifetime of its own here: it still exchanges after the ID token it
  // produced has expired.
  json fresh = json::parse(Refresh(forms[0].first).body);
  Call("getAccountInfo", {{"idToken", fresh["id_token"]}});
  // expire_tokens invalidates every token issued so far, including one whose exp is still in the
  // future.
  Control("POST", "/control/auth/expire_tokens", "{}");
  ExpectError(Raw("getAccountInfo", {{"idToken", fresh["id_token"]}}), "TOKEN_EXPIRED");
  // The clock moves one second before the next refresh, so the new token's iat is later than the
  // moment the control API expired tokens.
  now_ += 1;
  Call("getAccountInfo", {{"idToken", json::parse(Refresh(forms[0].first).body)["id_token"]}});
}

// VERIFY_EMAIL and VERIFY_AND_CHANGE_EMAIL take an idToken, while PASSWORD_RESET takes an email.
// Each code goes to the mail log in request order, with the account's email and localId. An
// unknown request type is refused with the type in the message and adds nothing to the log, which
// is why it holds three messages.
TEST_F(AuthRoutesTest, ActionCodesGoToTheMailLogAndAuthUriListsProviders) {
  json ann = SignUp("ann@example.com", "secret1");
  Call("getOobConfirmationCode", {{"requestType", "VERIFY_EMAIL"}, {"idToken", ann["idToken"]}});
  json reset = Call("getOobConfirmationCode", {{"requestType", "PASSWORD_RESET"}, {"email", "ann@example.com"}});
  EXPECT_EQ(reset["email"], "ann@example.com");
  Call("getOobConfirmationCode",
       {{"requestType", "VERIFY_AND_CHANGE_EMAIL"}, {"idToken", ann["idToken"]}, {"newEmail", "ann2@example.com"}});
  ExpectError(Raw("getOobConfirmationCode", {{"requestType", "SIGN_IN_WITH_PHONE"}}),
              "INVALID_REQ_TYPE : SIGN_IN_WITH_PHONE");

  json mail = Control("GET", "/control/auth/mail")["messages"];
  ASSERT_EQ(mail.size(), 3u);
  EXPECT_EQ(mail[0]["requestType"], "VERIFY_EMAIL");
  EXPECT_EQ(mail[1]["requestType"], "PASSWORD_RESET");
  // For an email change, newEmail records the requested address while email stays the current one,
  // as the loop below shows.
  EXPECT_EQ(mail[2]["newEmail"], "ann2@example.com");
  for (const json& message : mail) {
    EXPECT_EQ(message["email"], "ann@example.com");
    EXPECT_EQ(message["localId"], ann["localId"]);
    EXPECT_FALSE(message["oobCode"].get<std::string>().empty());
  }
  EXPECT_NE(mail[0]["oobCode"], mail[1]["oobCode"]);
  // DELETE empties the mail log, and the GET right after shows it empty.
  Control("DELETE", "/control/auth/mail");
  EXPECT_TRUE(Control("GET", "/control/auth/mail")["messages"].empty());

  // For a known email, createAuthUri answers registered with the account's providers. For an
  // unknown email it answers unregistered and omits allProviders entirely.
  json known = Call("createAuthUri", {{"identifier", "ann@example.com"}, {"continueUri", "http://localhost"}});
  EXPECT_EQ(known["kind"], "identitytoolkit#CreateAuthUriResponse");
  EXPECT_EQ(known["registered"], true);
  EXPECT_EQ(known["allProviders"], json({"password"}));
  json unknown = Call("createAuthUri", {{"identifier", "zed@example.com"}, {"continueUri", "http://localhost"}});
  EXPECT_EQ(unknown["registered"], false);
  EXPECT_FALSE(unknown.contains("allProviders"));
}

// accounts:signUp given an anonymous account's idToken adds the email and password to that
// account: localId stays the same and the new credentials sign in to it.
TEST_F(AuthRoutesTest, AccountsSignUpWithAnIdTokenUpgradesTheAnonymousAccount) {
  json guest = Call("signupNewUser", {{"returnSecureToken", true}});
  HttpResponse response = Send(Post("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=k",
                                    json({{"email", "gus@example.com"},
                                          {"password", "secret1"},
                                          {"idToken", guest["idToken"]},
                                          {"returnSecureToken", true}})
                                        .dump()));
  ASSERT_EQ(response.status, 200) << response.body;
  json upgraded = json::parse(response.body);
  EXPECT_EQ(upgraded["localId"], guest["localId"]);
  EXPECT_EQ(upgraded["email"], "gus@example.com");
  EXPECT_EQ(Call("verifyPassword", {{"email", "gus@example.com"}, {"password", "secret1"}})["localId"],
            guest["localId"]);
}

// A status fault on the identity prefix answers the next call with 503, and the identical call
// after it succeeds, so this fault took effect for one request. The control reset then removes all
// accounts.
TEST_F(AuthRoutesTest, ResetAndFaultsApplyToTheServices) {
  SignUp("ann@example.com", "secret1");
  Control("POST", "/control/faults",
          R"({"kind":"status","status":503,"path_prefix":"/www.googleapis.com/identitytoolkit/","body":"{}"})");
  EXPECT_EQ(Raw("verifyPassword", {{"email", "ann@example.com"}, {"password", "secret1"}}).status, 503);
  Call("verifyPassword", {{"email", "ann@example.com"}, {"password", "secret1"}});
  Control("POST", "/control/reset");
  ExpectError(Raw("verifyPassword", {{"email", "ann@example.com"}, {"password", "secret1"}}), "EMAIL_NOT_FOUND");
}

TEST(AuthStateFileTest, AccountsSurviveARestartWithoutSecretsInTheFile) {
  // The directory is named by process id so test processes running at the same time use different
  // files.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qm-auth-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::path file = dir / "auth_accounts.json";
  std::string refresh;
  // All three emulators below read the same fixed clock, kStart.
  auto now = [] { return kStart; };
  auto sign_up = [](Emulator& emulator, const std::string& method, const json& body) {
    HttpResponse response =
        emulator.Accept(Post(std::string(kRelyingParty) + method + "?key=k", body.dump())).respond();
    EXPECT_EQ(response.status, 200) << response.body;
    return json::parse(response.body, nullptr, false);
  };
  {
    Emulator emulator;
    // The returned verifier is dropped: this test only checks the file. Each scope destroys its
    // emulator before the next one opens the same file.
    AddAuthRoutes(emulator, {now, file});
    json ann = sign_up(emulator, "signupNewUser", {{"email", "ann@example.com"}, {"password", "secret-pw-1"}});
    refresh = ann["refreshToken"];
  }
  // Only the permission bits are compared: owner read and write, nothing for group or others.
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Neither the password nor the refresh token appears as text in the file, yet after reload both
  // still work.
  EXPECT_EQ(text.find("secret-pw-1"), std::string::npos);
  EXPECT_EQ(text.find(refresh), std::string::npos);

  {
    Emulator emulator;
    AddAuthRoutes(emulator, {now, file});
    sign_up(emulator, "verifyPassword", {{"email", "ann@example.com"}, {"password", "secret-pw-1"}});
    // The refresh goes through the bare /v1/token path and uses the token issued before the
    // restart.
    HttpResponse refreshed = emulator
                                 .Accept(Post("/v1/token?key=k",
                                              json({{"grantType", "refresh_token"}, {"refreshToken", refresh}}).dump()))
                                 .respond();
    EXPECT_EQ(refreshed.status, 200) << refreshed.body;
  }
  // A damaged file costs the accounts, not the start.
  std::ofstream(file) << "{broken";
  {
    Emulator emulator;
    AddAuthRoutes(emulator, {now, file});
    HttpResponse response =
        emulator.Accept(Post(std::string(kRelyingParty) + "verifyPassword?key=k",
                             json({{"email", "ann@example.com"}, {"password", "secret-pw-1"}}).dump()))
            .respond();
    // After the damaged file, the emulator still starts and answers, but Ann is unknown, so her
    // sign-in is refused with 400.
    EXPECT_EQ(response.status, 400);
  }
  // Deletes the directory together with the state file written in it.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillmere::emulator
