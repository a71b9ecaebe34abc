// The seam between the network server and the WebSocket services (the
// realtime database), as request_handler.h is for HTTP: the server performs
// the upgrade and moves text frames; everything above it sees these plain
// interfaces and never the network library.
//
// Threads: every call in both directions happens on the server's single I/O
// thread, so a service needs no locks for state only that thread touches.
#ifndef QUILLMERE_EMULATOR_WEBSOCKET_HANDLER_H_
#define QUILLMERE_EMULATOR_WEBSOCKET_HANDLER_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "emulator/http_message.h"

namespace quillmere::emulator {

// The server's side of one accepted WebSocket.
class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;

  // Queues one text frame; frames go out in the order queued. Ignored once
  // the socket is closed.
  virtual void Send(std::string text) = 0;
  // Sends a close frame (code 1000) after the frames already queued, then
  // ends the connection.
  virtual void Close() = 0;
  // Ends the connection at once, without a close frame and without the
  // frames still queued: what a client sees when the network fails.
  virtual void Drop() = 0;
  // Runs `task` after `delay` unless the connection has ended by then.
  virtual void After(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// A service's side of one accepted WebSocket. The server calls OnOpen once,
// then OnMessage per text frame received, then OnClose exactly once when the
// connection has ended for whatever reason (after which it drops the peer).
// An exception from any of them drops that connection only.
class WebSocketPeer {
 public:
  virtual ~WebSocketPeer() = default;

  // The peer may keep `connection` but must let it go in OnClose, since the
  // connection holds the peer.
  virtual void OnOpen(std::shared_ptr<WebSocketConnection> connection) = 0;
  virtual void OnMessage(std::string text) = 0;
  virtual void OnClose() = 0;
};

// What to do with an upgrade request, decided once its header has arrived.
struct WebSocketPlan {
  // Accept the upgrade and relay the connection to this peer.
  std::shared_ptr<WebSocketPeer> peer;
  // Without a peer: answer this instead of upgrading (a refusal; its
  // delivery may drop the connection). Without either: the path has no
  // WebSocket endpoint and the request is served as plain HTTP.
  std::optional<HttpResponse> refusal;
};

class WebSocketHandler {
 public:
  virtual ~WebSocketHandler() = default;
  // `request` has its header only (an upgrade carries no body).
  virtual WebSocketPlan AcceptWebSocket(const HttpRequest& request) = 0;
};

}  // namespace quillmere::emulator

#endif  // QUILLMERE_EMULATOR_WEBSOCKET_HANDLER_H_
