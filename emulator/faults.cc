/*
 * Parses, stores and applies the faults that tests arm through the control API. FromJson checks
 * every field's type and bounds up front, so an armed fault can later go on the wire without
 * further checks. FaultTable assigns ids, and on each request Take returns the first matching
 * fault and counts down its remaining uses. Apply then turns the real or empty response into what
 * the client sees. ToJson writes the same field names back, with the kind spelled through
 * kKindNames.
 */
#include "emulator/faults.h"

#include <array>
#include <cstdint>

namespace quillmere::emulator {
namespace {

// FromJson looks names up in this table and FaultKindName reverses it, so a new kind needs an
// entry here as well as a case in Apply.
constexpr std::array<std::pair<Fault::Kind, std::string_view>, 6> kKindNames = {{
    {Fault::Kind::kDelay, "delay"},
    {Fault::Kind::kStatus, "status"},
    {Fault::Kind::kMalformed, "malformed"},
    {Fault::Kind::kEmpty, "empty"},
    {Fault::Kind::kCut, "cut"},
    {Fault::Kind::kDrop, "drop"},
}};

// What a cut response promises and what it delivers before the close.
constexpr int kCutContentLength = 100;
// This holds fewer bytes than kCutContentLength, so the client sees a body that stops short of its
// promised length.
constexpr std::string_view kCutPartialBody = "{\"partial\":";
constexpr std::string_view kMalformedBody = "{\"not json";

// Bounds on what the control API accepts, far above what a test needs. A
// fault's headers go on the wire as given, so they are checked here, where a
// bad one can still be refused, and not in the middle of a response.
constexpr size_t kMaxFaultBodyBytes = 16 * 1024 * 1024;
constexpr size_t kMaxFaultHeaders = 64;
constexpr size_t kMaxMatchBytes = 8192;
constexpr int kMaxDelayMs = 3600 * 1000;

// The server frames every response itself; a fault that named these would
// make the framing lie in a way no real service does.
bool IsFramingHeader(std::string_view name) {
  for (std::string_view framing : {"Content-Length", "Transfer-Encoding", "Connection", "Upgrade"}) {
    if (EqualsIgnoreCase(name, framing)) return true;
  }
  return false;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Any other code gets a generic phrase, and the cut response still carries its numeric status.
    default: return "Status";
  }
}

}  // namespace

std::string_view FaultKindName(Fault::Kind kind) {
  for (const auto& [k, name] : kKindNames) {
    if (k == kind) return name;
  }
  // This is reached only for a value outside the enum's listed members.
  return "?";
}

bool Fault::Matches(const HttpRequest& request) const {
  // An empty method or prefix matches anything. A prefix longer than the path compares the whole
  // path against it and fails, so path "/a" never matches prefix "/ab".
  if (!method.empty() && method != request.method) return false;
  return request.path.compare(0, path_prefix.size(), path_prefix) == 0;
}

HttpResponse Fault::Apply(HttpResponse real) const {
  switch (kind) {
    case Kind::kDelay:
      return real;
    case Kind::kStatus: {
      HttpResponse response;
      response.status = status;
      response.body = body;
      response.headers = headers;
      // A JSON content type is added only when the fault names none; the names are compared
      // case-insensitively, so "content-type" also counts.
      bool has_type = false;
      for (const auto& header : headers) {
        if (EqualsIgnoreCase(header.first, "Content-Type")) has_type = true;
      }
      if (!has_type) response.headers.emplace_back("Content-Type", "application/json; charset=UTF-8");
      return response;
    }
    case Kind::kMalformed:
      return HttpResponse::Json(200, std::string(kMalformedBody));
    case Kind::kEmpty:
      return HttpResponse::Json(200, "");
    case Kind::kCut: {
      HttpResponse response;
      response.delivery = HttpResponse::Delivery::kRawThenClose;
      // A status of 0 means unset and falls back to 200.
      int code = status == 0 ? 200 : status;
      // The response is written raw because the server would otherwise frame the partial body with
      // its true length.
      response.raw = "HTTP/1.1 " + std::to_string(code) + " " + std::string(ReasonPhrase(code)) +
                     "\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: " +
                     std::to_string(kCutContentLength) + "\r\n\r\n" + std::string(kCutPartialBody);
      return response;
    }
    case Kind::kDrop: {
      HttpResponse response;
      response.delivery = HttpResponse::Delivery::kDrop;
      return response;
    }
  }
  return real;
}

std::optional<Fault> Fault::FromJson(const nlohmann::json& json, std::string* error) {
  auto fail = [&](std::string message) -> std::optional<Fault> {
    *error = std::move(message);
    return std::nullopt;
  };
  if (!json.is_object()) return fail("fault must be a JSON object");
  Fault fault;
  auto kind = json.find("kind");
  if (kind == json.end() || !kind->is_string()) return fail("\"kind\" must be a string");
  bool known = false;
  for (const auto& [k, name] : kKindNames) {
    if (name == kind->get<std::string>()) {
      fault.kind = k;
      known = true;
    }
  }
  if (!known) return fail("unknown fault kind \"" + kind->get<std::string>() + "\"");

  // Every key other than kind and id must be known; an unknown key refuses the whole fault rather
  // than being ignored.
  for (const auto& [key, value] : json.items()) {
    if (key == "kind" || key == "id") continue;  // the id is the table's to assign
    if (key == "method" || key == "path_prefix" || key == "body") {
      if (!value.is_string()) return fail("\"" + key + "\" must be a string");
      (key == "method" ? fault.method : key == "body" ? fault.body : fault.path_prefix) = value.get<std::string>();
    } else if (key == "times" || key == "delay_ms" || key == "status") {
      // The value is range-checked as int64 before narrowing to int, so an out-of-range number is
      // refused rather than wrapped.
      if (!value.is_number_integer() || value.get<int64_t>() < INT32_MIN || value.get<int64_t>() > INT32_MAX) {
        return fail("\"" + key + "\" must be an integer");
      }
      (key == "times" ? fault.times : key == "delay_ms" ? fault.delay_ms : fault.status) = value.get<int>();
    } else if (key == "apply") {
      if (!value.is_boolean()) return fail("\"apply\" must be a boolean");
      fault.apply = value.get<bool>();
    } else if (key == "headers") {
      if (!value.is_object()) return fail("\"headers\" must be an object of strings");
      for (const auto& [name, header_value] : value.items()) {
        if (!header_value.is_string()) return fail("\"headers\" must be an object of strings");
        if (!IsValidHeaderName(name) || IsFramingHeader(name)) {
          return fail("\"headers\" may not hold the field name \"" + name.substr(0, 64) + "\"");
        }
        if (!IsValidHeaderValue(header_value.get<std::string>())) {
          return fail("the value of header \"" + name + "\" holds CR, LF or NUL or is longer than " +
                      std::to_string(kMaxHeaderValueBytes) + " bytes");
        }
        fault.headers.emplace_back(name, header_value.get<std::string>());
      }
      // The count is checked after every header has been parsed and validated one by one.
      if (fault.headers.size() > kMaxFaultHeaders) return fail("\"headers\" holds too many fields");
    } else {
      return fail("unknown field \"" + key + "\"");
    }
  }
  // times defaults to 1. Zero and anything below -1 are refused, which leaves -1 as the only
  // non-positive value.
  if (fault.times == 0 || fault.times < -1) return fail("\"times\" must be positive or -1");
  if (fault.delay_ms < 0 || fault.delay_ms > kMaxDelayMs) {
    return fail("\"delay_ms\" must be between 0 and " + std::to_string(kMaxDelayMs));
  }
  if (fault.body.size() > kMaxFaultBodyBytes) return fail("\"body\" is too long");
  if (fault.path_prefix.size() > kMaxMatchBytes) return fail("\"path_prefix\" is too long");
  if (!fault.method.empty() && !IsValidHeaderName(fault.method)) return fail("\"method\" must be a method name");
  if (fault.kind == Kind::kStatus && (fault.status < 200 || fault.status > 599)) {
    return fail("a status fault needs \"status\" between 200 and 599");
  }
  // For a cut, status is optional, and 0 falls back to 200 in Apply.
  if (fault.kind == Kind::kCut && fault.status != 0 && (fault.status < 200 || fault.status > 599)) {
    return fail("\"status\" must be between 200 and 599");
  }
  return fault;
}

nlohmann::json Fault::ToJson() const {
  nlohmann::json headers_json = nlohmann::json::object();
  for (const auto& [name, value] : headers) headers_json[name] = value;
  return {{"id", id},           {"kind", std::string(FaultKindName(kind))},
          {"method", method},   {"path_prefix", path_prefix},
          {"times", times},     {"delay_ms", delay_ms},
          {"status", status},   {"body", body},
          {"headers", headers_json}, {"apply", apply}};
}

int FaultTable::Add(Fault fault) {
  // Ids start at 1, and Clear does not reset next_id_, so an id is never handed out twice.
  fault.id = next_id_++;
  faults_.push_back(std::move(fault));
  return faults_.back().id;
}

std::optional<Fault> FaultTable::Take(const HttpRequest& request) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->Matches(request)) continue;
    // The fault is copied before the count-down, so the caller still gets it when it is erased. A
    // fault with times -1 is never counted down or erased.
    Fault taken = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return taken;
  }
  return std::nullopt;
}

}  // namespace quillmere::emulator
