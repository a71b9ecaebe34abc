// The real socket, through a Connection, against servers on 127.0.0.1: ports
// that refuse or never answer, TLS servers of the test's own (certificates
// for the wrong host, CAs that are not trusted) and the local emulator.
#include "database/connection/web_socket_client_impl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/connection/connection.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rest/testing/tls_test_server.h"
#include "rest/transport_curl.h"
#include "runtime/log.h"
#include "runtime/scheduler.h"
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

// Records the Connection's calls and lets the test wait for them. Calls
// come on the scheduler thread.
class WaitingHandler : public ConnectionEventHandler {
 public:
  void OnCacheHost(const std::string& host) override { Record("cache_host " + host); }
  void OnReady(int64_t, const std::string& session_id) override { Record("ready " + session_id); }
  void OnDataMessage(const Variant& message) override { Record("data " + VariantToJson(message)); }
  void OnDisconnect(DisconnectReason reason) override { Record("disconnect " + std::to_string(reason)); }
  void OnKill(const std::string& reason) override { Record("kill " + reason); }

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
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(line);
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// A TCP socket bound to a free port on 127.0.0.1.
class LoopbackSocket {
 public:
  LoopbackSocket() {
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
    if (held_ >= 0) close(held_);
    close(fd_);
  }
  uint16_t port() const { return port_; }
  void Listen() { listen(fd_, 4); }
  // Accepts one connection, waits for its first bytes and keeps it open
  // without ever answering.
  void AcceptFirstBytesAndHold() {
    held_ = accept(fd_, nullptr, nullptr);
    char byte = 0;
    if (held_ >= 0) (void)read(held_, &byte, 1);
  }

 private:
  int fd_ = -1;
  int held_ = -1;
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

}  // namespace
}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase
