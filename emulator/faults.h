// Faults that tests arm through the control API so that a client meets, on
// its next requests, the failures a real service and network produce.
#ifndef QUILLMERE_EMULATOR_FAULTS_H_
#define QUILLMERE_EMULATOR_FAULTS_H_

#include <nlohmann/json.hpp>

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emulator/http_message.h"

namespace quillmere::emulator {

struct Fault {
  enum class Kind {
    kDelay,      // answer normally, after delay_ms
    kStatus,     // answer `status` with `body` and `headers`
    kMalformed,  // 200, JSON content type, a body that is not JSON
    kEmpty,      // 200, JSON content type, empty body
    kCut,        // status line and a Content-Length the body never reaches, then close
    kDrop,       // close the connection without answering
  };

  int id = 0;
  Kind kind = Kind::kDelay;
  std::string method;       // empty: any method
  std::string path_prefix;  // empty: any path (control paths are never faulted)
  int times = 1;            // requests left to fault; -1 = until cleared
  int delay_ms = 0;         // stall before answering, for every kind
  int status = 0;           // kStatus: required; kCut: default 200
  std::string body;         // kStatus
  std::vector<std::pair<std::string, std::string>> headers;  // kStatus
  // Run the real handler before replacing its answer: the service changes its
  // state but the client never learns so (a lost acknowledgement).
  bool apply = false;

  bool Matches(const HttpRequest& request) const;
  // The answer the client sees instead of `real` (which kDelay passes on).
  HttpResponse Apply(HttpResponse real) const;

  // The control API's JSON form. FromJson returns nullopt and sets `error` on
  // a missing or ill-typed field.
  static std::optional<Fault> FromJson(const nlohmann::json& json, std::string* error);
  nlohmann::json ToJson() const;
};

std::string_view FaultKindName(Fault::Kind kind);

// Armed faults in the order added. The first armed fault matching a request
// is the one applied. Not thread-safe: used on the server's thread only.
class FaultTable {
 public:
  // Assigns and returns the fault's id.
  int Add(Fault fault);
  // The fault to apply to this request, counting it off; nullopt when none.
  std::optional<Fault> Take(const HttpRequest& request);
  const std::deque<Fault>& armed() const { return faults_; }
  void Clear() { faults_.clear(); }

 private:
  std::deque<Fault> faults_;
  int next_id_ = 1;
};

}  // namespace quillmere::emulator

#endif  // QUILLMERE_EMULATOR_FAULTS_H_
