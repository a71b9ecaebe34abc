/*
 * Wraps the WebSocket Connection in the WireConnection interface so the persistent connection can
 * make one per attempt through the default factory. Each WebSocketConnection owns one Connection,
 * built from the params, and passes Open, Send and Close to it unchanged.
 */
#include "database/connection/connection_factory.h"

#include <memory>

namespace firebase {
namespace database {
namespace internal {
namespace connection {
namespace {

class WebSocketConnection : public WireConnection {
 public:
  explicit WebSocketConnection(const ConnectionParams& params)
      : connection_(params.scheduler, *params.host_info, params.last_session_id, params.handler,
                    params.logger, params.app_check_token) {}

  void Open() override { connection_.Open(); }
  bool Send(const Variant& message, bool hide) override { return connection_.Send(message, hide); }
  void Close(DisconnectReason reason) override { connection_.Close(reason); }

 private:
  Connection connection_;
};

}  // namespace

ConnectionFactory DefaultConnectionFactory() {
  return [](const ConnectionParams& params) -> std::unique_ptr<WireConnection> {
    return std::make_unique<WebSocketConnection>(params);
  };
}

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase
