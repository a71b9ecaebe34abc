/*
 * Round-trip and refusal tests for the user record's stored text. A fully set record and one with
 * only a uid must decode to equal records, and a hexadecimal form of the same bytes must decode
 * too. Each kind of unusable text must map to its own DecodeResult without touching the output
 * record.
 */
#include "auth/user_data.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "runtime/secure_store/user_secure_manager.h"

namespace firebase {
namespace auth {
namespace internal {
namespace {

// Sets every field, including quotes and non-ASCII UTF-8 in a name, and provider entries with
// empty strings.
UserData FullUser() {
  UserData user;
  user.uid = "uid-1";
  user.email = "ann@example.com";
  user.display_name = "Ann \"A\" \xc3\xa4";
  user.photo_url = "https://p.example/a.png";
  user.provider_id = kFirebaseProviderId;
  user.phone_number = "+15550100";
  user.is_anonymous = false;
  user.is_email_verified = true;
  user.id_token = "id-token";
  user.refresh_token = "refresh-token";
  user.access_token = "id-token";
  user.token_expiration = 1700003600;
  user.has_email_password_credential = true;
  user.last_sign_in_timestamp = 1700000000123;
  user.creation_timestamp = 1600000000456;
  user.provider_data = {{"fed-1", "ann@example.com", "Ann", "", "google.com", ""},
                        {"ann@example.com", "ann@example.com", "", "", "password", ""}};
  return user;
}

// Sets one string member through a member pointer and leaves the rest at their defaults.
UserData UserWithOnly(std::string UserData::*field, std::string value) {
  UserData user;
  user.*field = std::move(value);
  return user;
}

TEST(UserDataTest, EncodedUserDecodesToTheSameRecord) {
  // The only-uid record checks that empty strings, false and zero come back equal.
  for (const UserData& user : {FullUser(), UserWithOnly(&UserData::uid, "only-uid")}) {
    SCOPED_TRACE(user.uid);
    const std::string text = EncodeUserData(user);
    ASSERT_EQ(text[0], '#');
    // The encoded text carries no Base64 padding.
    EXPECT_EQ(text.find('='), std::string::npos);
    UserData decoded;
    ASSERT_EQ(DecodeUserData(text, &decoded), DecodeResult::kOk);
    EXPECT_EQ(decoded, user);
  }
}

// The same bytes as "$" + hexadecimal pairs; an odd trailing digit is
// ignored.
TEST(UserDataTest, HexadecimalFormDecodes) {
  std::string bytes;
  ASSERT_TRUE(app::secure::UserSecureManager::AsciiToBinary(EncodeUserData(FullUser()), &bytes));
  std::string hex = "$";
  static constexpr char kDigits[] = "0123456789abcdef";
  // Each byte becomes two lowercase digits, high half first: 0x3c gives "3c".
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  for (const std::string& text : {hex, hex + "7"}) {
    UserData decoded;
    ASSERT_EQ(DecodeUserData(text, &decoded), DecodeResult::kOk);
    EXPECT_EQ(decoded, FullUser());
  }
}

// Stored text is outside input: anything that is not a well-formed user
// record is refused before a field is read.
TEST(UserDataTest, UnusableTextIsRefused) {
  std::string valid = EncodeUserData(FullUser());
  std::string bytes;
  ASSERT_TRUE(app::secure::UserSecureManager::AsciiToBinary(valid, &bytes));
  std::string truncated;
  // Half the bytes, re-encoded: valid Base64 that no longer holds a whole table.
  app::secure::UserSecureManager::BinaryToAscii(bytes.substr(0, bytes.size() / 2), &truncated);
  std::string bad_root = bytes;
  // Overwrites the low two bytes of the little-endian root offset so that it points outside the
  // buffer.
  bad_root[0] = '\xff';
  bad_root[1] = '\xff';
  std::string bad_root_text;
  app::secure::UserSecureManager::BinaryToAscii(bad_root, &bad_root_text);
  struct Case {
    const char* name;
    std::string text;
    DecodeResult result;
  };
  const std::vector<Case> cases = {
      {"empty", "", DecodeResult::kUndecodable},
      {"plain text", "uid-1", DecodeResult::kUndecodable},
      {"short buffer", "#AAAA", DecodeResult::kUnverifiable},
      {"truncated", truncated, DecodeResult::kUnverifiable},
      {"root offset out of range", bad_root_text, DecodeResult::kUnverifiable},
      {"no uid", EncodeUserData(UserWithOnly(&UserData::email, "x@example.com")), DecodeResult::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserData decoded;
    // A preset uid shows that a refused text leaves the record unchanged.
    decoded.uid = "untouched";
    EXPECT_EQ(DecodeUserData(c.text, &decoded), c.result);
    EXPECT_EQ(decoded.uid, "untouched");
  }
}

}  // namespace
}  // namespace internal
}  // namespace auth
}  // namespace firebase
