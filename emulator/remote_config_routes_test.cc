// The configuration stand-in without a network: the four template states,
// refused requests, and the control endpoints that set templates.
#include "emulator/remote_config_routes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace quillmere::emulator {
namespace {

using nlohmann::json;

// Builds a request as the server would hand it over: the path is the target up to '?', and the
// query is the rest without the '?', or empty when there is none. For example, "/a?key=k" gives
// path "/a" and query "key=k".
HttpRequest Make(std::string method, std::string target, std::string body) {
  HttpRequest request;
  request.scheme = "https";
  request.method = std::move(method);
  request.target = std::move(target);
  size_t query = request.target.find('?');
  request.path = request.target.substr(0, query);
  request.query = query == std::string::npos ? "" : request.target.substr(query + 1);
  request.body = std::move(body);
  return request;
}

// Each test gets a new Emulator with only the configuration routes registered, so templates never
// carry over from one test to another.
class RemoteConfigRoutesTest : public ::testing::Test {
 protected:
  RemoteConfigRoutesTest() { AddRemoteConfigRoutes(emulator_); }

  HttpResponse Route(const HttpRequest& request) { return emulator_.router().Route(request); }

  // The defaults make a well-formed fetch for the "firebase" namespace with a non-empty key. The
  // body's packageName "com.x" is expected back as appName in UPDATE answers.
  HttpResponse Fetch(const std::string& project, const std::string& name_space = "firebase",
                     const std::string& query = "?key=k", const std::string& body = R"({"packageName":"com.x"})") {
    return Route(Make("POST", "/v1/projects/" + project + "/namespaces/" + name_space + ":fetch" + query, body));
  }

  // Returns only the status; tests read templates back through GET.
  int PutTemplate(const std::string& project, const std::string& body) {
    return Route(Make("PUT", "/control/remote_config/templates/" + project, body)).status;
  }

  Emulator emulator_;
};

TEST_F(RemoteConfigRoutesTest, FetchAnswersTheStateOfTheProjectsTemplate) {
  ASSERT_EQ(PutTemplate("full", R"({"parameters":{"color":"blue","size":"3"}})"), 200);
  ASSERT_EQ(PutTemplate("empty", R"({"parameters":{}})"), 200);
  ASSERT_EQ(PutTemplate("same", R"({"parameters":{"a":"1"},"state":"NO_CHANGE"})"), 200);
  ASSERT_EQ(PutTemplate("gone", R"({"parameters":{"a":"1"},"state":"NO_TEMPLATE"})"), 200);
  // "forced" has no parameters but sets UPDATE, so it answers UPDATE with empty entries instead of
  // EMPTY_CONFIG.
  ASSERT_EQ(PutTemplate("forced", R"({"state":"UPDATE"})"), 200);
  struct Case {
    const char* project;
    const char* name_space;
    json expected;
  };
  // "same" and "gone" show that a set state hides the parameters. "nobody" never got a template,
  // and "full"/"other" asks another namespace, so both of these answer NO_TEMPLATE.
  const Case kCases[] = {
      {"full", "firebase",
       {{"state", "UPDATE"}, {"entries", {{"color", "blue"}, {"size", "3"}}}, {"appName", "com.x"}}},
      {"empty", "firebase", {{"state", "EMPTY_CONFIG"}}},
      {"same", "firebase", {{"state", "NO_CHANGE"}}},
      {"gone", "firebase", {{"state", "NO_TEMPLATE"}}},
      {"forced", "firebase", {{"state", "UPDATE"}, {"entries", json::object()}, {"appName", "com.x"}}},
      {"nobody", "firebase", {{"state", "NO_TEMPLATE"}}},
      {"full", "other", {{"state", "NO_TEMPLATE"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.project) + "/" + c.name_space);
    HttpResponse response = Fetch(c.project, c.name_space);
    EXPECT_EQ(response.status, 200);
    // Comparing parsed JSON ignores member order and the spacing of the dump.
    EXPECT_EQ(json::parse(response.body), c.expected);
  }
}

TEST_F(RemoteConfigRoutesTest, FetchRefusesRequestsWithoutKeyOrBody) {
  struct Case {
    const char* query;
    const char* body;
    int status;
  };
  // The key is checked before the body, so "" and "?key=" fail with 403 even with a valid body.
  // "[1]" parses but is not an object, so it gets 400. A valid fetch for a project with no
  // template still answers 200.
  const Case kCases[] = {
      {"", "{}", 403}, {"?key=", "{}", 403}, {"?key=k", "not json", 400}, {"?key=k", "[1]", 400}, {"?key=k", "{}", 200},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.query) + " " + c.body);
    EXPECT_EQ(Fetch("p", "firebase", c.query, c.body).status, c.status);
  }
  // Only POST is registered for the fetch path; this expects 405 for GET on that known path.
  EXPECT_EQ(Route(Make("GET", "/v1/projects/p/namespaces/firebase:fetch?key=k", "")).status, 405);
}

TEST_F(RemoteConfigRoutesTest, TemplatesAreCheckedReadBackDeletedAndReset) {
  // Each body breaks one rule: not an object, parameters not an object, a non-string parameter
  // value, an unknown state, and a non-string state. The 404 that follows shows that no refused
  // PUT stored anything.
  for (const char* body : {"[]", R"({"parameters":[]})", R"({"parameters":{"a":1}})", R"({"state":"SOMETIMES"})",
                           R"({"state":3})"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(PutTemplate("p", body), 400);
  }
  EXPECT_EQ(Route(Make("GET", "/control/remote_config/templates/p", "")).status, 404);

  ASSERT_EQ(PutTemplate("p", R"({"parameters":{"a":"1"},"state":"NO_CHANGE"})"), 200);
  HttpResponse read = Route(Make("GET", "/control/remote_config/templates/p", ""));
  EXPECT_EQ(read.status, 200);
  // GET returns the stored template, with its parameters and state, not a fetch answer.
  EXPECT_EQ(json::parse(read.body), json({{"parameters", {{"a", "1"}}}, {"state", "NO_CHANGE"}}));

  EXPECT_EQ(Route(Make("DELETE", "/control/remote_config/templates/p", "")).status, 200);
  EXPECT_EQ(json::parse(Fetch("p").body), json({{"state", "NO_TEMPLATE"}}));

  ASSERT_EQ(PutTemplate("p", R"({"parameters":{"a":"1"}})"), 200);
  // Reset runs the hook the routes registered, which clears every template, so the fetch falls
  // back to NO_TEMPLATE.
  emulator_.Reset();
  EXPECT_EQ(json::parse(Fetch("p").body), json({{"state", "NO_TEMPLATE"}}));
}

}  // namespace
}  // namespace quillmere::emulator
