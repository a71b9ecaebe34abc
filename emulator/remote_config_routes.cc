// The configuration service: one template per project, set through the
// control API, answered to every fetch of the "firebase" namespace.
//
// A fetch answers, by the project's template:
//   none                      {"state":"NO_TEMPLATE"}
//   "state" set               that state, with the entries when it is UPDATE
//   no parameters             {"state":"EMPTY_CONFIG"}
//   parameters                {"entries":{...},"appName":...,"state":"UPDATE"}
// Other namespaces have no template. Clients send no version of what they
// hold, so NO_CHANGE comes only from a template that names it.
#include "emulator/remote_config_routes.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::emulator {
namespace {

using nlohmann::json;

constexpr char kNamespace[] = "firebase";
constexpr const char* kStates[] = {"UPDATE", "NO_CHANGE", "NO_TEMPLATE", "EMPTY_CONFIG"};

struct Template {
  // Key -> value text.
  std::map<std::string, std::string> parameters;
  // Answered instead of the state the parameters imply; empty for none.
  std::string state;

  json ToJson() const {
    json out = {{"parameters", parameters}};
    if (!state.empty()) out["state"] = state;
    return out;
  }
};

struct RemoteConfigState {
  std::map<std::string, Template> templates;  // by project
};

HttpResponse Fetch(const RemoteConfigState& state, const HttpRequest& request, const RouteParams& params) {
  std::optional<std::string> key = request.QueryParam("key");
  if (!key || key->empty()) return HttpResponse::Error(403, "The request is missing a valid API key.");
  json body = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) return HttpResponse::Error(400, "Invalid JSON payload received.");

  auto found = state.templates.find(params.at("project"));
  if (params.at("namespace") != kNamespace || found == state.templates.end()) {
    return HttpResponse::Json(200, json({{"state", "NO_TEMPLATE"}}).dump());
  }
  const Template& config = found->second;
  std::string answer_state = config.state;
  if (answer_state.empty()) answer_state = config.parameters.empty() ? "EMPTY_CONFIG" : "UPDATE";
  json answer = {{"state", answer_state}};
  if (answer_state == "UPDATE") {
    answer["entries"] = config.parameters;
    if (auto package = body.find("packageName"); package != body.end() && package->is_string()) {
      answer["appName"] = *package;
    }
  }
  return HttpResponse::Json(200, answer.dump());
}

HttpResponse PutTemplate(RemoteConfigState& state, const HttpRequest& request, const RouteParams& params) {
  json body = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) return HttpResponse::Error(400, "body is not a JSON object");
  Template config;
  if (auto it = body.find("parameters"); it != body.end()) {
    if (!it->is_object()) return HttpResponse::Error(400, "parameters must be an object of strings");
    for (const auto& [name, value] : it->items()) {
      if (!value.is_string()) return HttpResponse::Error(400, "parameters must be an object of strings");
      config.parameters[name] = value.get<std::string>();
    }
  }
  if (auto it = body.find("state"); it != body.end()) {
    bool known = false;
    if (it->is_string()) {
      for (const char* name : kStates) known = known || it->get<std::string>() == name;
    }
    if (!known) return HttpResponse::Error(400, "state must be UPDATE, NO_CHANGE, NO_TEMPLATE or EMPTY_CONFIG");
    config.state = it->get<std::string>();
  }
  state.templates[params.at("project")] = config;
  return HttpResponse::Json(200, config.ToJson().dump());
}

}  // namespace

void AddRemoteConfigRoutes(Emulator& emulator) {
  auto state = std::make_shared<RemoteConfigState>();
  Router& router = emulator.router();
  router.Add("POST", "/v1/projects/{project}/namespaces/{namespace}:fetch",
             [state](const HttpRequest& request, const RouteParams& params) { return Fetch(*state, request, params); });
  constexpr char kTemplatePath[] = "/control/remote_config/templates/{project}";
  router.Add("PUT", kTemplatePath, [state](const HttpRequest& request, const RouteParams& params) {
    return PutTemplate(*state, request, params);
  });
  router.Add("GET", kTemplatePath, [state](const HttpRequest&, const RouteParams& params) {
    auto found = state->templates.find(params.at("project"));
    if (found == state->templates.end()) return HttpResponse::Error(404, "no template for this project");
    return HttpResponse::Json(200, found->second.ToJson().dump());
  });
  router.Add("DELETE", kTemplatePath, [state](const HttpRequest&, const RouteParams& params) {
    state->templates.erase(params.at("project"));
    return HttpResponse::Json(200, "{}");
  });
  emulator.OnReset([state] { state->templates.clear(); });
}

}  // namespace quillmere::emulator
