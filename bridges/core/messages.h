// The core bridge's message classes and their codec. Each class travels as a
// custom value: its type code, then its fields as a standard list.
#ifndef QUILLMERE_BRIDGES_CORE_MESSAGES_H_
#define QUILLMERE_BRIDGES_CORE_MESSAGES_H_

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

namespace firebase_core_windows {

// Options of one App as the application sees them: four required strings and
// ten optional ones, of which this platform reads only a few. The others are
// carried so that a round trip keeps them.
class CoreFirebaseOptions {
 public:
  CoreFirebaseOptions(std::string api_key, std::string app_id, std::string messaging_sender_id,
                      std::string project_id);

  static constexpr size_t kFieldCount = 14;

  const std::string& api_key() const { return api_key_; }
  const std::string& app_id() const { return app_id_; }
  const std::string& messaging_sender_id() const { return messaging_sender_id_; }
  const std::string& project_id() const { return project_id_; }
  const std::optional<std::string>& database_url() const { return optional_[kDatabaseUrl]; }
  void set_database_url(std::optional<std::string> value) { optional_[kDatabaseUrl] = std::move(value); }
  const std::optional<std::string>& storage_bucket() const { return optional_[kStorageBucket]; }
  void set_storage_bucket(std::optional<std::string> value) { optional_[kStorageBucket] = std::move(value); }
  const std::optional<std::string>& tracking_id() const { return optional_[kTrackingId]; }
  void set_tracking_id(std::optional<std::string> value) { optional_[kTrackingId] = std::move(value); }

  // Throws on a short list or a wrong alternative (see the bridge frame).
  static CoreFirebaseOptions FromEncodableList(const flutter::EncodableList& list);
  flutter::EncodableList ToEncodableList() const;

 private:
  // Positions 4-13 of the list form, stored at index position - 4.
  static constexpr size_t kDatabaseUrl = 5 - 4;
  static constexpr size_t kStorageBucket = 6 - 4;
  static constexpr size_t kTrackingId = 8 - 4;

  std::string api_key_;
  std::string app_id_;
  std::string messaging_sender_id_;
  std::string project_id_;
  std::optional<std::string> optional_[kFieldCount - 4];
};

class CoreInitializeResponse {
 public:
  CoreInitializeResponse(std::string name, CoreFirebaseOptions options, flutter::EncodableMap plugin_constants);

  const std::string& name() const { return name_; }
  const CoreFirebaseOptions& options() const { return options_; }
  const std::optional<bool>& is_automatic_data_collection_enabled() const {
    return is_automatic_data_collection_enabled_;
  }
  void set_is_automatic_data_collection_enabled(std::optional<bool> value) {
    is_automatic_data_collection_enabled_ = value;
  }
  const flutter::EncodableMap& plugin_constants() const { return plugin_constants_; }

  static CoreInitializeResponse FromEncodableList(const flutter::EncodableList& list);
  flutter::EncodableList ToEncodableList() const;

 private:
  std::string name_;
  CoreFirebaseOptions options_;
  std::optional<bool> is_automatic_data_collection_enabled_;
  flutter::EncodableMap plugin_constants_;
};

// The core codec's extension; GetInstance() and the reading and writing come
// from the bridge frame.
class PigeonInternalCodecSerializer
    : public firebase_bridges::MessageClassSerializer<PigeonInternalCodecSerializer> {
 public:
  static constexpr uint8_t kCoreFirebaseOptionsType = 129;
  static constexpr uint8_t kCoreInitializeResponseType = 130;

  using MessageClasses =
      firebase_bridges::MessageClassList<firebase_bridges::MessageClass<CoreFirebaseOptions, kCoreFirebaseOptionsType>,
                                         firebase_bridges::MessageClass<CoreInitializeResponse,
                                                                        kCoreInitializeResponseType>>;
};

// Names of the classes above and their fields, for tools that show traffic.
firebase_bridges::PackageDescriptor CoreMessageClasses();

// The message codec every core channel uses.
const flutter::StandardMessageCodec& CoreCodec();

// Operations of FirebaseCoreHostApi. Each result callback must be called
// exactly once, from any thread.
class FirebaseCoreHostApi {
 public:
  virtual ~FirebaseCoreHostApi() = default;
  virtual void InitializeApp(const std::string& app_name, const CoreFirebaseOptions& initialize_app_request,
                             std::function<void(ErrorOr<CoreInitializeResponse> reply)> result) = 0;
  virtual void InitializeCore(std::function<void(ErrorOr<flutter::EncodableList> reply)> result) = 0;
  virtual void OptionsFromResource(std::function<void(ErrorOr<CoreFirebaseOptions> reply)> result) = 0;

  // Installs the API's channels on `messenger`; a null `api` clears them.
  static void SetUp(flutter::BinaryMessenger* messenger, FirebaseCoreHostApi* api);
};

class FirebaseAppHostApi {
 public:
  virtual ~FirebaseAppHostApi() = default;
  virtual void SetAutomaticDataCollectionEnabled(const std::string& app_name, bool enabled,
                                                 std::function<void(std::optional<FlutterError> reply)> result) = 0;
  virtual void SetAutomaticResourceManagementEnabled(
      const std::string& app_name, bool enabled, std::function<void(std::optional<FlutterError> reply)> result) = 0;
  virtual void Delete(const std::string& app_name, std::function<void(std::optional<FlutterError> reply)> result) = 0;

  static void SetUp(flutter::BinaryMessenger* messenger, FirebaseAppHostApi* api);
};

}  // namespace firebase_core_windows

#endif  // QUILLMERE_BRIDGES_CORE_MESSAGES_H_
