// The attestation stand-in without a network: what the exchange accepts and
// refuses, what it answers, and the control endpoint.
#include "emulator/app_check_routes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <optional>
#include <string>

namespace quillmere::emulator {
namespace {

using nlohmann::json;

// The app id contains colons, and the tests expect the router to still split off
// exchangeDebugToken as the verb.
constexpr char kExchangePath[] = "/v1/projects/demo/apps/1:123:web:abc:exchangeDebugToken";

// The API key header is added only when key has a value, so nullopt tests a missing header and ""
// an empty one.
HttpRequest Make(std::string method, std::string path, std::string body, std::optional<std::string> key) {
  HttpRequest request;
  request.scheme = "https";
  request.method = std::move(method);
  request.path = std::move(path);
  request.target = request.path;
  request.body = std::move(body);
  request.headers.emplace_back("Content-Type", "application/json");
  if (key) request.headers.emplace_back("X-Goog-Api-Key", *key);
  return request;
}

// Any non-empty key passes the default state, whose api_key is empty.
HttpRequest ExchangeRequest(const std::string& body, std::optional<std::string> key = "any-key") {
  return Make("POST", kExchangePath, body, std::move(key));
}

// Header names are compared without regard to case, as in HTTP.
std::optional<std::string> HeaderOf(const HttpResponse& response, const std::string& name) {
  for (const auto& [field, value] : response.headers) {
    if (EqualsIgnoreCase(field, name)) return value;
  }
  return std::nullopt;
}

// Each test gets a fresh Emulator with the routes added, so the token counter starts at zero in
// every test.
class AppCheckRoutesTest : public ::testing::Test {
 protected:
  AppCheckRoutesTest() { AddAppCheckRoutes(emulator_); }

  HttpResponse Route(const HttpRequest& request) { return emulator_.router().Route(request); }

  Emulator emulator_;
};

TEST_F(AppCheckRoutesTest, ExchangeAnswersNumberedTokensWithALifetimeAndADate) {
  struct Case {
    const char* body;
    const char* token;
  };
  // The cases run in order against one state, so the numbers go 1, 2, 3 across ordinary and
  // limited tokens; the unknown field "other" is ignored.
  const Case kCases[] = {
      {R"({"debug_token":"quillmere-emulator-debug-token"})", "emulated-appcheck-token-1"},
      {R"({"debug_token":"quillmere-emulator-debug-token","limited_use":true})", "emulated-limited-appcheck-token-2"},
      {R"({"debug_token":"quillmere-emulator-debug-token","limited_use":false,"other":1})",
       "emulated-appcheck-token-3"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    // The times taken on both sides of the call bound the Date header, which, like time(), has
    // whole-second resolution.
    std::time_t before = std::time(nullptr);
    HttpResponse response = Route(ExchangeRequest(c.body));
    std::time_t after = std::time(nullptr);
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(json::parse(response.body), json({{"token", c.token}, {"ttl", "3600s"}}));
    std::optional<std::string> date = HeaderOf(response, "Date");
    ASSERT_TRUE(date.has_value());
    std::tm parsed{};
    // The header is read in the fixed HTTP date form and converted as UTC.
    ASSERT_NE(strptime(date->c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parsed), nullptr) << *date;
    std::time_t stamped = timegm(&parsed);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
  }
}

TEST_F(AppCheckRoutesTest, ExchangeRefusesWhatTheServiceWouldRefuse) {
  struct Case {
    const char* name;
    HttpRequest request;
    int status;
  };
  const std::string good = R"({"debug_token":"quillmere-emulator-debug-token"})";
  // The last two cases test routing: 405 for a known path with another method, and 404 for another
  // verb under the same prefix.
  const Case kCases[] = {
      {"no key", ExchangeRequest(good, std::nullopt), 403},
      {"empty key", ExchangeRequest(good, ""), 403},
      {"unknown debug token", ExchangeRequest(R"({"debug_token":"guess"})"), 403},
      {"no debug token", ExchangeRequest(R"({"limited_use":true})"), 400},
      {"debug token not a string", ExchangeRequest(R"({"debug_token":7})"), 400},
      {"limited_use not a flag", ExchangeRequest(R"({"debug_token":"quillmere-emulator-debug-token","limited_use":"yes"})"),
       400},
      {"not JSON", ExchangeRequest("debug_token=x"), 400},
      {"a list", ExchangeRequest("[]"), 400},
      {"wrong method", Make("GET", kExchangePath, "", "any-key"), 405},
      {"other verb", Make("POST", "/v1/projects/demo/apps/x:exchangeSafetyNetToken", good, "any-key"), 404},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpResponse response = Route(c.request);
    EXPECT_EQ(response.status, c.status) << response.body;
    // No refusal may carry a token field in its body.
    EXPECT_EQ(response.body.find("\"token\""), std::string::npos);
  }
  // Nothing was issued by the refusals.
  HttpResponse ok = Route(ExchangeRequest(good));
  EXPECT_EQ(json::parse(ok.body)["token"], "emulated-appcheck-token-1");
}

TEST_F(AppCheckRoutesTest, ControlSetsTokensKeyAndLifetimeAndResetRestoresThem) {
  // The control endpoint needs no API key; its answer echoes the whole new state, with issued
  // still 0.
  HttpResponse configured = Route(Make(
      "POST", "/control/app_check", R"({"debug_tokens":["dbg-1","dbg-2"],"api_key":"k","ttl_seconds":5})", std::nullopt));
  ASSERT_EQ(configured.status, 200) << configured.body;
  EXPECT_EQ(json::parse(configured.body),
            json({{"debug_tokens", {"dbg-1", "dbg-2"}}, {"api_key", "k"}, {"ttl_seconds", 5}, {"issued", 0}}));

  // Key k is now required, so another key fails even with a listed token; the default token is no
  // longer listed, so it fails even with k.
  EXPECT_EQ(Route(ExchangeRequest(R"({"debug_token":"dbg-2"})", "other")).status, 403);
  EXPECT_EQ(Route(ExchangeRequest(R"({"debug_token":"quillmere-emulator-debug-token"})", "k")).status, 403);
  HttpResponse ok = Route(ExchangeRequest(R"({"debug_token":"dbg-2"})", "k"));
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(json::parse(ok.body)["ttl"], "5s");

  // Each bad body breaks one field's rule or is not a JSON object at all.
  for (const char* bad : {R"({"ttl_seconds":-1})", R"({"ttl_seconds":"5s"})", R"({"debug_tokens":"x"})",
                          R"({"debug_tokens":[1]})", R"({"api_key":false})", "[]", "x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Route(Make("POST", "/control/app_check", bad, std::nullopt)).status, 400);
  }
  // A refused change leaves the configuration as it was.
  EXPECT_EQ(json::parse(Route(Make("GET", "/control/app_check", "", std::nullopt)).body)["ttl_seconds"], 5);

  // Reset restores the default token, the any-key rule and 3600 seconds, and restarts the count,
  // so the next token ends in 1 again.
  emulator_.Reset();
  HttpResponse after_reset = Route(ExchangeRequest(R"({"debug_token":"quillmere-emulator-debug-token"})"));
  ASSERT_EQ(after_reset.status, 200);
  EXPECT_EQ(json::parse(after_reset.body), json({{"token", "emulated-appcheck-token-1"}, {"ttl", "3600s"}}));
}

}  // namespace
}  // namespace quillmere::emulator
