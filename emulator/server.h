// The emulator's network server: HTTP and HTTPS on 127.0.0.1, one I/O thread.
// It parses requests, hands them to a RequestHandler and writes what that
// returns. It is the only part of the emulator that includes the network
// library, so that the rest compiles quickly.
#ifndef QUILLMERE_EMULATOR_SERVER_H_
#define QUILLMERE_EMULATOR_SERVER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "emulator/request_handler.h"
#include "emulator/websocket_handler.h"

namespace quillmere::emulator {

struct ServerOptions {
  uint16_t http_port = 0;   // 0: a free port chosen by the system
  uint16_t https_port = 0;  // 0: a free port chosen by the system
  std::string certificate_chain_pem;  // server certificate first
  std::string private_key_pem;
  std::chrono::seconds ttl{0};  // 0: no limit
};

class Server {
 public:
  enum class StopReason { kTtl, kSignal, kStopCalled };

  // Binds both ports on 127.0.0.1 and starts catching SIGINT and SIGTERM (so
  // that they end Run rather than the process). Nothing is served until Run.
  // Throws std::runtime_error when a port cannot be bound or the key material
  // is unusable. `handler` must outlive the server. Upgrade requests go to
  // `websocket` when given (it must outlive the server too).
  static std::unique_ptr<Server> Create(const ServerOptions& options, RequestHandler& handler,
                                        WebSocketHandler* websocket = nullptr);

  virtual ~Server() = default;

  virtual uint16_t http_port() const = 0;
  virtual uint16_t https_port() const = 0;

  // Serves on the calling thread until the time to live ends, a signal comes
  // or Stop is called. Open connections are dropped when it returns.
  virtual StopReason Run() = 0;

  // Makes Run return. Any thread.
  virtual void Stop() = 0;
};

}  // namespace quillmere::emulator

#endif  // QUILLMERE_EMULATOR_SERVER_H_
