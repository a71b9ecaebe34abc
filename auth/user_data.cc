/*
 * Converts the signed-in user's record to and from its stored text. EncodeUserData builds a
 * FlatBuffers table (provider entries first, then the record's strings, then the root table) and
 * passes the finished bytes to UserSecureManager::BinaryToAscii. DecodeUserData reverses this in
 * stages: AsciiToBinary, then a verifier with bounded depth and table count, then a check for a
 * non-empty uid. Only after all three pass does it copy the fields into a local record that
 * replaces *user. Each stage has its own DecodeResult, and on any failure *user is left as it was.
 */
#include "auth/user_data.h"

#include <cstdint>
#include <string>
#include <vector>

#include "flatbuffers/flatbuffers.h"
#include "runtime/secure_store/user_secure_manager.h"
#include "schemas/persisted_user_data_generated.h"

namespace firebase {
namespace auth {
namespace internal {

namespace {

// Sized for a user with a few providers, so a typical record needs no regrowth.
constexpr size_t kInitialBufferSize = 1024;
// Limits handed to the verifier: a buffer that nests tables deeper than this, or holds more
// tables, is refused as kUnverifiable.
constexpr flatbuffers::uoffset_t kMaxDepth = 64;
constexpr flatbuffers::uoffset_t kMaxTables = 1000000;

// Absent strings read as null and come back empty, so a missing field and an empty one decode
// alike.
std::string Text(const flatbuffers::String* text) { return text != nullptr ? text->str() : std::string(); }

}  // namespace

std::string EncodeUserData(const UserData& user) {
  flatbuffers::FlatBufferBuilder builder(kInitialBufferSize);
  // Strings are written even when empty, so that a reader never has to tell
  // "absent" from "empty".
  builder.ForceDefaults(false);
  // FlatBuffers cannot build one table while another is open, so each provider table and its
  // strings are finished here before the root table starts.
  std::vector<flatbuffers::Offset<fbs::UserProviderData>> providers;
  providers.reserve(user.provider_data.size());
  for (const UserInfoData& info : user.provider_data) {
    providers.push_back(fbs::CreateUserProviderData(
        builder, builder.CreateString(info.uid), builder.CreateString(info.email),
        builder.CreateString(info.display_name), builder.CreateString(info.photo_url),
        builder.CreateString(info.provider_id), builder.CreateString(info.phone_number)));
  }
  // Offsets to the provider tables, in the order of user.provider_data.
  auto provider_vector = builder.CreateVector(providers);
  auto uid = builder.CreateString(user.uid);
  auto email = builder.CreateString(user.email);
  auto display_name = builder.CreateString(user.display_name);
  auto photo_url = builder.CreateString(user.photo_url);
  auto provider_id = builder.CreateString(user.provider_id);
  auto phone_number = builder.CreateString(user.phone_number);
  auto id_token = builder.CreateString(user.id_token);
  auto refresh_token = builder.CreateString(user.refresh_token);
  auto access_token = builder.CreateString(user.access_token);
  // Marks the root so GetPersistedUserData can find it from the buffer's start.
  builder.Finish(fbs::CreatePersistedUserData(
      builder, uid, email, display_name, photo_url, provider_id, phone_number, user.is_anonymous,
      user.is_email_verified, id_token, refresh_token, access_token, user.token_expiration,
      user.has_email_password_credential, user.last_sign_in_timestamp, user.creation_timestamp,
      provider_vector));
  // The builder owns its buffer, so the bytes are copied out before it goes away.
  std::string bytes(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
  std::string text;
  app::secure::UserSecureManager::BinaryToAscii(bytes, &text);
  return text;
}

DecodeResult DecodeUserData(const std::string& text, UserData* user) {
  std::string bytes;
  // Text with neither accepted prefix, or with bad digits, fails here.
  if (!app::secure::UserSecureManager::AsciiToBinary(text, &bytes)) return DecodeResult::kUndecodable;
  // FlatBuffers reads scalars in place: give it a buffer aligned for them.
  std::vector<uint8_t> buffer(bytes.begin(), bytes.end());
  flatbuffers::Verifier::Options options;
  options.max_depth = kMaxDepth;
  options.max_tables = kMaxTables;
  flatbuffers::Verifier verifier(buffer.data(), buffer.size(), options);
  // An empty buffer is refused before the verifier looks for a root offset.
  if (buffer.empty() || !fbs::VerifyPersistedUserDataBuffer(verifier)) return DecodeResult::kUnverifiable;
  const fbs::PersistedUserData* stored = fbs::GetPersistedUserData(buffer.data());
  // A table that verifies but has no uid, or an empty one, holds no user.
  if (stored == nullptr || stored->uid() == nullptr || stored->uid()->size() == 0) {
    return DecodeResult::kUnreadable;
  }
  // Filled locally and moved in at the end, so *user changes only when kOk is returned.
  UserData result;
  result.uid = Text(stored->uid());
  result.email = Text(stored->email());
  result.display_name = Text(stored->display_name());
  result.photo_url = Text(stored->photo_url());
  result.provider_id = Text(stored->provider_id());
  result.phone_number = Text(stored->phone_number());
  result.is_anonymous = stored->is_anonymous();
  result.is_email_verified = stored->is_email_verified();
  result.id_token = Text(stored->id_token());
  result.refresh_token = Text(stored->refresh_token());
  result.access_token = Text(stored->access_token());
  result.token_expiration = stored->token_expiration();
  result.has_email_password_credential = stored->has_email_password_credential();
  result.last_sign_in_timestamp = stored->last_sign_in_timestamp();
  result.creation_timestamp = stored->creation_timestamp();
  // An absent provider vector leaves provider_data empty.
  if (stored->provider_data() != nullptr) {
    for (const fbs::UserProviderData* info : *stored->provider_data()) {
      if (info == nullptr) continue;
      result.provider_data.push_back(UserInfoData{Text(info->uid()), Text(info->email()),
                                                  Text(info->display_name()), Text(info->photo_url()),
                                                  Text(info->provider_id()), Text(info->phone_number())});
    }
  }
  *user = std::move(result);
  return DecodeResult::kOk;
}

}  // namespace internal
}  // namespace auth
}  // namespace firebase
