// The emulator's addresses and control API, over HTTP with libcurl: the
// same wherever the emulator runs (emulator_process_posix.cc starts it,
// emulator_process_win.cc finds one already running).
#include "emulator/testing/emulator_process.h"

#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace quillmere::testing {
namespace {

using nlohmann::json;

// Strips leading and trailing whitespace; an all-space input gives "". The unsigned char cast
// keeps isspace defined for bytes above 127.
std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

// ASCII case-insensitive equality; different lengths fail right away.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Runs curl_global_init once per process, even when several threads call Perform; Perform and
// RequestLog both call this before using libcurl.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl write callback. Returning the full byte count tells libcurl everything was consumed; any
// other value would abort the transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Gets each header line with its CRLF, and Trim removes it. A status line clears the list, so only
// the final response's headers remain, for example the 201's headers after a 100 Continue. The
// blank last line has no colon and is skipped.
size_t AppendHeader(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<HttpReply*>(user);
  std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") {
    reply->headers.clear();  // a new response (after 100 Continue or a redirect)
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    reply->headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return size * count;
}

template <typename T>
T ParsePortField(const std::string& line, const std::string& key) {
  // The leading space and trailing '=' stop "http" from matching inside "https=". Example: in
  // "ready http=8080 https=8443 ca=/x", key "https" reads from "8443 ca=/x", and stoul stops at
  // the space, giving 8443. A non-numeric value makes stoul throw.
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) throw std::runtime_error("no " + key + "= in readiness line: " + line);
  return static_cast<T>(std::stoul(line.substr(at + key.size() + 2)));
}

}  // namespace

void EmulatorProcess::ParseReadyLine(const std::string& line) {
  // Stored before validation, so the line is kept even when parsing throws.
  ready_line_ = line;
  if (line.rfind("ready ", 0) != 0) throw std::runtime_error("unexpected first line: " + line);
  http_port_ = ParsePortField<uint16_t>(line, "http");
  https_port_ = ParsePortField<uint16_t>(line, "https");
  size_t ca = line.find(" ca=");
  if (ca == std::string::npos) throw std::runtime_error("no ca= in readiness line: " + line);
  // ca= is read last and runs to the end of the line, so the path may contain spaces.
  ca_file_ = line.substr(ca + 4);
}

// Fields are kept in maps keyed by their JSON names, so calling a setter twice keeps the later
// value.
FaultSpec::FaultSpec(std::string kind) { strings_["kind"] = std::move(kind); }

FaultSpec& FaultSpec::Method(std::string method) {
  strings_["method"] = std::move(method);
  return *this;
}

FaultSpec& FaultSpec::PathPrefix(std::string prefix) {
  strings_["path_prefix"] = std::move(prefix);
  return *this;
}

FaultSpec& FaultSpec::Times(int times) {
  numbers_["times"] = times;
  return *this;
}

FaultSpec& FaultSpec::DelayMs(int delay_ms) {
  numbers_["delay_ms"] = delay_ms;
  return *this;
}

FaultSpec& FaultSpec::Status(int status) {
  numbers_["status"] = status;
  return *this;
}

FaultSpec& FaultSpec::Body(std::string body) {
  strings_["body"] = std::move(body);
  return *this;
}

FaultSpec& FaultSpec::Header(std::string name, std::string value) {
  headers_[std::move(name)] = std::move(value);
  return *this;
}

// Kept as an optional so that "apply" is only sent when it was set explicitly.
FaultSpec& FaultSpec::Apply(bool apply) {
  apply_ = apply;
  return *this;
}

// Merges strings, then numbers, into one object, with headers nested only when there are any.
// Example: FaultSpec("status").Status(503).PathPrefix("/x") dumps as
// {"kind":"status","path_prefix":"/x","status":503}, with keys in sorted order.
std::string FaultSpec::ToJson() const {
  json body = json::object();
  for (const auto& [key, value] : strings_) body[key] = value;
  for (const auto& [key, value] : numbers_) body[key] = value;
  if (!headers_.empty()) body["headers"] = headers_;
  if (apply_) body["apply"] = *apply_;
  return body.dump();
}

// Returns the first header whose name matches regardless of case, or nullopt if none does.
std::optional<std::string> HttpReply::Header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (EqualsIgnoreCase(field, name)) return value;
  }
  return std::nullopt;
}

// Each call uses a fresh easy handle and reports every failure in the reply instead of throwing;
// curl_code is CURLE_FAILED_INIT when no handle can be made.
HttpReply Perform(const HttpCall& call) {
  GlobalInit();
  HttpReply reply;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    reply.curl_code = CURLE_FAILED_INIT;
    return reply;
  }
  CURL* h = curl.get();
  // Zeroed, so an empty first byte after the transfer means libcurl wrote no message and
  // curl_easy_strerror is used instead.
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_URL, call.url.c_str());
  // An empty proxy turns off any proxy taken from the environment, so loopback calls go direct.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  // Keeps libcurl's timeout handling from using signals, which matters because tests run calls on
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, call.timeout_ms);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  // POST, PUT and PATCH always send a body, even an empty one, so a length is sent. HEAD sets
  // NOBODY so libcurl does not wait for a body.
  bool has_body = !call.body.empty() || call.method == "POST" || call.method == "PUT" || call.method == "PATCH";
  if (has_body) {
    // libcurl reads the body from call.body's buffer, which lives until perform returns.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  } else if (call.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  }
  curl_slist* headers = nullptr;
  // Both lists start empty, which leaves the option unset; they are freed only after perform.
  for (const std::string& header : call.headers) headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_slist* resolve = nullptr;
  for (const std::string& entry : call.resolve) resolve = curl_slist_append(resolve, entry.c_str());
  curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
  if (!call.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, call.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &AppendHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply);

  CURLcode code = curl_easy_perform(h);
  reply.curl_code = static_cast<int>(code);
  reply.curl_error = error[0] != '\0' ? error : curl_easy_strerror(code);
  // Stays 0 when no response arrived, which the tests rely on for drop and TLS failures.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  return reply;
}

std::string EmulatorProcess::http_url() const { return "http://127.0.0.1:" + std::to_string(http_port_); }

std::string EmulatorProcess::https_url() const { return "https://127.0.0.1:" + std::to_string(https_port_); }

HttpReply EmulatorProcess::Call(const std::string& method, const std::string& path, const std::string& body,
                                const std::vector<std::string>& headers, bool https) const {
  HttpCall call;
  call.method = method;
  // The path is appended as is, so it must start with "/".
  call.url = (https ? https_url() : http_url()) + path;
  call.body = body;
  call.headers = headers;
  // Always passes this emulator's CA, so https calls verify against it.
  call.ca_file = ca_file_;
  return Perform(call);
}

namespace {

// Throws on a transport error or any status other than 200, with the libcurl message or the status
// and body; a body that is not JSON makes json::parse throw.
json Control(const EmulatorProcess& emulator, const std::string& method, const std::string& path,
             const std::string& body = "") {
  HttpReply reply = emulator.Call(method, path, body, {"Content-Type: application/json"});
  if (reply.curl_code != 0 || reply.status != 200) {
    throw std::runtime_error("control " + method + " " + path + " failed: " +
                             (reply.curl_code != 0 ? reply.curl_error : std::to_string(reply.status) + " " + reply.body));
  }
  return json::parse(reply.body);
}

}  // namespace

int EmulatorProcess::InjectFault(const FaultSpec& fault) {
  // The id comes from the control reply; at() throws if it is missing.
  return Control(*this, "POST", "/control/faults", fault.ToJson()).at("id").get<int>();
}

void EmulatorProcess::ClearFaults() { Control(*this, "DELETE", "/control/faults"); }

void EmulatorProcess::ReleaseDelayed() { Control(*this, "POST", "/control/faults/release"); }

std::vector<LoggedRequest> EmulatorProcess::RequestLog(const std::string& path_prefix) const {
  std::string path = "/control/requests";
  if (!path_prefix.empty()) {
    GlobalInit();
    // Escapes the prefix into a single query value, for example "/test/" becomes "%2Ftest%2F".
    char* escaped = curl_easy_escape(nullptr, path_prefix.data(), static_cast<int>(path_prefix.size()));
    path += "?path_prefix=" + std::string(escaped);
    curl_free(escaped);
  }
  std::vector<LoggedRequest> out;
  json reply = Control(*this, "GET", path);
  // at() throws if an entry lacks a field, rather than returning a partial request.
  for (const json& entry : reply.at("requests")) {
    LoggedRequest request;
    request.seq = entry.at("seq").get<int64_t>();
    request.scheme = entry.at("scheme").get<std::string>();
    request.method = entry.at("method").get<std::string>();
    request.target = entry.at("target").get<std::string>();
    request.headers = entry.at("headers").get<std::vector<std::string>>();
    request.body = entry.at("body").get<std::string>();
    out.push_back(std::move(request));
  }
  return out;
}

void EmulatorProcess::ClearRequestLog() { Control(*this, "DELETE", "/control/requests"); }

void EmulatorProcess::Reset() { Control(*this, "POST", "/control/reset"); }

}  // namespace quillmere::testing
