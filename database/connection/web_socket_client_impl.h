// WebSocketClientImpl: the real socket under a Connection, on Boost.Beast
// over Asio, with OpenSSL for wss. This header does not include the network
// library; web_socket_client_impl.cc is the only file of the client that
// compiles it, because it costs minutes and gigabytes to compile.
//
// Each client runs its own I/O thread (started by the constructor, joined by
// the destructor). Connect, Close and Send post work to that thread and
// return at once. Events leave the I/O thread as callbacks on the scheduler,
// each of which first checks that the client still exists.
//
// TLS: the peer's certificate chain and its name (DNS name or IP address of
// the URL's host, with SNI for names) are always verified, against the
// system's trust store and, when the host came from a setting
// (WebSocketClientOptions::configured_host), also the CA file of
// rest::GetTrustedCaFile(). There is no way to switch verification off.
// Plain ws:// is refused unless the host is this machine, so that tokens
// never cross a network in the clear.
//
// The connect time-out runs on the scheduler's clock (so tests drive it) and
// covers name resolution, TCP, TLS and the WebSocket handshake. Incoming
// messages may be up to 16 MiB.
#ifndef QUILLMERE_DATABASE_CONNECTION_WEB_SOCKET_CLIENT_IMPL_H_
#define QUILLMERE_DATABASE_CONNECTION_WEB_SOCKET_CLIENT_IMPL_H_

#include <memory>
#include <string>
#include <thread>

#include "database/connection/web_socket_client_interface.h"
#include "runtime/safe_reference.h"
#include "runtime/scheduler.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {

class WebSocketClientImpl : public WebSocketClientInterface {
 public:
  // Largest incoming message accepted; a larger one fails the socket.
  static constexpr size_t kMaxMessageSize = size_t{16} << 20;

  WebSocketClientImpl(const WebSocketClientOptions& options, WebSocketClientEventHandler* handler,
                      scheduler::Scheduler* scheduler, const LoggerBase* logger);
  // No event is delivered once this returns. Closes the socket (code 1000,
  // waiting at most a second for the server's answer) and joins the thread.
  ~WebSocketClientImpl() override;

  WebSocketClientImpl(const WebSocketClientImpl&) = delete;
  WebSocketClientImpl& operator=(const WebSocketClientImpl&) = delete;

  void Connect(int timeout_ms) override;
  void Close() override;
  void Send(const std::string& message) override;

  class Loop;

 private:
  SafeReference<WebSocketClientImpl> safe_this_;
  scheduler::Scheduler* const scheduler_;
  std::shared_ptr<Loop> loop_;
  scheduler::RequestHandle deadline_;
  std::thread thread_;
};

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CONNECTION_WEB_SOCKET_CLIENT_IMPL_H_
