#include "bridges/app_check/messages.h"

#include <utility>

#include "bridges/frame/host_api.h"

namespace firebase_app_check_windows {

using firebase_bridges::Argument;
using firebase_bridges::ArgumentList;
using firebase_bridges::GetCustom;
using firebase_bridges::GetOptionalInt64;
using firebase_bridges::HostChannelName;
using firebase_bridges::HostReply;
using firebase_bridges::RequiredArgument;
using firebase_bridges::SetHostHandler;
using firebase_bridges::WrapError;
using firebase_bridges::WrapSuccess;
using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableValue;

namespace {

constexpr char kPackage[] = "firebase_app_check_platform_interface";
constexpr char kApi[] = "FirebaseAppCheckHostApi";

}  // namespace

InternalAppCheckTokenResult InternalAppCheckTokenResult::FromEncodableList(const EncodableList& list) {
  return InternalAppCheckTokenResult(std::get<std::string>(list.at(0)), GetOptionalInt64(list.at(1)));
}

EncodableList InternalAppCheckTokenResult::ToEncodableList() const {
  return EncodableList{EncodableValue(token_), firebase_bridges::OptionalToValue(expire_time_millis_)};
}

const PigeonInternalCodecSerializer& PigeonInternalCodecSerializer::GetInstance() {
  static const auto* serializer = new PigeonInternalCodecSerializer();
  return *serializer;
}

EncodableValue PigeonInternalCodecSerializer::ReadValueOfType(uint8_t type, flutter::ByteStreamReader* stream) const {
  if (type == kInternalAppCheckTokenResultType) {
    return CustomEncodableValue(
        InternalAppCheckTokenResult::FromEncodableList(std::get<EncodableList>(ReadValue(stream))));
  }
  return StandardCodecSerializer::ReadValueOfType(type, stream);
}

void PigeonInternalCodecSerializer::WriteValue(const EncodableValue& value, flutter::ByteStreamWriter* stream) const {
  if (const auto* custom = std::get_if<CustomEncodableValue>(&value)) {
    if (custom->type() == typeid(InternalAppCheckTokenResult)) {
      stream->WriteByte(kInternalAppCheckTokenResultType);
      WriteValue(EncodableValue(GetCustom<InternalAppCheckTokenResult>(value).ToEncodableList()), stream);
      return;
    }
  }
  StandardCodecSerializer::WriteValue(value, stream);
}

firebase_bridges::PackageDescriptor AppCheckMessageClasses() {
  static constexpr std::string_view kResultFields[] = {"token", "expireTimeMillis"};
  static constexpr firebase_bridges::MessageClassDescriptor kClasses[] = {
      {PigeonInternalCodecSerializer::kInternalAppCheckTokenResultType, "InternalAppCheckTokenResult", kResultFields},
  };
  return {kPackage, kClasses};
}

const flutter::StandardMessageCodec& AppCheckCodec() {
  return flutter::StandardMessageCodec::GetInstance(&PigeonInternalCodecSerializer::GetInstance());
}

namespace {

void Install(flutter::BinaryMessenger* messenger, const char* operation, bool enabled,
             firebase_bridges::HostHandler handler) {
  SetHostHandler(messenger, HostChannelName(kPackage, kApi, operation), &AppCheckCodec(),
                 enabled ? std::move(handler) : nullptr);
}

std::function<void(std::optional<FlutterError>)> VoidResult(const HostReply& reply) {
  return [reply](std::optional<FlutterError> error) {
    reply(error ? WrapError(*error) : WrapSuccess(EncodableValue()));
  };
}

std::function<void(ErrorOr<std::string>)> StringResult(const HostReply& reply) {
  return [reply](ErrorOr<std::string> output) {
    reply(output.has_error() ? WrapError(output.error()) : WrapSuccess(EncodableValue(output.value())));
  };
}

// An optional string argument; anything but a string counts as absent.
const std::string* OptionalString(const EncodableList& args, size_t index) {
  return std::get_if<std::string>(&Argument(args, index));
}

}  // namespace

void FirebaseAppCheckHostApi::SetUp(flutter::BinaryMessenger* messenger, FirebaseAppCheckHostApi* api) {
  bool enabled = api != nullptr;
  Install(messenger, "activate", enabled, [api](const EncodableValue& message, const HostReply& reply) {
    const EncodableList& args = ArgumentList(message);
    const auto& app_name = std::get<std::string>(RequiredArgument(args, 0, "app_name"));
    api->Activate(app_name, OptionalString(args, 1), OptionalString(args, 2), OptionalString(args, 3),
                  OptionalString(args, 4), VoidResult(reply));
  });
  Install(messenger, "getToken", enabled, [api](const EncodableValue& message, const HostReply& reply) {
    const EncodableList& args = ArgumentList(message);
    const auto& app_name = std::get<std::string>(RequiredArgument(args, 0, "app_name"));
    bool force_refresh = std::get<bool>(RequiredArgument(args, 1, "force_refresh"));
    api->GetToken(app_name, force_refresh, [reply](ErrorOr<std::optional<std::string>> output) {
      if (output.has_error()) {
        reply(WrapError(output.error()));
      } else {
        reply(WrapSuccess(firebase_bridges::OptionalToValue(output.value())));
      }
    });
  });
  Install(messenger, "getTokenResult", enabled, [api](const EncodableValue& message, const HostReply& reply) {
    const EncodableList& args = ArgumentList(message);
    const auto& app_name = std::get<std::string>(RequiredArgument(args, 0, "app_name"));
    bool force_refresh = std::get<bool>(RequiredArgument(args, 1, "force_refresh"));
    api->GetTokenResult(app_name, force_refresh,
                        [reply](ErrorOr<std::optional<InternalAppCheckTokenResult>> output) {
                          if (output.has_error()) {
                            reply(WrapError(output.error()));
                          } else if (!output.value()) {
                            reply(WrapSuccess(EncodableValue()));
                          } else {
                            reply(WrapSuccess(CustomEncodableValue(*output.value())));
                          }
                        });
  });
  Install(messenger, "setTokenAutoRefreshEnabled", enabled,
          [api](const EncodableValue& message, const HostReply& reply) {
            const EncodableList& args = ArgumentList(message);
            const auto& app_name = std::get<std::string>(RequiredArgument(args, 0, "app_name"));
            bool flag = std::get<bool>(RequiredArgument(args, 1, "is_token_auto_refresh_enabled"));
            api->SetTokenAutoRefreshEnabled(app_name, flag, VoidResult(reply));
          });
  Install(messenger, "registerTokenListener", enabled, [api](const EncodableValue& message, const HostReply& reply) {
    const EncodableList& args = ArgumentList(message);
    const auto& app_name = std::get<std::string>(RequiredArgument(args, 0, "app_name"));
    api->RegisterTokenListener(app_name, StringResult(reply));
  });
  Install(messenger, "getLimitedUseAppCheckToken", enabled,
          [api](const EncodableValue& message, const HostReply& reply) {
            const EncodableList& args = ArgumentList(message);
            const auto& app_name = std::get<std::string>(RequiredArgument(args, 0, "app_name"));
            api->GetLimitedUseAppCheckToken(app_name, StringResult(reply));
          });
}

}  // namespace firebase_app_check_windows
