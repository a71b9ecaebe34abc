// The libcurl transport against the local emulator (and, for certificates
// issued for another host, a TLS server made in the test).
#include "rest/transport_curl.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/testing/emulator_process.h"
#include "emulator/testing/emulator_test.h"
#include "rest/cancel_token.h"
#include "rest/curl_worker.h"
#include "rest/request_json.h"
#include "rest/response_json.h"
#include "rest/testing/tls_test_server.h"
#include "runtime/testing/app_test_util.h"
#include "schemas/rest_test_message_generated.h"
#include "schemas/rest_test_message_schema.h"

namespace firebase {
namespace rest {
namespace {

using quillmere::testing::EmulatorProcess;
using quillmere::testing::FaultSpec;
using quillmere::testing::LoggedRequest;

// CURLcode values the tests tell failures apart by.
constexpr int kCurlCouldntConnect = 7;
// Expected for both an untrusted issuer and a certificate issued for another host.
constexpr int kCurlPeerFailedVerification = 60;

// One-shot event between threads.
class Notification {
 public:
  void Notify() {
    // Setting the flag under the lock and waking every waiter means a Wait that starts after
    // Notify returns at once.
    std::lock_guard<std::mutex> lock(mutex_);
    notified_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers both spurious wakeups and a Notify that happened before Wait began.
    changed_.wait(lock, [this] { return notified_; });
  }
  bool HasBeenNotified() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notified_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool notified_ = false;
};

// Answers the thread that delivered the first header line.
class ThreadRecordingResponse : public Response {
 public:
  bool TakeHeaderLine(const char* buffer, size_t length) override {
    // Only the first call is recorded, so thread() names the thread that ran the header callback;
    // the base call keeps the normal status and header parsing.
    if (!recorded_) {
      recorded_ = true;
      thread_ = std::this_thread::get_id();
    }
    return Response::TakeHeaderLine(buffer, length);
  }
  std::thread::id thread() const { return thread_; }

 private:
  bool recorded_ = false;
  std::thread::id thread_;
};

// Tells the test when libcurl starts reading the body, i.e. the request is on
// the wire and the transfer certainly runs on the worker.
class SignallingRequest : public Request {
 public:
  size_t PullBody(char* buffer, size_t length, bool* abort) override {
    // The notification fires on the first body pull only; later pulls pass straight through to the
    // base class.
    if (!pulled_.HasBeenNotified()) pulled_.Notify();
    return Request::PullBody(buffer, length, abort);
  }
  Notification& pulled() { return pulled_; }

 private:
  Notification pulled_;
};

// Holds the worker thread inside the first header callback until released.
class BlockingResponse : public Response {
 public:
  bool TakeHeaderLine(const char* buffer, size_t length) override {
    // Only the first header line blocks. Because every transfer shares the one worker thread, all
    // other transfers stall while it is held, so release() must be notified or the test hangs. If
    // release() was notified beforehand, Wait returns at once and nothing blocks.
    if (!entered_.HasBeenNotified()) {
      entered_.Notify();
      release_.Wait();
    }
    return Response::TakeHeaderLine(buffer, length);
  }
  Notification& entered() { return entered_; }
  Notification& release() { return release_; }

 private:
  Notification entered_;
  Notification release_;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening.
// A TCP socket bound to a free port on 127.0.0.1; its port goes to *port.
int BindLoopback(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The zeroed address has port 0, so bind takes a free loopback port; getsockname reads back the
  // one chosen.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

class ClosedPort {
 public:
  // Bound but never listening, so a connection to the port is refused; keeping the socket open
  // stops anything else from taking the port during the test.
  ClosedPort() : fd_(BindLoopback(&port_)) {}
  ~ClosedPort() { close(fd_); }
  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;  // before fd_: set while fd_ is made
  int fd_ = -1;
};

// A port on 127.0.0.1 that listens and never answers, to stand in for a
// proxy that must not be used: a connection libcurl made to it waits in its
// backlog until the test looks.
class ListeningTrap {
 public:
  // With a backlog of 16 the kernel completes clients' connections without accept, so libcurl
  // would believe it had reached a proxy and wait for an answer.
  ListeningTrap() : fd_(BindLoopback(&port_)) { listen(fd_, 16); }
  ~ListeningTrap() { close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool HasConnection() const {
    // A zero timeout makes this a poll that never blocks; POLLIN on a listening socket means a
    // connection is waiting to be accepted.
    pollfd waiting = {fd_, POLLIN, 0};
    return poll(&waiting, 1, 0) == 1;
  }
  // Accepts one connection, reads its first line and closes it.
  std::string AcceptFirstLine() const {
    // Blocks until a client connects; returns an empty string if accept fails, and the whole
    // received text if no line end arrived before the peer stopped.
    int connection = accept(fd_, nullptr, nullptr);
    if (connection < 0) return "";
    std::string received;
    char buffer[256];
    while (received.find("\r\n") == std::string::npos) {
      ssize_t count = read(connection, buffer, sizeof(buffer));
      if (count <= 0) break;
      received.append(buffer, static_cast<size_t>(count));
    }
    close(connection);
    return received.substr(0, received.find("\r\n"));
  }
  // Waits for one connection and keeps it open, unanswered; the caller
  // closes what it returns.
  int AcceptAndHold() const { return accept(fd_, nullptr, nullptr); }

 private:
  uint16_t port_ = 0;  // before fd_: set while fd_ is made
  int fd_ = -1;
};

class TransportCurlTest : public quillmere::testing::EmulatorTest {
 protected:
  void SetUp() override {
    // Each test takes its own reference to the transfer worker and trusts the emulator's CA for
    // configured hosts.
    EmulatorTest::SetUp();
    ASSERT_TRUE(StartTransferWorker());
    SetTrustedCaFile(emulator_->ca_file());
  }
  void TearDown() override {
    // Dropping the reference and clearing the CA file keeps this test's global settings from
    // reaching the next test.
    StopTransferWorker();
    SetTrustedCaFile("");
  }

  static std::string Url(bool https, const std::string& target) {
    return (https ? emulator_->https_url() : emulator_->http_url()) + target;
  }
  static std::string HostHeader(bool https) {
    // Written without a space after the colon, matching how the emulator's log records header
    // lines.
    return "Host:127.0.0.1:" + std::to_string(https ? emulator_->https_port() : emulator_->http_port());
  }
  // The one logged request with this target.
  static LoggedRequest Logged(const std::string& target) {
    // Entries are moved out of the log copy returned by RequestLog. When nothing matches, an empty
    // LoggedRequest is returned, so the caller's checks fail instead of reading past the end.
    std::vector<LoggedRequest> found;
    for (LoggedRequest& entry : emulator_->RequestLog()) {
      if (entry.target == target) found.push_back(std::move(entry));
    }
    EXPECT_EQ(found.size(), 1u) << target;
    return found.empty() ? LoggedRequest() : found.front();
  }
};

TEST_F(TransportCurlTest, RequestsArriveExactlyAsBuilt) {
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // added in this order
    // Because SetBodyText is called only for a non-empty body, the "post without body" case shows
    // what libcurl sends on its own: Content-Length:0 plus its default form content type.
    std::string body;                                           // empty: none set
    std::string sent_method;
    std::vector<std::string> sent_headers;  // after Host, libcurl's own included
  };
  // The expected header lists show names in sorted order, and a repeated name keeps its first
  // value (X-Second:2, not "dropped"). The JSON body is 17 bytes, hence Content-Length:17. The
  // binary body is built with an explicit length of 5 so the NUL byte stays in it.
  const Case cases[] = {
      {"plain get", "GET", "/test/echo?case=1", {}, "", "GET", {"Accept:*/*"}},
      {"headers in name order, first value kept",
       "GET",
       "/test/echo?case=2&q=a%20b",
       {{"X-Second", "2"}, {"X-First", "1"}, {"X-Second", "dropped"}},
       "",
       "GET",
       {"Accept:*/*", "X-First:1", "X-Second:2"}},
      {"json post",
       "POST",
       "/test/echo?case=3",
       {{"Content-Type", "application/json"}, {"X-Client-Version", "quillmere/1.0"}},
       "{\"email\":\"a@b.c\"}",
       "POST",
       {"Accept:*/*", "Content-Type:application/json", "X-Client-Version:quillmere/1.0", "Content-Length:17"}},
      {"lower-case post is sent as POST",
       "post",
       "/test/echo?case=4",
       {{"Content-Type", "text/plain"}},
       "x",
       "POST",
       {"Accept:*/*", "Content-Type:text/plain", "Content-Length:1"}},
      {"post without body is empty",
       "POST",
       "/test/echo?case=5",
       {},
       "",
       "POST",
       {"Accept:*/*", "Content-Length:0", "Content-Type:application/x-www-form-urlencoded"}},
      {"patch is a custom method with a body",
       "patch",
       "/test/echo?case=6",
       {{"Content-Type", "application/json"}},
       "{}",
       "PATCH",
       {"Accept:*/*", "Content-Type:application/json", "Content-Length:2"}},
      {"delete without body", "DELETE", "/test/echo?case=7", {}, "", "DELETE", {"Accept:*/*"}},
      {"empty header value is sent", "GET", "/test/echo?case=8", {{"X-Empty", ""}}, "", "GET",
       {"Accept:*/*", "X-Empty:"}},
      {"body bytes are sent as they are",
       "POST",
       "/test/echo?case=9",
       {{"Content-Type", "application/octet-stream"}},
       std::string("a\0b\xc3\xa9", 5),
       "POST",
       {"Accept:*/*", "Content-Type:application/octet-stream", "Content-Length:5"}},
  };
  TransportCurl transport;
  // Every case runs over both schemes; since both passes use the same targets, the log is cleared
  // after each pass so that Logged finds exactly one entry.
  for (bool https : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (https ? " over https" : " over http"));
      Request request;
      request.SetUrl(Url(https, c.target));
      // Without this mark the emulator's CA would not be trusted and the https pass would fail
      // verification.
      request.set_configured_host(true);  // the emulator, a configured host
      request.SetMethod(c.method);
      for (const auto& [name, value] : c.headers) request.AddHeader(name, value);
      if (!c.body.empty()) request.SetBodyText(c.body.data(), c.body.size());
      Response response;
      transport.RunTransfer(&request, &response);
      EXPECT_TRUE(response.completed()) << response.error_message();
      EXPECT_EQ(response.status(), 200);
      EXPECT_TRUE(request.completed());

      LoggedRequest logged = Logged(c.target);
      EXPECT_EQ(logged.scheme, https ? "https" : "http");
      EXPECT_EQ(logged.method, c.sent_method);
      std::vector<std::string> expected_headers = {HostHeader(https)};
      expected_headers.insert(expected_headers.end(), c.sent_headers.begin(), c.sent_headers.end());
      EXPECT_EQ(logged.headers, expected_headers);
      EXPECT_EQ(logged.body, c.body);
    }
    emulator_->ClearRequestLog();
  }
}

TEST_F(TransportCurlTest, ResponsesCarryStatusHeadersAndBody) {
  struct Case {
    const char* name;
    std::string target;
    int status;
    std::string body;
  };
  // The header= query parameter makes the emulator add that response header. The 302 case points
  // Location at port 1, so an attempt to follow it would fail instead of returning status 302 with
  // the body "moved".
  const Case cases[] = {
      {"ok", "/test/status/200?body=hello&header=X-Reply:yes", 200, "hello"},
      {"created", "/test/status/201?body=made&header=X-Reply:yes", 201, "made"},
      {"no content", "/test/status/204?header=X-Reply:yes", 204, ""},
      {"redirects are not followed",
       "/test/status/302?body=moved&header=X-Reply:yes&header=Location:http://127.0.0.1:1/elsewhere", 302, "moved"},
      {"client error is an answer, not a failure", "/test/status/404?body=missing&header=X-Reply:yes", 404,
       "missing"},
      {"server error is an answer, not a failure", "/test/status/503?body=busy&header=X-Reply:yes", 503, "busy"},
  };
  TransportCurl transport;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.SetUrl(Url(false, c.target));
    Response response;
    transport.RunTransfer(&request, &response);
    EXPECT_TRUE(response.completed());
    EXPECT_EQ(response.error(), TransferError::kNone);
    EXPECT_EQ(response.status(), c.status);
    EXPECT_EQ(std::string(response.BodyText()), c.body);
    ASSERT_NE(response.HeaderValue("X-Reply"), nullptr);
    EXPECT_STREQ(response.HeaderValue("X-Reply"), "yes");
    // Every case expects server_time to be set from the emulator's answer.
    EXPECT_GT(response.server_time(), 0);
  }
}

TEST_F(TransportCurlTest, LargeBodiesArriveWhole) {
  TransportCurl transport;
  // The same size is asked for once with a Content-Length and once chunked, so both framings are
  // checked against the full 3,000,000 bytes.
  for (const char* target : {"/test/bytes/3000000", "/test/bytes/3000000?chunked=1"}) {
    SCOPED_TRACE(target);
    Request request;
    request.SetUrl(Url(true, target));
    request.set_configured_host(true);  // the emulator, a configured host
    Response response;
    transport.RunTransfer(&request, &response);
    ASSERT_TRUE(response.completed()) << response.error_message();
    const char* data = nullptr;
    size_t size = 0;
    response.BodyText(&data, &size);
    ASSERT_EQ(size, 3000000u);
    bool pattern = true;
    // Byte i must be 'a' plus i mod 26: byte 0 is 'a', byte 25 is 'z', byte 26 is 'a' again; the
    // loop stops at the first mismatch.
    for (size_t i = 0; i < size && pattern; ++i) pattern = data[i] == 'a' + static_cast<char>(i % 26);
    EXPECT_TRUE(pattern);
  }
}

TEST_F(TransportCurlTest, BodiesPastTheLimitFailTheTransfer) {
  struct Case {
    const char* name;
    const char* target;
    size_t limit;
    bool fits;
  };
  // The limit is inclusive: a 1000-byte body fits a limit of 1000, and 1001 chunked bytes fail. A
  // body over the limit is rejected both when its Content-Length announces it and when chunked
  // data only reaches it while arriving.
  const Case cases[] = {
      {"announced length past the limit", "/test/bytes/3000000", 1000000, false},
      {"chunked body past the limit", "/test/bytes/3000000?chunked=1", 1000000, false},
      {"exactly the limit", "/test/bytes/1000", 1000, true},
      {"exactly the limit, chunked", "/test/bytes/1000?chunked=1", 1000, true},
      {"one byte past, chunked", "/test/bytes/1001?chunked=1", 1000, false},
  };
  TransportCurl transport;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.SetUrl(Url(false, c.target));
    Response response;
    // Each fresh Response starts at the default limit before the case overrides it.
    EXPECT_EQ(response.max_body_size(), Response::kDefaultMaxBodySize);
    response.set_max_body_size(c.limit);
    transport.RunTransfer(&request, &response);
    const char* data = nullptr;
    size_t size = 0;
    response.BodyText(&data, &size);
    if (c.fits) {
      EXPECT_TRUE(response.completed()) << response.error_message();
      EXPECT_EQ(size, c.limit);
    } else {
      EXPECT_FALSE(response.completed());
      EXPECT_EQ(response.error(), TransferError::kTooLarge);
      EXPECT_NE(response.error_message().find("limit"), std::string::npos) << response.error_message();
      // On failure the body must read back as empty, not the bytes received before the limit was
      // hit.
      EXPECT_EQ(size, 0u) << "a partial body never passes for an answer";
    }
  }
}

// The handle is reused: nothing of one transfer (headers, body, method) may
// reach the next.
TEST_F(TransportCurlTest, NothingCarriesOverToTheNextTransfer) {
  TransportCurl transport;
  Request post;
  post.SetUrl(Url(false, "/test/echo?step=1"));
  // A PUT with its own header and body comes first, so that any method, header or body left on the
  // shared handle would show up in the GET that follows.
  post.SetMethod("PUT");
  post.AddHeader("X-Only-First", "1");
  post.SetBodyText("first body");
  Response first;
  transport.RunTransfer(&post, &first);
  ASSERT_TRUE(first.completed());

  Request get;
  get.SetUrl(Url(false, "/test/echo?step=2"));
  Response second;
  transport.RunTransfer(&get, &second);
  ASSERT_TRUE(second.completed());
  LoggedRequest logged = Logged("/test/echo?step=2");
  EXPECT_EQ(logged.method, "GET");
  // Only Host and libcurl's Accept may appear; X-Only-First here would mean headers leaked from
  // the earlier transfer.
  EXPECT_EQ(logged.headers, (std::vector<std::string>{HostHeader(false), "Accept:*/*"}));
  EXPECT_EQ(logged.body, "");

  // The same request again sends its whole body again.
  Response third;
  // The same Request object, whose body the first transfer already read, is sent again and must
  // deliver its body in full.
  post.SetUrl(Url(false, "/test/echo?step=3"));
  transport.RunTransfer(&post, &third);
  ASSERT_TRUE(third.completed());
  EXPECT_EQ(Logged("/test/echo?step=3").body, "first body");
  EXPECT_EQ(Logged("/test/echo?step=3").method, "PUT");
}

TEST_F(TransportCurlTest, ConcurrentCallersShareTheOneWorker) {
  constexpr int kThreads = 5;
  constexpr int kPerThread = 10;
  TransportCurl transport;
  std::vector<std::thread::id> callers(kThreads);
  std::vector<std::vector<std::unique_ptr<ThreadRecordingResponse>>> responses(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      callers[t] = std::this_thread::get_id();
      for (int n = 0; n < kPerThread; ++n) {
        std::string target = "/test/echo?thread=" + std::to_string(t) + "&n=" + std::to_string(n);
        Request request;
        // Odd-numbered requests use https and even ones http, so both schemes are in flight at
        // once on the single worker.
        request.SetUrl(Url(n % 2 == 1, target));
        request.set_configured_host(true);  // the emulator, a configured host
        request.SetMethod("POST");
        request.SetBodyText(target.c_str());
        // Each response lives in its own heap object, so the pointer handed to RunTransfer stays
        // valid when the vector grows.
        auto response = std::make_unique<ThreadRecordingResponse>();
        transport.RunTransfer(&request, response.get());
        responses[t].push_back(std::move(response));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<std::thread::id> transfer_threads;
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < kPerThread; ++n) {
      SCOPED_TRACE("thread " + std::to_string(t) + " request " + std::to_string(n));
      ThreadRecordingResponse& response = *responses[t][n];
      ASSERT_TRUE(response.completed()) << response.error_message();
      std::string target = "/test/echo?thread=" + std::to_string(t) + "&n=" + std::to_string(n);
      // Each answer belongs to its own request.
      EXPECT_NE(std::string(response.BodyText()).find("\"body\":\"" + target + "\""), std::string::npos)
          << response.BodyText();
      transfer_threads.insert(response.thread());
    }
  }
  // One recorded thread for all 50 transfers shows they all ran on one worker thread; the next two
  // checks show it is neither a caller thread nor the test's main thread.
  EXPECT_EQ(transfer_threads.size(), 1u);
  for (std::thread::id caller : callers) EXPECT_EQ(transfer_threads.count(caller), 0u);
  EXPECT_EQ(transfer_threads.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(emulator_->RequestLog("/test/echo").size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST_F(TransportCurlTest, FailedTransfersAreFailuresWithoutBody) {
  ClosedPort closed;
  struct Case {
    const char* name;
    std::optional<FaultSpec> fault;
    std::string url;  // relative to the emulator's http URL when it starts with '/'
    int64_t time_limit_ms;
    TransferError error;
    int status;
    int curl_code;  // 0: any non-zero
  };
  const Case cases[] = {
      {"stall beyond the time limit", FaultSpec("delay").PathPrefix("/test/status/").DelayMs(10000),
       "/test/status/200", 200, TransferError::kTimedOut, 408, 28},
      {"connection cut after the status line", FaultSpec("cut").PathPrefix("/test/status/"), "/test/status/200",
       Request::kDefaultTimeLimitMs, TransferError::kTransport, 0, 0},
      {"connection dropped without an answer", FaultSpec("drop").PathPrefix("/test/status/"),
       "/test/status/200", Request::kDefaultTimeLimitMs, TransferError::kTransport, 0, 0},
      {"refused connection", std::nullopt, "http://127.0.0.1:" + std::to_string(closed.port()) + "/", Request::kDefaultTimeLimitMs,
       TransferError::kTransport, 0, kCurlCouldntConnect},
      {"other protocols are refused", std::nullopt, "file:///etc/hostname", Request::kDefaultTimeLimitMs,
       TransferError::kTransport, 0, 0},
  };
  TransportCurl transport;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults are cleared before every case, so a fault from the previous case cannot decide this
    // one.
    emulator_->ClearFaults();
    if (c.fault) emulator_->InjectFault(*c.fault);
    Request request;
    // A URL starting with '/' is a path on the emulator's http URL; any other URL is used as
    // written.
    request.SetUrl(c.url[0] == '/' ? Url(false, c.url) : c.url);
    request.set_time_limit_ms(c.time_limit_ms);
    Response response;
    transport.RunTransfer(&request, &response);
    EXPECT_FALSE(response.completed());
    EXPECT_FALSE(request.completed());
    EXPECT_EQ(response.error(), c.error);
    EXPECT_EQ(response.status(), c.status);
    if (c.curl_code != 0) {
      EXPECT_EQ(response.error_code(), c.curl_code);
    } else {
      EXPECT_NE(response.error_code(), 0);
    }
    EXPECT_FALSE(response.error_message().empty());
    EXPECT_STREQ(response.BodyText(), "") << "a partial body never passes for an answer";
  }
  emulator_->ClearFaults();

  // Negative check: the same route without a fault is an ordinary answer.
  Request request;
  request.SetUrl(Url(false, "/test/status/200"));
  request.set_time_limit_ms(60000);
  Response response;
  transport.RunTransfer(&request, &response);
  EXPECT_TRUE(response.completed());
  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(response.error(), TransferError::kNone);
}

TEST_F(TransportCurlTest, CertificatesMustBeTrustedAndForTheHost) {
  char directory_template[] = "/tmp/qm_rest_tls_XXXXXX";
  // mkdtemp replaces the X's in place with a unique directory name, which the PEM files are
  // written into.
  ASSERT_NE(mkdtemp(directory_template), nullptr);
  const std::string directory = directory_template;
  testing::TestCertificateAuthority our_ca("quillmere rest test CA");
  testing::TestCertificateAuthority stranger_ca("stranger CA");
  std::string our_ca_file = our_ca.WritePem(directory + "/our_ca.pem");
  std::string stranger_ca_file = stranger_ca.WritePem(directory + "/stranger_ca.pem");
  testing::TlsTestServer for_this_host(our_ca, "IP:127.0.0.1");
  testing::TlsTestServer for_other_host(our_ca, "DNS:other.invalid");
  auto local = [](const testing::TlsTestServer& server) {
    return "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  };

  struct Case {
    const char* name;
    std::string ca_file;
    std::string url;
    bool trusted;
    // The host came from a setting; the CA file is trusted for such hosts only.
    bool configured = true;
  };
  // A wrong host name, an unknown issuer and a CA file applied to a built-in host must all end the
  // same way. Each is a transport failure with kCurlPeerFailedVerification, status 0 and no body,
  // because no HTTP answer exists.
  const Case cases[] = {
      {"emulator with its CA", emulator_->ca_file(), Url(true, "/test/status/200"), true},
      {"emulator by name with its CA", emulator_->ca_file(),
       "https://localhost:" + std::to_string(emulator_->https_port()) + "/test/status/200", true},
      {"emulator without its CA", "", Url(true, "/test/status/200"), false},
      {"emulator with another CA", stranger_ca_file, Url(true, "/test/status/200"), false},
      {"server for this host", our_ca_file, local(for_this_host), true},
      {"server with a certificate for another host", our_ca_file, local(for_other_host), false},
      {"server for this host, CA not trusted", stranger_ca_file, local(for_this_host), false},
      // The extra CA vouches only for hosts a setting named: a public service
      // host is checked against the system's trust store alone.
      {"emulator's CA for a built-in host", emulator_->ca_file(), Url(true, "/test/status/200"), false, false},
      {"emulator's CA for a built-in host by name", emulator_->ca_file(),
       "https://localhost:" + std::to_string(emulator_->https_port()) + "/test/status/200", false, false},
      {"our CA for a built-in host", our_ca_file, local(for_this_host), false, false},
  };
  TransportCurl transport;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The CA file setting is replaced for every case; TearDown clears it afterwards.
    SetTrustedCaFile(c.ca_file);
    Request request;
    request.SetUrl(c.url);
    request.set_configured_host(c.configured);
    Response response;
    transport.RunTransfer(&request, &response);
    if (c.trusted) {
      EXPECT_TRUE(response.completed()) << response.error_message();
      EXPECT_EQ(response.status(), 200);
    } else {
      EXPECT_FALSE(response.completed());
      EXPECT_EQ(response.error(), TransferError::kTransport);
      EXPECT_EQ(response.error_code(), kCurlPeerFailedVerification) << response.error_message();
      EXPECT_EQ(response.status(), 0);
      EXPECT_STREQ(response.BodyText(), "");
    }
  }
  // Cleanup runs only when every ASSERT above has passed.
  std::remove(our_ca_file.c_str());
  std::remove(stranger_ca_file.c_str());
  rmdir(directory.c_str());
}

// Keys, API-key headers and debug tokens travel in clear to a plain-http
// emulator: no proxy may see them.
TEST_F(TransportCurlTest, LoopbackTransfersNeverUseAProxy) {
  ListeningTrap proxy;
  // Every common proxy variable points at the trap and the two NO_PROXY spellings get no value, so
  // only the transport's own loopback rule can keep these transfers off the proxy.
  firebase::testing::ScopedEnv environment[] = {{"http_proxy", proxy.url()},  {"HTTPS_PROXY", proxy.url()},
                                                {"https_proxy", proxy.url()}, {"ALL_PROXY", proxy.url()},
                                                {"all_proxy", proxy.url()},   {"NO_PROXY", std::nullopt},
                                                {"no_proxy", std::nullopt}};
  TransportCurl transport;
  // Covers plain http and https by address, and plain http to localhost by name.
  const std::string kTargets[] = {
      Url(false, "/test/echo?key=secret-key"),
      Url(true, "/test/echo?key=secret-key"),
      "http://localhost:" + std::to_string(emulator_->http_port()) + "/test/echo?key=secret-key",
  };
  for (const std::string& url : kTargets) {
    SCOPED_TRACE(url);
    Request request;
    request.SetUrl(url);
    request.set_configured_host(true);  // the emulator, a configured host
    request.AddHeader("X-Goog-Api-Key", "secret-key");
    // Through the trap the transfer would wait for an answer that never comes.
    request.set_time_limit_ms(20000);
    Response response;
    transport.RunTransfer(&request, &response);
    EXPECT_TRUE(response.completed()) << response.error_message();
    EXPECT_EQ(response.status(), 200);
    // A pending connection in the trap's backlog means libcurl tried the proxy, even though the
    // transfer itself succeeded.
    EXPECT_FALSE(proxy.HasConnection()) << "the proxy was asked";
  }

  // Plain http to any other host never goes out, not even to the proxy.
  Request insecure;
  insecure.SetUrl("http://quillmere-test.invalid/v1/projects/p?key=secret-key");
  Response refused;
  transport.RunTransfer(&insecure, &refused);
  EXPECT_FALSE(refused.completed());
  EXPECT_EQ(refused.error(), TransferError::kRefused);
  EXPECT_EQ(refused.status(), 0);
  // The refusal message must not repeat the URL's key.
  EXPECT_EQ(refused.error_message().find("secret-key"), std::string::npos) << refused.error_message();
  EXPECT_FALSE(proxy.HasConnection());
  // A URL without a scheme is http to libcurl: refused the same way.
  Request schemeless;
  schemeless.SetUrl("quillmere-test.invalid/v1/projects/p?key=secret-key");
  Response refused_too;
  transport.RunTransfer(&schemeless, &refused_too);
  EXPECT_EQ(refused_too.error(), TransferError::kRefused);
  EXPECT_FALSE(proxy.HasConnection());

  // Negative check: https to a public host still goes through the proxy,
  // as users behind company proxies need.
  std::string proxy_request;
  // Started before the transfer, because AcceptFirstLine blocks until libcurl connects; it reads
  // the CONNECT line and closes, which makes the transfer fail with kTransport.
  std::thread proxy_side([&] { proxy_request = proxy.AcceptFirstLine(); });
  Request public_host;
  public_host.SetUrl("https://quillmere-test.invalid/v1/projects/p");
  Response through_proxy;
  transport.RunTransfer(&public_host, &through_proxy);
  proxy_side.join();
  // rfind with position 0 only matches at the start, so this checks that the first line begins
  // with the CONNECT to port 443.
  EXPECT_EQ(proxy_request.rfind("CONNECT quillmere-test.invalid:443 ", 0), 0u) << proxy_request;
  EXPECT_FALSE(through_proxy.completed());
  EXPECT_EQ(through_proxy.error(), TransferError::kTransport);
}

// Values from outside end up in headers and bodies; what would change the
// request on the wire is refused before anything goes out.
TEST_F(TransportCurlTest, RequestsThatWouldGoOutWrongAreRefused) {
  struct Case {
    const char* name;
    std::function<void(Request*)> spoil;
  };
  // Each case spoils an otherwise valid request. The spoilings are: CR, LF or NUL in a header
  // value; a name that carries a colon and a line break; an empty name; a URL built with an
  // explicit length of 11 so its NUL byte stays in; and a recorded build error.
  const Case cases[] = {
      {"line feed in a header value", [](Request* r) { r->AddHeader("X-Goog-Api-Key", "key\nX-Injected: 1"); }},
      {"carriage return in a header value", [](Request* r) { r->AddHeader("X-Goog-Api-Key", "key\r"); }},
      {"NUL in a header value", [](Request* r) { r->AddHeader("X-Goog-Api-Key", std::string("key\0more", 8)); }},
      {"colon in a header name", [](Request* r) { r->AddHeader("X-A: b\r\nX-C", "d"); }},
      {"empty header name", [](Request* r) { r->AddHeader("", "value"); }},
      {"NUL in the URL", [](Request* r) { r->SetUrl(r->url() + std::string("\0/elsewhere", 11)); }},
      {"a body that could not be built", [](Request* r) { r->set_build_error("the body could not be built"); }},
  };
  TransportCurl transport;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.SetUrl(Url(false, "/test/echo?refused=1"));
    c.spoil(&request);
    Response response;
    transport.RunTransfer(&request, &response);
    EXPECT_FALSE(response.completed());
    EXPECT_EQ(response.error(), TransferError::kRefused);
    EXPECT_FALSE(response.error_message().empty());
  }
  // One empty log across all cases shows that every refusal happened before any connection carried
  // the request.
  EXPECT_TRUE(emulator_->RequestLog("/test/echo").empty()) << "nothing went out";

  // Negative check: the same request unspoilt goes out.
  Request request;
  request.SetUrl(Url(false, "/test/echo?refused=0"));
  request.AddHeader("X-Goog-Api-Key", "key");
  Response response;
  transport.RunTransfer(&request, &response);
  EXPECT_TRUE(response.completed()) << response.error_message();
}

TEST_F(TransportCurlTest, CancelEndsARunningTransferWith204) {
  // With the answer held back for 20000 ms, the transfer is certainly still running when the
  // cancel arrives.
  emulator_->InjectFault(FaultSpec("delay").PathPrefix("/test/status/").DelayMs(20000));
  TransportCurl transport;
  SignallingRequest request;
  request.SetUrl(Url(false, "/test/status/200"));
  request.SetMethod("POST");
  // A streamed body makes libcurl pull it through PullBody, whose first call signals that the
  // request is on the wire.
  request.set_streamed_body(true);
  request.SetBodyText("streamed body");
  Response response;
  std::unique_ptr<Controller> controller;
  std::thread caller([&] { transport.RunTransfer(&request, &response, &controller); });
  request.pulled().Wait();
  // RunTransfer hands out the controller before it queues the transfer, so once the body is being
  // pulled the pointer is set.
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(static_cast<ControllerCurl*>(controller.get())->direction(), 0) << "POST is an upload";
  // The first Cancel succeeds; the second finds the transfer already inactive and returns false.
  EXPECT_TRUE(controller->Cancel());
  EXPECT_FALSE(controller->Cancel()) << "only once";
  caller.join();
  EXPECT_EQ(response.status(), 204);
  EXPECT_EQ(response.error(), TransferError::kCanceled);
  EXPECT_FALSE(response.completed());
  EXPECT_FALSE(request.completed());
  // Over: the controller acts on nothing.
  EXPECT_FALSE(controller->Pause());
  EXPECT_FALSE(controller->Resume());
  EXPECT_FALSE(controller->IsPaused());
  EXPECT_FALSE(controller->Cancel());
}

// An owner that shuts down cancels through its token whenever that happens
// relative to the transfer; against a server that never answers, only the
// cancel can end it before the (long) time limit.
TEST_F(TransportCurlTest, CancelTokenEndsItsTransferWhenEverItComes) {
  enum class When { kBeforeRunTransfer, kWhileServerHoldsIt };
  for (When when : {When::kBeforeRunTransfer, When::kWhileServerHoldsIt}) {
    SCOPED_TRACE(when == When::kBeforeRunTransfer ? "before" : "while held");
    // A fresh trap and transport per pass, so the first pass's held connection cannot affect the
    // second.
    ListeningTrap server;
    TransportCurl transport;
    auto token = std::make_shared<CancelToken>();
    Request request;
    request.SetUrl(server.url() + "/never/answered");
    request.set_configured_host(true);
    // Ending by time instead of by the cancel shows as 408 below.
    request.set_time_limit_ms(120000);
    request.set_cancel_token(token);
    Response response;
    int held = -1;
    if (when == When::kBeforeRunTransfer) {
      // Cancelled before binding, so RunTransfer ends the transfer without queueing it, and the
      // trap must have no connection.
      token->Cancel();
      transport.RunTransfer(&request, &response);
      EXPECT_FALSE(server.HasConnection()) << "a transfer cancelled before it started is never sent";
    } else {
      std::thread caller([&] { transport.RunTransfer(&request, &response); });
      // Returns once libcurl has connected, so the cancel that follows hits a transfer the server
      // is holding.
      held = server.AcceptAndHold();
      EXPECT_GE(held, 0);
      token->Cancel();
      caller.join();
    }
    EXPECT_EQ(response.status(), 204);
    EXPECT_EQ(response.error(), TransferError::kCanceled);
    EXPECT_FALSE(response.completed());
    EXPECT_TRUE(token->cancelled());
    if (held >= 0) close(held);

    // The token stays cancelled: a later transfer with it ends at once too.
    Response later;
    // The request still carries the cancelled token, so the later transfer must end as cancelled
    // too.
    transport.RunTransfer(&request, &later);
    EXPECT_EQ(later.error(), TransferError::kCanceled);
  }
}

TEST_F(TransportCurlTest, CancelOfAQueuedTransferEndsItWithoutStarting) {
  TransportCurl transport;
  // Hold the worker inside a callback so the next start stays queued.
  Request blocker_request;
  blocker_request.SetUrl(Url(false, "/test/status/200"));
  BlockingResponse blocker;
  std::thread blocked([&] { transport.RunTransfer(&blocker_request, &blocker); });
  // From here on the worker is stuck in the blocker's header callback and cannot take the next
  // start from the queue.
  blocker.entered().Wait();

  // Queued as RunTransfer would, from this thread, so the test can cancel it
  // while it certainly waits in the queue.
  TransportCurl queued_transport;
  Request request;
  request.SetUrl(Url(false, "/test/echo?queued=1"));
  Response response;
  internal::TransferWaiter waiter;
  // Queued directly instead of through RunTransfer, so the caller does not block and the test can
  // purge the start while it certainly sits in the queue.
  internal::WorkerCommand start;
  start.transfer_id = internal::NextTransferId();
  start.transport = &queued_transport;
  start.request = &request;
  start.response = &response;
  start.waiter = &waiter;
  ASSERT_TRUE(internal::QueueWorkerCommand(start));
  // PurgeTransfer must find the transfer by its id in the queue and end it as cancelled, before
  // the worker, still blocked, could start it.
  ASSERT_TRUE(internal::PurgeTransfer(start.transfer_id));
  waiter.Wait();
  EXPECT_EQ(response.status(), 204);
  EXPECT_EQ(response.error(), TransferError::kCanceled);
  EXPECT_FALSE(response.completed());

  // Only after the release does the worker run again; the blocker's own transfer then completes
  // normally.
  blocker.release().Notify();
  blocked.join();
  EXPECT_TRUE(blocker.completed());
  EXPECT_EQ(blocker.status(), 200);
  EXPECT_TRUE(emulator_->RequestLog("/test/echo").empty()) << "the cancelled request never went out";
}

// A controller's Cancel and Pause act after releasing its lock; by then its
// transfer may have ended and the next one started with the same transport
// and the same (stack) response address. Their commands must not reach it.
TEST_F(TransportCurlTest, AFinishedTransfersControllerLeavesTheNextTransferAlone) {
  TransportCurl transport;
  Request request;
  request.SetUrl(Url(false, "/test/bytes/3000000"));
  // Through a later pause the next transfer would stall: fail, do not hang.
  request.set_time_limit_ms(20000);
  // The optional lets emplace build the second response at the first one's address, reproducing a
  // reused stack response.
  std::optional<BlockingResponse> response;  // both transfers at one address
  response.emplace();
  // Released in advance, so the first transfer passes its header callback without blocking.
  response->release().Notify();
  std::unique_ptr<Controller> finished;
  transport.RunTransfer(&request, &*response, &finished);
  ASSERT_TRUE(response->completed()) << response->error_message();
  const uint64_t stale_id = static_cast<ControllerCurl*>(finished.get())->transfer_id();
  // Both return false because the first transfer is over.
  EXPECT_FALSE(finished->Cancel());
  EXPECT_FALSE(finished->Pause());

  response.emplace();
  std::unique_ptr<Controller> next;
  std::thread caller([&] { transport.RunTransfer(&request, &*response, &next); });
  response->entered().Wait();  // the next transfer runs, held in its first header
  EXPECT_NE(static_cast<ControllerCurl*>(next.get())->transfer_id(), stale_id);
  // What a stale Cancel and Pause send once past the controller's lock.
  ASSERT_TRUE(internal::PurgeTransfer(stale_id));
  internal::WorkerCommand pause;
  pause.kind = internal::CommandKind::kPause;
  pause.transfer_id = stale_id;
  ASSERT_TRUE(internal::QueueWorkerCommand(pause));
  response->release().Notify();
  caller.join();
  EXPECT_TRUE(response->completed()) << response->error_message();
  EXPECT_EQ(response->error(), TransferError::kNone);
  EXPECT_EQ(response->status(), 200);
  const char* data = nullptr;
  size_t size = 0;
  response->BodyText(&data, &size);
  EXPECT_EQ(size, 3000000u);
}

TEST_F(TransportCurlTest, PauseAndResumeKeepTheBodyWhole) {
  // Holds the worker in the first body chunk while the test pauses.
  class FirstChunkResponse : public Response {
   public:
    // Blocks the worker in the first body chunk only, so the pause and resume commands queue up
    // while the transfer is certainly mid-body.
    bool TakeBodyChunk(const char* buffer, size_t length) override {
      if (!entered.HasBeenNotified()) {
        entered.Notify();
        release.Wait();
      }
      return Response::TakeBodyChunk(buffer, length);
    }
    Notification entered;
    Notification release;
  };
  TransportCurl transport;
  Request request;
  request.SetUrl(Url(false, "/test/bytes/2000000"));
  FirstChunkResponse response;
  std::unique_ptr<Controller> controller;
  std::thread caller([&] { transport.RunTransfer(&request, &response, &controller); });
  response.entered.Wait();
  EXPECT_EQ(static_cast<ControllerCurl*>(controller.get())->direction(), 1) << "GET is a download";
  // The ordering checks the controller's state rules: Resume fails before any Pause, a second
  // Pause fails, and after Resume IsPaused is false again.
  EXPECT_FALSE(controller->Resume()) << "not paused";
  EXPECT_TRUE(controller->Pause());
  EXPECT_TRUE(controller->IsPaused());
  EXPECT_FALSE(controller->Pause()) << "already paused";
  EXPECT_TRUE(controller->Resume());
  EXPECT_FALSE(controller->IsPaused());
  response.release.Notify();
  caller.join();
  ASSERT_TRUE(response.completed()) << response.error_message();
  const char* data = nullptr;
  size_t size = 0;
  response.BodyText(&data, &size);
  EXPECT_EQ(size, 2000000u);
  // Read after the transfer ended: the counters keep their last values, so bytes transferred stay
  // within the size and progress within 0 to 1.
  EXPECT_LE(controller->BytesTransferred(), controller->TransferSize());
  EXPECT_GE(controller->Progress(), 0.0f);
  EXPECT_LE(controller->Progress(), 1.0f);
  EXPECT_FALSE(controller->Pause()) << "over";
}

TEST_F(TransportCurlTest, TransfersStartedOnTheWorkerFailInsteadOfWaitingForThemselves) {
  class NestingResponse : public Response {
   public:
    NestingResponse(Transport* transport, std::string url) : transport_(transport) { inner_request_.SetUrl(url); }
    bool TakeHeaderLine(const char* buffer, size_t length) override {
      if (!nested_) {
        nested_ = true;
        // Runs on the worker thread inside the header callback; RunTransfer sees that and ends the
        // inner transfer with kNoWorker instead of waiting for a worker that is busy running it.
        transport_->RunTransfer(&inner_request_, &inner_);
      }
      return Response::TakeHeaderLine(buffer, length);
    }
    Response inner_;

   private:
    Transport* transport_;
    Request inner_request_;
    bool nested_ = false;
  };
  TransportCurl transport;
  Request request;
  request.SetUrl(Url(false, "/test/status/200"));
  NestingResponse response(&transport, Url(false, "/test/echo?nested=1"));
  transport.RunTransfer(&request, &response);
  EXPECT_TRUE(response.completed());
  EXPECT_EQ(response.inner_.error(), TransferError::kNoWorker);
  EXPECT_FALSE(response.inner_.completed());
}

TEST_F(TransportCurlTest, JsonMessagesThroughTheTransport) {
  using testing::kRestTestMessageSchema;
  using testing::fbs::TestMessage;
  using testing::fbs::TestMessageT;
  struct Case {
    const char* name;
    std::optional<FaultSpec> fault;
    std::string target;
    JsonBodyState state;
    int status;
  };
  // The first target's body parameter is a percent-encoded JSON object whose fields the parsed
  // case checks. The malformed and empty faults keep status 200 but change the body state, while a
  // cut connection ends as kTransferFailed with status 0.
  const Case cases[] = {
      {"json answer", std::nullopt, "/test/status/200?body=%7B%22email%22%3A%22x%40y.z%22%2C%22count%22%3A3%7D",
       JsonBodyState::kParsed, 200},
      {"malformed answer", FaultSpec("malformed").PathPrefix("/test/"), "/test/status/200",
       JsonBodyState::kInvalid, 200},
      {"empty answer", FaultSpec("empty").PathPrefix("/test/"), "/test/status/200", JsonBodyState::kEmpty, 200},
      {"cut answer", FaultSpec("cut").PathPrefix("/test/"), "/test/status/200", JsonBodyState::kTransferFailed,
       0},
  };
  TransportCurl transport;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emulator_->ClearFaults();
    if (c.fault) emulator_->InjectFault(*c.fault);
    RequestJson<TestMessage, TestMessageT> request(kRestTestMessageSchema);
    request.SetUrl(Url(true, c.target));
    request.set_configured_host(true);  // the emulator, a configured host
    request.application_data().email = "sent@example.com";
    request.application_data().returnSecureToken = true;
    request.RegenerateBody();
    ResponseJson<TestMessage, TestMessageT> response(kRestTestMessageSchema);
    transport.RunTransfer(&request, &response);
    EXPECT_EQ(response.status(), c.status);
    EXPECT_EQ(response.body_state(), c.state) << response.parse_error();
    // application_data is non-null in every case and stays default-valued whenever the body was
    // not parsed.
    ASSERT_NE(response.application_data(), nullptr);
    if (c.state == JsonBodyState::kParsed) {
      EXPECT_EQ(response.application_data()->email, "x@y.z");
      EXPECT_EQ(response.application_data()->count, 3);
    } else {
      EXPECT_TRUE(*response.application_data() == TestMessageT());
    }
    std::vector<LoggedRequest> log = emulator_->RequestLog("/test/status/");
    ASSERT_FALSE(log.empty());
    // The request body is always sent as the pretty-printed JSON of the two fields set above,
    // whatever the answer turned out to be.
    EXPECT_EQ(log.back().body, "{\n  \"email\": \"sent@example.com\",\n  \"returnSecureToken\": true\n}\n");
    emulator_->ClearRequestLog();
  }
  emulator_->ClearFaults();
}

TEST_F(TransportCurlTest, StoppingTheWorkerCancelsWhatRuns) {
  emulator_->InjectFault(FaultSpec("delay").PathPrefix("/test/status/").DelayMs(20000));
  // Together with the fixture's reference this makes two, so the first Stop below only drops one.
  ASSERT_TRUE(StartTransferWorker());  // a second reference
  TransportCurl transport;
  SignallingRequest request;
  request.SetUrl(Url(false, "/test/status/200"));
  request.SetMethod("POST");
  request.set_streamed_body(true);
  request.SetBodyText("x");
  Response response;
  std::thread caller([&] { transport.RunTransfer(&request, &response); });
  request.pulled().Wait();
  StopTransferWorker();  // not the last reference: nothing happens
  EXPECT_FALSE(response.completed());
  // The last reference stops the worker, and the worker cancels the transfer held by the delay
  // fault.
  StopTransferWorker();  // the last one: the running transfer is cancelled
  caller.join();
  EXPECT_EQ(response.status(), 204);
  EXPECT_EQ(response.error(), TransferError::kCanceled);

  // Without a worker a transfer fails at once instead of hanging.
  Request late;
  late.SetUrl(Url(false, "/test/echo"));
  Response late_response;
  // With the worker stopped, QueueWorkerCommand fails and RunTransfer ends the transfer at once
  // with kNoWorker and status 0.
  transport.RunTransfer(&late, &late_response);
  EXPECT_EQ(late_response.error(), TransferError::kNoWorker);
  EXPECT_FALSE(late_response.completed());
  EXPECT_EQ(late_response.status(), 0);

  // TearDown calls StopTransferWorker once, so a reference has to be held again for it.
  ASSERT_TRUE(StartTransferWorker());  // for the fixture's TearDown
}

}  // namespace
}  // namespace rest
}  // namespace firebase
