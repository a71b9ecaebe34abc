#include "bridges/core/messages.h"

#include <utility>

#include "bridges/frame/host_api.h"

namespace firebase_core_windows {

using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using firebase_bridges::Argument;
using firebase_bridges::ArgumentList;
using firebase_bridges::GetCustom;
using firebase_bridges::GetOptional;
using firebase_bridges::HostChannelName;
using firebase_bridges::HostReply;
using firebase_bridges::RequiredArgument;
using firebase_bridges::SetHostHandler;
using firebase_bridges::WrapError;
using firebase_bridges::WrapSuccess;

namespace {

constexpr char kPackage[] = "firebase_core_platform_interface";

}  // namespace

CoreFirebaseOptions::CoreFirebaseOptions(std::string api_key, std::string app_id, std::string messaging_sender_id,
                                         std::string project_id)
    : api_key_(std::move(api_key)),
      app_id_(std::move(app_id)),
      messaging_sender_id_(std::move(messaging_sender_id)),
      project_id_(std::move(project_id)) {}

CoreFirebaseOptions CoreFirebaseOptions::FromEncodableList(const EncodableList& list) {
  CoreFirebaseOptions options(std::get<std::string>(list.at(0)), std::get<std::string>(list.at(1)),
                              std::get<std::string>(list.at(2)), std::get<std::string>(list.at(3)));
  for (size_t i = 4; i < kFieldCount; ++i) {
    options.optional_[i - 4] = GetOptional<std::string>(list.at(i));
  }
  return options;
}

EncodableList CoreFirebaseOptions::ToEncodableList() const {
  EncodableList list;
  list.reserve(kFieldCount);
  list.emplace_back(api_key_);
  list.emplace_back(app_id_);
  list.emplace_back(messaging_sender_id_);
  list.emplace_back(project_id_);
  for (const auto& field : optional_) list.push_back(firebase_bridges::OptionalToValue(field));
  return list;
}

CoreInitializeResponse::CoreInitializeResponse(std::string name, CoreFirebaseOptions options,
                                               EncodableMap plugin_constants)
    : name_(std::move(name)), options_(std::move(options)), plugin_constants_(std::move(plugin_constants)) {}

CoreInitializeResponse CoreInitializeResponse::FromEncodableList(const EncodableList& list) {
  CoreInitializeResponse response(std::get<std::string>(list.at(0)), GetCustom<CoreFirebaseOptions>(list.at(1)),
                                  std::get<EncodableMap>(list.at(3)));
  response.set_is_automatic_data_collection_enabled(GetOptional<bool>(list.at(2)));
  return response;
}

EncodableList CoreInitializeResponse::ToEncodableList() const {
  return EncodableList{
      EncodableValue(name_),
      EncodableValue(CustomEncodableValue(options_)),
      firebase_bridges::OptionalToValue(is_automatic_data_collection_enabled_),
      EncodableValue(plugin_constants_),
  };
}

const PigeonInternalCodecSerializer& PigeonInternalCodecSerializer::GetInstance() {
  static const auto* serializer = new PigeonInternalCodecSerializer();
  return *serializer;
}

EncodableValue PigeonInternalCodecSerializer::ReadValueOfType(uint8_t type, flutter::ByteStreamReader* stream) const {
  switch (type) {
    case kCoreFirebaseOptionsType:
      return CustomEncodableValue(CoreFirebaseOptions::FromEncodableList(std::get<EncodableList>(ReadValue(stream))));
    case kCoreInitializeResponseType:
      return CustomEncodableValue(
          CoreInitializeResponse::FromEncodableList(std::get<EncodableList>(ReadValue(stream))));
    default:
      return StandardCodecSerializer::ReadValueOfType(type, stream);
  }
}

void PigeonInternalCodecSerializer::WriteValue(const EncodableValue& value, flutter::ByteStreamWriter* stream) const {
  if (const auto* custom = std::get_if<CustomEncodableValue>(&value)) {
    if (custom->type() == typeid(CoreFirebaseOptions)) {
      stream->WriteByte(kCoreFirebaseOptionsType);
      WriteValue(EncodableValue(GetCustom<CoreFirebaseOptions>(value).ToEncodableList()), stream);
      return;
    }
    if (custom->type() == typeid(CoreInitializeResponse)) {
      stream->WriteByte(kCoreInitializeResponseType);
      WriteValue(EncodableValue(GetCustom<CoreInitializeResponse>(value).ToEncodableList()), stream);
      return;
    }
  }
  StandardCodecSerializer::WriteValue(value, stream);
}

firebase_bridges::PackageDescriptor CoreMessageClasses() {
  static constexpr std::string_view kOptionsFields[] = {
      "apiKey",      "appId",         "messagingSenderId", "projectId",  "reserved4",  "databaseURL", "storageBucket",
      "reserved7",   "trackingId",    "reserved9",         "reserved10", "reserved11", "reserved12",  "reserved13"};
  static constexpr std::string_view kResponseFields[] = {"name", "options", "isAutomaticDataCollectionEnabled",
                                                         "pluginConstants"};
  static constexpr firebase_bridges::MessageClassDescriptor kClasses[] = {
      {PigeonInternalCodecSerializer::kCoreFirebaseOptionsType, "CoreFirebaseOptions", kOptionsFields},
      {PigeonInternalCodecSerializer::kCoreInitializeResponseType, "CoreInitializeResponse", kResponseFields},
  };
  return {kPackage, kClasses};
}

const flutter::StandardMessageCodec& CoreCodec() {
  return flutter::StandardMessageCodec::GetInstance(&PigeonInternalCodecSerializer::GetInstance());
}

namespace {

// Installs or clears one operation of a host API.
void Install(flutter::BinaryMessenger* messenger, const char* api, const char* operation, bool enabled,
             firebase_bridges::HostHandler handler) {
  SetHostHandler(messenger, HostChannelName(kPackage, api, operation), &CoreCodec(),
                 enabled ? std::move(handler) : nullptr);
}

std::function<void(std::optional<FlutterError>)> VoidResult(const HostReply& reply) {
  return [reply](std::optional<FlutterError> error) {
    reply(error ? WrapError(*error) : WrapSuccess(EncodableValue()));
  };
}

template <typename T>
std::function<void(ErrorOr<T>)> ValueResult(const HostReply& reply) {
  return [reply](ErrorOr<T> output) {
    if (output.has_error()) {
      reply(WrapError(output.error()));
    } else {
      reply(WrapSuccess(CustomEncodableValue(std::move(output).TakeValue())));
    }
  };
}

}  // namespace

void FirebaseCoreHostApi::SetUp(flutter::BinaryMessenger* messenger, FirebaseCoreHostApi* api) {
  constexpr char kApi[] = "FirebaseCoreHostApi";
  Install(messenger, kApi, "initializeApp", api != nullptr, [api](const EncodableValue& message, const HostReply& reply) {
    const EncodableList& args = ArgumentList(message);
    const auto& app_name = std::get<std::string>(RequiredArgument(args, 0, "app_name"));
    const auto& request = GetCustom<CoreFirebaseOptions>(RequiredArgument(args, 1, "initialize_app_request"));
    api->InitializeApp(app_name, request, ValueResult<CoreInitializeResponse>(reply));
  });
  Install(messenger, kApi, "initializeCore", api != nullptr,
          [api](const EncodableValue&, const HostReply& reply) {
            api->InitializeCore([reply](ErrorOr<EncodableList> output) {
              reply(output.has_error() ? WrapError(output.error()) : WrapSuccess(EncodableValue(output.value())));
            });
          });
  Install(messenger, kApi, "optionsFromResource", api != nullptr,
          [api](const EncodableValue&, const HostReply& reply) {
            api->OptionsFromResource(ValueResult<CoreFirebaseOptions>(reply));
          });
}

void FirebaseAppHostApi::SetUp(flutter::BinaryMessenger* messenger, FirebaseAppHostApi* api) {
  constexpr char kApi[] = "FirebaseAppHostApi";
  Install(messenger, kApi, "setAutomaticDataCollectionEnabled", api != nullptr,
          [api](const EncodableValue& message, const HostReply& reply) {
            const EncodableList& args = ArgumentList(message);
            const auto& app_name = std::get<std::string>(RequiredArgument(args, 0, "app_name"));
            bool enabled = std::get<bool>(RequiredArgument(args, 1, "enabled"));
            api->SetAutomaticDataCollectionEnabled(app_name, enabled, VoidResult(reply));
          });
  Install(messenger, kApi, "setAutomaticResourceManagementEnabled", api != nullptr,
          [api](const EncodableValue& message, const HostReply& reply) {
            const EncodableList& args = ArgumentList(message);
            const auto& app_name = std::get<std::string>(RequiredArgument(args, 0, "app_name"));
            bool enabled = std::get<bool>(RequiredArgument(args, 1, "enabled"));
            api->SetAutomaticResourceManagementEnabled(app_name, enabled, VoidResult(reply));
          });
  Install(messenger, kApi, "delete", api != nullptr, [api](const EncodableValue& message, const HostReply& reply) {
    const EncodableList& args = ArgumentList(message);
    const auto& app_name = std::get<std::string>(RequiredArgument(args, 0, "app_name"));
    api->Delete(app_name, VoidResult(reply));
  });
}

}  // namespace firebase_core_windows
