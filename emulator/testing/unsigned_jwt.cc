/*
 * Joins a fixed "alg":"none" header and the claims, each base64url-encoded, and leaves the
 * signature part after the last dot empty.
 */
#include "emulator/testing/unsigned_jwt.h"

#include "emulator/base64url.h"

namespace quillmere::testing {

std::string UnsignedJwt(std::string_view claims) {
  return emulator::Base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + emulator::Base64UrlEncode(claims) + ".";
}

}  // namespace quillmere::testing
