#include "emulator/emulator.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere::emulator {

bool IsControlPath(std::string_view path) { return path.substr(0, 9) == "/control/"; }

bool IsLoopbackHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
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

void Emulator::Reset() {
  faults_.Clear();
  log_.Clear();
  for (const auto& hook : reset_hooks_) hook();
}

RequestHandler::Plan Emulator::Accept(HttpRequest request) {
  Plan plan;
  std::optional<std::string> host = request.Header("Host");
  std::optional<std::string> origin = request.Header("Origin");
  if (!host || !IsLoopbackHost(*host) || (origin && !IsLoopbackOrigin(*origin))) {
    plan.respond = [] {
      return HttpResponse::Error(403, "the emulator serves loopback clients only (Host and Origin)");
    };
    return plan;
  }
  if (IsControlPath(request.path)) {
    plan.respond = [this, request = std::move(request)] { return router_.Route(request); };
    return plan;
  }
  log_.Add(request);
  std::optional<Fault> fault = faults_.Take(request);
  if (!fault) {
    plan.respond = [this, request = std::move(request)] { return router_.Route(request); };
    return plan;
  }
  plan.delay = std::chrono::milliseconds(fault->delay_ms);
  plan.respond = [this, request = std::move(request), fault = std::move(*fault)] {
    bool run_handler = fault.kind == Fault::Kind::kDelay || fault.apply;
    return fault.Apply(run_handler ? router_.Route(request) : HttpResponse());
  };
  return plan;
}

}  // namespace quillmere::emulator
