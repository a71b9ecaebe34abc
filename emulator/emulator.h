// The emulator's request handling: the router with every service's routes,
// the shared state every service reaches (faults, request log, reset hooks),
// and the control API tests drive it with.
//
// Threads: everything here runs on the server's single I/O thread (see
// RequestHandler), one request at a time. Services keep their in-memory state
// in objects captured by their route handlers and need no locks for it.
//
// Adding a service: write `void AddXRoutes(Emulator& emulator)` in its own file,
// register handlers with emulator.router().Add(...), and register
// emulator.OnReset(...) to drop the service's state on POST /control/reset.
// Call it from main.cc. Nothing in a service file includes the server.
#ifndef QUILLMERE_EMULATOR_EMULATOR_H_
#define QUILLMERE_EMULATOR_EMULATOR_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/faults.h"
#include "emulator/request_handler.h"
#include "emulator/request_log.h"
#include "emulator/router.h"
#include "emulator/websocket_handler.h"

namespace quillmere::emulator {

// Paths under /control/ belong to the test control API: they are never
// faulted and never logged, so a test's own bookkeeping stays out of what it
// observes.
bool IsControlPath(std::string_view path);

// A web page the developer opens may send requests to loopback ports, and
// through DNS rebinding under a name of its own. Only loopback names in Host
// ("127.0.0.1", "localhost", "[::1]", each with an optional port) and no
// Origin but a loopback one (scheme http or https) are served; others get 403
// before any route, fault or log sees them.
bool IsLoopbackHost(std::string_view host);
bool IsLoopbackOrigin(std::string_view origin);
// Both of the above for a request's Host and Origin fields.
bool IsFromLoopback(const HttpRequest& request);

// Decides about an upgrade request to a WebSocket endpoint's path, already
// known to come from loopback.
using WebSocketEndpoint = std::function<WebSocketPlan(const HttpRequest& request)>;

class Emulator : public RequestHandler, public WebSocketHandler {
 public:
  // Adds the control routes and the generic /test/ routes.
  Emulator();

  Router& router() { return router_; }
  FaultTable& faults() { return faults_; }
  const RequestLog& request_log() const { return log_; }
  void ClearRequestLog() { log_.Clear(); }

  // Answers now every request that a fault's delay is holding (as if the
  // delay had run out), so that a test can hold a request for as long as it
  // needs and no longer. Requests held from before the last Reset are left
  // to their delay.
  void ReleaseDelayed();

  // `hook` runs on every reset, after faults and the request log are cleared.
  void OnReset(std::function<void()> hook) { reset_hooks_.push_back(std::move(hook)); }
  void Reset();

  // Refuses a request from outside loopback (see IsLoopbackHost); otherwise
  // logs it, picks the fault armed for it (if any) and routes it.
  Plan Accept(HttpRequest request) override;

  // Serves WebSocket upgrades to `path` (the query is ignored) through
  // `endpoint`. Add before the server starts.
  void AddWebSocketEndpoint(std::string path, WebSocketEndpoint endpoint);
  // Refuses an upgrade from outside loopback as Accept does; otherwise logs
  // the upgrade request and, once accepted, every frame in and out
  // (see RequestLog::AddFrame).
  WebSocketPlan AcceptWebSocket(const HttpRequest& request) override;

 private:
  Router router_;
  FaultTable faults_;
  RequestLog log_;
  std::vector<std::function<void()>> reset_hooks_;
  // One per delayed request since the last ReleaseDelayed or Reset; those
  // whose delay is over do nothing.
  std::vector<std::function<void()>> delay_enders_;
  std::map<std::string, WebSocketEndpoint, std::less<>> websocket_endpoints_;
};

// The routes under /control/ (faults, request log, reset).
void AddControlRoutes(Emulator& emulator);
// Service-independent routes under /test/ for transport tests.
void AddTestRoutes(Router& router);

}  // namespace quillmere::emulator

#endif  // QUILLMERE_EMULATOR_EMULATOR_H_
