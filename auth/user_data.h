// UserData: the signed-in user's record inside an Auth (profile, tokens,
// linked providers), and its stored form: a FlatBuffers table
// (schemas/persisted_user_data.fbs) written as "#" + Base64.
//
// Threads: plain values; the Auth guards its record with its user mutex.
#ifndef QUILLMERE_AUTH_USER_DATA_H_
#define QUILLMERE_AUTH_USER_DATA_H_

#include <cstdint>
#include <string>
#include <vector>

#include "auth/user.h"

namespace firebase {
namespace auth {
namespace internal {

struct UserData {
  std::string uid;
  std::string email;
  std::string display_name;
  std::string photo_url;
  std::string provider_id;
  std::string phone_number;
  bool is_anonymous = false;
  bool is_email_verified = false;
  std::string id_token;
  std::string refresh_token;
  // Kept equal to the id token.
  std::string access_token;
  // Seconds since 1970 when the id token expires.
  int64_t token_expiration = 0;
  bool has_email_password_credential = false;
  // Milliseconds since 1970.
  int64_t last_sign_in_timestamp = 0;
  int64_t creation_timestamp = 0;
  std::vector<UserInfoData> provider_data;

  friend bool operator==(const UserData&, const UserData&) = default;
};

// The provider id of the user itself.
inline constexpr char kFirebaseProviderId[] = "Firebase";

// The record's stored text: the table (every string written, empty ones
// included; false and 0 left out), Base64-encoded after a "#".
std::string EncodeUserData(const UserData& user);

enum class DecodeResult {
  kOk,
  // Neither "#" + Base64 nor "$" + hexadecimal.
  kUndecodable,
  // The bytes are not a well-formed table.
  kUnverifiable,
  // A well-formed table without a user in it (no uid).
  kUnreadable,
};
// Reads text written by EncodeUserData (or "$" + hexadecimal pairs). The
// buffer is verified (depth 64, at most 1000000 tables) before any field is
// read, so stored garbage never reaches the record.
DecodeResult DecodeUserData(const std::string& text, UserData* user);

}  // namespace internal
}  // namespace auth
}  // namespace firebase

#endif  // QUILLMERE_AUTH_USER_DATA_H_
