/*
 * Pins the on-disk layout of the persistence cache: the literal spelling of every key and which
 * spellings parse back as record ids, the exact FlexBuffer bytes of each leaf and their agreement
 * with the FlexBuffers builder, round trips of user writes and tracked queries, refusal of
 * truncated, foreign or non-leaf bytes along with the logged reason, and rebuilding nested nodes
 * from sorted leaf entries. The corruption fixtures capture logs from verbose level up so each
 * case can assert the message its refusal produced. Table-driven tests trace every case so a
 * failure names its input.
 */
#include "database/persistence/stored_records.h"

#include <limits>
#include <string>
#include <vector>

#include "database/core/node.h"
#include "database/persistence/persistence_records_generated.h"
#include "database/persistence/testing/temp_store.h"
#include "flatbuffers/flexbuffers.h"
#include "gtest/gtest.h"
#include "runtime/testing/scoped_log_capture.h"
#include "runtime/testing/variant_helpers.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

using firebase::testing::Map;
using firebase::testing::Vec;
using testing::Hex;

// Turns each pair of hex digits into one byte, e.g. "ab" gives the byte 0xab; a trailing odd digit
// is dropped, and a pair not starting with a hex digit makes std::stoi throw.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// Views a std::string's bytes as the uint8_t pointer the decoders take; valid only while the
// string lives.
const uint8_t* Data(const std::string& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

// Keys are pinned literally because stored databases are read back by them: ids are plain decimal,
// a negative write id keeps its minus sign, and the root path collapses to a single "/" rather
// than "//".
TEST(StoredKeysTest, LayoutOfEveryKey) {
  EXPECT_EQ(UserWriteKey(10), "$user_write_records/10/");
  EXPECT_EQ(UserWriteKey(-3), "$user_write_records/-3/");
  EXPECT_EQ(TrackedQueryKey(0), "$tracked_queries/0/");
  EXPECT_EQ(TrackedQueryKeysPrefix(7), "$tracked_query_keys/7/");
  EXPECT_EQ(TrackedQueryKeyKey(7, "k"), "$tracked_query_keys/7/k");
  EXPECT_EQ(ServerCachePrefix(Path()), "/");
  EXPECT_EQ(ServerCachePrefix(Path("a/b")), "/a/b/");
}

// Only the writer's exact spelling parses: a leading zero, a plus sign, a missing trailing slash,
// an empty number, trailing letters, a value past int64_t's range (twenty nines) or another prefix
// all give nothing, while "0" alone is accepted.
TEST(StoredKeysTest, RecordIdsParseOnlyInTheWritersSpelling) {
  struct Case {
    const char* key;
    std::optional<int64_t> id;
  } cases[] = {
      {"$user_write_records/9/", 9},     {"$user_write_records/-4/", -4},
      {"$user_write_records/0/", 0},     {"$user_write_records/09/", std::nullopt},
      {"$user_write_records/+9/", std::nullopt}, {"$user_write_records/9", std::nullopt},
      {"$user_write_records//", std::nullopt},   {"$user_write_records/9x/", std::nullopt},
      {"$user_write_records/99999999999999999999/", std::nullopt},
      {"$tracked_queries/9/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ParseRecordKeyId(c.key, kUserWritesPrefix), c.id);
  }
}

// The stored bytes of each leaf kind, width by width: the smallest integer
// width that holds the value, a 32-bit float only when it loses nothing.
TEST(StoredLeafTest, LeavesUseTheirNarrowestWidth) {
  struct Case {
    Variant leaf;
    const char* hex;
  } cases[] = {
      {Variant(int64_t{5}), "050401"},
      {Variant(int64_t{-1}), "ff0401"},
      {Variant(int64_t{300}), "2c010502"},
      {Variant(int64_t{1} << 40), "00000000000100000708"},
      {Variant(1.5), "0000c03f0e04"},
      {Variant(0.1), "9a9999999999b93f0f08"},
      {Variant(true), "016801"},
      {Variant("ab"), "02616200031401"},
  };
  // Each case checks both directions, the exact bytes and an equal Variant read back; 1.5 is exact
  // as a float and so is narrowed, while 0.1 is not and stays a double.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    std::string bytes = EncodeLeaf(c.leaf);
    EXPECT_EQ(Hex(bytes), c.hex);
    std::optional<Variant> read = DecodeLeaf(Data(bytes), bytes.size());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, c.leaf);
  }
}

// Scalars are written without the FlexBuffers builder; the bytes must stay
// the builder's across every width boundary, or stored caches change format.
TEST(StoredLeafTest, DirectScalarsMatchTheBuilder) {
  // Starts with null and both bools, then each integer edge e adds e, -e and -e-1, so 127 adds
  // 127, -127 and -128, covering both sides of every signed width boundary; for the int64_t
  // maximum, -e-1 is the minimum without overflow.
  std::vector<Variant> leaves = {Variant(), Variant(true), Variant(false)};
  for (int64_t edge : {int64_t{0}, int64_t{63}, int64_t{64}, int64_t{127}, int64_t{128},
                       int64_t{255}, int64_t{256}, int64_t{32767}, int64_t{32768},
                       int64_t{2147483647}, int64_t{2147483648},
                       std::numeric_limits<int64_t>::max()}) {
    leaves.emplace_back(edge);
    leaves.emplace_back(-edge);
    leaves.emplace_back(-edge - 1);
  }
  // Doubles around the float range limits, signed zero, infinities, NaN and the smallest double
  // denormal, where narrowing to float is exact for some and lossy for others.
  for (double value : {0.0, -0.0, 0.5, 1e-45, 3.4028234663852886e38, 3.5e38, 0.1, 1e300,
                       std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::denorm_min()}) {
    leaves.emplace_back(value);
  }
  for (const Variant& leaf : leaves) {
    SCOPED_TRACE(leaf.AsString().string_value());
    flexbuffers::Builder builder;
    // Builds the reference bytes with the FlexBuffers builder itself; every leaf here that is not
    // null, bool or integer is a double, so the default branch covers it.
    switch (leaf.type()) {
      case Variant::kTypeNull: builder.Null(); break;
      case Variant::kTypeBool: builder.Bool(leaf.bool_value()); break;
      case Variant::kTypeInt64: builder.Int(leaf.int64_value()); break;
      default: builder.Double(leaf.double_value()); break;
    }
    builder.Finish();
    const std::vector<uint8_t>& expected = builder.GetBuffer();
    // Compared as hex strings so a mismatch prints readable bytes.
    EXPECT_EQ(Hex(EncodeLeaf(leaf)), Hex(std::string(expected.begin(), expected.end())));
  }
}

// Captures messages from verbose level up, so each case can check the reason DecodeLeaf logged.
class StoredLeafCorruptionTest : public ::testing::Test {
 protected:
  firebase::testing::ScopedLogCapture log_{firebase::kLogLevelVerbose};
};

// Nothing a torn or foreign file holds may crash the reader or pass as a leaf.
TEST_F(StoredLeafCorruptionTest, UnverifiableOrNonLeafBytesAreRefused) {
  // A two-integer vector from the real builder: bytes that pass verification but are not a leaf,
  // so its refusal is logged as an unsupported type rather than a failed verification.
  flexbuffers::Builder vector_builder;
  vector_builder.Vector([&] {
    vector_builder.Int(1);
    vector_builder.Int(2);
  });
  vector_builder.Finish();
  std::string vector_bytes(vector_builder.GetBuffer().begin(), vector_builder.GetBuffer().end());
  struct Case {
    const char* name;
    std::string bytes;
    const char* logged;
  } cases[] = {
      {"empty", "", "failed verification"},
      {"too short", FromHex("0504"), "failed verification"},
      {"truncated", FromHex("010502"), "failed verification"},
      {"wrong width", FromHex("050408"), "failed verification"},
      {"offset out of range", FromHex("02616200401401"), "failed verification"},
      {"blob", FromHex("01aa016401"), "blobs are not supported"},
      {"vector", vector_bytes, "Unknown or unsupported flexbuffer type"},
      {"garbage", "hello, world", "failed verification"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing before each case means Contains only sees this case's messages, so a reason logged
    // earlier cannot satisfy a later case.
    log_.Clear();
    EXPECT_FALSE(DecodeLeaf(Data(c.bytes), c.bytes.size()).has_value());
    EXPECT_TRUE(log_.Contains(c.logged));
  }
}

// The overwrite holds a nested vector and a priority child; the merge uses a negative write id, a
// null at a deeper path and visible set to false, so non-default fields of both record shapes must
// survive equality.
TEST(StoredUserWriteTest, OverwritesAndMergesRoundTrip) {
  PendingWrite overwrite;
  overwrite.write_id = 12;
  overwrite.path = Path("a/b");
  overwrite.overwrite = Map({{"x", Vec({1, "two"})}, {".priority", 3}});
  overwrite.is_overwrite = true;

  PendingWrite merge;
  merge.write_id = -2;
  merge.path = Path("m");
  merge.merge = CompositeWrite::FromPathMap({{Path("c"), Variant(1)}, {Path("d/e"), Variant()}});
  merge.is_overwrite = false;
  merge.visible = false;

  for (const PendingWrite& write : {overwrite, merge}) {
    std::optional<std::string> bytes = EncodeUserWrite(write);
    ASSERT_TRUE(bytes.has_value());
    std::optional<PendingWrite> read = DecodeUserWrite(Data(*bytes), bytes->size());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, write);
  }
}

// Every other field stays default; the blob alone makes encoding fail, since no whole-value
// FlexBuffer can hold a blob.
TEST(StoredUserWriteTest, ABlobCannotBeStored) {
  PendingWrite write;
  write.overwrite = Variant::FromMutableBlob("ab", 2);
  EXPECT_FALSE(EncodeUserWrite(write).has_value());
}

// Every query param is set to a non-default value, with a double start, string end and bool equal
// value, so a field dropped by the writer or the reader breaks equality.
TEST(StoredTrackedQueryTest, EveryParamRoundTrips) {
  TrackedQueryRecord record;
  record.query_id = 42;
  record.query_spec.path = Path("items/list");
  QueryParams& params = record.query_spec.params;
  params.order_by = QueryParams::kOrderByChild;
  params.order_by_child = "score/value";
  params.start_value = Variant(1.5);
  params.start_child_key = "k1";
  params.end_value = Variant("z");
  params.end_child_key = "k9";
  params.equal_value = Variant(true);
  params.equal_child_key = "eq";
  params.limit_first = 3;
  params.limit_last = 7;
  record.last_use = 1700000000000;
  record.complete = true;
  record.active = true;
  std::string bytes = EncodeTrackedQuery(record);
  std::optional<TrackedQueryRecord> read = DecodeTrackedQuery(Data(bytes), bytes.size());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, record);

  // A limit beyond the record's 32 bits is kept at the largest it holds.
  params.limit_first = uint64_t{1} << 40;
  // 1 << 40 exceeds the 32-bit field; the expected 2147483647 is the int32_t maximum, so the limit
  // saturates instead of wrapping, which would have kept only the zero low 32 bits.
  bytes = EncodeTrackedQuery(record);
  read = DecodeTrackedQuery(Data(bytes), bytes.size());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->query_spec.params.limit_first, 2147483647u);
}

class StoredRecordCorruptionTest : public ::testing::Test {
 protected:
  firebase::testing::ScopedLogCapture log_{firebase::kLogLevelVerbose};
};

TEST_F(StoredRecordCorruptionTest, DamagedOrForeignRecordsAreRefused) {
  PendingWrite write;
  write.write_id = 1;
  write.path = Path("a");
  write.overwrite = Map({{"b", "a longer string value"}});
  std::string good_write = *EncodeUserWrite(write);
  TrackedQueryRecord record;
  record.query_spec.path = Path("q");
  record.query_spec.params.limit_last = 2;
  std::string good_query = EncodeTrackedQuery(record);

  // Builds a tracked query FlatBuffer with the generated schema functions, bypassing
  // EncodeTrackedQuery, so fields can hold values the writer never produces; an empty start string
  // leaves start_value absent.
  auto foreign_query = [](uint8_t order_by, int32_t limit, const std::string& start) {
    flatbuffers::FlatBufferBuilder builder;
    auto start_value = start.empty() ? 0 : builder.CreateVector(Data(start), start.size());
    auto params = fbs::CreateQueryParams(builder, order_by, builder.CreateString(""),
                                         start_value, 0, 0, 0, 0, 0, limit, 0);
    auto spec = fbs::CreateQuerySpec(builder, builder.CreateString("q"), params);
    builder.Finish(fbs::CreateTrackedQuery(builder, 1, spec, 0, false, false));
    return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()),
                       builder.GetSize());
  };
  // The FlexBuffer of a whole vector, used as a start bound: it verifies as a value but is not a
  // leaf.
  std::string vector_bound = std::string(
      reinterpret_cast<const char*>(EncodeValue(Vec({1})).data()), EncodeValue(Vec({1})).size());

  // Zero bytes, a few bytes and half the record: each truncated prefix must be refused rather than
  // decoded partially.
  for (size_t cut : {size_t{0}, size_t{3}, good_write.size() / 2}) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(DecodeUserWrite(Data(good_write), cut).has_value());
  }
  for (size_t cut : {size_t{0}, size_t{5}, good_query.size() / 2}) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(DecodeTrackedQuery(Data(good_query), cut).has_value());
  }
  std::string garbage(64, '\xff');
  EXPECT_FALSE(DecodeUserWrite(Data(garbage), garbage.size()).has_value());
  EXPECT_FALSE(DecodeTrackedQuery(Data(garbage), garbage.size()).has_value());
  // A record of the other kind, and values no writer of ours produces.
  EXPECT_FALSE(DecodeUserWrite(Data(good_query), good_query.size()).has_value());
  EXPECT_FALSE(DecodeTrackedQuery(Data(good_write), good_write.size()).has_value());
  // Each foreign record alters one field relative to the accepted one below: order_by 9, a limit
  // of -1, a vector as start bound, or raw text as start bound.
  for (const std::string& foreign :
       {foreign_query(9, 0, ""), foreign_query(0, -1, ""), foreign_query(0, 0, vector_bound),
        foreign_query(0, 0, "xyz")}) {
    EXPECT_FALSE(DecodeTrackedQuery(Data(foreign), foreign.size()).has_value());
  }
  EXPECT_TRUE(foreign_query(3, 5, "").size() > 0);
  // The same hand-built record with order_by 3, limit 5 and a start bound written by EncodeLeaf is
  // accepted, so the refusals above come from the altered fields and not from building records by
  // hand.
  std::string fine = foreign_query(3, 5, EncodeLeaf(Variant(1)));
  EXPECT_TRUE(DecodeTrackedQuery(Data(fine), fine.size()).has_value());
}

// Relative keys end in "/" and come sorted; the cases cover a leaf at the node itself, a priority
// wrapping a leaf into .value and .priority, a child replacing a leaf, siblings sharing prefixes,
// and a priority seen before a map's children, which stays an ordinary child.
TEST(CacheNodeBuilderTest, RebuildsNodesFromSortedLeaves) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Variant>> entries;
    Variant expected;
  } cases[] = {
      {"leaf at the node itself", {{"", Variant(5)}}, Variant(5)},
      {"leaf with a priority",
       {{"a/", Variant(5)}, {"a/.priority/", Variant(1)}},
       Map({{"a", Map({{".value", 5}, {".priority", 1}})}})},
      {"children under a leaf replace it",
       {{"a/", Variant(5)}, {"a/b/", Variant(1)}},
       Map({{"a", Map({{"b", 1}})}})},
      {"siblings and depth",
       {{"a/b/c/", Variant(1)}, {"a/b/d/", Variant(2)}, {"a/e/", Variant("x")}, {"f/", Variant(true)}},
       Map({{"a", Map({{"b", Map({{"c", 1}, {"d", 2}})}, {"e", "x"}})}, {"f", true}})},
      {"a map with a priority",
       {{"a/.priority/", Variant("p")}, {"a/b/", Variant(1)}},
       Map({{"a", Map({{".priority", "p"}, {"b", 1}})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheNodeBuilder builder;
    // Finish moves the root out, so each case needs its own fresh builder.
    for (const auto& [key, leaf] : c.entries) builder.Add(key, leaf);
    EXPECT_EQ(builder.Finish(), c.expected);
  }
}

}  // namespace
}  // namespace internal
}  // namespace database
}  // namespace firebase
