// Every request the emulator's services received, as received, so that tests
// can check exactly what a client put on the wire.
#ifndef QUILLMERE_EMULATOR_REQUEST_LOG_H_
#define QUILLMERE_EMULATOR_REQUEST_LOG_H_

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <string>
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

  nlohmann::json ToJson() const;
};

// Keeps the newest kCapacity entries. Not thread-safe: used on the server's
// thread only.
class RequestLog {
 public:
  static constexpr size_t kCapacity = 10000;

  void Add(const HttpRequest& request);
  // Entries whose path starts with `path_prefix`, oldest first.
  std::vector<LoggedRequest> Entries(std::string_view path_prefix = "") const;
  void Clear() { entries_.clear(); }

 private:
  std::deque<LoggedRequest> entries_;
  int64_t next_seq_ = 1;
};

}  // namespace quillmere::emulator

#endif  // QUILLMERE_EMULATOR_REQUEST_LOG_H_
