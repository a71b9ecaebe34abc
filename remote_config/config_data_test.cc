// The configuration file's FlexBuffers form: what is written is checked with
// FlexBuffers' own reader (not ours), what is read back is verified first,
// and damaged parts are ignored with a log line.
#include "remote_config/config_data.h"

#include <flatbuffers/flexbuffers.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "remote_config/testing/test_environment.h"
#include "runtime/testing/raw_flexbuffer.h"

namespace firebase {
namespace remote_config {
namespace internal {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::firebase::testing::Packed;
using ::firebase::testing::RawFlexbuffer;
using firebase::testing::ScopedLogCapture;

// Gives every field a value other than its default, including an empty value, a NUL inside a value
// and negative, zero and positive setting numbers, so a dropped or misread field shows up in
// comparisons.
LayeredConfigs SampleConfigs() {
  LayeredConfigs configs;
  // The NUL is in a value, not a key, so it is written and read back; only keys and namespaces
  // holding a NUL are left out.
  configs.fetched.config["firebase"] = {{"color", "blue"}, {"empty", ""}, {"nul", std::string("a\0b", 3)}};
  configs.fetched.config["other"] = {{"x", "1"}};
  configs.fetched.timestamp = 1700000000123;
  configs.active.config["firebase"] = {{"color", "red"}};
  configs.active.timestamp = 1600000000000;
  configs.defaults.config["firebase"] = {{"size", "3"}};
  configs.defaults.timestamp = 0;
  configs.metadata.info = {1700000000456, kLastFetchStatusFailure, kFetchFailureReasonThrottled, 1700000060456};
  configs.metadata.digest_by_namespace = {{"firebase", "digest-1"}};
  configs.metadata.settings = {{-4, "minus"}, {0, "zero"}, {7, "seven"}};
  return configs;
}

// Collects keys through FlexBuffers' own accessors, so the check does not depend on the reader
// under test.
std::set<std::string> KeysOf(const flexbuffers::Map& map) {
  std::set<std::string> keys;
  for (size_t i = 0; i < map.Keys().size(); ++i) keys.insert(map.Keys()[i].AsKey());
  return keys;
}

// Opens one file entry the way an outside reader would: the entry must be a string whose bytes
// verify as a FlexBuffer with a map root. EXPECT is used because ASSERT cannot be used in a
// function that returns a value.
flexbuffers::Map InnerMap(const flexbuffers::Map& root, const char* name) {
  flexbuffers::Reference entry = root[name];
  EXPECT_TRUE(entry.IsString()) << name;
  flexbuffers::String bytes = entry.AsString();
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.c_str());
  EXPECT_TRUE(flexbuffers::VerifyBuffer(data, bytes.size())) << name;
  return flexbuffers::GetRoot(data, bytes.size()).AsMap();
}

TEST(ConfigDataTest, FileHasTheDocumentedShapeForAnIndependentReader) {
  LayeredConfigs configs = SampleConfigs();
  std::vector<uint8_t> bytes = EncodeLayeredConfigs(configs);
  ASSERT_TRUE(flexbuffers::VerifyBuffer(bytes.data(), bytes.size()));
  flexbuffers::Map root = flexbuffers::GetRoot(bytes).AsMap();
  EXPECT_EQ(KeysOf(root), (std::set<std::string>{"active", "defaults", "fetched", "metadata"}));

  flexbuffers::Map fetched = InnerMap(root, "fetched");
  EXPECT_EQ(KeysOf(fetched), (std::set<std::string>{"config_", "timestamp_"}));
  // The type matters as well as the value: the reader takes only integers, so a timestamp written
  // as a double would read back as 0.
  EXPECT_TRUE(fetched["timestamp_"].IsUInt());
  EXPECT_EQ(fetched["timestamp_"].AsUInt64(), 1700000000123u);
  flexbuffers::Map namespaces = fetched["config_"].AsMap();
  EXPECT_EQ(KeysOf(namespaces), (std::set<std::string>{"firebase", "other"}));
  flexbuffers::Map values = namespaces["firebase"].AsMap();
  EXPECT_TRUE(values["color"].IsString());
  EXPECT_EQ(values["color"].AsString().str(), "blue");
  EXPECT_EQ(values["nul"].AsString().str(), std::string("a\0b", 3));
  // A zero timestamp is still written, not left out.
  EXPECT_EQ(InnerMap(root, "defaults")["timestamp_"].AsUInt64(), 0u);

  flexbuffers::Map metadata = InnerMap(root, "metadata");
  EXPECT_EQ(KeysOf(metadata), (std::set<std::string>{"digest_by_namespace", "info", "settings"}));
  flexbuffers::Map info = metadata["info"].AsMap();
  EXPECT_EQ(KeysOf(info), (std::set<std::string>{"fetch_time", "last_fetch_failure_reason", "last_fetch_status",
                                                 "throttled_end_time"}));
  EXPECT_TRUE(info["fetch_time"].IsUInt());
  EXPECT_TRUE(info["throttled_end_time"].IsUInt());
  EXPECT_TRUE(info["last_fetch_status"].IsInt());
  EXPECT_TRUE(info["last_fetch_failure_reason"].IsInt());
  EXPECT_EQ(info["fetch_time"].AsUInt64(), 1700000000456u);
  EXPECT_EQ(info["last_fetch_status"].AsInt32(), kLastFetchStatusFailure);
  EXPECT_EQ(info["last_fetch_failure_reason"].AsInt32(), kFetchFailureReasonThrottled);
  EXPECT_EQ(info["throttled_end_time"].AsUInt64(), 1700000060456u);
  EXPECT_EQ(metadata["digest_by_namespace"].AsMap()["firebase"].AsString().str(), "digest-1");
  // Setting numbers are keys in decimal text, the negative one included.
  EXPECT_EQ(KeysOf(metadata["settings"].AsMap()), (std::set<std::string>{"-4", "0", "7"}));
  EXPECT_EQ(metadata["settings"].AsMap()["-4"].AsString().str(), "minus");
}

TEST(ConfigDataTest, RoundTripReproducesEverything) {
  LayeredConfigs configs = SampleConfigs();
  std::vector<uint8_t> bytes = EncodeLayeredConfigs(configs);
  LayeredConfigs read;
  ASSERT_TRUE(DecodeLayeredConfigs(bytes.data(), bytes.size(), &read));
  EXPECT_EQ(read, configs);
  // Nothing default-valued hides a missing field.
  EXPECT_NE(read, LayeredConfigs());
}

// Both the key "a\0b" and the namespace "ns\0x" are dropped with one warning each, and "a" must
// still read back as "kept".
TEST(ConfigDataTest, NulBytesInKeysStayOutOfTheFile) {
  ConfigLayer layer;
  layer.config["firebase"] = {{std::string("a\0b", 3), "hidden"}, {"a", "kept"}};
  layer.config[std::string("ns\0x", 4)] = {{"k", "v"}};
  ScopedLogCapture log;
  std::vector<uint8_t> bytes = EncodeConfigLayer(layer);
  ConfigLayer read;
  ASSERT_TRUE(DecodeConfigLayer(bytes.data(), bytes.size(), &read));
  ASSERT_EQ(read.config.size(), 1u);
  EXPECT_EQ(read.config["firebase"], (NamespaceConfig{{"a", "kept"}}));
  EXPECT_EQ(log.AtLeast(kLogLevelWarning).size(), 2u);
}

// Each case fails verification of the whole file, so the call returns false; truncated keeps the
// first half of a good file.
TEST(ConfigDataTest, DamagedFileChangesNothing) {
  LayeredConfigs before = SampleConfigs();
  std::vector<uint8_t> good = EncodeLayeredConfigs(before);
  std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<uint8_t> flipped = good;
  flipped[flipped.size() - 2] ^= 0xFF;  // the root's type byte
  const std::vector<uint8_t> kCases[] = {
      {}, {0x00}, {0x01, 0x02}, truncated, flipped, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x08},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    // Starts from the sample so that an untouched result can be told apart from a reset to
    // defaults.
    LayeredConfigs configs = before;
    EXPECT_FALSE(DecodeLayeredConfigs(kCases[i].data(), kCases[i].size(), &configs));
    EXPECT_EQ(configs, before);
  }
}

// Builds a file by hand: active holds bytes that are not a FlexBuffer, defaults holds a valid
// layer, metadata holds a blob, and fetched is absent.
TEST(ConfigDataTest, DamagedEntryIsIgnoredWithALogLineAndTheOthersAreRead) {
  LayeredConfigs stored = SampleConfigs();
  std::vector<uint8_t> defaults = EncodeConfigLayer(stored.defaults);
  const std::string garbage = "\x01\x02\x03\x04 not a flexbuffer";
  flexbuffers::Builder builder;
  size_t root = builder.StartMap();
  builder.Key("active");
  builder.String(garbage);
  builder.Key("defaults");
  builder.String(std::string(defaults.begin(), defaults.end()));
  builder.Key("metadata");
  builder.Blob(defaults.data(), defaults.size());  // a blob, not a string
  builder.EndMap(root);
  builder.Finish();

  // These values must survive: active and metadata are damaged and fetched is absent, so only
  // defaults may change.
  LayeredConfigs configs;
  configs.active.config["firebase"] = {{"keep", "me"}};
  configs.active.timestamp = 5;
  configs.metadata.info.fetch_time = 9;
  LayeredConfigs expected = configs;
  expected.defaults = stored.defaults;

  ScopedLogCapture log;
  ASSERT_TRUE(DecodeLayeredConfigs(builder.GetBuffer().data(), builder.GetSize(), &configs));
  EXPECT_EQ(configs, expected);
  // Exactly two warnings in entry order, active then metadata; the absent fetched entry logs
  // nothing.
  EXPECT_THAT(log.AtLeast(kLogLevelWarning), ElementsAre(HasSubstr("\"active\""), HasSubstr("\"metadata\"")));
}

// Every case is a valid FlexBuffer of the wrong shape, so DecodeConfigLayer returns true and reads
// the values leniently.
TEST(ConfigDataTest, OtherShapesReadLeniently) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    ConfigLayer expected;
  };
  auto build = [](auto fill) {
    flexbuffers::Builder builder;
    fill(builder);
    builder.Finish();
    return builder.GetBuffer();
  };
  const Case kCases[] = {
      {"root is a number", build([](flexbuffers::Builder& b) { b.Int(7); }), ConfigLayer()},
      {"root is a vector", build([](flexbuffers::Builder& b) { b.Vector([&] { b.Int(1); }); }), ConfigLayer()},
      {"timestamp not a number (a float cast would be undefined)",
       build([](flexbuffers::Builder& b) { b.Map([&] { b.Double("timestamp_", std::nan("")); }); }), ConfigLayer()},
      {"values of other types, timestamp as text",
       build([](flexbuffers::Builder& b) {
         b.Map([&] {
           b.Map("config_", [&] {
             b.Map("firebase", [&] {
               b.Int("number", 5);
               b.String("text", "t");
             });
             b.Int("not_a_map", 1);
           });
           b.String("timestamp_", "soon");
         });
       }),
       [] {
         ConfigLayer layer;
         // The integer 5 reads as "", not "5": only strings and keys give text.
         layer.config["firebase"] = {{"number", ""}, {"text", "t"}};
         // A namespace whose value is not a map still appears, with no keys.
         layer.config["not_a_map"] = {};
         return layer;
       }()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConfigLayer layer;
    // The 99 must become 0 in every case, which shows that a successful read replaces the whole
    // layer instead of merging into it.
    layer.timestamp = 99;
    ASSERT_TRUE(DecodeConfigLayer(c.bytes.data(), c.bytes.size(), &layer));
    EXPECT_EQ(layer, c.expected);
  }
}

// Only "-3", "12" and "2147483647" survive; "2147483648" and "-2147483649" lie one past either end
// of the int32 range, and "" is skipped as well.
TEST(ConfigDataTest, SettingsKeysThatAreNotWholeNumbersAreSkipped) {
  flexbuffers::Builder builder;
  builder.Map([&] {
    builder.Map("settings", [&] {
      for (const char* key : {"abc", "12", "-3", "1x", " 4", "+5", "2147483647", "2147483648", "-2147483649", ""}) {
        builder.String(key, std::string("v") + key);
      }
    });
  });
  builder.Finish();
  Metadata metadata;
  ASSERT_TRUE(DecodeMetadata(builder.GetBuffer().data(), builder.GetSize(), &metadata));
  EXPECT_EQ(metadata.settings,
            (std::map<int32_t, std::string>{{-3, "v-3"}, {12, "v12"}, {2147483647, "v2147483647"}}));
  // A record without "info" reads as never fetched.
  EXPECT_EQ(metadata.info, FetchInfo());
  EXPECT_EQ(metadata.info.last_fetch_status, kLastFetchStatusPending);
}

// A layer whose namespaces all share one long value, and a file whose three
// layers are that one layer: half a megabyte that would read as 150 MB. The
// limits (the Variant reader's) hold for the whole file, so the entries past
// them are refused and keep what they had.
TEST(ConfigDataTest, SharedValuesCannotBlowUpTheFile) {
  // One 512 KiB value under 100 namespaces; because strings are shared the layer stays close to
  // the size of the value alone, as the ASSERT_LT below checks.
  const std::string shared(512 * 1024, 'v');
  // BUILDER_FLAG_SHARE_KEYS_AND_STRINGS makes the builder store identical strings and keys once
  // and point to them from each use.
  flexbuffers::Builder layer_builder(512, flexbuffers::BUILDER_FLAG_SHARE_KEYS_AND_STRINGS);
  layer_builder.Map([&] {
    layer_builder.Map("config_", [&] {
      for (int i = 0; i < 100; ++i) {
        layer_builder.Map(("n" + std::to_string(1000 + i)).c_str(), [&] { layer_builder.String("k", shared); });
      }
    });
    layer_builder.UInt("timestamp_", 7);
  });
  layer_builder.Finish();
  const std::string layer(layer_builder.GetBuffer().begin(), layer_builder.GetBuffer().end());
  ASSERT_LT(layer.size(), shared.size() + 16 * 1024);

  // Read alone, one layer stays within its limits.
  ConfigLayer alone;
  // Read alone, the limits are sized from this buffer and one layer's expansion is accepted.
  ASSERT_TRUE(DecodeConfigLayer(reinterpret_cast<const uint8_t*>(layer.data()), layer.size(), &alone));
  EXPECT_EQ(alone.config.size(), 100u);
  alone = ConfigLayer();

  flexbuffers::Builder file_builder(512, flexbuffers::BUILDER_FLAG_SHARE_KEYS_AND_STRINGS);
  file_builder.Map([&] {
    // The same layer string three times, stored once by sharing, so the file is about the size of
    // one layer.
    for (const char* name : {"active", "defaults", "fetched"}) file_builder.String(name, layer);
  });
  file_builder.Finish();
  const std::vector<uint8_t> file = file_builder.GetBuffer();
  ASSERT_LT(file.size(), layer.size() + 1024);

  ScopedLogCapture log;
  LayeredConfigs configs = SampleConfigs();
  const LayeredConfigs before = configs;
  // Still true: the file verifies, and only the entries past the limits are refused.
  ASSERT_TRUE(DecodeLayeredConfigs(file.data(), file.size(), &configs));
  // The first layer read (fetched) fits; the others would pass the file's
  // limits.
  EXPECT_EQ(configs.fetched.config.size(), 100u);
  EXPECT_EQ(configs.active, before.active);
  EXPECT_EQ(configs.defaults, before.defaults);
  // Both the limits' own message and DecodeEntry's line for each refused entry are expected.
  EXPECT_THAT(log.AtLeast(kLogLevelVerbose), ::testing::Contains(HasSubstr("expands beyond")));
  EXPECT_THAT(log.AtLeast(kLogLevelVerbose), ::testing::Contains(HasSubstr("\"active\"")));
  EXPECT_THAT(log.AtLeast(kLogLevelVerbose), ::testing::Contains(HasSubstr("\"defaults\"")));
}

// FlatBuffers' verifier passes a key without its terminating NUL. Here the
// one namespace name runs to the end of the buffer, every byte after it
// non-zero, so an unchecked read would leave the (exact-size) buffer.
TEST(ConfigDataTest, KeysRunningPastTheEndAreRefused) {
  // Built byte by byte so that the one namespace key, "n", can lack its terminating NUL.
  RawFlexbuffer raw;
  const size_t config_key = raw.size();
  for (char c : std::string("config_")) raw.Put(static_cast<uint8_t>(c), 1);
  raw.Put(0, 1);
  const size_t name_key = raw.size();
  raw.Put('n', 1);  // no terminator
  raw.Put(1, 1);
  const size_t inner_keys = raw.size();
  raw.PutOffset(name_key, 1);
  raw.PutOffset(inner_keys, 1);  // map prefix: keys, their width, the size
  raw.Put(1, 1);
  raw.Put(1, 1);
  const size_t inner_values = raw.size();
  raw.Put(5, 1);
  raw.Put(Packed(flexbuffers::FBT_INT, 1), 1);
  raw.Put(1, 1);
  const size_t outer_keys = raw.size();
  raw.PutOffset(config_key, 1);
  raw.PutOffset(outer_keys, 1);
  raw.Put(1, 1);
  raw.Put(1, 1);
  const size_t outer_values = raw.size();
  raw.PutOffset(inner_values, 1);
  raw.Put(Packed(flexbuffers::FBT_MAP, 1), 1);
  raw.FinishWithRoot(outer_values, Packed(flexbuffers::FBT_MAP, 1), 1);
  // Checks what the test depends on: no zero byte from the key to the end, so a read that looks
  // for the NUL would leave the buffer.
  for (size_t i = name_key; i < raw.size(); ++i) ASSERT_NE(raw.bytes()[i], 0) << i;
  ASSERT_TRUE(flexbuffers::VerifyBuffer(raw.bytes().data(), raw.size()));

  ScopedLogCapture log;
  // A fresh copy holding just the content, so a read past the end leaves the vector's data.
  const std::vector<uint8_t> bytes = raw.bytes();  // exact size
  ConfigLayer layer;
  layer.timestamp = 3;
  // The refusal must leave *out as it was, which the timestamp of 3 shows.
  EXPECT_FALSE(DecodeConfigLayer(bytes.data(), bytes.size(), &layer));
  EXPECT_EQ(layer.timestamp, 3u);
  EXPECT_THAT(log.AtLeast(kLogLevelVerbose), ::testing::Contains(HasSubstr("runs past the end")));
}

}  // namespace
}  // namespace internal
}  // namespace remote_config
}  // namespace firebase
