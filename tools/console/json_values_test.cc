/*
 * Checks JsonPayloads against fixed byte strings: plain values encoding to the codec's bytes, a
 * core message class encoded by name and decoded back, bad input refused with a reason, and
 * envelopes, calls and leftover bytes decoding. The fixture knows only the core package, so
 * "any.channel" matches no package and carries standard values only.
 */
#include "tools/console/json_values.h"

#include <string>

#include "bridges/core/messages.h"
#include "gtest/gtest.h"
#include "tools/console/channel_console.h"

namespace quillmere {
namespace {

// Lies under the core package's channel prefix, so ClassesFor returns the core message classes.
const char kCoreChannel[] = "dev.flutter.pigeon.firebase_core_platform_interface.FirebaseCoreHostApi.initializeApp";

class JsonPayloadsTest : public ::testing::Test {
 protected:
  JsonPayloads payloads_{{firebase_core_windows::CoreMessageClasses()}};

  // A failed encoding is reported with its reason, and the empty string it returns then fails the
  // caller's comparison as well.
  std::string EncodeHex(const char* channel, const std::string& json) {
    std::string error;
    auto bytes = payloads_.Encode(channel, json, &error);
    EXPECT_TRUE(bytes) << error;
    return bytes ? ToHex(*bytes) : "";
  }
};

TEST_F(JsonPayloadsTest, ValuesEncodeToTheCodecsBytes) {
  // Hex from tests/tools/std_codec.py.
  struct Case {
    const char* json;
    const char* hex;
  };
  // 7 takes the int32 path, 4294967296 is too large and goes to int64, and {"$int64":1} forces 64
  // bits for a small number.
  const Case cases[] = {
      {"null", "00"},
      {"[true, false]", "0c020102"},
      {"7", "0307000000"},
      {"4294967296", "040000000001000000"},
      {R"({"$int64": 1})", "040100000000000000"},
      {R"("hé")", "070368c3a9"},
      {R"({"a": 1})", "0d0107016103" "01000000"},
      {R"({"$bytes": "00ff"})", "080200ff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(EncodeHex("any.channel", c.json), c.hex);
  }
}

// databaseURL is sent as an empty string, while storageBucket is never given, so it is encoded as
// null and decodes as null.
TEST_F(JsonPayloadsTest, MessageClassesRoundTripByName) {
  const std::string json =
      R"(["alpha",{"$class":"CoreFirebaseOptions","apiKey":"key","appId":"1:123:desktop:abc",)"
      R"("messagingSenderId":"123","projectId":"proj","databaseURL":""}])";
  // The same bytes as ["alpha", Custom(129, [...])] from the independent encoder.
  EXPECT_EQ(EncodeHex(kCoreChannel, json),
            "0c020705616c706861810c0e07036b65790711313a3132333a6465736b746f703a6162630703313233070470726f6a0007"
            "000000000000000000");
  std::string error;
  auto bytes = payloads_.Encode(kCoreChannel, json, &error);
  ASSERT_TRUE(bytes);
  std::string decoded = payloads_.Decode(kCoreChannel, *bytes);
  EXPECT_NE(decoded.find(R"("$class":"CoreFirebaseOptions","apiKey":"key")"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find(R"("storageBucket":null)"), std::string::npos) << decoded;
}

TEST_F(JsonPayloadsTest, RefusesWhatItCannotEncode) {
  // In turn: unterminated JSON, a class this channel lacks, a field the class lacks, and hex
  // FromHex refuses.
  const char* bad[] = {"{", R"({"$class":"Nope"})", R"({"$class":"CoreFirebaseOptions","bogus":1})",
                       R"({"$bytes":"0"})"};
  for (const char* json : bad) {
    SCOPED_TRACE(json);
    std::string error;
    EXPECT_FALSE(payloads_.Encode(kCoreChannel, json, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(JsonPayloadsTest, EnvelopesAndCallsDecodeReadably) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* json;
  };
  // The first case is a null value with a byte left over, so it is not one message and reads as a
  // success envelope. The last case fits none of the readings and prints as hex.
  const Case cases[] = {
      {{0x00, 0x00}, R"({"$success":null})"},
      {{0x01, 0x07, 0x01, 'e', 0x00, 0x00}, R"({"$error":["e",null,null]})"},
      {{0x07, 0x06, 'l', 'i', 's', 't', 'e', 'n', 0x00}, R"({"$call":"listen","arguments":null})"},
      {{0x0c, 0x05}, R"({"$hex":"0c05"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(payloads_.Decode("any.channel", c.bytes), c.json);
  }
}

}  // namespace
}  // namespace quillmere
