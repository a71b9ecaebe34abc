// The realtime database over real sockets: the WebSocket endpoint on both
// ports, the protocol as a client sees it frame by frame, broadcasts between
// clients, and the faults of the control API.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "emulator/testing/emulator_test.h"
#include "emulator/testing/websocket_client.h"

namespace quillmere::testing {
namespace {

using nlohmann::json;

class DatabaseSocketTest : public EmulatorTest {
 protected:
  WebSocketClient Open(bool tls = false, std::string target = "/.ws?ns=test&v=5") {
    WebSocketOptions options;
    options.port = tls ? emulator_->https_port() : emulator_->http_port();
    options.tls = tls;
    options.ca_file = emulator_->ca_file();
    options.target = std::move(target);
    return WebSocketClient::Connect(options);
  }

  // The next message as JSON; a failed test when the socket ends instead.
  static json Next(WebSocketClient& ws) {
    std::optional<std::string> text = ws.ReceiveText();
    if (!text) {
      ADD_FAILURE() << (ws.timed_out() ? "nothing arrived" : "the socket ended");
      return json();
    }
    return json::parse(*text, nullptr, false);
  }
};

TEST_F(DatabaseSocketTest, HandshakeOnBothPorts) {
  std::string sessions[2];
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    WebSocketClient ws = Open(tls);
    ASSERT_EQ(ws.status(), 101) << ws.response_head();
    json handshake = Next(ws);
    EXPECT_EQ(handshake["t"], "c");
    EXPECT_EQ(handshake["d"]["t"], "h");
    const json& d = handshake["d"]["d"];
    EXPECT_TRUE(d["ts"].is_number_integer());
    EXPECT_GT(d["ts"].get<int64_t>(), 0);
    EXPECT_EQ(d["v"], "5");
    uint16_t port = tls ? emulator_->https_port() : emulator_->http_port();
    EXPECT_EQ(d["h"], "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(d["s"].is_string());
    sessions[tls] = d["s"];
    EXPECT_FALSE(sessions[tls].empty());
    ws.Close();
    EXPECT_EQ(ws.close_code(), 1000);
  }
  EXPECT_NE(sessions[0], sessions[1]) << "every socket gets its own session id";
}

TEST_F(DatabaseSocketTest, UpgradeNeedsLoopbackHostAndKnownPath) {
  struct Case {
    const char* name;
    std::string host;
    std::vector<std::string> headers;
    std::string target;
    int status;
  };
  const Case cases[] = {
      {"localhost", "localhost", {}, "/.ws?ns=a&v=5", 101},
      {"foreign host", "evil.example:80", {}, "/.ws?ns=a&v=5", 403},
      {"foreign origin", "", {"Origin: https://evil.example"}, "/.ws?ns=a&v=5", 403},
      {"loopback origin", "", {"Origin: http://localhost:3000"}, "/.ws?ns=a&v=5", 101},
      {"no endpoint", "", {}, "/elsewhere", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebSocketOptions options;
    options.port = emulator_->http_port();
    options.host = c.host;
    options.headers = c.headers;
    options.target = c.target;
    WebSocketClient ws = WebSocketClient::Connect(options);
    EXPECT_EQ(ws.status(), c.status) << ws.response_head();
    EXPECT_EQ(ws.open(), c.status == 101);
  }
}

TEST_F(DatabaseSocketTest, RequestLogShowsUpgradeAndFrames) {
  WebSocketClient ws = Open(false, "/.ws?ns=logged&v=5&ls=previous");
  Next(ws);
  std::vector<LoggedRequest> log = emulator_->RequestLog("/.ws");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].scheme, "http");
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/.ws?ns=logged&v=5&ls=previous");
  EXPECT_EQ(log[1].scheme, "ws");
  EXPECT_EQ(log[1].method, "FRAME_OUT");
  EXPECT_NE(log[1].body.find(R"("t":"h")"), std::string::npos) << log[1].body;
}

}  // namespace
}  // namespace quillmere::testing
