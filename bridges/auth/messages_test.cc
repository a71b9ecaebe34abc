// The authentication bridge's message classes on the wire: every type code
// with its list form, the checks on reading, and the operation enumeration
// that travels as a bare integer. Expected bytes come from
// tests/tools/std_codec.py, an encoder independent of ours.
#include "bridges/auth/messages.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bridges/frame/host_api.h"
#include "embedding/testing/hex.h"
#include "gtest/gtest.h"

namespace firebase_auth_windows {
namespace {

using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using flutter::testing::FromHex;
using flutter::testing::ToHex;

std::string Encode(const EncodableValue& value) {
  std::unique_ptr<std::vector<uint8_t>> bytes = AuthCodec().EncodeMessage(value);
  if (!bytes) return "<unencodable>";
  std::string hex = ToHex(*bytes);
  hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
  return hex;
}

EncodableValue Decode(const std::string& hex) {
  std::vector<uint8_t> bytes = FromHex(hex);
  std::unique_ptr<EncodableValue> value = AuthCodec().DecodeMessage(bytes.data(), bytes.size());
  return value ? *value : EncodableValue(std::string("<undecodable>"));
}

// One class: its code and a list form that fills every field (nested classes
// by their own codes). Decoding must give T, and encoding it again the same
// bytes.
struct ClassCase {
  const char* name;
  uint8_t code;
  const char* hex;
  bool (*holds)(const EncodableValue& value);
  size_t fields;
};

template <typename T>
bool Holds(const EncodableValue& value) {
  const auto* custom = std::get_if<CustomEncodableValue>(&value);
  return custom != nullptr && custom->type() == typeid(T);
}

template <typename T>
ClassCase Case(const char* name, uint8_t code, const char* hex) {
  return {name, code, hex, &Holds<T>, std::size(T::kFields)};
}

TEST(AuthMessagesTest, EveryClassReadsAndWritesItsListFormUnderItsCode) {
  const ClassCase kCases[] = {
      // Custom(130, ["s"])
      Case<InternalMultiFactorSession>("session", 130, "820c01070173"),
      // Custom(131, ["v", "c"])
      Case<InternalPhoneMultiFactorAssertion>("phone assertion", 131, "830c02070176070163"),
      // Custom(132, [None, 1.5, None, "phone", None])
      Case<InternalMultiFactorInfo>("multi-factor info", 132,
                                    "840c050006000000000000000000f83f00070570686f6e6500"),
      // Custom(133, ["app", "tenant", None])
      Case<AuthPigeonFirebaseApp>("app", 133, "850c030703617070070674656e616e7400"),
      // Custom(134, ["e", None])
      Case<InternalActionCodeInfoData>("action code data", 134, "860c0207016500"),
      // Custom(135, [Enum 2, Custom(134, [None, None])])
      Case<InternalActionCodeInfo>("action code info", 135, "870c02810302000000860c020000"),
      // Custom(136, [False, "p", "u", None, {"k": 1}])
      Case<InternalAdditionalUserInfo>("additional user info", 136,
                                       "880c0502070170070175000d0107016b0301000000"),
      // Custom(137, ["p", "m", I64(7), None])
      Case<InternalAuthCredential>("auth credential", 137, "890c0407017007016d04070000000000000000"),
      // Custom(141, ["p", "m", None, "a"])
      Case<InternalAuthCredentialInput>("credential input", 141, "8d0c0407017007016d00070161"),
      // Custom(142, ["u", None, True, None, None, False, None, None])
      Case<InternalActionCodeSettings>("action code settings", 142, "8e0c0807017500010000020000"),
      // Custom(143, [True, None, None, None, None])
      Case<InternalFirebaseAuthSettings>("settings", 143, "8f0c050100000000"),
      // Custom(144, ["github.com", ["repo"], {"a": "b"}])
      Case<InternalSignInProvider>("sign-in provider", 144,
                                   "900c03070a6769746875622e636f6d0c0107047265706f0d01070161070162"),
      // Custom(145, [None, I64(30), None, None, None, None])
      Case<InternalVerifyPhoneNumberRequest>("verify phone", 145,
                                             "910c0600041e0000000000000000000000"),
      // Custom(146, ["tok", None, None, None, None, None, None])
      Case<InternalIdTokenResult>("id token result", 146, "920c070703746f6b000000000000"),
      // Custom(147, ["n", None, True, False])
      Case<InternalUserProfile>("profile", 147, "930c0407016e000102"),
      // Custom(148, [None, None, None, None, "k"])
      Case<InternalTotpSecret>("totp secret", 148, "940c050000000007016b"),
  };
  for (const ClassCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string hex = c.hex;
    EXPECT_EQ(FromHex(hex).at(0), c.code);
    EncodableValue value = Decode(hex);
    EXPECT_TRUE(c.holds(value));
    EXPECT_EQ(Encode(value), hex);
  }
}

TEST(AuthMessagesTest, TheUserAndItsCredentialAreWrittenAsTheApplicationReadsThem) {
  InternalUserInfo::Values values;
  values.uid = "u1";
  values.email = "a@b.c";
  values.is_email_verified = true;
  values.provider_id = "Firebase";
  values.creation_timestamp_ms = 1000;
  values.last_sign_in_timestamp_ms = 2000;
  EncodableList providers{EncodableValue(EncodableMap{
      {EncodableValue("displayName"), EncodableValue("")},
      {EncodableValue("email"), EncodableValue("a@b.c")},
      {EncodableValue("isEmailVerified"), EncodableValue(true)},
      {EncodableValue("phoneNumber"), EncodableValue("")},
      {EncodableValue("photoUrl"), EncodableValue("")},
      {EncodableValue("uid"), EncodableValue("a@b.c")},
      {EncodableValue("providerId"), EncodableValue("password")},
      {EncodableValue("isAnonymous"), EncodableValue(false)},
  })};
  InternalUserCredential credential(InternalUserDetails(InternalUserInfo(values), providers),
                                    InternalAdditionalUserInfo("password", "", EncodableMap()));
  // Custom(140, [Custom(139, [Custom(138, ["u1", "a@b.c", "", "", "", False, True, "Firebase", None, None,
  //   I64(1000), I64(2000)]), [{"displayName": "", "email": "a@b.c", "isAnonymous": False,
  //   "isEmailVerified": True, "phoneNumber": "", "photoUrl": "", "providerId": "password", "uid": "a@b.c"}]]),
  //   Custom(136, [False, "password", "", None, {}]), None])
  const std::string kCredential =
      "8c0c038b0c028a0c0c0702753107056140622e63070007000700020107084669726562617365000004e8030000000000000"
      "4d0070000000000000c010d08070b646973706c61794e616d6507000705656d61696c07056140622e63070b6973416e6f6e"
      "796d6f757302070f6973456d61696c566572696669656401070b70686f6e654e756d6265720700070870686f746f55726c07"
      "00070a70726f76696465724964070870617373776f7264070375696407056140622e63880c0502070870617373776f726407"
      "00000d0000";
  EXPECT_EQ(Encode(CustomEncodableValue(credential)), kCredential);

  const EncodableValue decoded = Decode(kCredential);
  const auto& back = firebase_bridges::GetCustom<InternalUserCredential>(decoded);
  ASSERT_NE(back.user(), nullptr);
  EXPECT_EQ(back.user()->user_info().uid(), "u1");
  EXPECT_TRUE(back.user()->user_info().is_email_verified());
  EXPECT_EQ(back.user()->provider_data().size(), 1u);
  ASSERT_NE(back.additional_user_info(), nullptr);
  EXPECT_FALSE(back.additional_user_info()->is_new_user());

  // A credential with neither part writes three nulls.
  EXPECT_EQ(Encode(CustomEncodableValue(InternalUserCredential(std::nullopt, std::nullopt))), "8c0c03000000");
}

TEST(AuthMessagesTest, ReadingRefusesWhatTheFieldsDoNotAllow) {
  struct Refusal {
    const char* name;
    const char* hex;
  };
  const Refusal kRefusals[] = {
      // Custom(133, [None, None, None]): the App's name is not nullable.
      {"null in a non-nullable field", "850c03000000"},
      // Custom(133, [5, None, None])
      {"number for text", "850c0303050000000000"},
      // Custom(133, ["app", None])
      {"short list", "850c02070361707000"},
      // Custom(133, None): not a list
      {"not a list", "8500"},
      // Custom(147, ["n", None, "yes", False]): a flag must be a boolean.
      {"text for a flag", "930c0407016e00070379657302"},
      // Custom(139, [Custom(133, ["x", None, None]), []]): a nested class of another kind.
      {"nested class of another kind", "8b0c02850c0307017800000c00"},
      // Custom(135, [None, Custom(134, [None, None])]): an absent operation where one is required.
      {"absent enumeration", "870c0200860c020000"},
      // Custom(132, [None, 1, None, "p", None]): an integer is not a double.
      {"integer for a double", "840c050003010000000007017000"},
  };
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> bytes = FromHex(r.hex);
    EXPECT_ANY_THROW(AuthCodec().DecodeMessage(bytes.data(), bytes.size()));
  }
}

TEST(AuthMessagesTest, SixtyFourBitFieldsTakeThirtyTwoBitValuesAndWriteThemWide) {
  // Custom(145, [None, 30, None, None, None, None]): the engine's small integer.
  EncodableValue value = Decode("910c0600031e00000000000000");
  EXPECT_TRUE(Holds<InternalVerifyPhoneNumberRequest>(value));
  // Custom(145, [None, I64(30), None, None, None, None])
  EXPECT_EQ(Encode(value), "910c0600041e0000000000000000000000");
}

TEST(AuthMessagesTest, TheOperationEnumerationTravelsAsABareInteger) {
  EncodableValue operation = CustomEncodableValue(ActionCodeInfoOperation::kVerifyAndChangeEmail);
  EXPECT_EQ(Encode(operation), "810305000000");
  EncodableValue back = Decode("810305000000");
  ASSERT_TRUE(Holds<ActionCodeInfoOperation>(back));
  EXPECT_EQ(std::any_cast<ActionCodeInfoOperation>(static_cast<const std::any&>(std::get<CustomEncodableValue>(back))),
            ActionCodeInfoOperation::kVerifyAndChangeEmail);
  // A null after the code is an absent operation; text is refused.
  EXPECT_TRUE(Decode("8100").IsNull());
  std::vector<uint8_t> text = FromHex("81070161");
  EXPECT_ANY_THROW(AuthCodec().DecodeMessage(text.data(), text.size()));
}

TEST(AuthMessagesTest, DescriptorsMatchTheCodecClassForClass) {
  firebase_bridges::PackageDescriptor package = AuthMessageClasses();
  EXPECT_EQ(package.package, "firebase_auth_platform_interface");
  // Codes 130-148 in order, each with as many field names as its class has fields.
  const size_t kFieldCounts[] = {1, 2, 5, 3, 2, 2, 5, 4, 12, 2, 3, 4, 8, 5, 3, 6, 7, 4, 5};
  ASSERT_EQ(package.classes.size(), std::size(kFieldCounts));
  for (size_t i = 0; i < package.classes.size(); ++i) {
    SCOPED_TRACE(package.classes[i].name);
    EXPECT_EQ(package.classes[i].type_code, 130 + i);
    EXPECT_EQ(package.classes[i].fields.size(), kFieldCounts[i]);
  }
  EXPECT_EQ(std::size(InternalUserInfo::kFields), 12u);
  EXPECT_EQ(std::size(InternalActionCodeSettings::kFields), 8u);
}

}  // namespace
}  // namespace firebase_auth_windows
