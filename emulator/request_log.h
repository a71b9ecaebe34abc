// Every request the emulator's services received, so that tests can check
// what a client put on the wire, with the secrets taken out: the emulator runs
// on a developer's machine and its log is readable by anything that reaches
// the control API. A secret shows as "<redacted len=N>", N its length in
// bytes as sent, so a test still sees that it was there and how long it was.
#ifndef QUILLMERE_EMULATOR_REQUEST_LOG_H_
#define QUILLMERE_EMULATOR_REQUEST_LOG_H_

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/http_message.h"

namespace quillmere::emulator {

struct LoggedRequest {
  int64_t seq = 0;  // 1 for the first request since start, never reused
  std::string scheme;
  std::string method;
  std::string target;
  std::vector<std::string> headers;  // "name:value", in the order received
  std::string body;
  // The body's size as received. The log keeps at most kMaxBodyBytes of it
  // (after redaction); `truncated` tells when it kept less.
  size_t body_size = 0;
  bool truncated = false;

  nlohmann::json ToJson() const;
  size_t Bytes() const;
};

// "<redacted len=N>".
std::string Redacted(std::string_view secret);
// Whether a query parameter, form field or JSON member of this name holds a
// secret (API key, password, ID/refresh/access token, debug token, ...).
bool IsSecretName(std::string_view name);
// Whether a header field of this name holds a secret.
bool IsSecretHeader(std::string_view name);
// The target with the values of secret query parameters redacted.
std::string RedactTarget(std::string_view target);
// A JSON body with the string values of secret members redacted (keeping the
// client's layout byte for byte), or a form body with secret fields redacted;
// any other body unchanged. The form carried inside a JSON "postBody" member
// has its secret fields redacted too.
std::string RedactBody(std::string_view body);

// Keeps the newest kCapacity entries, and no more than kMaxBytes in all.
// Not thread-safe: used on the server's thread only.
class RequestLog {
 public:
  static constexpr size_t kCapacity = 10000;
  static constexpr size_t kMaxBytes = 64 * 1024 * 1024;
  static constexpr size_t kMaxBodyBytes = 1024 * 1024;

  void Add(const HttpRequest& request);
  // One WebSocket frame: `scheme` "ws" or "wss", `target` the upgrade
  // request's, `method` "FRAME_IN" or "FRAME_OUT", `text` redacted as a body.
  void AddFrame(std::string_view scheme, std::string_view target, std::string_view method, std::string_view text);
  // Entries whose path starts with `path_prefix`, oldest first.
  std::vector<LoggedRequest> Entries(std::string_view path_prefix = "") const;
  void Clear() {
    entries_.clear();
    bytes_ = 0;
  }
  size_t bytes() const { return bytes_; }

 private:
  void Push(LoggedRequest entry);

  std::deque<LoggedRequest> entries_;
  size_t bytes_ = 0;
  int64_t next_seq_ = 1;
};

}  // namespace quillmere::emulator

#endif  // QUILLMERE_EMULATOR_REQUEST_LOG_H_
