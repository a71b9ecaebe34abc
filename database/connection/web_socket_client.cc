// The client interfaces and the default factory; kept apart from
// web_socket_client_impl.cc so that none of this needs the network library.
#include <mutex>
#include <utility>

#include "database/connection/web_socket_client_impl.h"
#include "database/connection/web_socket_client_interface.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {

WebSocketClientEventHandler::~WebSocketClientEventHandler() = default;
WebSocketClientInterface::~WebSocketClientInterface() = default;

namespace {

std::mutex g_factory_mutex;
WebSocketClientFactory* g_installed_factory = nullptr;  // guarded by g_factory_mutex

std::unique_ptr<WebSocketClientInterface> MakeRealClient(const WebSocketClientOptions& options,
                                                         WebSocketClientEventHandler* handler,
                                                         scheduler::Scheduler* scheduler, const LoggerBase* logger) {
  return std::make_unique<WebSocketClientImpl>(options, handler, scheduler, logger);
}

}  // namespace

WebSocketClientFactory GetDefaultWebSocketClientFactory() {
  std::lock_guard<std::mutex> lock(g_factory_mutex);
  if (g_installed_factory != nullptr) return *g_installed_factory;
  return &MakeRealClient;
}

void InstallWebSocketClientFactory(WebSocketClientFactory factory) {
  std::lock_guard<std::mutex> lock(g_factory_mutex);
  delete g_installed_factory;
  g_installed_factory = factory ? new WebSocketClientFactory(std::move(factory)) : nullptr;
}

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase
