// Connection: one attempt at a socket to the database server, and the message
// layer on it. It frames outgoing messages (pieces of 16384 bytes, preceded
// by a frame holding the piece count when there is more than one), joins
// incoming pieces, keeps the socket alive while connected, answers the
// server's control messages (handshake, reset, shutdown, error) and reports
// to its owner, the persistent connection, through a ConnectionEventHandler.
//
// A Connection is opened once and never reopened: the owner makes a new one
// for every attempt. States: created -> Open -> connecting -> server
// handshake -> connected -> Close (any reason) -> disconnected.
//
// Thread rules: Open, Send and Close may be called from any thread; they and
// every socket event serialise on one recursive lock. Socket events and the
// keep-alive run on the scheduler, and so do the handler's calls they cause;
// Close called by the owner calls OnDisconnect on the owner's own stack.
//
// Destruction: the owner may destroy the Connection at any time, also from
// inside one of its own handler calls (OnKill, OnDisconnect, ...). From the
// destructor on the handler is never called again. When the destructor runs
// inside such a call, the rest of that event is finished on state that
// outlives the Connection object and is freed, with the socket, when the
// event returns; otherwise the destructor closes the socket and waits for the
// socket's thread.
#ifndef QUILLMERE_DATABASE_CONNECTION_CONNECTION_H_
#define QUILLMERE_DATABASE_CONNECTION_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "database/connection/host_info.h"
#include "database/connection/web_socket_client_interface.h"
#include "runtime/variant.h"

namespace firebase {
class LoggerBase;
namespace scheduler {
class Scheduler;
}  // namespace scheduler

namespace database {
namespace internal {
namespace connection {

// Why a Connection closed, as given to ConnectionEventHandler::OnDisconnect.
enum DisconnectReason : uint32_t {
  // The owner closed it.
  kDisconnectReasonManual = 0,
  // A server message or control message without a usable type, or one that
  // is not a JSON object.
  kDisconnectReasonServerMessageInvalid = 1,
  // The socket failed after it had opened.
  kDisconnectReasonOtherSideError = 2,
  // The socket closed after it had opened.
  kDisconnectReasonOtherSideClose = 3,
  // The socket closed or failed before it ever opened.
  kDisconnectReasonFailToOpen = 4,
  // The server shut the connection down ("s").
  kDisconnectReasonShutdown = 5,
  // The server moved the database to another host ("r").
  kDisconnectReasonHostChange = 6,
};

// Implemented by the owner of a Connection. Called as the Connection's
// header describes; none of these calls may wait for the scheduler thread.
class ConnectionEventHandler {
 public:
  virtual ~ConnectionEventHandler();
  // The server named the host to use from now on (empty when it named none).
  virtual void OnCacheHost(const std::string& host) = 0;
  // The server's handshake arrived: its time in milliseconds since 1970 (0
  // when it sent none) and the session id (empty when none).
  virtual void OnReady(int64_t timestamp_ms, const std::string& session_id) = 0;
  // The payload of a data message.
  virtual void OnDataMessage(const Variant& message) = 0;
  // The connection closed; called once.
  virtual void OnDisconnect(DisconnectReason reason) = 0;
  // The server shut the connection down for good; OnDisconnect
  // (kDisconnectReasonShutdown) follows unless the owner destroys the
  // Connection first.
  virtual void OnKill(const std::string& reason) = 0;
};

class Connection {
 public:
  enum State {
    kStateCreated = 0,
    kStateConnecting = 1,
    kStateConnected = 2,
    kStateDisconnected = 3,
  };

  // Outgoing messages go in frames of at most this many bytes.
  static constexpr size_t kMaxFrameSize = 16384;
  // A keep-alive frame "0" is sent this often while connected.
  static constexpr int64_t kKeepAliveMs = 45000;
  // Reaching the server, TLS and the WebSocket handshake together; and,
  // from Open, until the server's own handshake message (without it the
  // Connection closes with kDisconnectReasonFailToOpen).
  static constexpr int kConnectTimeoutMs = 30000;
  // A message joined from several frames may be at most this long; the
  // server announces up to 999999 frames, and trusting that would let it
  // exhaust memory.
  static constexpr size_t kMaxJoinedMessageSize = size_t{256} << 20;

  // Builds the URL from `host_info` and `last_session_id` (empty when there
  // was no previous session) and creates the socket client through `factory`
  // (the default factory when empty). `scheduler`, `handler` and `logger`
  // must outlive the Connection. `app_check_token` is a secret and never
  // logged.
  Connection(scheduler::Scheduler* scheduler, const HostInfo& host_info, const std::string& last_session_id,
             ConnectionEventHandler* handler, const LoggerBase* logger, const std::string& app_check_token,
             WebSocketClientFactory factory = nullptr);
  ~Connection();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts connecting; only from kStateCreated (otherwise logs an error).
  void Open();

  // Sends {"t": "d", "d": message} while connected. `sensitive` keeps the
  // text out of the log (authentication). Returns false, after logging an
  // error, when the message was dropped: not connected, or it cannot be
  // written as strict JSON (a blob, a non-finite number, a string that is
  // not UTF-8), which the server would refuse or misread.
  bool Send(const Variant& message, bool sensitive);

  // Closes the socket and reports OnDisconnect(reason), unless already
  // closed (then logs an error and does nothing).
  void Close(DisconnectReason reason);

  State state() const;
  // "[conn_N]", N counting Connections made by the process from 0.
  const std::string& log_id() const;

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CONNECTION_CONNECTION_H_
