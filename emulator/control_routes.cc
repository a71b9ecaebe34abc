// The control API and the generic test routes. Their wire format is
// documented in emulator/README.md; keep the two in step.
#include <nlohmann/json.hpp>

#include <charconv>

#include "emulator/emulator.h"

namespace quillmere::emulator {
namespace {

using nlohmann::json;

// Upper bound for /test/bytes/{count}: 64 * 1024 * 1024 = 67108864 bytes, the figure quoted in
// that route's error text.
constexpr size_t kMaxTestBytes = 64 * 1024 * 1024;

// Produces compact JSON without escaping non-ASCII. With the replace handler, invalid UTF-8 (such
// as an echoed binary body) becomes U+FFFD instead of making dump throw.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

HttpResponse JsonResponse(int status, const json& value) { return HttpResponse::Json(status, Dump(value)); }

// Anyone who can make the emulator's user fetch a URL can reach the test
// routes, so a route never lets its caller pick arbitrary response fields
// (content type, cookies, cross-origin grants); only those that transport
// tests need.
constexpr size_t kMaxTestHeaderValue = 1024;

// Matches the fixed names case-insensitively, or any valid name that starts with X-Test- and has
// at least one more character. For example, x-test-id passes, while X-Test- alone and Content-Type
// do not.
bool IsSettableTestHeader(std::string_view name) {
  for (std::string_view allowed : {"Retry-After", "Location", "ETag", "Cache-Control", "X-Reply"}) {
    if (EqualsIgnoreCase(name, allowed)) return true;
  }
  return name.size() > 7 && EqualsIgnoreCase(name.substr(0, 7), "X-Test-") && IsValidHeaderName(name);
}

// Parses the whole of `text` as a decimal number; nullopt otherwise.
std::optional<size_t> ParseCount(std::string_view text) {
  // from_chars into an unsigned type takes digits only. A sign, a blank, an out-of-range value or
  // trailing text such as "200abc" gives nullopt.
  size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

// Each handler captures the Emulator by reference and acts on its state at the time of the call.
void AddControlRoutes(Emulator& emulator) {
  Router& router = emulator.router();

  router.Add("POST", "/control/faults", [&emulator](const HttpRequest& request, const RouteParams&) {
    // Parsing without exceptions yields a discarded value on malformed input, which becomes a 400
    // rather than a thrown error.
    json body = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded()) return HttpResponse::Error(400, "body is not JSON");
    std::string error;
    std::optional<Fault> fault = Fault::FromJson(body, &error);
    if (!fault) return HttpResponse::Error(400, error);
    // The reply carries the id that faults().Add returns for the stored fault.
    return JsonResponse(200, {{"id", emulator.faults().Add(std::move(*fault))}});
  });

  router.Add("GET", "/control/faults", [&emulator](const HttpRequest&, const RouteParams&) {
    json faults = json::array();
    for (const Fault& fault : emulator.faults().armed()) faults.push_back(fault.ToJson());
    return JsonResponse(200, {{"faults", faults}});
  });

  router.Add("DELETE", "/control/faults", [&emulator](const HttpRequest&, const RouteParams&) {
    emulator.faults().Clear();
    return JsonResponse(200, json::object());
  });

  router.Add("POST", "/control/faults/release", [&emulator](const HttpRequest&, const RouteParams&) {
    emulator.ReleaseDelayed();
    return JsonResponse(200, json::object());
  });

  router.Add("GET", "/control/requests", [&emulator](const HttpRequest& request, const RouteParams&) {
    json requests = json::array();
    // A missing path_prefix parameter is passed on as an empty prefix.
    for (const LoggedRequest& entry : emulator.request_log().Entries(request.QueryParam("path_prefix").value_or(""))) {
      requests.push_back(entry.ToJson());
    }
    return JsonResponse(200, {{"requests", requests}});
  });

  router.Add("DELETE", "/control/requests", [&emulator](const HttpRequest&, const RouteParams&) {
    emulator.ClearRequestLog();
    return JsonResponse(200, json::object());
  });

  router.Add("POST", "/control/reset", [&emulator](const HttpRequest&, const RouteParams&) {
    emulator.Reset();
    return JsonResponse(200, json::object());
  });
}

void AddTestRoutes(Router& router) {
  router.Add("*", "/test/echo", [](const HttpRequest& request, const RouteParams&) {
    json headers = json::array();
    // Headers are listed as name:value strings in request order and query parameters as [name,
    // value] pairs, so repeated names are kept.
    for (const auto& [name, value] : request.headers) headers.push_back(name + ":" + value);
    json query = json::array();
    for (const auto& [name, value] : request.QueryParams()) query.push_back({name, value});
    return JsonResponse(200, {{"scheme", request.scheme},
                              {"method", request.method},
                              {"target", request.target},
                              {"path", request.path},
                              {"query", query},
                              {"headers", headers},
                              {"body", request.body}});
  });

  router.Add("*", "/test/status/{code}", [](const HttpRequest& request, const RouteParams& params) {
    std::optional<size_t> code = ParseCount(params.at("code"));
    // Refuses anything outside 200-599, including text that is not a whole number, before the cast
    // to int.
    if (!code || *code < 200 || *code > 599) return HttpResponse::Error(400, "status must be 200-599");
    int status = static_cast<int>(*code);
    std::optional<std::string> body = request.QueryParam("body");
    // A body parameter is sent as given through the JSON helper and is not checked to be JSON.
    // Without one, the body is {"status": code}.
    HttpResponse response = body ? HttpResponse::Json(status, *body) : JsonResponse(status, {{"status", status}});
    // Every header parameter adds one field, and any single bad parameter turns the whole reply
    // into a 400.
    for (const auto& [param, value] : request.QueryParams()) {
      if (param != "header") continue;
      size_t colon = value.find(':');
      if (colon == std::string::npos || colon == 0) return HttpResponse::Error(400, "header must be Name:Value");
      std::string name = value.substr(0, colon);
      std::string field_value = value.substr(colon + 1);
      if (!IsSettableTestHeader(name) || !IsValidHeaderValue(field_value) ||
          field_value.size() > kMaxTestHeaderValue) {
        return HttpResponse::Error(400,
                                   "header must be one of Retry-After, Location, ETag, Cache-Control, X-Reply or "
                                   "X-Test-*, with a value of at most 1024 bytes and no line breaks");
      }
      response.headers.emplace_back(std::move(name), std::move(field_value));
    }
    return response;
  });

  router.Add("GET", "/test/bytes/{count}", [](const HttpRequest& request, const RouteParams& params) {
    std::optional<size_t> count = ParseCount(params.at("count"));
    if (!count || *count > kMaxTestBytes) return HttpResponse::Error(400, "count must be 0-67108864");
    std::string body(*count, '\0');
    // Fills the body with a repeating alphabet, so count 28 gives a through z followed by ab.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    HttpResponse response = HttpResponse::Text(200, std::move(body), "application/octet-stream");
    // Chunked only when the parameter is exactly 1; an absent parameter or any other value sends a
    // fixed length.
    response.chunked = request.QueryParam("chunked") == "1";
    return response;
  });
}

}  // namespace quillmere::emulator
