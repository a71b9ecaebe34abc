// A small blocking WebSocket client for tests of the emulator's WebSocket
// endpoints: plain sockets, OpenSSL for wss (the emulator's CA trusted,
// certificate and address checks on), text frames only, masked as a client
// must. Enough to speak the database protocol frame by frame and to see
// exactly what the server sends, close frames and dropped sockets included.
//
//   WebSocketClient ws = WebSocketClient::Connect({.port = emulator.http_port()});
//   ws.SendText(R"({"t":"d","d":{"r":1,"a":"q","b":{"p":"/"}}})");
//   std::optional<std::string> frame = ws.ReceiveText();
//
// Not thread-safe; one thread per client.
#ifndef QUILLMERE_EMULATOR_TESTING_WEBSOCKET_CLIENT_H_
#define QUILLMERE_EMULATOR_TESTING_WEBSOCKET_CLIENT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::testing {

struct WebSocketOptions {
  uint16_t port = 0;
  bool tls = false;
  std::string ca_file;                       // with tls: the CA to trust
  std::string target = "/.ws?ns=test&v=5";  // path and query of the upgrade request
  std::string host;                          // the Host field; "127.0.0.1:PORT" when empty
  std::vector<std::string> headers;          // more fields, "Name: value"
  // Bound on every wait, so that a broken server fails the test instead of
  // hanging it; never part of what a test checks.
  int timeout_ms = 30000;
};

class WebSocketClient {
 public:
  // Connects, sends the upgrade request and reads the answer. Throws
  // std::runtime_error when the TCP or TLS connection fails; a refused
  // upgrade is not an error: see status() and open().
  static WebSocketClient Connect(const WebSocketOptions& options);

  WebSocketClient(WebSocketClient&&) noexcept;
  WebSocketClient& operator=(WebSocketClient&&) noexcept;
  ~WebSocketClient();

  // The status of the answer to the upgrade request (101 when accepted), its
  // head (status line and fields) and, when refused, its body.
  int status() const;
  const std::string& response_head() const;
  const std::string& response_body() const;
  // Upgraded and not closed by either side.
  bool open() const;

  // One masked text frame; returns false when the socket is gone.
  bool SendText(const std::string& text);
  // Any frame, as given (opcode, FIN set, masked): for malformed input.
  bool SendFrame(uint8_t opcode, const std::string& payload);

  // The next text message (fragments joined). Pings are answered on the
  // way. Nullopt when the server closed (close frame or socket end; see
  // close_code()) or nothing came within the time-out (see timed_out()).
  std::optional<std::string> ReceiveText();
  bool timed_out() const;
  // The code of the server's close frame; nullopt when the socket ended
  // without one (dropped) or is still open.
  std::optional<int> close_code() const;

  // Sends a close frame (1000) and waits for the server's, then closes.
  void Close();
  // Closes the socket without a close frame, as a client losing its
  // network does.
  void Drop();

 private:
  struct State;
  explicit WebSocketClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quillmere::testing

#endif  // QUILLMERE_EMULATOR_TESTING_WEBSOCKET_CLIENT_H_
