// The Remote Config bridge's message class, codec and host API: nine
// operations on "dev.flutter.pigeon.firebase_remote_config_platform_interface.
// FirebaseRemoteConfigHostApi.<operation>".
#ifndef QUILLMERE_BRIDGES_REMOTE_CONFIG_MESSAGES_H_
#define QUILLMERE_BRIDGES_REMOTE_CONFIG_MESSAGES_H_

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

namespace firebase_remote_config_windows {

// Fetch settings as the application gives them, in whole seconds.
class RemoteConfigPigeonSettings {
 public:
  RemoteConfigPigeonSettings(int64_t fetch_timeout_seconds, int64_t minimum_fetch_interval_seconds)
      : fetch_timeout_seconds_(fetch_timeout_seconds), minimum_fetch_interval_seconds_(minimum_fetch_interval_seconds) {}

  int64_t fetch_timeout_seconds() const { return fetch_timeout_seconds_; }
  int64_t minimum_fetch_interval_seconds() const { return minimum_fetch_interval_seconds_; }

  // Both elements must be integers. The engine's codec sends every integer
  // that fits in 32 bits as a 32-bit value, so those are taken and widened;
  // anything else throws (and is answered by the bridge frame).
  static RemoteConfigPigeonSettings FromEncodableList(const flutter::EncodableList& list);
  // Always two 64-bit integers.
  flutter::EncodableList ToEncodableList() const;

 private:
  int64_t fetch_timeout_seconds_;
  int64_t minimum_fetch_interval_seconds_;
};

// The Remote Config codec's extension; GetInstance() and the reading and
// writing come from the bridge frame.
class PigeonInternalCodecSerializer
    : public firebase_bridges::MessageClassSerializer<PigeonInternalCodecSerializer> {
 public:
  static constexpr uint8_t kRemoteConfigPigeonSettingsType = 129;

  using MessageClasses = firebase_bridges::MessageClassList<
      firebase_bridges::MessageClass<RemoteConfigPigeonSettings, kRemoteConfigPigeonSettingsType>>;
};

// Names of the class above and its fields, for tools that show traffic.
firebase_bridges::PackageDescriptor RemoteConfigMessageClasses();

// The message codec every Remote Config channel uses.
const flutter::StandardMessageCodec& RemoteConfigCodec();

// Operations of FirebaseRemoteConfigHostApi, in channel order. Each result
// callback must be called exactly once, from any thread.
class FirebaseRemoteConfigHostApi {
 public:
  using VoidResult = std::function<void(std::optional<FlutterError> reply)>;

  virtual ~FirebaseRemoteConfigHostApi() = default;
  virtual void Fetch(const std::string& app_name, VoidResult result) = 0;
  virtual void FetchAndActivate(const std::string& app_name, std::function<void(ErrorOr<bool> reply)> result) = 0;
  virtual void Activate(const std::string& app_name, std::function<void(ErrorOr<bool> reply)> result) = 0;
  virtual void SetConfigSettings(const std::string& app_name, const RemoteConfigPigeonSettings& settings,
                                 VoidResult result) = 0;
  virtual void SetDefaults(const std::string& app_name, const flutter::EncodableMap& default_parameters,
                           VoidResult result) = 0;
  virtual void EnsureInitialized(const std::string& app_name, VoidResult result) = 0;
  virtual void SetCustomSignals(const std::string& app_name, const flutter::EncodableMap& custom_signals,
                                VoidResult result) = 0;
  virtual void GetAll(const std::string& app_name,
                      std::function<void(ErrorOr<flutter::EncodableMap> reply)> result) = 0;
  virtual void GetProperties(const std::string& app_name,
                             std::function<void(ErrorOr<flutter::EncodableMap> reply)> result) = 0;

  // Installs the API's channels on `messenger`; a null `api` clears them.
  static void SetUp(flutter::BinaryMessenger* messenger, FirebaseRemoteConfigHostApi* api);
};

}  // namespace firebase_remote_config_windows

#endif  // QUILLMERE_BRIDGES_REMOTE_CONFIG_MESSAGES_H_
