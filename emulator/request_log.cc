#include "emulator/request_log.h"

namespace quillmere::emulator {

nlohmann::json LoggedRequest::ToJson() const {
  return {{"seq", seq},       {"scheme", scheme},   {"method", method},
          {"target", target}, {"headers", headers}, {"body", body}};
}

void RequestLog::Add(const HttpRequest& request) {
  LoggedRequest entry;
  entry.seq = next_seq_++;
  entry.scheme = request.scheme;
  entry.method = request.method;
  entry.target = request.target;
  entry.headers.reserve(request.headers.size());
  for (const auto& [name, value] : request.headers) entry.headers.push_back(name + ":" + value);
  entry.body = request.body;
  entries_.push_back(std::move(entry));
  if (entries_.size() > kCapacity) entries_.pop_front();
}

std::vector<LoggedRequest> RequestLog::Entries(std::string_view path_prefix) const {
  std::vector<LoggedRequest> out;
  for (const LoggedRequest& entry : entries_) {
    if (entry.target.compare(0, path_prefix.size(), path_prefix) == 0) out.push_back(entry);
  }
  return out;
}

}  // namespace quillmere::emulator
