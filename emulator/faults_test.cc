/*
 * Tests parsing, applying and matching of injected faults, then drives a whole Emulator through
 * its Accept path to check how armed faults, the control endpoints, the request log, reset and the
 * loopback host and origin checks work together. The unit tests build Fault values with
 * Fault::FromJson or by hand and feed them to Fault::Apply and FaultTable. The fixture tests post
 * fault JSON to /control/faults, then send requests through emulator_.Accept and run the returned
 * plan's respond callback as the server would. A counter route records whether a request reached
 * the route, and an OnReset hook zeroes it so that reset can be observed.
 */
#include "emulator/faults.h"

#include <gtest/gtest.h>

#include "emulator/emulator.h"

namespace quillmere::emulator {
namespace {

using nlohmann::json;

// Builds a request the way the server hands it over: path is the target up to the first '?', and
// query is the text after it. For "/v1/a?x=1" the path is "/v1/a" and the query is "x=1". For
// "/v1/" find returns npos, so substr keeps the whole target and the query stays empty. The Host
// is a loopback address so the emulator's host check accepts the request.
HttpRequest MakeRequest(std::string method, std::string target) {
  HttpRequest request;
  request.scheme = "http";
  request.headers.emplace_back("Host", "127.0.0.1:8080");
  request.method = std::move(method);
  request.target = std::move(target);
  size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  return request;
}

// The full control form is accepted field by field; headers arrive as a JSON object and come back
// as an ordered list of name/value pairs.
TEST(FaultTest, ParsesTheControlForm) {
  std::string error;
  std::optional<Fault> fault = Fault::FromJson(
      json::parse(R"({"kind":"status","method":"POST","path_prefix":"/v1/","times":3,"delay_ms":20,
                      "status":503,"body":"{}","headers":{"Retry-After":"2"},"apply":true})"),
      &error);
  ASSERT_TRUE(fault) << error;
  EXPECT_EQ(fault->kind, Fault::Kind::kStatus);
  EXPECT_EQ(fault->method, "POST");
  EXPECT_EQ(fault->path_prefix, "/v1/");
  EXPECT_EQ(fault->times, 3);
  EXPECT_EQ(fault->delay_ms, 20);
  EXPECT_EQ(fault->status, 503);
  EXPECT_EQ(fault->body, "{}");
  EXPECT_EQ(fault->headers, (std::vector<std::pair<std::string, std::string>>{{"Retry-After", "2"}}));
  EXPECT_TRUE(fault->apply);

  // Defaults, and every kind by name.
  for (const char* kind : {"delay", "malformed", "empty", "cut", "drop"}) {
    SCOPED_TRACE(kind);
    // A bare kind is enough: times defaults to one firing, an empty method and path prefix match
    // every request, and apply is off.
    fault = Fault::FromJson(json{{"kind", kind}}, &error);
    ASSERT_TRUE(fault) << error;
    EXPECT_EQ(FaultKindName(fault->kind), kind);
    EXPECT_EQ(fault->times, 1);
    EXPECT_TRUE(fault->method.empty());
    EXPECT_TRUE(fault->path_prefix.empty());
    EXPECT_FALSE(fault->apply);
    // ToJson output must be accepted by FromJson and must reproduce itself, so the listed form of
    // a fault can be posted back unchanged.
    std::optional<Fault> again = Fault::FromJson(fault->ToJson(), &error);
    ASSERT_TRUE(again) << "the listed form is accepted back: " << error;
    EXPECT_EQ(again->ToJson(), fault->ToJson());
  }
}

// Each body breaks one rule: it is not an object, or its kind is missing, unknown or not a string,
// or times, delay_ms or status is missing, of the wrong type or out of range. Other bodies carry
// headers that are not a string map, that would split the header or that name framing fields in
// any case, or an unknown field such as "path", a non-boolean apply, or a method with a space.
// Every refusal must also leave a message in error.
TEST(FaultTest, RefusesBadForms) {
  const char* bodies[] = {
      R"([])",
      R"({})",
      R"({"kind":"explode"})",
      R"({"kind":3})",
      R"({"kind":"delay","times":0})",
      R"({"kind":"delay","times":-2})",
      R"({"kind":"delay","times":"1"})",
      R"({"kind":"delay","delay_ms":-1})",
      R"({"kind":"delay","delay_ms":1.5})",
      R"({"kind":"status"})",
      R"({"kind":"status","status":199})",
      R"({"kind":"status","status":600})",
      R"({"kind":"cut","status":99})",
      R"({"kind":"status","status":500,"headers":{"A":1}})",
      R"({"kind":"status","status":500,"headers":["A: 1"]})",
      R"({"kind":"delay","apply":1})",
      R"({"kind":"delay","path":"/x"})",
      R"({"kind":"delay","delay_ms":3600001})",
      R"({"kind":"delay","times":4294967297})",
      R"({"kind":"status","status":500,"headers":{"X-A":"one\r\nSet-Cookie: b"}})",
      R"({"kind":"status","status":500,"headers":{"X-A":"nul\u0000"}})",
      R"({"kind":"status","status":500,"headers":{"X A":"1"}})",
      R"({"kind":"status","status":500,"headers":{"":"1"}})",
      R"({"kind":"status","status":500,"headers":{"Content-Length":"1"}})",
      R"({"kind":"status","status":500,"headers":{"transfer-encoding":"chunked"}})",
      R"({"kind":"delay","method":"GET /x"})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    std::string error;
    EXPECT_FALSE(Fault::FromJson(json::parse(body), &error));
    EXPECT_FALSE(error.empty());
  }
  // A value the response writer cannot hold (64 KiB and more) is refused
  // here rather than when the fault fires.
  for (size_t size : {kMaxHeaderValueBytes + 1, size_t{64 * 1024}, size_t{1024 * 1024}}) {
    std::string error;
    // The bound is checked at parse time: one byte over kMaxHeaderValueBytes, 64 KiB and 1 MiB are
    // all refused.
    json fault = {{"kind", "status"}, {"status", 503}, {"headers", {{"Retry-After", std::string(size, '7')}}}};
    EXPECT_FALSE(Fault::FromJson(fault, &error)) << size;
  }
  std::string error;
  // A value of exactly kMaxHeaderValueBytes is accepted, so the bound is inclusive.
  json longest = {{"kind", "status"}, {"status", 503}, {"headers", {{"X-Long", std::string(kMaxHeaderValueBytes, 'v')}}}};
  EXPECT_TRUE(Fault::FromJson(longest, &error)) << error;
}

// Apply turns the route's real response into what the client sees. Delay passes it through
// unchanged, and status replaces the status and body with the fault's. Malformed and empty keep
// 200 with a broken or empty body. Cut writes raw bytes whose Content-Length of 100 promises more
// than the partial body sent, then closes, and drop closes without writing.
TEST(FaultTest, AppliesEachKind) {
  HttpResponse real = HttpResponse::Json(201, R"({"real":true})");
  struct Case {
    Fault::Kind kind;
    HttpResponse::Delivery delivery;
    int status;
    std::string body;
    std::string raw;
  };
  const Case cases[] = {
      {Fault::Kind::kDelay, HttpResponse::Delivery::kNormal, 201, R"({"real":true})", ""},
      {Fault::Kind::kStatus, HttpResponse::Delivery::kNormal, 503, "down", ""},
      {Fault::Kind::kMalformed, HttpResponse::Delivery::kNormal, 200, "{\"not json", ""},
      {Fault::Kind::kEmpty, HttpResponse::Delivery::kNormal, 200, "", ""},
      {Fault::Kind::kCut, HttpResponse::Delivery::kRawThenClose, 0, "",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: 100\r\n\r\n"
       "{\"partial\":"},
      {Fault::Kind::kDrop, HttpResponse::Delivery::kDrop, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FaultKindName(c.kind)));
    Fault fault;
    fault.kind = c.kind;
    // Only the status kind gets a status; 0 for the others leaves the 200 expected from malformed
    // and empty, and the 200 OK line of the cut.
    fault.status = c.kind == Fault::Kind::kStatus ? 503 : 0;
    fault.body = "down";
    HttpResponse response = fault.Apply(real);
    EXPECT_EQ(response.delivery, c.delivery);
    EXPECT_EQ(response.raw, c.raw);
    // Status and body matter only for kNormal delivery; the other deliveries put raw bytes or
    // nothing on the wire.
    if (c.delivery == HttpResponse::Delivery::kNormal) {
      EXPECT_EQ(response.status, c.status);
      EXPECT_EQ(response.body, c.body);
    }
  }

  // A cut fault that carries its own status puts that status in the raw status line instead of 200
  // OK.
  Fault cut_with_status;
  cut_with_status.kind = Fault::Kind::kCut;
  cut_with_status.status = 503;
  EXPECT_EQ(cut_with_status.Apply(real).raw.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);

  // A content-type header in the fault, matched without regard to case, replaces the default JSON
  // Content-Type rather than adding a second one.
  Fault typed;
  typed.kind = Fault::Kind::kStatus;
  typed.status = 500;
  typed.headers = {{"content-type", "text/html"}};
  HttpResponse typed_response = typed.Apply(real);
  ASSERT_EQ(typed_response.headers.size(), 1u) << "a given content type replaces the default";
  EXPECT_EQ(typed_response.headers[0].second, "text/html");
}

// Take returns the first armed fault, in the order added, whose method (if set) equals the
// request's and whose path prefix (if set) starts the path without the query. It uses up one of
// that fault's times, and a fault whose count reaches zero leaves the armed list. post_v1 fires
// twice and any fires once.
TEST(FaultTableTest, TakesTheFirstMatchAndCountsDown) {
  FaultTable table;
  Fault post_v1;
  post_v1.kind = Fault::Kind::kStatus;
  post_v1.method = "POST";
  post_v1.path_prefix = "/v1/";
  post_v1.times = 2;
  int first = table.Add(post_v1);
  Fault any;
  any.kind = Fault::Kind::kDrop;
  int second = table.Add(any);
  // The steps below use 0 to mean that no fault was taken, so the two ids must differ from each
  // other.
  EXPECT_NE(first, second);

  struct Step {
    std::string method;
    std::string target;
    int expected_id;  // 0: no fault
  };
  // GET takes `any`, since post_v1 wants POST. The next two POSTs under /v1/ spend post_v1, so
  // /v1/b then finds nothing. "/v" is shorter than the prefix "/v1/" and would not match in any
  // case.
  const Step steps[] = {
      {"GET", "/v1/a", second},      // method differs: the next armed fault
      {"POST", "/v2/a", 0},          // `any` is spent
      {"POST", "/v1/a?x=1", first},  // the query is not part of the path
      {"POST", "/v1/", first},
      {"POST", "/v1/b", 0},
      {"POST", "/v", 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.method + " " + step.target);
    std::optional<Fault> fault = table.Take(MakeRequest(step.method, step.target));
    EXPECT_EQ(fault ? fault->id : 0, step.expected_id);
  }
  EXPECT_TRUE(table.armed().empty());

  Fault forever;
  forever.kind = Fault::Kind::kEmpty;
  // A times of -1 never counts down: all five takes match, and the fault stays armed until Clear.
  forever.times = -1;
  table.Add(forever);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(table.Take(MakeRequest("GET", "/x")));
  EXPECT_EQ(table.armed().size(), 1u);
  table.Clear();
  EXPECT_FALSE(table.Take(MakeRequest("GET", "/x")));
}

// A route with state, to show which requests reached it.
class EmulatorTest : public ::testing::Test {
 protected:
  // The counter route answers with its running count, so a response body shows how many requests
  // reached it. OnReset sets it back, so a reset can be seen to reach service state.
  EmulatorTest() {
    emulator_.router().Add("POST", "/counter", [this](const HttpRequest&, const RouteParams&) {
      ++counter_;
      return HttpResponse::Json(200, std::to_string(counter_));
    });
    emulator_.OnReset([this] { counter_ = 0; });
  }

  // Runs a request through Accept as the server would. The plan's delay is recorded for the test
  // to check rather than waited on, so delayed faults cost no time here.
  HttpResponse Send(const std::string& method, const std::string& target, std::string body = "") {
    HttpRequest request = MakeRequest(method, target);
    request.body = std::move(body);
    RequestHandler::Plan plan = emulator_.Accept(request);
    last_delay_ = plan.delay;
    return plan.respond();
  }

  // Arms a fault through the control API the way a client under test would; any answer but 200
  // fails the current test and shows the error body.
  void Arm(const std::string& fault_json) {
    HttpResponse response = Send("POST", "/control/faults", fault_json);
    ASSERT_EQ(response.status, 200) << response.body;
  }

  Emulator emulator_;
  int counter_ = 0;
  std::chrono::milliseconds last_delay_{0};
};

// Whether the route runs depends on the kind and apply. A status or empty fault without apply
// answers in place of the route and leaves the counter at 0, while apply: true or a delay fault
// runs the route first. delay_ms becomes the plan's delay, for example 5 ms for the empty fault.
// Each fault fires once by default.
TEST_F(EmulatorTest, FaultsDecideWhetherTheRouteRuns) {
  struct Case {
    std::string fault;
    int status;
    int counter_after;
    std::chrono::milliseconds delay;
  };
  const Case cases[] = {
      {R"({"kind":"status","status":500})", 500, 0, std::chrono::milliseconds(0)},
      {R"({"kind":"status","status":500,"apply":true})", 500, 1, std::chrono::milliseconds(0)},
      {R"({"kind":"delay","delay_ms":250})", 200, 1, std::chrono::milliseconds(250)},
      {R"({"kind":"empty","delay_ms":5})", 200, 0, std::chrono::milliseconds(5)},
      {R"({"kind":"drop","apply":true})", 0, 1, std::chrono::milliseconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Reset clears faults and the counter so that no case sees another's state.
    emulator_.Reset();
    EXPECT_EQ(counter_, 0);
    Arm(c.fault);
    HttpResponse response = Send("POST", "/counter");
    if (c.status != 0) {
      EXPECT_EQ(response.status, c.status);
    } else {
      EXPECT_EQ(response.delivery, HttpResponse::Delivery::kDrop);
    }
    EXPECT_EQ(counter_, c.counter_after);
    EXPECT_EQ(last_delay_, c.delay);
    // Spent: the next request is served normally.
    EXPECT_EQ(Send("POST", "/counter").body, std::to_string(c.counter_after + 1));
    EXPECT_EQ(last_delay_, std::chrono::milliseconds(0));
  }
}

// A fault with times -1 matching every path still leaves /control paths answering 200. It applies
// before routing, so an unknown path gets 503 rather than 404. Only the two non-control requests
// are logged, in arrival order.
TEST_F(EmulatorTest, ControlPathsAreNeitherFaultedNorLogged) {
  Arm(R"({"kind":"status","status":503,"times":-1})");
  EXPECT_EQ(Send("GET", "/control/faults").status, 200);
  EXPECT_EQ(Send("GET", "/control/requests").status, 200);
  EXPECT_EQ(Send("POST", "/counter", "x").status, 503);
  EXPECT_EQ(Send("GET", "/nowhere").status, 503) << "faults apply before routing";

  std::vector<LoggedRequest> log = emulator_.request_log().Entries();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/counter");
  EXPECT_EQ(log[0].body, "x");
  EXPECT_EQ(log[1].target, "/nowhere");

  // The path_prefix query value is percent-decoded before it filters the log, so %2F becomes '/'.
  json listed = json::parse(Send("GET", "/control/requests?path_prefix=%2Fcounter").body);
  ASSERT_EQ(listed["requests"].size(), 1u);
  EXPECT_EQ(listed["requests"][0]["target"], "/counter");

  // DELETE on /control/requests empties only the log; DELETE on /control/faults disarms the
  // faults.
  EXPECT_EQ(Send("DELETE", "/control/requests").status, 200);
  EXPECT_TRUE(emulator_.request_log().Entries().empty());
  EXPECT_EQ(emulator_.faults().armed().size(), 1u) << "clearing the log keeps faults";
  EXPECT_EQ(Send("DELETE", "/control/faults").status, 200);
  EXPECT_TRUE(emulator_.faults().armed().empty());
}

// The control reset clears armed faults and the log and runs the OnReset hooks, but log sequence
// numbers carry on. The first POST was seq 1, and control requests are not logged, so the first
// request after the reset is seq 2.
TEST_F(EmulatorTest, ResetDropsFaultsLogAndServiceState) {
  Send("POST", "/counter");
  Arm(R"({"kind":"drop"})");
  ASSERT_EQ(counter_, 1);
  EXPECT_EQ(Send("POST", "/control/reset").status, 200);
  EXPECT_EQ(counter_, 0);
  EXPECT_TRUE(emulator_.faults().armed().empty());
  EXPECT_TRUE(emulator_.request_log().Entries().empty());
  EXPECT_EQ(Send("POST", "/counter").status, 200);
  // Sequence numbers keep counting, so entries from before a reset are never
  // mistaken for new ones.
  EXPECT_EQ(emulator_.request_log().Entries().at(0).seq, 2);
}

// Bodies that are empty, are not JSON, are not an object or name an unknown kind get 400 with an
// Error-shaped message, and nothing is armed. A wrong method on a known control path gets 405, and
// an unknown control path gets 404.
TEST_F(EmulatorTest, ControlApiRefusesBadBodies) {
  for (const char* body : {"", "{", R"({"kind":"nope"})", "[1]"}) {
    SCOPED_TRACE(body);
    HttpResponse response = Send("POST", "/control/faults", body);
    EXPECT_EQ(response.status, 400);
    EXPECT_TRUE(json::parse(response.body)["error"]["message"].is_string());
  }
  EXPECT_TRUE(emulator_.faults().armed().empty());
  EXPECT_EQ(Send("PUT", "/control/reset").status, 405);
  EXPECT_EQ(Send("GET", "/control/nothing").status, 404);
}

TEST_F(EmulatorTest, ServesLoopbackHostsAndOriginsOnly) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool served;
  };
  const Case cases[] = {
      {"address", {{"Host", "127.0.0.1"}}, true},
      {"address and port", {{"Host", "127.0.0.1:9099"}}, true},
      {"name", {{"host", "LOCALHOST:1"}}, true},
      {"IPv6", {{"Host", "[::1]:65535"}}, true},
      {"loopback origin", {{"Host", "localhost:9099"}, {"Origin", "http://localhost:3000"}}, true},
      {"loopback https origin", {{"Host", "127.0.0.1"}, {"Origin", "https://127.0.0.1"}}, true},
      {"no Host", {}, false},
      {"empty Host", {{"Host", ""}}, false},
      {"rebound name", {{"Host", "attacker.example:9099"}}, false},
      {"name under loopback", {{"Host", "127.0.0.1.attacker.example"}}, false},
      {"other loopback spelling", {{"Host", "127.1"}}, false},
      {"port zero", {{"Host", "localhost:0"}}, false},
      {"port too large", {{"Host", "localhost:65536"}}, false},
      {"port not a number", {{"Host", "localhost:80a"}}, false},
      {"bare IPv6", {{"Host", "::1"}}, false},
      {"page origin", {{"Host", "127.0.0.1"}, {"Origin", "https://attacker.example"}}, false},
      {"opaque origin", {{"Host", "127.0.0.1"}, {"Origin", "null"}}, false},
      {"origin with a path", {{"Host", "127.0.0.1"}, {"Origin", "http://localhost/x"}}, false},
      {"other scheme", {{"Host", "127.0.0.1"}, {"Origin", "file://localhost"}}, false},
  };
  // The fault has apply set and matches only /counter, so a served case both runs the counter
  // route and spends the fault. It is armed again after each served case, which leaves one armed
  // fault at the end only if refused requests took none.
  Arm(R"({"kind":"status","status":503,"path_prefix":"/counter","apply":true})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the log and zeroing the counter make each case's counts its own.
    emulator_.ClearRequestLog();
    counter_ = 0;
    for (const char* path : {"/counter", "/control/requests"}) {
      HttpRequest request = MakeRequest("POST", path);
      // Replacing the headers drops MakeRequest's Host, so each case's headers are all the request
      // carries.
      request.headers = c.headers;
      RequestHandler::Plan plan = emulator_.Accept(request);
      HttpResponse response = plan.respond();
      if (c.served) {
        EXPECT_NE(response.status, 403) << path;
      } else {
        EXPECT_EQ(response.status, 403) << path;
        EXPECT_TRUE(json::parse(response.body)["error"]["message"].is_string());
      }
    }
    // Of the two paths only /counter is logged and counted; /control/requests is neither.
    EXPECT_EQ(counter_, c.served ? 1 : 0);
    EXPECT_EQ(emulator_.request_log().Entries().size(), c.served ? 1u : 0u) << "refused requests are not logged";
    if (c.served) Arm(R"({"kind":"status","status":503,"path_prefix":"/counter","apply":true})");
  }
  EXPECT_EQ(emulator_.faults().armed().size(), 1u) << "refused requests use up no fault";
}

// /test/status/<code> answers with that code and sets each header=Name:Value parameter.
// Content-Type, Set-Cookie, Access-Control-Allow-Origin, a bare "X-Test-" name, values that hold
// CR, LF or NUL after percent-decoding, and a 1025-byte value all get 400, and a 400 answer
// carries only Content-Type.
TEST_F(EmulatorTest, TestStatusRouteSetsOnlyHarmlessHeaders) {
  struct Case {
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"/test/status/429?header=Retry-After:7", 429},
      {"/test/status/302?header=Location:http://127.0.0.1:1/x&header=X-Reply:yes", 302},
      {"/test/status/200?header=x-test-anything:1&header=ETag:%22e%22&header=Cache-Control:no-store", 200},
      {"/test/status/200?header=Content-Type:text/html", 400},
      {"/test/status/200?header=Set-Cookie:s=1", 400},
      {"/test/status/200?header=Access-Control-Allow-Origin:*", 400},
      {"/test/status/200?header=X-Test-:1", 400},
      {"/test/status/200?header=X-Reply:a%0d%0aSet-Cookie:%20s=1", 400},
      {"/test/status/200?header=X-Reply:a%00b", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HttpResponse response = Send("GET", c.target);
    EXPECT_EQ(response.status, c.status);
    for (const auto& [name, value] : response.headers) {
      if (c.status == 400) {
        EXPECT_TRUE(EqualsIgnoreCase(name, "Content-Type")) << name;
      }
      EXPECT_TRUE(IsValidHeaderValue(value)) << name;
    }
  }
  HttpResponse long_value = Send("GET", "/test/status/200?header=X-Reply:" + std::string(1025, 'v'));
  EXPECT_EQ(long_value.status, 400);
}

}  // namespace
}  // namespace quillmere::emulator
