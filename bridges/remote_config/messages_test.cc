// The settings message class on the wire. Expected bytes come from
// tests/tools/std_codec.py, an encoder independent of ours.
#include "bridges/remote_config/messages.h"

#include <memory>
#include <string>
#include <vector>

#include "bridges/frame/host_api.h"
#include "embedding/testing/hex.h"
#include "gtest/gtest.h"

namespace firebase_remote_config_windows {
namespace {

using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableValue;

// Turns a hex string into the raw bytes the codec produces or reads.
std::vector<uint8_t> Bytes(const std::string& hex) { return flutter::testing::FromHex(hex); }

// 60 and 3600 both fit in 32 bits, but ToEncodableList writes int64, so the expected bytes use the
// 64-bit integer tag for each of them.
TEST(RemoteConfigMessagesTest, SettingsAreWrittenAsTwo64BitIntegers) {
  // Custom(129, [I64(60), I64(3600)])
  const std::string kSettings = "810c02043c0000000000000004100e000000000000";
  std::unique_ptr<std::vector<uint8_t>> bytes =
      RemoteConfigCodec().EncodeMessage(EncodableValue(CustomEncodableValue(RemoteConfigPigeonSettings(60, 3600))));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(*bytes, Bytes(kSettings));
}

TEST(RemoteConfigMessagesTest, SettingsAreReadFrom32And64BitIntegersOnly) {
  struct Case {
    const char* name;
    const char* hex;
    bool accepted;
    int64_t timeout;
    int64_t interval;
  };
  // Small integers arrive as 32-bit values and are widened, a 32-bit and a 64-bit value can be
  // mixed, and a text element, a double, a one-element list or a null each make decoding fail.
  const Case kCases[] = {
      {"64-bit", "810c02043c0000000000000004100e000000000000", true, 60, 3600},
      // Custom(129, [60, 3600]): what the engine sends for small values.
      {"32-bit", "810c02033c00000003100e0000", true, 60, 3600},
      // Custom(129, [I32(-1), I64(5000000000)])
      {"mixed", "810c0203ffffffff0400f2052a01000000", true, -1, 5000000000},
      // Custom(129, ["60", 3600])
      {"text", "810c020702363003100e0000", false, 0, 0},
      // Custom(129, [60.0, 3600])
      {"double", "810c0206000000000000000000004e4003100e0000", false, 0, 0},
      // Custom(129, [60])
      {"short", "810c01033c000000", false, 0, 0},
      // Custom(129, None): not a list
      {"not a list", "8100", false, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Bytes(c.hex);
    if (!c.accepted) {
      // FromEncodableList runs inside the codec's read, so a refused payload throws out of
      // DecodeMessage itself, not out of any later step.
      EXPECT_ANY_THROW(RemoteConfigCodec().DecodeMessage(bytes.data(), bytes.size()));
      continue;
    }
    std::unique_ptr<EncodableValue> value = RemoteConfigCodec().DecodeMessage(bytes.data(), bytes.size());
    ASSERT_NE(value, nullptr);
    // Decoding yields a custom value of type 129, and GetCustom unwraps it to the settings object.
    const auto& settings = firebase_bridges::GetCustom<RemoteConfigPigeonSettings>(*value);
    EXPECT_EQ(settings.fetch_timeout_seconds(), c.timeout);
    EXPECT_EQ(settings.minimum_fetch_interval_seconds(), c.interval);
  }
}

// The descriptor has to agree with the constants in messages.cc: one class with type code 129, and
// its two fields in wire order.
TEST(RemoteConfigMessagesTest, DescriptorNamesTheClassAndItsFields) {
  firebase_bridges::PackageDescriptor package = RemoteConfigMessageClasses();
  EXPECT_EQ(package.package, "firebase_remote_config_platform_interface");
  ASSERT_EQ(package.classes.size(), 1u);
  EXPECT_EQ(package.classes[0].type_code, 129);
  EXPECT_EQ(package.classes[0].name, "RemoteConfigPigeonSettings");
  ASSERT_EQ(package.classes[0].fields.size(), 2u);
  EXPECT_EQ(package.classes[0].fields[0], "fetchTimeoutSeconds");
  EXPECT_EQ(package.classes[0].fields[1], "minimumFetchIntervalSeconds");
}

}  // namespace
}  // namespace firebase_remote_config_windows
