// The emulator as a process, seen from outside: the readiness line, the wire
// bytes each fault produces, TLS with and without its CA, the request log and
// the ways it exits.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "emulator/testing/emulator_process.h"
#include "emulator/testing/emulator_test.h"

namespace quillmere::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Generous bound for the emulator to exit once told to; it only guards
// against a hang, the exit itself is what is checked.
constexpr milliseconds kExitLimit{60000};

std::string RawRequest(const std::string& method, const std::string& target, const std::string& body = "") {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return request + "\r\n" + body;
}

// Splits a complete raw response into the head (up to the blank line) and
// the body.
std::pair<std::string, std::string> SplitResponse(const std::string& raw) {
  // The head keeps the CRLF of its last header line (end + 2) and the body starts after the four
  // separator bytes. Example: "A\r\n\r\nB" has end = 1, so the head is "A\r\n" and the body is
  // "B". With no separator, the whole text counts as head and the body is empty.
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return {raw, ""};
  return {raw.substr(0, end + 2), raw.substr(end + 4)};
}

// Adds nothing to EmulatorTest; the tests below drive its emulator_ member.
class EmulatorServerTest : public EmulatorTest {};

// Checks the exact readiness line against the ports and CA path parsed from it, then loads that CA
// file with OpenSSL.
TEST_F(EmulatorServerTest, ReadinessLineNamesBothPortsAndTheCa) {
  const std::string& line = emulator_->ready_line();
  EXPECT_NE(emulator_->http_port(), 0);
  EXPECT_NE(emulator_->https_port(), 0);
  EXPECT_NE(emulator_->http_port(), emulator_->https_port());
  EXPECT_EQ(line, "ready http=" + std::to_string(emulator_->http_port()) +
                      " https=" + std::to_string(emulator_->https_port()) + " ca=" + emulator_->ca_file());
  EXPECT_EQ(emulator_->ca_file().front(), '/') << "an absolute path";
  EXPECT_EQ(emulator_->ca_file().substr(emulator_->ca_file().size() - 7), "/ca.pem");

  // The fclose deleter closes the file on every exit from the test, including a failed ASSERT.
  std::unique_ptr<FILE, decltype(&fclose)> file(fopen(emulator_->ca_file().c_str(), "r"), &fclose);
  ASSERT_TRUE(file);
  std::unique_ptr<X509, decltype(&X509_free)> ca(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
  ASSERT_TRUE(ca) << "the CA file holds a PEM certificate";
  // Requires the result 1, which marks a certificate whose basic constraints make it a CA; 0 would
  // mean it is not a CA.
  EXPECT_EQ(X509_check_ca(ca.get()), 1);
}

TEST_F(EmulatorServerTest, TestRoutesOverHttpAndHttps) {
  // Runs the same checks on both listeners; SCOPED_TRACE tags each failure with its scheme.
  for (bool https : {false, true}) {
    SCOPED_TRACE(https ? "https" : "http");
    HttpReply echo = emulator_->Call("PUT", "/test/echo?a=1&b=x%20y", "payload\n", {"X-One: 1"}, https);
    ASSERT_EQ(echo.curl_code, 0) << echo.curl_error;
    EXPECT_EQ(echo.status, 200);
    EXPECT_EQ(echo.Header("Content-Type"), "application/json; charset=UTF-8");
    json described = json::parse(echo.body);
    EXPECT_EQ(described["scheme"], https ? "https" : "http");
    EXPECT_EQ(described["method"], "PUT");
    EXPECT_EQ(described["target"], "/test/echo?a=1&b=x%20y");
    EXPECT_EQ(described["path"], "/test/echo");
    // The query comes back as ordered, decoded pairs ("x%20y" becomes "x y"), while target keeps
    // the raw escaped form.
    EXPECT_EQ(described["query"], json::parse(R"([["a","1"],["b","x y"]])"));
    EXPECT_EQ(described["body"], "payload\n");
    // Headers are reported as "name:value", without the space the client sent after the colon.
    EXPECT_NE(std::find(described["headers"].begin(), described["headers"].end(), "X-One:1"),
              described["headers"].end());

    // The status route takes its code from the path and takes an extra header and the body from
    // the query; "header=Retry-After:7" is split at the colon.
    HttpReply status = emulator_->Call("GET", "/test/status/429?header=Retry-After:7&body=slow", "", {}, https);
    EXPECT_EQ(status.status, 429);
    EXPECT_EQ(status.body, "slow");
    EXPECT_EQ(status.Header("Retry-After"), "7");
    // A code of 99 and a non-numeric code are both refused with 400 instead of being sent as the
    // status.
    EXPECT_EQ(emulator_->Call("GET", "/test/status/99", "", {}, https).status, 400);
    EXPECT_EQ(emulator_->Call("GET", "/test/status/abc", "", {}, https).status, 400);
    EXPECT_EQ(emulator_->Call("GET", "/test/none", "", {}, https).status, 404);
  }
}

TEST_F(EmulatorServerTest, BytesRouteSizesAndCodings) {
  struct Case {
    size_t count;
    bool chunked;
  };
  // Covers an empty body, one byte, a length that is not a multiple of 26, a large body, and both
  // an empty and a large chunked body.
  const Case cases[] = {{0, false}, {1, false}, {27, false}, {300000, false}, {0, true}, {70000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + (c.chunked ? " chunked" : ""));
    HttpReply reply = emulator_->Call("GET", "/test/bytes/" + std::to_string(c.count) + (c.chunked ? "?chunked=1" : ""));
    ASSERT_EQ(reply.curl_code, 0) << reply.curl_error;
    ASSERT_EQ(reply.body.size(), c.count);
    // Sampling every 7919th byte checks the repeating alphabet without comparing every byte. Byte
    // i must be 'a' + i % 26; for example, i = 7919 gives 7919 % 26 = 15, which is 'p'.
    for (size_t i = 0; i < c.count; i += 7919) ASSERT_EQ(reply.body[i], static_cast<char>('a' + i % 26)) << i;
    // Exactly one of the two framing headers is present: chunked replies carry Transfer-Encoding
    // instead of Content-Length.
    EXPECT_EQ(reply.Header("Transfer-Encoding").has_value(), c.chunked);
    EXPECT_EQ(reply.Header("Content-Length").has_value(), !c.chunked);
  }
  // A count this large is refused with 400, and a method other than GET gets 405.
  EXPECT_EQ(emulator_->Call("GET", "/test/bytes/67108865").status, 400);
  EXPECT_EQ(emulator_->Call("POST", "/test/bytes/1").status, 405);
}

// Each fault as a plain socket sees it: the exact bytes, then the close.
TEST_F(EmulatorServerTest, FaultsOnTheWire) {
  // Every fault reply below carries this content type line.
  const std::string json_type = "Content-Type: application/json; charset=UTF-8\r\n";
  struct Case {
    std::string name;
    json fault;
    std::string expected;  // the whole exchange as received
  };
  // Only "cut" leaves out Connection: close; it announces 100 bytes but sends the 11 bytes of
  // {"partial": and then closes. "malformed" sends exactly its announced 10 bytes, and "drop"
  // produces no bytes at all.
  const Case cases[] = {
      {"status",
       {{"kind", "status"}, {"status", 503}, {"body", "down"}, {"headers", {{"Retry-After", "2"}}}},
       "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 2\r\n" + json_type +
           "Connection: close\r\nContent-Length: 4\r\n\r\ndown"},
      {"malformed", {{"kind", "malformed"}},
       "HTTP/1.1 200 OK\r\n" + json_type + "Connection: close\r\nContent-Length: 10\r\n\r\n{\"not json"},
      {"empty", {{"kind", "empty"}}, "HTTP/1.1 200 OK\r\n" + json_type + "Connection: close\r\nContent-Length: 0\r\n\r\n"},
      {"cut", {{"kind", "cut"}}, "HTTP/1.1 200 OK\r\n" + json_type + "Content-Length: 100\r\n\r\n{\"partial\":"},
      {"cut 500", {{"kind", "cut"}, {"status", 500}},
       "HTTP/1.1 500 Internal Server Error\r\n" + json_type + "Content-Length: 100\r\n\r\n{\"partial\":"},
      {"drop", {{"kind", "drop"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, so the fault can be limited to POST requests under /test/echo.
    json fault = c.fault;
    fault["path_prefix"] = "/test/echo";
    fault["method"] = "POST";
    HttpReply armed = emulator_->Call("POST", "/control/faults", fault.dump());
    ASSERT_EQ(armed.status, 200) << armed.body;

    // Not matching: another method, another path.
    std::string other_method = RawExchange(emulator_->http_port(), RawRequest("GET", "/test/echo"));
    EXPECT_EQ(other_method.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << other_method;
    EXPECT_NE(other_method.find("\"method\":\"GET\""), std::string::npos);
    std::string other_path = RawExchange(emulator_->http_port(), RawRequest("POST", "/test/status/201", "x"));
    EXPECT_EQ(other_path.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << other_path;

    // The armed request: all bytes received up to the close must equal the case's expected text
    // exactly.
    EXPECT_EQ(RawExchange(emulator_->http_port(), RawRequest("POST", "/test/echo?q", "body")), c.expected);

    // Spent after one request.
    std::string after = RawExchange(emulator_->http_port(), RawRequest("POST", "/test/echo", "again"));
    EXPECT_EQ(after.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << after;
    // The echo of the new body shows the request was handled normally again.
    EXPECT_EQ(json::parse(SplitResponse(after).second)["body"], "again");
  }
}

// What a libcurl client makes of each fault, over both schemes.
TEST_F(EmulatorServerTest, FaultsAsLibcurlSeesThem) {
  struct Case {
    std::string kind;
    int curl_code_http;  // over TLS a cut may also surface as a receive error
    long status;
    std::string body;
  };
  // A status of 0 means libcurl never got a response code, as happens when the connection is
  // dropped.
  const Case cases[] = {
      {"malformed", CURLE_OK, 200, "{\"not json"},
      {"empty", CURLE_OK, 200, ""},
      {"cut", CURLE_PARTIAL_FILE, 200, "{\"partial\":"},
      {"drop", CURLE_GOT_NOTHING, 0, ""},
  };
  for (bool https : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.kind + (https ? " https" : " http"));
      emulator_->InjectFault(FaultSpec(c.kind).PathPrefix("/test/echo"));
      HttpReply reply = emulator_->Call("GET", "/test/echo", "", {}, https);
      // Successful kinds must match exactly. For failing kinds, only plain HTTP pins the libcurl
      // code; over TLS any error is accepted.
      if (c.curl_code_http == CURLE_OK) {
        ASSERT_EQ(reply.curl_code, CURLE_OK) << reply.curl_error;
        EXPECT_EQ(reply.body, c.body);
      } else if (!https) {
        EXPECT_EQ(reply.curl_code, c.curl_code_http) << reply.curl_error;
      } else {
        EXPECT_NE(reply.curl_code, CURLE_OK);
      }
      EXPECT_EQ(reply.status, c.status);
      // Each fault is consumed by the request it hits, so an identical follow-up succeeds.
      EXPECT_EQ(emulator_->Call("GET", "/test/echo", "", {}, https).status, 200) << "spent";
    }
  }
}

TEST_F(EmulatorServerTest, ReleaseAnswersTheHeldRequestsAtOnce) {
  // Delays far longer than the test may run: only the release answers them,
  // each with what its fault says once the delay is over.
  emulator_->InjectFault(FaultSpec("delay").PathPrefix("/test/echo").DelayMs(600000));
  emulator_->InjectFault(FaultSpec("status").Status(503).PathPrefix("/test/status/").DelayMs(600000));
  HttpReply echo;
  HttpReply status;
  // Each call blocks its thread until the release; the replies are read only after join.
  std::thread echo_call([&] { echo = emulator_->Call("POST", "/test/echo", "held"); });
  std::thread status_call([&] { status = emulator_->Call("GET", "/test/status/200"); });
  // A request is in the log once its delay has begun.
  for (int i = 0; i < 2000 && emulator_->RequestLog("/test/").size() < 2; ++i) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  // Each held request then gets its fault's outcome: a normal echo for the delay fault, 503 for
  // the status fault.
  emulator_->ReleaseDelayed();
  echo_call.join();
  status_call.join();
  EXPECT_EQ(echo.status, 200);
  EXPECT_EQ(json::parse(echo.body)["body"], "held");
  // The route asked for 200, but the fault's 503 wins.
  EXPECT_EQ(status.status, 503);

  // Nothing held: a release changes nothing, and later requests are served.
  emulator_->ReleaseDelayed();
  EXPECT_EQ(emulator_->Call("GET", "/test/status/204").status, 204);
}

TEST_F(EmulatorServerTest, StallHoldsOneRequestOnly) {
  // A stall far longer than the client waits: the client gives up, and the
  // server keeps answering others meanwhile.
  emulator_->InjectFault(FaultSpec("delay").PathPrefix("/test/echo").DelayMs(600000));
  HttpCall call;
  call.url = emulator_->http_url() + "/test/echo";
  call.timeout_ms = 200;
  // Calls Perform directly so the client can use its own 200 ms timeout instead of Call's
  // settings.
  HttpReply stalled = Perform(call);
  EXPECT_EQ(stalled.curl_code, CURLE_OPERATION_TIMEDOUT) << stalled.curl_error;
  // A held request does not stop the single I/O thread from answering other requests.
  EXPECT_EQ(emulator_->Call("GET", "/test/status/200").status, 200);
  EXPECT_EQ(emulator_->Call("GET", "/test/echo").status, 200) << "spent";

  // A short stall: the normal answer arrives, and not before the stall ends
  // (the server starts its timer only after reading the request, so this
  // lower bound cannot race).
  emulator_->InjectFault(FaultSpec("delay").PathPrefix("/test/echo").DelayMs(150));
  auto start = std::chrono::steady_clock::now();
  HttpReply delayed = emulator_->Call("POST", "/test/echo", "late");
  // Only a lower bound is checked, since scheduling can make the reply later but never earlier.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(150));
  ASSERT_EQ(delayed.status, 200);
  EXPECT_EQ(json::parse(delayed.body)["body"], "late");

  // A stall before a status.
  emulator_->InjectFault(FaultSpec("status").Times(2).DelayMs(10).Status(502));
  EXPECT_EQ(emulator_->Call("GET", "/test/echo").status, 502);
  EXPECT_EQ(emulator_->Call("GET", "/test/bytes/3").status, 502);
  EXPECT_EQ(emulator_->Call("GET", "/test/bytes/3").status, 200);
}

TEST_F(EmulatorServerTest, RequestLogKeepsHeadersAsSent) {
  // One raw request that exercises header order, lower-case names, a repeated name, padded values
  // and a query holding the API key.
  std::string request =
      "POST /test/echo?key=k%20y&q=a%20b HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\n"
      "X-Zeta: last-letter\r\n"
      "accept: */*\r\n"
      "X-Twice: one\r\n"
      "X-Padded:   spaced value  \r\n"
      "X-Twice: two\r\n"
      "Content-Length: 7\r\n"
      "Connection: close\r\n"
      "\r\n"
      "{\"a\":1}";
  std::string reply = RawExchange(emulator_->http_port(), request);
  ASSERT_EQ(reply.rfind("HTTP/1.1 200 OK", 0), 0u) << reply;
  // The reply is ignored; only its absence from the log matters.
  emulator_->Call("GET", "/control/faults");  // control traffic stays out of the log
  emulator_->Call("GET", "/test/status/204", "", {"X-Second: 2"}, /*https=*/true);

  std::vector<LoggedRequest> log = emulator_->RequestLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].scheme, "http");
  EXPECT_EQ(log[0].method, "POST");
  // The key value is replaced by its length, counted on the escaped form: "k%20y" is five bytes.
  // Other parameters stay as sent.
  EXPECT_EQ(log[0].target, "/test/echo?key=<redacted len=5>&q=a%20b") << "the API key is not kept";
  // Headers are kept in the order, case and repetition they were sent in; only the whitespace
  // around each value is trimmed ("   spaced value  " becomes "spaced value").
  std::vector<std::string> expected_headers = {"Host:127.0.0.1",  "X-Zeta:last-letter", "accept:*/*",
                                               "X-Twice:one",     "X-Padded:spaced value", "X-Twice:two",
                                               "Content-Length:7", "Connection:close"};
  EXPECT_EQ(log[0].headers, expected_headers);
  EXPECT_EQ(log[0].body, "{\"a\":1}");
  EXPECT_EQ(log[1].scheme, "https");
  EXPECT_EQ(log[1].target, "/test/status/204");
  EXPECT_NE(std::find(log[1].headers.begin(), log[1].headers.end(), "X-Second:2"), log[1].headers.end());
  // Sequence numbers increase across both listeners.
  EXPECT_GT(log[1].seq, log[0].seq);

  // The filter keeps only entries whose path starts with the given prefix.
  EXPECT_EQ(emulator_->RequestLog("/test/status").size(), 1u);
  EXPECT_EQ(emulator_->RequestLog("/v1/").size(), 0u);
  emulator_->ClearRequestLog();
  EXPECT_TRUE(emulator_->RequestLog().empty());
}

TEST_F(EmulatorServerTest, ControlApiOverTheWire) {
  // Times(-1) is echoed back unchanged in the listing.
  int first = emulator_->InjectFault(FaultSpec("status").Times(-1).Status(500));
  int second = emulator_->InjectFault(FaultSpec("drop").Method("DELETE"));
  EXPECT_NE(first, second);
  // The listing follows injection order: faults[0] is the first fault injected.
  json listed = json::parse(emulator_->Call("GET", "/control/faults").body);
  ASSERT_EQ(listed["faults"].size(), 2u);
  EXPECT_EQ(listed["faults"][0]["id"], first);
  EXPECT_EQ(listed["faults"][0]["times"], -1);
  EXPECT_EQ(listed["faults"][1]["kind"], "drop");

  // The status fault has no method or path filter, so it hits this GET; the drop fault matches
  // only DELETE.
  EXPECT_EQ(emulator_->Call("GET", "/test/echo").status, 500);
  emulator_->ClearFaults();
  EXPECT_EQ(emulator_->Call("GET", "/test/echo").status, 200);

  // Invalid JSON, a status fault without a status, and an unknown field are each refused with a
  // JSON error, and none of them is armed.
  const char* bad_bodies[] = {"not json", R"({"kind":"status"})", R"({"kind":"delay","extra":1})"};
  for (const char* body : bad_bodies) {
    SCOPED_TRACE(body);
    HttpReply reply = emulator_->Call("POST", "/control/faults", body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_TRUE(json::parse(reply.body)["error"]["message"].is_string());
  }
  EXPECT_EQ(json::parse(emulator_->Call("GET", "/control/faults").body)["faults"].size(), 0u);

  emulator_->InjectFault(FaultSpec("drop"));
  // The first drop fault consumes this request, which is still logged, so Reset below has both a
  // log entry and an armed fault to clear.
  emulator_->Call("GET", "/test/echo?logged");
  emulator_->InjectFault(FaultSpec("drop"));
  emulator_->Reset();
  EXPECT_TRUE(emulator_->RequestLog().empty());
  EXPECT_EQ(emulator_->Call("GET", "/test/echo").status, 200) << "reset disarms faults";
}

TEST_F(EmulatorServerTest, ConnectionHandling) {
  // Two requests on one connection, the second closing it.
  std::string two = "GET /test/bytes/3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + RawRequest("GET", "/test/bytes/2");
  std::string replies = RawExchange(emulator_->http_port(), two);
  EXPECT_EQ(replies,
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 3\r\n\r\nabc"
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
            "Content-Length: 2\r\n\r\nab");

  // HEAD: the length a GET would get, no body, and the connection stays usable.
  std::string head = "HEAD /test/bytes/5 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + RawRequest("GET", "/test/bytes/1");
  EXPECT_EQ(RawExchange(emulator_->http_port(), head),
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 5\r\n\r\n"
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
            "Content-Length: 1\r\n\r\na");

  // A client that waits for "100 Continue" before its body gets it.
  std::string expect =
      "POST /test/status/201 HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\nhi";
  std::string continued = RawExchange(emulator_->http_port(), expect);
  // The interim 100 response must come right before the final 201 on the same connection.
  EXPECT_EQ(continued.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n", 0), 0u) << continued;

  // Garbage is refused and the connection closed.
  emulator_->ClearRequestLog();
  // Three malformed inputs: no HTTP request line, a header line without a colon, and a negative
  // Content-Length.
  const char* garbage[] = {"NOT HTTP AT ALL\r\n\r\n", "GET /x HTTP/1.1\r\nBad Header\r\n\r\n",
                           "POST /x HTTP/1.1\r\nContent-Length: -4\r\n\r\n"};
  for (const char* bytes : garbage) {
    SCOPED_TRACE(bytes);
    std::string refused = RawExchange(emulator_->http_port(), bytes);
    EXPECT_EQ(refused.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << refused;
  }
  // The log is cleared first, so any entry here could only come from a refused request.
  EXPECT_TRUE(emulator_->RequestLog().empty()) << "unparseable requests are not logged";
  EXPECT_EQ(emulator_->Call("GET", "/test/status/200").status, 200) << "the server lives on";
}

TEST_F(EmulatorServerTest, HttpsTrustsOnlyItsOwnCaForLoopbackNames) {
  // A second process gets its own CA, which this server's certificate must not verify against.
  EmulatorProcess other;  // a second emulator, a second CA
  struct Case {
    std::string name;
    std::string host;
    std::string ca_file;
    int curl_code;
  };
  const std::string port = std::to_string(emulator_->https_port());
  const Case cases[] = {
      {"ip with ca", "127.0.0.1", emulator_->ca_file(), CURLE_OK},
      {"localhost with ca", "localhost", emulator_->ca_file(), CURLE_OK},
      {"system trust only", "127.0.0.1", "", CURLE_PEER_FAILED_VERIFICATION},
      {"another emulator's ca", "127.0.0.1", other.ca_file(), CURLE_PEER_FAILED_VERIFICATION},
      {"name not in the certificate", "emulator.test", emulator_->ca_file(), CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpCall call;
    call.url = "https://" + c.host + ":" + port + "/test/status/200";
    call.ca_file = c.ca_file;
    call.resolve = {c.host + ":" + port + ":127.0.0.1"};
    HttpReply reply = Perform(call);
    EXPECT_EQ(reply.curl_code, c.curl_code) << reply.curl_error;
    // A failed handshake leaves libcurl with no response code, so the status is 0.
    EXPECT_EQ(reply.status, c.curl_code == CURLE_OK ? 200 : 0);
  }
  // Plain HTTP on the TLS port and TLS on the plain port both fail.
  HttpCall plain_to_tls;
  plain_to_tls.url = "http://127.0.0.1:" + port + "/test/status/200";
  // The 5 s bound keeps this call from waiting long; the only requirement is that no 200 comes
  // back.
  plain_to_tls.timeout_ms = 5000;
  EXPECT_NE(Perform(plain_to_tls).status, 200);
  HttpCall tls_to_plain;
  // The CA is given, so any failure here comes from TLS meeting the plain listener.
  tls_to_plain.url = "https://127.0.0.1:" + std::to_string(emulator_->http_port()) + "/test/status/200";
  tls_to_plain.ca_file = emulator_->ca_file();
  EXPECT_NE(Perform(tls_to_plain).curl_code, CURLE_OK);
}

// Ways the emulator ends, each with its own process.
TEST(EmulatorLifetimeTest, ExitsCleanlyByTtlAndSignals) {
  struct Case {
    std::string name;
    int ttl_seconds;
    int signal_number;  // 0: wait for the time to live
  };
  // The signal cases use a 300 s time to live, so only the signal can end them within kExitLimit.
  const Case cases[] = {{"ttl", 1, 0}, {"SIGTERM", 300, SIGTERM}, {"SIGINT", 300, SIGINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts its own process, because each one ends it.
    EmulatorProcess emulator({}, c.ttl_seconds);
    // A stalled request and an idle connection must not keep it alive.
    emulator.InjectFault(FaultSpec("delay").DelayMs(600000));
    HttpCall stalled;
    stalled.url = emulator.http_url() + "/test/echo";
    stalled.timeout_ms = 100;
    // The result is not checked; the call only starts a request that the fault holds.
    Perform(stalled);
    if (c.signal_number != 0) {
      // A zero wait polls without blocking; nullopt means the process is still running.
      EXPECT_EQ(emulator.WaitForExit(milliseconds(0)), std::nullopt) << "still serving before the signal";
      emulator.SendSignal(c.signal_number);
    }
    // All three ways of stopping must end with exit status 0.
    EXPECT_EQ(emulator.WaitForExit(kExitLimit), 0);
  }
}

TEST(EmulatorLifetimeTest, RefusesBadCommandLinesAndTakenPorts) {
  // Its ports are already bound, which makes the last two argument lists conflict.
  EmulatorProcess running;
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus", "1"},
      {"--ttl", "soon"},
      {"--ttl", "-1"},
      {"--port", "70000"},
      {"--https-port"},
      {"--port", std::to_string(running.http_port())},
      {"--https-port", std::to_string(running.https_port())},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    // Each bad list must make the constructor throw instead of producing a running emulator.
    EXPECT_THROW(EmulatorProcess{args}, std::runtime_error);
  }
}

TEST_F(EmulatorServerTest, OversizedAndForeignRequestsLeaveItServing) {
  // The control request that used to end the process: a fault header value
  // of 64 KiB, which the response writer cannot hold.
  json fault = {{"kind", "status"}, {"status", 503}, {"headers", {{"X-Big", std::string(64 * 1024, 'v')}}}};
  HttpReply refused = emulator_->Call("POST", "/control/faults", fault.dump());
  EXPECT_EQ(refused.status, 400) << refused.body;
  // A value with CRLF inside would put a second header line on the wire, so it is refused too.
  json split = {{"kind", "status"}, {"status", 503}, {"headers", {{"X-A", "1\r\nSet-Cookie: s=1"}}}};
  EXPECT_EQ(emulator_->Call("POST", "/control/faults", split.dump()).status, 400);
  EXPECT_TRUE(json::parse(emulator_->Call("GET", "/control/faults").body)["faults"].empty());

  // A request header of 64 KiB is refused by the reader.
  std::string big_header = "GET /test/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(64 * 1024, 'v') +
                           "\r\nConnection: close\r\n\r\n";
  std::string reply = RawExchange(emulator_->http_port(), big_header);
  // Only a 4xx status is required; the exact code is left open.
  EXPECT_EQ(reply.rfind("HTTP/1.1 4", 0), 0u) << reply.substr(0, 80);

  // A page's request, by a rebound name or from another origin.
  for (const char* head : {"Host: attacker.example:1234\r\n", "Host: 127.0.0.1\r\nOrigin: https://attacker.example\r\n"}) {
    SCOPED_TRACE(head);
    std::string page = std::string("GET /control/requests HTTP/1.1\r\n") + head + "Connection: close\r\n\r\n";
    std::string answer = RawExchange(emulator_->http_port(), page);
    EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer;
    EXPECT_EQ(answer.find("requests"), std::string::npos);
  }
  for (bool https : {false, true}) {
    EXPECT_EQ(emulator_->Call("GET", "/test/status/200", "", {}, https).status, 200) << "the server lives on";
  }
}

TEST_F(EmulatorServerTest, IdentityServicesOnBothListenersWithoutSecretsInTheLog) {
  for (bool https : {false, true}) {
    SCOPED_TRACE(https ? "https" : "http");
    // A different email per scheme; it is also the one field that must stay visible in the log.
    const std::string email = std::string(https ? "s" : "p") + "@example.com";
    // The first path segment names the service being emulated; the API key travels in the query.
    HttpReply signed_up = emulator_->Call(
        "POST", "/www.googleapis.com/identitytoolkit/v3/relyingparty/signupNewUser?key=api-key-1",
        json({{"email", email}, {"password", "pass-word-1"}, {"returnSecureToken", true}}).dump(),
        {"Content-Type: application/json"}, https);
    ASSERT_EQ(signed_up.status, 200) << signed_up.body;
    EXPECT_TRUE(signed_up.Header("Date").has_value());
    std::string refresh = json::parse(signed_up.body)["refreshToken"];
    HttpReply refreshed = emulator_->Call(
        "POST", "/securetoken.googleapis.com/v1/token?key=api-key-1",
        json({{"grantType", "refresh_token"}, {"refreshToken", refresh}}).dump(), {"Content-Type: application/json"},
        https);
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    // The refresh exchange must return the same refresh token it was given.
    EXPECT_EQ(json::parse(refreshed.body)["refresh_token"], refresh);

    // The log is fetched over the same scheme and searched as raw text, so a secret anywhere in it
    // fails the check.
    std::string log = emulator_->Call("GET", "/control/requests", "", {}, https).body;
    EXPECT_EQ(log.find("pass-word-1"), std::string::npos);
    EXPECT_EQ(log.find(refresh), std::string::npos);
    EXPECT_EQ(log.find("api-key-1"), std::string::npos);
    EXPECT_NE(log.find(email), std::string::npos) << "what is no secret stays";
  }
}

}  // namespace
}  // namespace quillmere::testing
