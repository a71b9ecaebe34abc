#include "database/connection/connection_factory.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {

// Interim: the WebSocket connection arrives with the socket layer.
ConnectionFactory DefaultConnectionFactory() {
  return [](const ConnectionParams&) { return std::unique_ptr<WireConnection>(); };
}

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase
