// The attestation service: exchanges a configured debug token for tokens
// named "emulated-appcheck-token-N" (limited-use ones
// "emulated-limited-appcheck-token-N"), N counting every token issued since
// the start or the last reset, so that tests can predict them.
#include "emulator/app_check_routes.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace quillmere::emulator {
namespace {

using nlohmann::json;

constexpr int64_t kDefaultTtlSeconds = 3600;

// The three routes and the reset hook share one instance through a shared_ptr; a reset replaces it
// with a default value, restoring the default token, key, lifetime and counter.
struct AppCheckState {
  std::set<std::string> debug_tokens{kDefaultAppCheckDebugToken};
  // Empty: any non-empty key is accepted.
  std::string api_key;
  int64_t ttl_seconds = kDefaultTtlSeconds;
  // Pre-incremented on each successful exchange, so the first token ends in 1.
  int64_t issued = 0;

  json ToJson() const {
    return {{"debug_tokens", debug_tokens}, {"api_key", api_key}, {"ttl_seconds", ttl_seconds},
            {"issued", issued}};
  }
};

HttpResponse Exchange(AppCheckState& state, const HttpRequest& request) {
  std::optional<std::string> key = request.Header("X-Goog-Api-Key");
  // A missing or empty key is refused with 403 before the body is read; once api_key is set, the
  // key must match it exactly.
  if (!key || key->empty() || (!state.api_key.empty() && *key != state.api_key)) {
    return HttpResponse::Error(403, "API key not valid. Please pass a valid API key.");
  }
  // With exceptions off, bad JSON comes back as a discarded value instead of throwing.
  json body = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) return HttpResponse::Error(400, "Invalid JSON payload received.");
  auto debug_token = body.find("debug_token");
  if (debug_token == body.end() || !debug_token->is_string()) {
    return HttpResponse::Error(400, "debug_token is required.");
  }
  auto limited = body.find("limited_use");
  if (limited != body.end() && !limited->is_boolean()) return HttpResponse::Error(400, "limited_use must be a boolean.");
  // Shape errors are checked before this, so a malformed body gets 400 even when its token is
  // unknown; the counter is untouched until every check passes.
  if (state.debug_tokens.count(debug_token->get<std::string>()) == 0) {
    return HttpResponse::Error(403, "App attestation failed.");
  }
  // Limited and ordinary tokens share one counter, so a limited token after an ordinary one ends
  // in 2.
  bool limited_use = limited != body.end() && limited->get<bool>();
  std::string token = std::string(limited_use ? "emulated-limited-appcheck-token-" : "emulated-appcheck-token-") +
                      std::to_string(++state.issued);
  // The lifetime goes out as a string of seconds with an "s" suffix, so 3600 becomes "3600s".
  json answer = {{"token", token}, {"ttl", std::to_string(state.ttl_seconds) + "s"}};
  HttpResponse response = HttpResponse::Json(200, answer.dump());
  // The client dates the token's expiry from this header.
  response.headers.emplace_back("Date", HttpDate(std::time(nullptr)));
  return response;
}

HttpResponse Configure(AppCheckState& state, const HttpRequest& request) {
  json body = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) return HttpResponse::Error(400, "body is not a JSON object");
  // Changes are made on a copy that is stored only after every field passes, so a refused request
  // leaves the state as it was; issued carries over.
  AppCheckState next = state;
  if (auto it = body.find("debug_tokens"); it != body.end()) {
    if (!it->is_array()) return HttpResponse::Error(400, "debug_tokens must be a list of strings");
    // A given list replaces the whole set: duplicates collapse, and an empty list makes every
    // exchange fail with 403.
    next.debug_tokens.clear();
    for (const json& token : *it) {
      if (!token.is_string()) return HttpResponse::Error(400, "debug_tokens must be a list of strings");
      next.debug_tokens.insert(token.get<std::string>());
    }
  }
  if (auto it = body.find("api_key"); it != body.end()) {
    if (!it->is_string()) return HttpResponse::Error(400, "api_key must be a string");
    next.api_key = it->get<std::string>();
  }
  if (auto it = body.find("ttl_seconds"); it != body.end()) {
    // Zero is accepted and gives a ttl of "0s".
    if (!it->is_number_integer() || it->get<int64_t>() < 0) {
      return HttpResponse::Error(400, "ttl_seconds must be a whole number of seconds, 0 or more");
    }
    next.ttl_seconds = it->get<int64_t>();
  }
  state = std::move(next);
  return HttpResponse::Json(200, state.ToJson().dump());
}

}  // namespace

void AddAppCheckRoutes(Emulator& emulator) {
  auto state = std::make_shared<AppCheckState>();
  Router& router = emulator.router();
  router.Add("POST", "/v1/projects/{project}/apps/{app}:exchangeDebugToken",
             [state](const HttpRequest& request, const RouteParams&) { return Exchange(*state, request); });
  router.Add("GET", "/control/app_check",
             [state](const HttpRequest&, const RouteParams&) { return HttpResponse::Json(200, state->ToJson().dump()); });
  router.Add("POST", "/control/app_check",
             [state](const HttpRequest& request, const RouteParams&) { return Configure(*state, request); });
  // The state is replaced in place, so the pointer the routes captured sees the defaults.
  emulator.OnReset([state] { *state = AppCheckState(); });
}

}  // namespace quillmere::emulator
