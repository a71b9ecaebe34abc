/*
 * Checks the core codec against byte strings from an independent encoder. It also checks that
 * decoding keeps absent optional fields absent and writes them back unchanged, that a response
 * carries its options as a nested class, and that malformed lists throw. Hex and Bytes convert
 * between byte vectors and lowercase hex text for the comparisons.
 */
#include "bridges/core/messages.h"

#include <string>
#include <vector>

#include "bridges/frame/host_api.h"
#include "gtest/gtest.h"

namespace firebase_core_windows {
namespace {

using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// Each byte becomes two lowercase digits, high nibble first; for example, 0x81 becomes "81".
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  // Reads two digits at a time in base 16. A trailing odd digit is dropped because the loop
  // requires i + 1 to be inside the string.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Sets two optional fields and leaves storage_bucket between them unset, so the golden bytes cover
// a present, absent, present pattern.
CoreFirebaseOptions SampleOptions() {
  CoreFirebaseOptions options("k", "a", "s", "p");
  options.set_database_url("u");
  options.set_tracking_id("t");
  return options;
}

// Golden bytes from tests/tools/std_codec.py, an encoder independent of ours.
constexpr char kOptionsHex[] = "810c0e07016b0701610701730701700007017500000701740000000000";
constexpr char kResponseHex[] =
    "820c040703617070810c0e07016b07016107017307017000000000000000000000000d010701630d010701780301000000";

TEST(CoreMessagesTest, OptionsEncodeToGoldenBytes) {
  auto bytes = CoreCodec().EncodeMessage(EncodableValue(CustomEncodableValue(SampleOptions())));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(Hex(*bytes), kOptionsHex);
}

TEST(CoreMessagesTest, OptionsDecodeKeepsAbsentFieldsAbsent) {
  // Decoding the golden bytes must give back exactly the fields SampleOptions set.
  auto value = CoreCodec().DecodeMessage(Bytes(kOptionsHex));
  ASSERT_TRUE(value);
  const auto& options = firebase_bridges::GetCustom<CoreFirebaseOptions>(*value);
  EXPECT_EQ(options.api_key(), "k");
  EXPECT_EQ(options.project_id(), "p");
  EXPECT_EQ(options.database_url(), "u");
  EXPECT_EQ(options.storage_bucket(), std::nullopt);
  EXPECT_EQ(options.tracking_id(), "t");
  // Writing it back restores null in the same positions.
  EXPECT_EQ(Hex(*CoreCodec().EncodeMessage(*value)), kOptionsHex);
}

TEST(CoreMessagesTest, ResponseNestsOptionsAsCustomValue) {
  CoreFirebaseOptions options("k", "a", "s", "p");
  EncodableMap constants{{EncodableValue("c"), EncodableValue(EncodableMap{{EncodableValue("x"), EncodableValue(1)}})}};
  // The constants are a map of maps, the shape ResponseForApp produces with one entry per bridge.
  CoreInitializeResponse response("app", options, constants);
  auto bytes = CoreCodec().EncodeMessage(EncodableValue(CustomEncodableValue(response)));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(Hex(*bytes), kResponseHex);

  // Decoding the encoded bytes must reproduce the response, with the unset flag still absent.
  auto decoded = CoreCodec().DecodeMessage(*bytes);
  ASSERT_TRUE(decoded);
  const auto& back = firebase_bridges::GetCustom<CoreInitializeResponse>(*decoded);
  EXPECT_EQ(back.name(), "app");
  EXPECT_EQ(back.options().app_id(), "a");
  EXPECT_EQ(back.is_automatic_data_collection_enabled(), std::nullopt);
  EXPECT_EQ(back.plugin_constants(), constants);
}

TEST(CoreMessagesTest, MalformedListsThrowInsteadOfReadingPastTheEnd) {
  struct Case {
    const char* label;
    EncodableList list;
  };
  // Each case starts from a valid fourteen-entry list and breaks one rule. The cases are: too
  // short, a required string replaced by an integer, a required string replaced by null, and no
  // entries at all.
  EncodableList full = SampleOptions().ToEncodableList();
  EncodableList short_list(full.begin(), full.begin() + 3);
  EncodableList wrong_kind = full;
  wrong_kind[2] = EncodableValue(int32_t{3});
  EncodableList null_required = full;
  null_required[0] = EncodableValue();
  const Case cases[] = {{"three elements", short_list}, {"int for a string", wrong_kind},
                        {"null api key", null_required}, {"empty", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_ANY_THROW(CoreFirebaseOptions::FromEncodableList(c.list));
  }
  // A response whose options slot holds a map instead of the options class.
  EncodableList response{EncodableValue("a"), EncodableValue(EncodableMap{}), EncodableValue(),
                         EncodableValue(EncodableMap{})};
  // A map in position 1, where the options class is expected, must throw rather than be read as
  // the class.
  EXPECT_ANY_THROW(CoreInitializeResponse::FromEncodableList(response));
}

}  // namespace
}  // namespace firebase_core_windows
