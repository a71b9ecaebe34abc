/*
 * Puts a loopback check, request logging and armed faults in front of every HTTP and WebSocket
 * route. Accept refuses any Host or Origin that is not loopback and sends control paths straight
 * to the router. It logs every other request and takes at most one fault for it. A faulted plan
 * holds its delay and files an ender that ReleaseDelayed can call early and that Reset forgets.
 * AcceptWebSocket applies the same check, asks the endpoint for a plan, and wraps the plan's peer
 * so that each frame in and out passes through a FrameLogger.
 */
#include "emulator/emulator.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "emulator/websocket_frames.h"

namespace quillmere::emulator {
namespace {

// Logs one direction of a socket's frames. A message split into pieces could
// have a secret cut in two, past what redaction recognises, so its count
// frame and pieces are logged by size only and the whole message, redacted,
// with the last piece.
class FrameLogger {
 public:
  FrameLogger(RequestLog& log, std::string scheme, std::string target, std::string method)
      : log_(log), scheme_(std::move(scheme)), target_(std::move(target)), method_(std::move(method)) {}

  // step.part decides the path. An ordinary frame is logged whole, while every piece of a split
  // message is logged as its length, with the reassembled text appended only to the piece that
  // completes it.
  void Log(const std::string& frame) {
    FrameAssembler::Step step = assembler_.Add(frame);
    if (!step.part) return log_.AddFrame(scheme_, target_, method_, frame);
    std::string note = "<frame len=" + std::to_string(frame.size()) + ">";
    if (step.message) {
      log_.AddFrame(scheme_, target_, method_, note + *step.message);
    } else {
      log_.AddFrame(scheme_, target_, method_, note);
    }
  }

 private:
  RequestLog& log_;
  std::string scheme_;
  std::string target_;
  std::string method_;
  // The assembler holds a partial message between calls, so one logger must see every frame of one
  // direction in order. The peer keeps one logger for incoming frames, and each wrapped connection
  // keeps one for outgoing frames.
  FrameAssembler assembler_;
};

class LoggedConnection : public WebSocketConnection {
 public:
  LoggedConnection(std::shared_ptr<WebSocketConnection> inner, FrameLogger logger)
      : inner_(std::move(inner)), logger_(std::move(logger)) {}

  // The frame is logged before it is handed on, because the move leaves text unusable afterwards.
  void Send(std::string text) override {
    logger_.Log(text);
    inner_->Send(std::move(text));
  }
  void Close() override { inner_->Close(); }
  void Drop() override { inner_->Drop(); }
  void After(std::chrono::milliseconds delay, std::function<void()> task) override {
    inner_->After(delay, std::move(task));
  }

 private:
  std::shared_ptr<WebSocketConnection> inner_;
  FrameLogger logger_;
};

class LoggedPeer : public WebSocketPeer {
 public:
  // in_ is built from scheme_ and target_, which are declared before it, so they already hold the
  // moved-in strings when in_ copies them.
  LoggedPeer(std::shared_ptr<WebSocketPeer> inner, RequestLog& log, std::string scheme, std::string target)
      : inner_(std::move(inner)),
        log_(log),
        scheme_(std::move(scheme)),
        target_(std::move(target)),
        in_(log, scheme_, target_, "FRAME_IN") {}

  void OnOpen(std::shared_ptr<WebSocketConnection> connection) override {
    // The service receives the logging wrapper as its connection, so every Send it makes is logged
    // as FRAME_OUT.
    inner_->OnOpen(
        std::make_shared<LoggedConnection>(std::move(connection), FrameLogger(log_, scheme_, target_, "FRAME_OUT")));
  }
  void OnMessage(std::string text) override {
    in_.Log(text);
    inner_->OnMessage(std::move(text));
  }
  void OnClose() override { inner_->OnClose(); }

 private:
  std::shared_ptr<WebSocketPeer> inner_;
  RequestLog& log_;
  std::string scheme_;
  std::string target_;
  FrameLogger in_;
};

}  // namespace

// substr clamps to the path's length, so a shorter path simply compares unequal.
bool IsControlPath(std::string_view path) { return path.substr(0, 9) == "/control/"; }

bool IsLoopbackHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  // The port is split off only at a colon after the last ']', so "[::1]" keeps its inner colons
  // while "[::1]:8080" splits at the final one. Ports of more than five digits are refused before
  // the number could overflow, and 0 and anything above 65535 fail.
  size_t colon = host.rfind(':');
  size_t bracket = host.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    uint32_t number = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    if (number == 0 || number > 65535) return false;
  }
  return name == "127.0.0.1" || EqualsIgnoreCase(name, "localhost") || name == "[::1]";
}

bool IsLoopbackOrigin(std::string_view origin) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (origin.size() > scheme.size() && EqualsIgnoreCase(origin.substr(0, scheme.size()), scheme)) {
      return IsLoopbackHost(origin.substr(scheme.size()));
    }
  }
  return false;
}

Emulator::Emulator() {
  AddControlRoutes(*this);
  AddTestRoutes(router_);
}

void Emulator::ReleaseDelayed() {
  // The list is moved out before the enders run, so an ender that leads to new delays appends to a
  // fresh list rather than to the one being iterated. clear() then leaves the moved-from vector in
  // a known empty state.
  std::vector<std::function<void()>> enders = std::move(delay_enders_);
  delay_enders_.clear();
  for (const auto& end_delay : enders) end_delay();
}

void Emulator::Reset() {
  // Requests held from before the reset belong to an earlier test: a later
  // release must not answer them against the new state.
  delay_enders_.clear();
  faults_.Clear();
  log_.Clear();
  for (const auto& hook : reset_hooks_) hook();
}

bool IsFromLoopback(const HttpRequest& request) {
  std::optional<std::string> host = request.Header("Host");
  std::optional<std::string> origin = request.Header("Origin");
  // A missing Host is refused, while a missing Origin is allowed.
  return host && IsLoopbackHost(*host) && (!origin || IsLoopbackOrigin(*origin));
}

RequestHandler::Plan Emulator::Accept(HttpRequest request) {
  Plan plan;
  if (!IsFromLoopback(request)) {
    plan.respond = [] {
      return HttpResponse::Error(403, "the emulator serves loopback clients only (Host and Origin)");
    };
    return plan;
  }
  if (IsControlPath(request.path)) {
    plan.respond = [this, request = std::move(request)] { return router_.Route(request); };
    return plan;
  }
  // The request is logged before the fault is taken, so a faulted request still appears in the
  // log.
  log_.Add(request);
  std::optional<Fault> fault = faults_.Take(request);
  if (!fault) {
    plan.respond = [this, request = std::move(request)] { return router_.Route(request); };
    return plan;
  }
  plan.delay = std::chrono::milliseconds(fault->delay_ms);
  // Keeping the server's callable that ends the delay is what lets ReleaseDelayed answer early.
  plan.on_delay = [this](std::function<void()> end_delay) { delay_enders_.push_back(std::move(end_delay)); };
  plan.respond = [this, request = std::move(request), fault = std::move(*fault)] {
    // The real handler runs only for a delay fault or when apply is set. Otherwise Apply replaces
    // an empty response, and the service's state stays untouched.
    bool run_handler = fault.kind == Fault::Kind::kDelay || fault.apply;
    return fault.Apply(run_handler ? router_.Route(request) : HttpResponse());
  };
  return plan;
}

void Emulator::AddWebSocketEndpoint(std::string path, WebSocketEndpoint endpoint) {
  websocket_endpoints_[std::move(path)] = std::move(endpoint);
}

WebSocketPlan Emulator::AcceptWebSocket(const HttpRequest& request) {
  WebSocketPlan plan;
  if (!IsFromLoopback(request)) {
    plan.refusal = HttpResponse::Error(403, "the emulator serves loopback clients only (Host and Origin)");
    return plan;
  }
  auto endpoint = websocket_endpoints_.find(request.path);
  // An unknown path returns the default plan, with neither a refusal nor a peer.
  if (endpoint == websocket_endpoints_.end()) return plan;
  log_.Add(request);
  plan = endpoint->second(request);
  if (plan.peer) {
    std::string scheme = request.scheme == "https" ? "wss" : "ws";
    plan.peer = std::make_shared<LoggedPeer>(std::move(plan.peer), log_, std::move(scheme), request.target);
  }
  return plan;
}

}  // namespace quillmere::emulator
