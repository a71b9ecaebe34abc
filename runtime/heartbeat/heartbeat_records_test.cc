/*
 * Checks heartbeat_records against the testing helpers ReadStoredBytes and WriteStoredBytes. Tests
 * cover field order in written files and files from another writer with unsorted, duplicate or
 * unnamed agents. They also cover refusal of damaged bytes with the set left empty, the verifier's
 * table limit, and AddDay's trimming to the newest thirty days.
 */
#include "runtime/heartbeat/heartbeat_records.h"

#include <cstring>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "runtime/heartbeat/testing/heartbeat_test_util.h"

namespace firebase {
namespace heartbeat {
namespace {

using testing::ReadStoredBytes;
using testing::StoredFile;
using testing::WriteStoredBytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Day i falls in month 1 + i / 28 on day 1 + i % 28: i = 0 gives 2026-01-01 and i = 29 gives
// 2026-02-02. Text order matches i, and every result sorts before the 2027-01-01 used as the new
// day.
std::vector<std::string> Days(int first, int count) {
  std::vector<std::string> days;
  for (int i = first; i < first + count; ++i) {
    char day[32];
    std::snprintf(day, sizeof(day), "2026-%02d-%02d", 1 + i / 28, 1 + i % 28);
    days.push_back(day);
  }
  return days;
}

bool Decode(const std::string& bytes, HeartbeatRecordSet* records) {
  return DecodeHeartbeatRecords(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                records);
}

// The empty agent sorts first in key order, and dates keep stored order even when it differs from
// calendar order.
TEST(HeartbeatRecordsTest, EncodingIsReadByAnIndependentReaderInKeyAndStoredOrder) {
  HeartbeatRecordSet records;
  records.last_day_logged = "2026-12-14";
  // Dates deliberately out of calendar order: the file keeps stored order.
  records.days_by_agent["fire-cpp/13.11.0"] = {"2026-12-14", "2026-12-01"};
  records.days_by_agent["fire-auth/2.0"] = {"2026-11-30"};
  records.days_by_agent[""] = {};

  std::string bytes = EncodeHeartbeatRecords(records);
  // The standard layout: a root offset inside the buffer comes first.
  ASSERT_GE(bytes.size(), 12u);
  // Reads the 4-byte root offset that DecodeHeartbeatRecords checks to be nonzero and inside the
  // buffer.
  uint32_t root;
  std::memcpy(&root, bytes.data(), sizeof(root));
  EXPECT_GT(root, 0u);
  EXPECT_LT(root, bytes.size());

  std::optional<StoredFile> stored = ReadStoredBytes(bytes);
  ASSERT_TRUE(stored.has_value());
  StoredFile expected{"2026-12-14",
                      {{"", {}},
                       {"fire-auth/2.0", {"2026-11-30"}},
                       {"fire-cpp/13.11.0", {"2026-12-14", "2026-12-01"}}}};
  EXPECT_EQ(*stored, expected);
}

TEST(HeartbeatRecordsTest, FilesFromAnotherWriterDecode) {
  struct Case {
    const char* name;
    std::string bytes;
    HeartbeatRecordSet expected;
  };
  // Each StoredFile is {last day, list of (agent, days)} and can hold orders or repeats that a
  // std::map cannot; WriteStoredBytes turns it into file bytes.
  StoredFile unsorted{"2026-01-02", {{"b", {"2026-01-02"}}, {"a", {"2026-01-01", "2026-01-02"}}}};
  StoredFile duplicate{"2026-01-02", {{"a", {"2026-01-01"}}, {"a", {"2026-01-02"}}}};
  StoredFile unnamed{"", {{"ignored", {"2026-01-01"}}}};
  std::vector<Case> cases = {
      {"unsorted agents", WriteStoredBytes(unsorted),
       {"2026-01-02", {{"a", {"2026-01-01", "2026-01-02"}}, {"b", {"2026-01-02"}}}}},
      {"an agent twice: the last wins", WriteStoredBytes(duplicate),
       {"2026-01-02", {{"a", {"2026-01-02"}}}}},
      {"an entry without a name is the empty agent", WriteStoredBytes(unnamed, true),
       {"", {{"", {"2026-01-01"}}}}},
      {"nothing stored", WriteStoredBytes(StoredFile{}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeartbeatRecordSet records;
    // Pre-filled so that the test proves decoding replaces the whole set.
    records.last_day_logged = "left over";
    EXPECT_TRUE(Decode(c.bytes, &records));
    EXPECT_EQ(records, c.expected);
  }
}

TEST(HeartbeatRecordsTest, InvalidBytesReadAsAnEmptySet) {
  HeartbeatRecordSet records;
  records.last_day_logged = "2026-12-14";
  records.days_by_agent["agent"] = {"2026-12-14"};
  const std::string valid = EncodeHeartbeatRecords(records);

  // Copies the valid file and overwrites its first 4 bytes, the root offset.
  auto with_root = [&](uint32_t root) {
    std::string bytes = valid;
    std::memcpy(bytes.data(), &root, sizeof(root));
    return bytes;
  };
  struct Case {
    std::string name;
    std::string bytes;
  };
  // "eleven bytes" is one below kMinBufferSize, and "root offset at the end" is the smallest
  // offset the root >= size check refuses.
  std::vector<Case> cases = {
      {"empty", ""},
      {"eleven bytes", valid.substr(0, 11)},
      {"zero root offset", with_root(0)},
      {"root offset at the end", with_root(static_cast<uint32_t>(valid.size()))},
      {"root offset far outside", with_root(0x7fffffff)},
      {"text", std::string("not a heartbeat file at all")},
      {"truncated to half", valid.substr(0, valid.size() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeartbeatRecordSet decoded = records;
    EXPECT_FALSE(Decode(c.bytes, &decoded));
    EXPECT_EQ(decoded, HeartbeatRecordSet());
  }
  // Every truncation either fails or, when it cut only the alignment padding
  // at the end, reads the very same records: never something in between.
  size_t refused = 0;
  // Tries every prefix, from empty up to one byte short. Requiring refused >= size - 3 lets at
  // most three prefix lengths succeed.
  for (size_t length = 0; length < valid.size(); ++length) {
    SCOPED_TRACE(length);
    HeartbeatRecordSet decoded;
    if (Decode(valid.substr(0, length), &decoded)) {
      EXPECT_EQ(decoded, records);
    } else {
      EXPECT_EQ(decoded, HeartbeatRecordSet());
      ++refused;
    }
  }
  EXPECT_GE(refused, valid.size() - 3);
  // The negative check: the untouched bytes decode.
  HeartbeatRecordSet decoded;
  EXPECT_TRUE(Decode(valid, &decoded));
  EXPECT_EQ(decoded, records);
  // A null pointer is refused whatever size is passed.
  EXPECT_FALSE(DecodeHeartbeatRecords(nullptr, 100, &decoded));
}

// The verifier counts every table; more than 1,000,000 is refused even when
// the bytes are otherwise well formed.
TEST(HeartbeatRecordsTest, TableLimitIsOneMillion) {
  // Builds a file through the test schema with `agents` empty entries. None has an agent name, so
  // all of them decode to the one empty key.
  auto build = [](size_t agents) {
    flatbuffers::FlatBufferBuilder builder(agents * 8 + 64);
    std::vector<flatbuffers::Offset<heartbeat_reader::Entry>> entries(agents);
    for (auto& entry : entries) entry = heartbeat_reader::CreateEntry(builder);
    auto vector = builder.CreateVector(entries);
    builder.Finish(heartbeat_reader::CreateFile(builder, 0, vector));
    return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()),
                       builder.GetSize());
  };
  HeartbeatRecordSet records;
  // The root table plus 999,999 agents.
  EXPECT_TRUE(Decode(build(999999), &records));
  EXPECT_THAT(records.days_by_agent, ElementsAre(::testing::Key("")));
  // 1,000,000 entries plus the root make one table more than kMaxTables, so decoding fails and the
  // set is left empty.
  EXPECT_FALSE(Decode(build(1000000), &records));
  EXPECT_THAT(records.days_by_agent, IsEmpty());
}

TEST(HeartbeatRecordsTest, AddDayKeepsTheThirtyNewestDaysPerAgent) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
  };
  // At 30 stored days the append makes 31 and the oldest is erased, leaving Days(1, 29) plus the
  // new day. At 40 the append makes 41 and eleven go, leaving Days(11, 29) plus the new day.
  std::vector<Case> cases = {
      {"new agent", {}, {"2027-01-01"}},
      {"29 days", Days(0, 29), [] { auto d = Days(0, 29); d.push_back("2027-01-01"); return d; }()},
      {"30 days: the oldest goes",
       Days(0, 30),
       [] { auto d = Days(1, 29); d.push_back("2027-01-01"); return d; }()},
      {"40 days from elsewhere: cut to 30",
       Days(0, 40),
       [] { auto d = Days(11, 29); d.push_back("2027-01-01"); return d; }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeartbeatRecordSet records;
    records.last_day_logged = "2026-01-01";
    if (!c.before.empty()) records.days_by_agent["agent"] = c.before;
    // A second agent with a full 30 days shows that trimming touches only the agent passed to
    // AddDay.
    records.days_by_agent["other"] = Days(0, 30);
    AddDay(&records, "agent", "2027-01-01");
    EXPECT_EQ(records.last_day_logged, "2027-01-01");
    EXPECT_EQ(records.days_by_agent["agent"], c.after);
    // Other agents keep all theirs.
    EXPECT_EQ(records.days_by_agent["other"], Days(0, 30));
  }
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase
