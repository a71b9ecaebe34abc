// The app attestation bridge's channel side: its one message class, its
// codec, and the host API whose operations the application calls.
#ifndef QUILLMERE_BRIDGES_APP_CHECK_MESSAGES_H_
#define QUILLMERE_BRIDGES_APP_CHECK_MESSAGES_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bridges/frame/flutter_error.h"
#include "bridges/frame/message_class_descriptor.h"
#include "bridges/frame/message_class_serializer.h"
#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"
#include "embedding/standard_codec.h"

namespace firebase_app_check_windows {

// A token with its expiry, as getTokenResult answers it.
class InternalAppCheckTokenResult {
 public:
  explicit InternalAppCheckTokenResult(std::string token) : token_(std::move(token)) {}
  InternalAppCheckTokenResult(std::string token, std::optional<int64_t> expire_time_millis)
      : token_(std::move(token)), expire_time_millis_(expire_time_millis) {}

  const std::string& token() const { return token_; }
  // Milliseconds since 1970-01-01 UTC.
  const std::optional<int64_t>& expire_time_millis() const { return expire_time_millis_; }

  // Throws on a short list or a wrong alternative (see the bridge frame).
  static InternalAppCheckTokenResult FromEncodableList(const flutter::EncodableList& list);
  flutter::EncodableList ToEncodableList() const;

 private:
  std::string token_;
  std::optional<int64_t> expire_time_millis_;
};

// The attestation codec's extension; GetInstance() and the reading and
// writing come from the bridge frame.
class PigeonInternalCodecSerializer
    : public firebase_bridges::MessageClassSerializer<PigeonInternalCodecSerializer> {
 public:
  static constexpr uint8_t kInternalAppCheckTokenResultType = 129;

  using MessageClasses = firebase_bridges::MessageClassList<
      firebase_bridges::MessageClass<InternalAppCheckTokenResult, kInternalAppCheckTokenResultType>>;
};

// Names of the class above and its fields, for tools that show traffic.
firebase_bridges::PackageDescriptor AppCheckMessageClasses();

// The message codec every attestation channel uses.
const flutter::StandardMessageCodec& AppCheckCodec();

// Operations of FirebaseAppCheckHostApi. Each result callback must be called
// exactly once, from any thread.
class FirebaseAppCheckHostApi {
 public:
  virtual ~FirebaseAppCheckHostApi() = default;
  // Only the debug provider exists here: the provider names are accepted and
  // ignored. Optional arguments that are not strings count as absent.
  virtual void Activate(const std::string& app_name, const std::string* android_provider,
                        const std::string* apple_provider, const std::string* debug_token,
                        const std::string* web_provider,
                        std::function<void(std::optional<FlutterError> reply)> result) = 0;
  // Null when the result holds no token.
  virtual void GetToken(const std::string& app_name, bool force_refresh,
                        std::function<void(ErrorOr<std::optional<std::string>> reply)> result) = 0;
  virtual void GetTokenResult(const std::string& app_name, bool force_refresh,
                              std::function<void(ErrorOr<std::optional<InternalAppCheckTokenResult>> reply)> result) = 0;
  virtual void SetTokenAutoRefreshEnabled(const std::string& app_name, bool is_token_auto_refresh_enabled,
                                          std::function<void(std::optional<FlutterError> reply)> result) = 0;
  // Answers the name of the App's token event channel.
  virtual void RegisterTokenListener(const std::string& app_name,
                                     std::function<void(ErrorOr<std::string> reply)> result) = 0;
  virtual void GetLimitedUseAppCheckToken(const std::string& app_name,
                                          std::function<void(ErrorOr<std::string> reply)> result) = 0;

  // Installs the API's channels on `messenger`; a null `api` clears them.
  static void SetUp(flutter::BinaryMessenger* messenger, FirebaseAppCheckHostApi* api);
};

}  // namespace firebase_app_check_windows

#endif  // QUILLMERE_BRIDGES_APP_CHECK_MESSAGES_H_
