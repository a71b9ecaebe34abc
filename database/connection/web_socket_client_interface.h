// The socket under a Connection, behind an interface so that the message
// layer is tested without a network and so that only one file of the project
// compiles the WebSocket library (web_socket_client_impl.cc).
//
// A client makes one connection attempt in its life. Its operations only
// queue work and return; what happens on the socket comes back through the
// WebSocketClientEventHandler.
//
// Thread rules: Connect, Close and Send may be called from any thread, but
// never from inside one of the client's own events. Events are delivered one
// at a time, in the order they happened, on the scheduler the client was
// created with (never on the caller's stack of Connect/Close/Send), and none
// is delivered after the client's destructor has returned. The destructor
// closes the socket and waits for the client's own threads; it may run on the
// scheduler thread, also from inside one of the client's events.
#ifndef QUILLMERE_DATABASE_CONNECTION_WEB_SOCKET_CLIENT_INTERFACE_H_
#define QUILLMERE_DATABASE_CONNECTION_WEB_SOCKET_CLIENT_INTERFACE_H_

#include <functional>
#include <memory>
#include <string>

namespace firebase {
class LoggerBase;
namespace scheduler {
class Scheduler;
}  // namespace scheduler

namespace database {
namespace internal {
namespace connection {

class WebSocketClientEventHandler {
 public:
  virtual ~WebSocketClientEventHandler();
  // The handshake completed; text frames can flow.
  virtual void OnOpen() = 0;
  // One whole text frame.
  virtual void OnMessage(const std::string& message) = 0;
  // The socket closed (either side, after or before it opened).
  virtual void OnClose() = 0;
  // The socket failed; `url` is the address it was connecting to. A failure
  // brings no OnClose of its own.
  virtual void OnError(const std::string& url) = 0;
};

class WebSocketClientInterface {
 public:
  virtual ~WebSocketClientInterface();
  // Starts the one connection attempt. Reaching the server, TLS and the
  // WebSocket handshake together must finish within `timeout_ms`; otherwise
  // the attempt fails with OnError.
  virtual void Connect(int timeout_ms) = 0;
  // Closes the socket (code 1000) if it is open or opening.
  virtual void Close() = 0;
  // Sends `message` as one text frame when the socket is open; otherwise it
  // is dropped with a warning.
  virtual void Send(const std::string& message) = 0;
};

// What a client is created with.
struct WebSocketClientOptions {
  std::string url;  // ws:// or wss://
  std::string user_agent;
  // Sent as "X-Firebase-AppCheck" when not empty. A secret: never logged.
  std::string app_check_token;
  // The host came from a setting (HostInfo::configured_host): the extra CA
  // file of rest::GetTrustedCaFile() is trusted besides the system's.
  bool configured_host = false;
};

// Makes the client of a Connection. `handler`, `scheduler` and `logger`
// outlive the client.
using WebSocketClientFactory = std::function<std::unique_ptr<WebSocketClientInterface>(
    const WebSocketClientOptions& options, WebSocketClientEventHandler* handler,
    scheduler::Scheduler* scheduler, const LoggerBase* logger)>;

// The factory Connections use when they are given none: a test's fake when
// one is installed, else the real client.
WebSocketClientFactory GetDefaultWebSocketClientFactory();
// For tests that open Connections through code they do not construct
// themselves (the persistent connection): replaces the default factory until
// called again with an empty one.
void InstallWebSocketClientFactory(WebSocketClientFactory factory);

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CONNECTION_WEB_SOCKET_CLIENT_INTERFACE_H_
