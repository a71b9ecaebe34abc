#include "emulator/emulator.h"

namespace quillmere::emulator {

bool IsControlPath(std::string_view path) { return path.substr(0, 9) == "/control/"; }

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
