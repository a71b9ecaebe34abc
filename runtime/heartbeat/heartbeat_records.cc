/*
 * Keeps the in-memory heartbeat record set and converts it to and from FlatBuffers bytes through
 * the generated fbs types. AddDay changes a set in place, and EncodeHeartbeatRecords writes every
 * agent and the last day. DecodeHeartbeatRecords first rejects short or badly rooted bytes, then
 * runs the FlatBuffers verifier with kMaxDepth and kMaxTables, and only then reads the tables.
 */
#include "runtime/heartbeat/heartbeat_records.h"

#include <utility>

#include "flatbuffers/flatbuffers.h"
#include "runtime/heartbeat/heartbeat_records_generated.h"

namespace firebase {
namespace heartbeat {
namespace {

// FlatBuffers' own minimum is a root offset plus one table offset; a shorter
// buffer cannot hold a table at all.
constexpr size_t kMinBufferSize = 12;
// Limits handed to flatbuffers::Verifier: the nesting depth and the total number of tables across
// the buffer.
constexpr flatbuffers::uoffset_t kMaxDepth = 64;
constexpr flatbuffers::uoffset_t kMaxTables = 1000000;

// A string field missing from a table comes back as nullptr and reads as empty.
std::string FromFlat(const flatbuffers::String* text) {
  return text != nullptr ? text->str() : std::string();
}

}  // namespace

// Overwrites last_day_logged without comparing dates and appends the day even if it is already
// present. It then keeps only the newest kMaxDaysPerAgent days: 40 stored days become 41, and the
// erase drops the first 11.
void AddDay(HeartbeatRecordSet* records, const std::string& user_agent, const std::string& day) {
  records->last_day_logged = day;
  std::vector<std::string>& days = records->days_by_agent[user_agent];
  days.push_back(day);
  if (days.size() > kMaxDaysPerAgent) {
    days.erase(days.begin(), days.end() - kMaxDaysPerAgent);
  }
}

// Strings and day vectors are created before the table that points at them, because
// FlatBufferBuilder cannot start a nested object while a table is open. Agents follow the
// std::map's key order, so equal sets give equal bytes.
std::string EncodeHeartbeatRecords(const HeartbeatRecordSet& records) {
  flatbuffers::FlatBufferBuilder builder;
  std::vector<flatbuffers::Offset<fbs::AgentDays>> agents;
  agents.reserve(records.days_by_agent.size());
  for (const auto& [agent, days] : records.days_by_agent) {
    auto agent_offset = builder.CreateString(agent);
    auto days_offset = builder.CreateVectorOfStrings(days);
    agents.push_back(fbs::CreateAgentDays(builder, agent_offset, days_offset));
  }
  auto last_day = builder.CreateString(records.last_day_logged);
  auto agents_offset = builder.CreateVector(agents);
  builder.Finish(fbs::CreateHeartbeatRecords(builder, last_day, agents_offset));
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()),
                     builder.GetSize());
}

bool DecodeHeartbeatRecords(const uint8_t* data, size_t size, HeartbeatRecordSet* records) {
  *records = HeartbeatRecordSet();
  if (data == nullptr || size < kMinBufferSize) return false;
  flatbuffers::uoffset_t root = flatbuffers::ReadScalar<flatbuffers::uoffset_t>(data);
  // A root offset of 0, or one at or past the end, cannot point at a table. For example, a 12-byte
  // buffer with root 12 is refused before the verifier runs.
  if (root == 0 || root >= size) return false;
  flatbuffers::Verifier verifier(data, size, kMaxDepth, kMaxTables);
  if (!fbs::VerifyHeartbeatRecordsBuffer(verifier)) return false;

  const fbs::HeartbeatRecords* stored = fbs::GetHeartbeatRecords(data);
  records->last_day_logged = FromFlat(stored->last_day_logged());
  if (const auto* agents = stored->days_by_agent()) {
    for (const fbs::AgentDays* agent : *agents) {
      std::vector<std::string> days;
      if (const auto* stored_days = agent->days()) {
        days.reserve(stored_days->size());
        for (const flatbuffers::String* day : *stored_days) days.push_back(FromFlat(day));
      }
      // Assigning through operator[] makes a repeated agent's last entry replace earlier ones; a
      // missing agent name maps to the empty key.
      records->days_by_agent[FromFlat(agent->user_agent())] = std::move(days);
    }
  }
  return true;
}

}  // namespace heartbeat
}  // namespace firebase
