#include "bridges/remote_config/messages.h"

#include <utility>

#include "bridges/frame/host_api.h"

namespace firebase_remote_config_windows {

using firebase_bridges::ArgumentList;
using firebase_bridges::GetCustom;
using firebase_bridges::HostChannelName;
using firebase_bridges::HostReply;
using firebase_bridges::RequiredArgument;
using firebase_bridges::SetHostHandler;
using firebase_bridges::WrapError;
using firebase_bridges::WrapSuccess;
using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

namespace {

constexpr char kPackage[] = "firebase_remote_config_platform_interface";
constexpr char kApi[] = "FirebaseRemoteConfigHostApi";

}  // namespace

RemoteConfigPigeonSettings RemoteConfigPigeonSettings::FromEncodableList(const EncodableList& list) {
  return RemoteConfigPigeonSettings(firebase_bridges::GetInt64(list.at(0)), firebase_bridges::GetInt64(list.at(1)));
}

EncodableList RemoteConfigPigeonSettings::ToEncodableList() const {
  return EncodableList{EncodableValue(fetch_timeout_seconds_), EncodableValue(minimum_fetch_interval_seconds_)};
}

const PigeonInternalCodecSerializer& PigeonInternalCodecSerializer::GetInstance() {
  static const auto* serializer = new PigeonInternalCodecSerializer();
  return *serializer;
}

EncodableValue PigeonInternalCodecSerializer::ReadValueOfType(uint8_t type, flutter::ByteStreamReader* stream) const {
  if (type == kRemoteConfigPigeonSettingsType) {
    return CustomEncodableValue(
        RemoteConfigPigeonSettings::FromEncodableList(std::get<EncodableList>(ReadValue(stream))));
  }
  return StandardCodecSerializer::ReadValueOfType(type, stream);
}

void PigeonInternalCodecSerializer::WriteValue(const EncodableValue& value, flutter::ByteStreamWriter* stream) const {
  if (const auto* custom = std::get_if<CustomEncodableValue>(&value)) {
    if (custom->type() == typeid(RemoteConfigPigeonSettings)) {
      stream->WriteByte(kRemoteConfigPigeonSettingsType);
      WriteValue(EncodableValue(GetCustom<RemoteConfigPigeonSettings>(value).ToEncodableList()), stream);
      return;
    }
  }
  StandardCodecSerializer::WriteValue(value, stream);
}

firebase_bridges::PackageDescriptor RemoteConfigMessageClasses() {
  static constexpr std::string_view kSettingsFields[] = {"fetchTimeoutSeconds", "minimumFetchIntervalSeconds"};
  static constexpr firebase_bridges::MessageClassDescriptor kClasses[] = {
      {PigeonInternalCodecSerializer::kRemoteConfigPigeonSettingsType, "RemoteConfigPigeonSettings",
       kSettingsFields},
  };
  return {kPackage, kClasses};
}

const flutter::StandardMessageCodec& RemoteConfigCodec() {
  return flutter::StandardMessageCodec::GetInstance(&PigeonInternalCodecSerializer::GetInstance());
}

namespace {

void Install(flutter::BinaryMessenger* messenger, const char* operation, FirebaseRemoteConfigHostApi* api,
             std::function<void(FirebaseRemoteConfigHostApi* api, const EncodableList& args, const HostReply& reply)>
                 call) {
  firebase_bridges::HostHandler handler;
  if (api != nullptr) {
    handler = [api, call = std::move(call)](const EncodableValue& message, const HostReply& reply) {
      call(api, ArgumentList(message), reply);
    };
  }
  SetHostHandler(messenger, HostChannelName(kPackage, kApi, operation), &RemoteConfigCodec(), std::move(handler));
}

FirebaseRemoteConfigHostApi::VoidResult VoidReply(const HostReply& reply) {
  return [reply](std::optional<FlutterError> error) {
    reply(error ? WrapError(*error) : WrapSuccess(EncodableValue()));
  };
}

template <typename T>
std::function<void(ErrorOr<T>)> ValueReply(const HostReply& reply) {
  return [reply](ErrorOr<T> output) {
    reply(output.has_error() ? WrapError(output.error()) : WrapSuccess(EncodableValue(std::move(output).TakeValue())));
  };
}

const std::string& AppName(const EncodableList& args) {
  return std::get<std::string>(RequiredArgument(args, 0, "app_name"));
}

}  // namespace

void FirebaseRemoteConfigHostApi::SetUp(flutter::BinaryMessenger* messenger, FirebaseRemoteConfigHostApi* api) {
  Install(messenger, "fetch", api, [](FirebaseRemoteConfigHostApi* api, const EncodableList& args, const HostReply& reply) {
    api->Fetch(AppName(args), VoidReply(reply));
  });
  Install(messenger, "fetchAndActivate", api,
          [](FirebaseRemoteConfigHostApi* api, const EncodableList& args, const HostReply& reply) {
            api->FetchAndActivate(AppName(args), ValueReply<bool>(reply));
          });
  Install(messenger, "activate", api,
          [](FirebaseRemoteConfigHostApi* api, const EncodableList& args, const HostReply& reply) {
            api->Activate(AppName(args), ValueReply<bool>(reply));
          });
  Install(messenger, "setConfigSettings", api,
          [](FirebaseRemoteConfigHostApi* api, const EncodableList& args, const HostReply& reply) {
            const std::string& app_name = AppName(args);
            const auto& settings = GetCustom<RemoteConfigPigeonSettings>(RequiredArgument(args, 1, "settings"));
            api->SetConfigSettings(app_name, settings, VoidReply(reply));
          });
  Install(messenger, "setDefaults", api,
          [](FirebaseRemoteConfigHostApi* api, const EncodableList& args, const HostReply& reply) {
            const std::string& app_name = AppName(args);
            const auto& defaults = std::get<EncodableMap>(RequiredArgument(args, 1, "default_parameters"));
            api->SetDefaults(app_name, defaults, VoidReply(reply));
          });
  Install(messenger, "ensureInitialized", api,
          [](FirebaseRemoteConfigHostApi* api, const EncodableList& args, const HostReply& reply) {
            api->EnsureInitialized(AppName(args), VoidReply(reply));
          });
  Install(messenger, "setCustomSignals", api,
          [](FirebaseRemoteConfigHostApi* api, const EncodableList& args, const HostReply& reply) {
            const std::string& app_name = AppName(args);
            const auto& signals = std::get<EncodableMap>(RequiredArgument(args, 1, "custom_signals"));
            api->SetCustomSignals(app_name, signals, VoidReply(reply));
          });
  Install(messenger, "getAll", api,
          [](FirebaseRemoteConfigHostApi* api, const EncodableList& args, const HostReply& reply) {
            api->GetAll(AppName(args), ValueReply<EncodableMap>(reply));
          });
  Install(messenger, "getProperties", api,
          [](FirebaseRemoteConfigHostApi* api, const EncodableList& args, const HostReply& reply) {
            api->GetProperties(AppName(args), ValueReply<EncodableMap>(reply));
          });
}

}  // namespace firebase_remote_config_windows
