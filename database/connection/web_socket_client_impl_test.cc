// The real socket, through a Connection, against servers on 127.0.0.1: ports
// that refuse or never answer, TLS servers of the test's own (certificates
// for the wrong host, CAs that are not trusted) and the local emulator.
#include "database/connection/web_socket_client_impl.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <thread>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "database/connection/connection.h"
#include "database/connection/system_roots.h"
#include "database/connection/testing/text_matchers.h"
#include "emulator/testing/emulator_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rest/testing/tls_test_server.h"
#include "rest/transport_curl.h"
#include "runtime/app.h"
#include "runtime/log.h"
#include "runtime/scheduler.h"
#include "runtime/semaphore.h"
#include "runtime/testing/app_test_util.h"
#include "runtime/testing/fake_tick_clock.h"
#include "runtime/testing/scoped_log_capture.h"
#include "runtime/variant_json.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {
namespace {

using ::testing::ElementsAre;
using testing::IsPrefixRunSuffix;

// Records the Connection's calls and lets the test wait for them. Calls
// come on the scheduler thread.
class WaitingHandler : public ConnectionEventHandler {
 public:
  void OnCacheHost(const std::string& host) override { Record("cache_host " + host); }
  void OnReady(int64_t, const std::string& session_id) override { Record("ready " + session_id); }
  void OnDataMessage(const Variant& message) override { Record("data " + VariantToJson(message)); }
  void OnDisconnect(DisconnectReason reason) override { Record("disconnect " + std::to_string(reason)); }
  void OnKill(const std::string& reason) override { Record("kill " + reason); }

  // Runs after each call is recorded (on the scheduler thread), so a test
  // can act from inside a call as the persistent connection does. Set while
  // the socket may already report, hence under the lock.
  void SetAfterEvent(std::function<void(const std::string&)> after_event) {
    std::lock_guard<std::mutex> lock(mutex_);
    after_event_ = std::move(after_event);
  }

  // Waits (at most a generous minute, so a broken build fails rather than
  // hangs) until a line starting with `prefix` has been recorded; returns it.
  std::string WaitFor(const std::string& prefix) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    changed_.wait_for(lock, std::chrono::minutes(1), [&]() {
      for (const std::string& line : events_) {
        if (line.rfind(prefix, 0) == 0) {
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  void Record(const std::string& line) {
    std::function<void(const std::string&)> after_event;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(line);
      changed_.notify_all();
      after_event = after_event_;
    }
    if (after_event) after_event(line);
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::function<void(const std::string&)> after_event_;
};

#if defined(_WIN32)
using NativeSocket = SOCKET;
constexpr NativeSocket kNoSocket = INVALID_SOCKET;
void CloseSocket(NativeSocket socket) { closesocket(socket); }
#else
using NativeSocket = int;
constexpr NativeSocket kNoSocket = -1;
void CloseSocket(NativeSocket socket) { close(socket); }
#endif

// A TCP socket bound to a free port on 127.0.0.1.
class LoopbackSocket {
 public:
  LoopbackSocket() {
#if defined(_WIN32)
    static const bool sockets_ready = [] {
      WSADATA data;
      return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    EXPECT_TRUE(sockets_ready);
#endif
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackSocket() {
    if (held_ != kNoSocket) CloseSocket(held_);
    CloseSocket(fd_);
  }
  uint16_t port() const { return port_; }
  void Listen() { listen(fd_, 4); }
  // Accepts one connection, waits for its first bytes and keeps it open
  // without ever answering.
  void AcceptFirstBytesAndHold() {
    held_ = accept(fd_, nullptr, nullptr);
    char byte = 0;
    if (held_ != kNoSocket) (void)recv(held_, &byte, 1, 0);
  }

 private:
  NativeSocket fd_ = kNoSocket;
  NativeSocket held_ = kNoSocket;
  uint16_t port_ = 0;
};

class WebSocketClientImplTest : public ::testing::Test {
 protected:
  void TearDown() override { rest::SetTrustedCaFile(""); }

  std::unique_ptr<Connection> Open(const std::string& host, bool secure, bool configured_host,
                                   scheduler::Scheduler* scheduler = nullptr) {
    auto connection = std::make_unique<Connection>(scheduler != nullptr ? scheduler : &scheduler_,
                                                   HostInfo(host, "quill", secure, configured_host), "",
                                                   &handler_, &logger_, "");
    connection->Open();
    return connection;
  }

  scheduler::Scheduler scheduler_;
  Logger logger_{&SystemLogger::Get(), kLogLevelVerbose};
  WaitingHandler handler_;
};

TEST_F(WebSocketClientImplTest, RefusedConnectionFailsToOpen) {
  LoopbackSocket closed_port;  // bound, never listening
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    WaitingHandler handler;
    auto connection = std::make_unique<Connection>(
        &scheduler_, HostInfo("127.0.0.1:" + std::to_string(closed_port.port()), "quill", secure, true), "",
        &handler, &logger_, "");
    connection->Open();
    EXPECT_EQ(handler.WaitFor("disconnect"), "disconnect 4");
  }
}

TEST_F(WebSocketClientImplTest, PlainWebSocketOnlyToThisMachine) {
  firebase::testing::ScopedLogCapture log;
  auto connection = Open("db.example.invalid", false, true);
  EXPECT_EQ(handler_.WaitFor("disconnect"), "disconnect 4");
  EXPECT_TRUE(log.Contains("plain ws:// is accepted for loopback hosts only"));
}

TEST_F(WebSocketClientImplTest, MalformedHostsFailToOpen) {
  firebase::testing::ScopedLogCapture log;
  for (const char* host : {"127.0.0.1:0", "127.0.0.1:99999", "127.0.0.1:8x", "[::1", "user@127.0.0.1"}) {
    SCOPED_TRACE(host);
    WaitingHandler handler;
    auto connection = std::make_unique<Connection>(&scheduler_, HostInfo(host, "quill", true, true), "",
                                                   &handler, &logger_, "");
    connection->Open();
    EXPECT_EQ(handler.WaitFor("disconnect"), "disconnect 4");
  }
}

// The time-out runs on the scheduler's clock and covers every stage up to
// the WebSocket handshake: a server that takes the connection and then says
// nothing (to the TLS hello or to the upgrade request) is given up on.
TEST_F(WebSocketClientImplTest, ConnectTimesOutOnTheSchedulersClock) {
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "silent during the TLS handshake" : "silent during the WebSocket handshake");
    firebase::testing::FakeTickClock clock;
    scheduler::Scheduler scheduler(&clock);
    WaitingHandler handler;
    LoopbackSocket silent;
    silent.Listen();
    auto connection = std::make_unique<Connection>(
        &scheduler, HostInfo("127.0.0.1:" + std::to_string(silent.port()), "quill", secure, true), "", &handler,
        &logger_, "");
    connection->Open();
    silent.AcceptFirstBytesAndHold();
    clock.AdvanceMs(Connection::kConnectTimeoutMs - 1);
    clock.AdvanceMs(1);
    EXPECT_EQ(handler.WaitFor("disconnect"), "disconnect 4");
    EXPECT_THAT(handler.events(), ElementsAre("disconnect 4"));
    connection.reset();
    scheduler.CancelAllAndShutdownWorkerThread();
  }
}

#if defined(_WIN32)
// OpenSSL finds no roots by itself on Windows: a context trusts what the
// system's ROOT store holds only once they are copied in (a store that
// yields none, as when its entries' encoding is misread, would make every
// public server fail its handshake).
TEST(SystemRootsTest, TheSystemsRootStoreLandsInTheContext) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context.get()))), 0);
  std::string error;
  ASSERT_TRUE(TrustSystemRoots(context.get(), &error)) << error;
  EXPECT_GT(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context.get()))), 0);
}
#endif

// The certificate must be for the host and from a trusted CA; the extra CA
// file vouches only for hosts that came from a setting.
TEST_F(WebSocketClientImplTest, VerifiesTheServersCertificate) {
  firebase::testing::TempDir directory;
  rest::testing::TestCertificateAuthority our_ca("quillmere database test CA");
  rest::testing::TestCertificateAuthority stranger_ca("stranger CA");
  const std::string our_ca_file = our_ca.WritePem(directory.path() + "/our_ca.pem");
  const std::string stranger_ca_file = stranger_ca.WritePem(directory.path() + "/stranger_ca.pem");
  struct Case {
    const char* name;
    const char* subject_alt_name;
    std::string ca_file;
    bool configured_host;
    bool tls_completes;
  };
  const Case cases[] = {
      {"certificate for this host", "IP:127.0.0.1", our_ca_file, true, true},
      {"certificate for another host", "DNS:other.invalid", our_ca_file, true, false},
      {"certificate for this host from an untrusted CA", "IP:127.0.0.1", stranger_ca_file, true, false},
      {"extra CA for a host that is not a setting", "IP:127.0.0.1", our_ca_file, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rest::SetTrustedCaFile(c.ca_file);
    rest::testing::TlsTestServer server(our_ca, c.subject_alt_name);
    WaitingHandler handler;
    auto connection = std::make_unique<Connection>(
        &scheduler_, HostInfo("127.0.0.1:" + std::to_string(server.port()), "quill", true, c.configured_host),
        "", &handler, &logger_, "");
    connection->Open();
    // The test server answers the upgrade with a plain 200, so even a
    // trusted handshake ends before the socket opens.
    EXPECT_EQ(handler.WaitFor("disconnect"), "disconnect 4");
    EXPECT_EQ(server.handshakes(), c.tls_completes ? 1 : 0);
  }
}

// Against the local emulator's database endpoint, over ws and wss.
class WebSocketEmulatorTest : public quillmere::testing::EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    rest::SetTrustedCaFile(emulator_->ca_file());
  }
  void TearDown() override { rest::SetTrustedCaFile(""); }

  static std::string Host(bool secure) {
    return "127.0.0.1:" + std::to_string(secure ? emulator_->https_port() : emulator_->http_port());
  }
  // Opens a Connection to the emulator and waits for the server's handshake.
  std::unique_ptr<Connection> Connect(bool secure, WaitingHandler* handler, const std::string& app_check_token = "") {
    auto connection = std::make_unique<Connection>(&scheduler_, HostInfo(Host(secure), "quill", secure, true), "",
                                                   handler, &logger_, app_check_token);
    connection->Open();
    EXPECT_NE(handler->WaitFor("ready"), "");
    return connection;
  }
  // The emulator's log of what arrived on its sockets, once it holds at least
  // `count` frames (bounded, so a lost frame fails instead of hanging).
  static std::vector<std::string> FramesIn(size_t count) {
    std::vector<std::string> frames;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < give_up) {
      frames.clear();
      for (const quillmere::testing::LoggedRequest& entry : emulator_->RequestLog("/.ws")) {
        if (entry.method == "FRAME_IN") frames.push_back(entry.body);
      }
      if (frames.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return frames;
  }

  scheduler::Scheduler scheduler_;
  Logger logger_{&SystemLogger::Get(), kLogLevelVerbose};

 public:
  static quillmere::testing::EmulatorProcess* emulator() { return emulator_; }
};

TEST_F(WebSocketEmulatorTest, OpensAndReceivesTheHandshake) {
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    WaitingHandler handler;
    std::unique_ptr<Connection> connection = Connect(secure, &handler);
    EXPECT_EQ(connection->state(), Connection::kStateConnected);
    std::vector<std::string> events = handler.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "cache_host " + Host(secure));
    EXPECT_THAT(events[1], IsPrefixRunSuffix("ready ", "0123456789abcdef", ""));
    connection->Close(kDisconnectReasonManual);
    EXPECT_EQ(handler.WaitFor("disconnect"), "disconnect 0");
  }
}

TEST_F(WebSocketEmulatorTest, UpgradeCarriesTheClientHeaders) {
  App::RegisterLibrary("fire-cpp", "13.11.0");
  struct Case {
    const char* name;
    std::string app_check_token;
    std::optional<std::string> logged_app_check;
  };
  const Case cases[] = {
      {"with an App Check token", "attest-123", "<redacted len=10>"},
      {"without one", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emulator_->ClearRequestLog();
    WaitingHandler handler;
    std::unique_ptr<Connection> connection = Connect(true, &handler, c.app_check_token);
    std::vector<quillmere::testing::LoggedRequest> log = emulator_->RequestLog("/.ws");
    ASSERT_FALSE(log.empty());
    const quillmere::testing::LoggedRequest& upgrade = log.front();
    EXPECT_EQ(upgrade.target, "/.ws?ns=quill&v=5");
    auto header = [&upgrade](const char* name) -> std::optional<std::string> {
      for (const std::string& line : upgrade.headers) {
        const size_t colon = line.find(':');
        if (line.size() > colon && strncasecmp(line.c_str(), name, colon) == 0 && name[colon] == '\0') {
          return line.substr(colon + 1);
        }
      }
      return std::nullopt;
    };
    EXPECT_EQ(header("User-Agent"), HostInfo("h", "n", true).web_socket_user_agent());
    EXPECT_EQ(header("x-firebase-client"), App::GetUserAgent());
    EXPECT_EQ(header("X-Firebase-AppCheck"), c.logged_app_check);
    EXPECT_EQ(header("Host"), Host(true));
  }
}

// The wrapper {"d":<text>,"t":"d"} adds 16 bytes to a string's text.
Variant MessageOfWireLength(size_t length) { return Variant(std::string(length - 16, 'm')); }

TEST_F(WebSocketEmulatorTest, LongMessagesGoInCountedFrames) {
  WaitingHandler handler;
  std::unique_ptr<Connection> connection = Connect(false, &handler);
  for (size_t length : {size_t{16384}, size_t{16385}, size_t{32768}}) {
    ASSERT_TRUE(connection->Send(MessageOfWireLength(length), false));
  }
  std::vector<std::string> frames = FramesIn(7);
  ASSERT_EQ(frames.size(), 7u);
  // The emulator logs a count frame and pieces by their length, and the
  // joined message with the last piece.
  EXPECT_EQ(frames[0].substr(0, 6), R"({"d":")");
  EXPECT_EQ(frames[1], "<frame len=1>");
  EXPECT_EQ(frames[2], "<frame len=16384>");
  EXPECT_EQ(frames[3].substr(0, 19), R"(<frame len=1>{"d":")");
  EXPECT_EQ(frames[4], "<frame len=1>");
  EXPECT_EQ(frames[5], "<frame len=16384>");
  EXPECT_EQ(frames[6].substr(0, 23), R"(<frame len=16384>{"d":")");
  EXPECT_EQ(handler.events().size(), 2u) << "the server took every message";
}

// Asks the emulator to act on every open database socket.
void ActOnSockets(const std::string& action, const std::string& body = "{}") {
  quillmere::testing::HttpReply reply =
      WebSocketEmulatorTest::emulator()->Call("POST", "/control/database/connections/" + action, body);
  ASSERT_EQ(reply.status, 200) << reply.body;
}

TEST_F(WebSocketEmulatorTest, ServerEndsTheConnection) {
  struct Case {
    const char* action;
    const char* body;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"kill", R"({"reason":"maintenance"})", {"kill maintenance", "disconnect 5"}},
      {"reset", R"({"host":"db-2.example.com"})", {"cache_host db-2.example.com", "disconnect 6"}},
      {"close", "{}", {"disconnect 3"}},
      {"drop", "{}", {"disconnect 3"}},
  };
  for (bool secure : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(secure ? "wss " : "ws ") + c.action);
      WaitingHandler handler;
      std::unique_ptr<Connection> connection = Connect(secure, &handler);
      ActOnSockets(c.action, c.body);
      ASSERT_NE(handler.WaitFor("disconnect"), "");
      std::vector<std::string> events = handler.events();
      events.erase(events.begin(), events.begin() + 2);
      EXPECT_EQ(events, c.expected);
    }
  }
}

// The persistent connection drops its Connection from inside OnKill, on the
// scheduler thread, inside the socket's own event.
TEST_F(WebSocketEmulatorTest, OwnerDestroysTheConnectionOnAServerKill) {
  WaitingHandler handler;
  std::unique_ptr<Connection> connection = Connect(true, &handler);
  Semaphore destroyed;
  handler.SetAfterEvent([&connection, &destroyed](const std::string& line) {
    if (line.rfind("kill", 0) != 0) return;
    connection.reset();
    destroyed.Post();
  });
  ActOnSockets("kill", R"({"reason":"gone for good"})");
  destroyed.Wait();
  EXPECT_EQ(connection, nullptr);
  // Let anything still queued on the scheduler run: nothing may follow.
  Semaphore drained;
  scheduler_.Schedule([&drained]() { drained.Post(); });
  drained.Wait();
  std::vector<std::string> events = handler.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], "kill gone for good");
}

TEST_F(WebSocketEmulatorTest, JoinsCountedFramesFromTheServer) {
  for (size_t length : {size_t{16384}, size_t{16385}, size_t{32768}, size_t{40000}}) {
    SCOPED_TRACE(length);
    WaitingHandler handler;
    std::unique_ptr<Connection> connection = Connect(false, &handler);
    // {"t":"d","d":"<text>"} is 16 bytes more than the text.
    const std::string text(length - 16, 'j');
    const std::string message = R"({"t":"d","d":")" + text + R"("})";
    std::vector<std::string> frames;
    if (message.size() <= Connection::kMaxFrameSize) {
      frames.push_back(message);
    } else {
      const size_t pieces = (message.size() + Connection::kMaxFrameSize - 1) / Connection::kMaxFrameSize;
      frames.push_back(std::to_string(pieces));
      for (size_t offset = 0; offset < message.size(); offset += Connection::kMaxFrameSize) {
        frames.push_back(message.substr(offset, Connection::kMaxFrameSize));
      }
    }
    for (const std::string& frame : frames) {
      ActOnSockets("send", VariantToJson(Variant(std::map<Variant, Variant>{{Variant("frame"), Variant(frame)}})));
    }
    EXPECT_EQ(handler.WaitFor("data"), "data \"" + text + "\"");
    EXPECT_EQ(handler.events().size(), 3u);
  }
}

TEST_F(WebSocketEmulatorTest, LargeValueRoundTrip) {
  const std::string value(40000, 'v');
  quillmere::testing::HttpReply put =
      emulator_->Call("PUT", "/control/database/data/quill/big", "\"" + value + "\"");
  ASSERT_EQ(put.status, 200) << put.body;
  WaitingHandler handler;
  std::unique_ptr<Connection> connection = Connect(true, &handler);
  ASSERT_TRUE(connection->Send(JsonToVariant(R"({"r":1,"a":"g","b":{"p":"/big"}})"), false));
  EXPECT_EQ(handler.WaitFor("data"), R"(data {"b":{"d":")" + value + R"(","s":"ok"},"r":1})");
}

// A server that opens the socket and then never sends its handshake is given
// up on after the connect time-out, on the scheduler's clock.
TEST_F(WebSocketEmulatorTest, HeldHandshakeTimesOut) {
  quillmere::testing::HttpReply fault =
      emulator_->Call("POST", "/control/database/faults", R"({"kind":"hold","action":"h"})");
  ASSERT_EQ(fault.status, 200) << fault.body;
  firebase::testing::FakeTickClock clock;
  scheduler::Scheduler scheduler(&clock);
  WaitingHandler handler;
  auto connection = std::make_unique<Connection>(&scheduler, HostInfo(Host(false), "quill", false, true), "",
                                                 &handler, &logger_, "");
  connection->Open();
  // Waits until the emulator holds the socket's handshake: the socket is
  // open, so only the handshake deadline can end it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < give_up &&
         emulator_->Call("GET", "/control/database/connections").body.find(R"("held":1)") == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  clock.AdvanceMs(Connection::kConnectTimeoutMs);
  EXPECT_EQ(handler.WaitFor("disconnect"), "disconnect 4");
  EXPECT_THAT(handler.events(), ElementsAre("disconnect 4"));
  connection.reset();
  scheduler.CancelAllAndShutdownWorkerThread();
}

// Not on Windows: there the tests share one emulator the caller started,
// which they must not end.
#if !defined(_WIN32)
TEST_F(WebSocketEmulatorTest, ServerGoingAwayAfterOpenIsAClose) {
  // An emulator of this test's own, as it does not survive.
  quillmere::testing::EmulatorProcess doomed;
  WaitingHandler handler;
  auto connection = std::make_unique<Connection>(
      &scheduler_, HostInfo("127.0.0.1:" + std::to_string(doomed.http_port()), "quill", false, true), "",
      &handler, &logger_, "");
  connection->Open();
  ASSERT_NE(handler.WaitFor("ready"), "");
  doomed.SendSignal(SIGKILL);
  EXPECT_EQ(handler.WaitFor("disconnect"), "disconnect 3");
}
#endif

}  // namespace
}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase
