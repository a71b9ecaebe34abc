/*
 * Checks the router against a table of requests on eight routes, each answering 200 with its own
 * name and captures, and checks that Match agrees with Route on which requests succeed. A second
 * test feeds Add malformed patterns. A third covers query and header lookups on HttpRequest and
 * PercentDecode.
 */
#include "emulator/router.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quillmere::emulator {
namespace {

HttpRequest MakeRequest(std::string method, std::string path) {
  HttpRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  // No query is set, so the target is just the path.
  request.target = request.path;
  return request;
}

// Every route answers 200 with its own name so the table can say which ran.
Router MakeRouter() {
  Router router;
  auto named = [](std::string name) {
    return [name](const HttpRequest&, const RouteParams& params) {
      std::string body = name;
      // RouteParams is a std::map, so captures print sorted by name. The exchange route therefore
      // gives "app=... project=..." even though project comes first in its pattern.
      for (const auto& [key, value] : params) body += " " + key + "=" + value;
      return HttpResponse::Text(200, body);
    };
  };
  router.Add("GET", "/", named("root"));
  router.Add("GET", "/test/echo", named("echo-get"));
  // Added after the GET route, so GET and HEAD reach echo-get first, and only other methods fall
  // through to this one.
  router.Add("*", "/test/echo", named("echo-any"));
  router.Add("POST", "/v1/accounts:signUp", named("signup"));
  router.Add("GET", "/items/{id}", named("item"));
  router.Add("POST", "/v1/projects/{project}/apps/{app}:exchange", named("exchange"));
  router.Add("GET", "/files/{rest*}", named("files"));
  router.Add("GET", "/a/{x}/{x2}", named("two"));
  return router;
}

TEST(RouterTest, RoutesByMethodAndPattern) {
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string body;  // for 200: route name and captures
  };
  const Case cases[] = {
      {"GET", "/", 200, "root"},
      {"GET", "/test/echo", 200, "echo-get"},
      {"DELETE", "/test/echo", 200, "echo-any"},  // earlier route for another method is skipped
      {"HEAD", "/test/echo", 200, "echo-get"},
      {"HEAD", "/v1/accounts:signUp", 405, ""},
      {"POST", "/v1/accounts:signUp", 200, "signup"},
      {"GET", "/v1/accounts:signUp", 405, ""},
      {"POST", "/v1/accounts:signIn", 404, ""},
      {"POST", "/v1/accounts", 404, ""},
      {"GET", "/items/42", 200, "item id=42"},
      {"GET", "/items/a%20b", 200, "item id=a b"},  // captures are decoded
      {"GET", "/items/", 404, ""},                  // a capture is never empty
      {"GET", "/items", 404, ""},
      {"GET", "/items/42/more", 404, ""},
      {"GET", "/test/echo/", 404, ""},  // a trailing slash is another path
      {"POST", "/v1/projects/p1/apps/1:23:web:exchange", 200, "exchange app=1:23:web project=p1"},
      {"POST", "/v1/projects/p1/apps/:exchange", 404, ""},  // empty middle
      {"POST", "/v1/projects/p1/apps/x:exchang", 404, ""},
      {"GET", "/files/a/b/c.txt", 200, "files rest=a/b/c.txt"},
      {"GET", "/files/", 200, "files rest="},
      {"GET", "/files", 200, "files rest="},
      {"GET", "/filesx", 404, ""},
      {"GET", "/a/1/2", 200, "two x=1 x2=2"},
      {"GET", "/a/1", 404, ""},
      {"GET", "", 404, ""},
  };
  Router router = MakeRouter();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    HttpResponse response = router.Route(MakeRequest(c.method, c.path));
    EXPECT_EQ(response.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(response.body, c.body);
    } else {
      // Error bodies are checked only for the status code they contain, not for the message.
      EXPECT_NE(response.body.find("\"code\":" + std::to_string(c.status)), std::string::npos) << response.body;
    }
    // Match does not report a path-only fit, so the 405 cases give nullopt just like the 404 ones.
    EXPECT_EQ(router.Match(c.method, c.path).has_value(), c.status == 200);
  }
}

TEST(RouterTest, RejectsMalformedPatterns) {
  // Each pattern trips one check in Add: no leading slash, a missing brace, an empty name, two
  // captures in one segment, or a rest capture that is not last, has a prefix, or has an empty
  // name.
  const char* patterns[] = {"", "no-slash", "/a/{", "/a/}", "/a/{}", "/a/{x}{y}", "/a/{x*}/b", "/a/x{y*}", "/{*}"};
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    Router router;
    EXPECT_THROW(router.Add("GET", pattern, [](const HttpRequest&, const RouteParams&) { return HttpResponse(); }),
                 std::invalid_argument);
  }
}

TEST(HttpRequestTest, QueryAndHeaders) {
  HttpRequest request;
  // In the expected list, '+' becomes a space and a bad or trailing escape is kept as is. The
  // empty pair between "&&" is dropped, a key without '=' gets an empty value, and repeated keys
  // stay in order, with QueryParam returning the first.
  request.query = "a=1&b=x+y&c=%2F%zz&&d&a=2&e=%";
  request.headers = {{"Content-Type", "text/plain"}, {"X-Twice", "1"}, {"x-twice", "2"}};
  std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1"}, {"b", "x y"}, {"c", "/%zz"}, {"d", ""}, {"a", "2"}, {"e", "%"}};
  EXPECT_EQ(request.QueryParams(), expected);
  EXPECT_EQ(request.QueryParam("a"), "1");
  EXPECT_EQ(request.QueryParam("d"), "");
  EXPECT_EQ(request.QueryParam("z"), std::nullopt);
  EXPECT_EQ(request.Header("content-type"), "text/plain");
  // Header lookup ignores case and returns the first of repeated fields; a mere prefix of a name
  // does not match.
  EXPECT_EQ(request.Header("X-TWICE"), "1");
  EXPECT_EQ(request.Header("Content"), std::nullopt);
  EXPECT_EQ(PercentDecode("a+b%41", false), "a+bA");
}

}  // namespace
}  // namespace quillmere::emulator
