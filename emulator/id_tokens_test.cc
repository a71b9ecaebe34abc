// The tokens the identity stand-in signs and the verifier other services use:
// a token verifies under its own key only, whole, and until it expires.
#include "emulator/id_tokens.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::emulator {
namespace {

using nlohmann::json;

// Lengths 0 to 3 cover every remainder of the 3-byte groups, and the last input adds bytes with
// the high bit set. '-' and '_' stand in for '+' and '/', and '=' padding is accepted on decode.
// '+', '/', a single character, a space and a non-ASCII byte are refused.
TEST(IdTokensTest, Base64UrlRoundTripsAndRefusesOtherText) {
  for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                            std::string("\xff\xfe\x00\x01", 4)}) {
    EXPECT_EQ(Base64UrlDecode(Base64UrlEncode(bytes)), bytes);
  }
  EXPECT_EQ(Base64UrlEncode("\xfb\xff"), "-_8");
  EXPECT_EQ(Base64UrlDecode("Zm8="), "fo");
  for (const char* bad : {"Zm+v", "Zm/v", "Z", "Zm8 ", "Zm\x80"}) EXPECT_FALSE(Base64UrlDecode(bad)) << bad;
}

TEST(IdTokensTest, SignedTokensVerifyUnderTheirOwnKeyUntilTheyExpire) {
  IdTokenSigner signer;
  IdTokenVerifier verifier(signer.public_key_pem());
  json claims = {{"sub", "u1"}, {"user_id", "u1"}, {"iat", 1000}, {"exp", 4600}};
  std::string token = signer.Sign(claims);

  // error starts as a wrong value so the test can see that Verify sets kNone on success.
  IdTokenError error = IdTokenError::kExpired;
  std::optional<json> verified = verifier.Verify(token, 4599, &error);
  ASSERT_TRUE(verified);
  EXPECT_EQ(error, IdTokenError::kNone);
  EXPECT_EQ(*verified, claims);
  json header = json::parse(*Base64UrlDecode(token.substr(0, token.find('.'))));
  EXPECT_EQ(header, json({{"alg", "RS256"}, {"kid", signer.key_id()}, {"typ", "JWT"}}));

  // At exactly exp the token is expired.
  EXPECT_FALSE(verifier.Verify(token, 4600, &error));
  EXPECT_EQ(error, IdTokenError::kExpired);

  IdTokenSigner other;
  size_t payload_start = token.find('.') + 1;
  size_t signature_start = token.rfind('.') + 1;
  std::string forged_payload = Base64UrlEncode(R"({"sub":"admin","user_id":"admin","iat":1000,"exp":4600})");
  struct Case {
    const char* name;
    std::string token;
    IdTokenError error;
  };
  // Every case is checked at 2000, inside the real token's lifetime, so only the named flaw causes
  // the refusal. The swapped payload keeps the original header and signature and fails at the
  // signature check; the unsigned and alg none forms fail earlier, at the RS256 check.
  const Case cases[] = {
      {"another key", other.Sign(claims), IdTokenError::kBadSignature},
      {"payload swapped",
       token.substr(0, payload_start) + forged_payload + token.substr(signature_start - 1), IdTokenError::kBadSignature},
      {"signature cut", token.substr(0, token.size() - 4), IdTokenError::kBadSignature},
      {"unsigned", MakeUnsignedJwt(claims), IdTokenError::kMalformed},
      {"alg none with a signature", MakeUnsignedJwt(claims) + token.substr(signature_start), IdTokenError::kMalformed},
      {"two parts", token.substr(0, signature_start - 1), IdTokenError::kMalformed},
      {"four parts", token + ".x", IdTokenError::kMalformed},
      {"empty", "", IdTokenError::kMalformed},
      {"not base64", "a*b.c.d", IdTokenError::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    error = IdTokenError::kNone;
    EXPECT_FALSE(verifier.Verify(c.token, 2000, &error));
    EXPECT_EQ(error, c.error);
  }

  EXPECT_THROW(IdTokenVerifier("not a key"), std::invalid_argument);
}

// The unsigned reader returns the claims unchanged. It refuses a signed token, a token with no
// dots, a payload that is not an object, a non-empty third part, and a token with only two parts.
TEST(IdTokensTest, UnsignedTokensCarryClaimsOnly) {
  json claims = {{"uid", "u-1"}, {"claims", {{"admin", true}}}};
  EXPECT_EQ(UnsignedJwtClaims(MakeUnsignedJwt(claims)), claims);
  IdTokenSigner signer;
  EXPECT_FALSE(UnsignedJwtClaims(signer.Sign(claims))) << "a signed token is no unsigned one";
  std::string header = Base64UrlEncode(R"({"alg":"none"})");
  for (std::string bad : {std::string("uid"), header + "." + Base64UrlEncode("[1]") + ".",
                          header + "." + Base64UrlEncode("{}") + ".sig", header + "." + Base64UrlEncode("{")}) {
    EXPECT_FALSE(UnsignedJwtClaims(bad)) << bad;
  }
}

}  // namespace
}  // namespace quillmere::emulator
