// HeartbeatRecordSet: what one App's heartbeat file holds, in memory, and its
// encoding as the bytes of that file.
//
// Dates are UTC calendar dates "%Y-%m-%d"; the format makes text order equal
// date order, so dates are compared as text.
//
// Thread rules: plain values and pure functions, callable from any thread.
#ifndef QUILLMERE_RUNTIME_HEARTBEAT_RECORDS_H_
#define QUILLMERE_RUNTIME_HEARTBEAT_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace firebase {
namespace heartbeat {

// A user agent keeps at most this many days; older ones are dropped first.
inline constexpr size_t kMaxDaysPerAgent = 30;

struct HeartbeatRecordSet {
  // The most recent day on which a heartbeat was logged, or empty.
  std::string last_day_logged;
  // User agent -> the days it was used, oldest first.
  std::map<std::string, std::vector<std::string>> days_by_agent;

  bool operator==(const HeartbeatRecordSet&) const = default;
};

// Records `day` for `user_agent` and as the last day logged, dropping the
// agent's oldest days beyond kMaxDaysPerAgent (a file written elsewhere may
// hold more than that).
void AddDay(HeartbeatRecordSet* records, const std::string& user_agent, const std::string& day);

// The file bytes: a FlatBuffers buffer whose root table holds the last day
// logged (field 0) and the agents in key order (field 1), each a table of
// the agent (field 0) and its days in stored order (field 1).
std::string EncodeHeartbeatRecords(const HeartbeatRecordSet& records);

// Reads file bytes back. Bytes that are too short (12 bytes at least), whose
// root offset is not inside them, or that fail FlatBuffers verification
// (depth 64, 1,000,000 tables) read as an empty set and make the function
// return false; *records is replaced either way. An agent table without an
// agent reads as the empty agent; when an agent appears twice its last entry
// wins.
bool DecodeHeartbeatRecords(const uint8_t* data, size_t size, HeartbeatRecordSet* records);

}  // namespace heartbeat
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_HEARTBEAT_RECORDS_H_
