// The seam between the persistent connection and its sockets: what the
// persistent connection asks of one socket attempt (WireConnection), and the
// factory that makes one per attempt. Production makes the WebSocket
// Connection; tests make a fake that records what was sent and plays the
// server's side.
//
// Thread rules: a WireConnection is made, used and destroyed on the database
// scheduler's thread. It reports to its handler on that thread too, possibly
// from inside Close (a close reports OnDisconnect before it returns), so the
// handler must not destroy the connection from inside such a report.
#ifndef QUILLMERE_DATABASE_CONNECTION_CONNECTION_FACTORY_H_
#define QUILLMERE_DATABASE_CONNECTION_CONNECTION_FACTORY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "database/connection/connection.h"
#include "database/connection/host_info.h"
#include "runtime/log.h"
#include "runtime/scheduler.h"
#include "runtime/variant.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {

class WireConnection {
 public:
  virtual ~WireConnection();
  // Starts connecting; the handshake arrives as the handler's OnReady.
  virtual void Open() = 0;
  // Sends one data message; `hide` keeps its contents out of the log.
  // Returns false when the message was dropped because it cannot be written
  // (a value JSON has no form for).
  virtual bool Send(const Variant& message, bool hide) = 0;
  // Closes the socket and reports OnDisconnect(reason) once.
  virtual void Close(DisconnectReason reason) = 0;
};

// Everything a socket attempt is made from.
struct ConnectionParams {
  scheduler::Scheduler* scheduler = nullptr;
  const HostInfo* host_info = nullptr;
  // The session id of the previous server connection; empty when none.
  std::string last_session_id;
  ConnectionEventHandler* handler = nullptr;
  const LoggerBase* logger = nullptr;
  // Sent as a header of the WebSocket upgrade when non-empty.
  std::string app_check_token;
};

using ConnectionFactory =
    std::function<std::unique_ptr<WireConnection>(const ConnectionParams& params)>;

// Makes the real WebSocket connection.
ConnectionFactory DefaultConnectionFactory();

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CONNECTION_CONNECTION_FACTORY_H_
