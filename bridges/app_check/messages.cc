/*
 * Defines how the token result message class travels on the wire and installs one handler per host
 * API operation. Each handler reads its positional arguments through Arguments, whose Required
 * check rejects nulls before the api is called. It then calls the api with a callback that wraps
 * the outcome as a success or error reply. All channels use the codec from
 * PigeonInternalCodecSerializer, which is described to the shared frame by AppCheckMessageClasses.
 */
#include "bridges/app_check/messages.h"

#include <utility>

#include "bridges/frame/host_api.h"

namespace firebase_app_check_windows {

using firebase_bridges::Arguments;
using firebase_bridges::GetOptionalInt64;
using firebase_bridges::HostApiChannels;
using firebase_bridges::HostReply;
using firebase_bridges::ValueReply;
using firebase_bridges::VoidReply;
using firebase_bridges::WrapError;
using firebase_bridges::WrapSuccess;
using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableValue;

namespace {

constexpr char kPackage[] = "firebase_app_check_platform_interface";

}  // namespace

// Field 0 must be a string; field 1 goes through GetOptionalInt64, which also accepts a 32-bit
// integer, as in the widened 1234 of the test.
InternalAppCheckTokenResult InternalAppCheckTokenResult::FromEncodableList(const EncodableList& list) {
  return InternalAppCheckTokenResult(std::get<std::string>(list.at(0)), GetOptionalInt64(list.at(1)));
}

// Writes the fields in the order FromEncodableList reads them; an absent expiry becomes null.
EncodableList InternalAppCheckTokenResult::ToEncodableList() const {
  return EncodableList{EncodableValue(token_), firebase_bridges::OptionalToValue(expire_time_millis_)};
}

firebase_bridges::PackageDescriptor AppCheckMessageClasses() {
  static constexpr std::string_view kResultFields[] = {"token", "expireTimeMillis"};
  // Static so the field and class spans in the returned descriptor stay valid after the call
  // returns; field names are listed in list-position order.
  static constexpr firebase_bridges::MessageClassDescriptor kClasses[] = {
      {PigeonInternalCodecSerializer::kInternalAppCheckTokenResultType, "InternalAppCheckTokenResult", kResultFields},
  };
  return {kPackage, kClasses};
}

const flutter::StandardMessageCodec& AppCheckCodec() {
  return PigeonInternalCodecSerializer::Codec();
}

void FirebaseAppCheckHostApi::SetUp(flutter::BinaryMessenger* messenger, FirebaseAppCheckHostApi* api) {
  // api != nullptr is passed on, so HostApiChannels knows whether an api is present.
  HostApiChannels channels(messenger, kPackage, "FirebaseAppCheckHostApi", &AppCheckCodec(), api != nullptr);
  channels.Set("activate", [api](const EncodableValue& message, const HostReply& reply) {
    Arguments args(message);
    // A null or missing name is answered with the error "app_name_arg unexpectedly null." before
    // Activate runs.
    const auto& app_name = args.Required<std::string>(0, "app_name");
    api->Activate(app_name, args.Optional<std::string>(1), args.Optional<std::string>(2),
                  args.Optional<std::string>(3), args.Optional<std::string>(4), VoidReply(reply));
  });
  channels.Set("getToken", [api](const EncodableValue& message, const HostReply& reply) {
    Arguments args(message);
    const auto& app_name = args.Required<std::string>(0, "app_name");
    bool force_refresh = args.Required<bool>(1, "force_refresh");
    api->GetToken(app_name, force_refresh, [reply](ErrorOr<std::optional<std::string>> output) {
      if (output.has_error()) {
        reply(WrapError(output.error()));
      } else {
        // An empty optional is sent as a null success, not as an error.
        reply(WrapSuccess(firebase_bridges::OptionalToValue(output.value())));
      }
    });
  });
  channels.Set("getTokenResult", [api](const EncodableValue& message, const HostReply& reply) {
    Arguments args(message);
    const auto& app_name = args.Required<std::string>(0, "app_name");
    bool force_refresh = args.Required<bool>(1, "force_refresh");
    api->GetTokenResult(app_name, force_refresh,
                        [reply](ErrorOr<std::optional<InternalAppCheckTokenResult>> output) {
                          if (output.has_error()) {
                            reply(WrapError(output.error()));
                          } else if (!output.value()) {
                            reply(WrapSuccess(EncodableValue()));
                          } else {
                            // Wrapped as a custom value so the codec writes it as the registered
                            // message class.
                            reply(WrapSuccess(CustomEncodableValue(*output.value())));
                          }
                        });
  });
  channels.Set("setTokenAutoRefreshEnabled", [api](const EncodableValue& message, const HostReply& reply) {
    Arguments args(message);
    const auto& app_name = args.Required<std::string>(0, "app_name");
    bool flag = args.Required<bool>(1, "is_token_auto_refresh_enabled");
    api->SetTokenAutoRefreshEnabled(app_name, flag, VoidReply(reply));
  });
  channels.Set("registerTokenListener", [api](const EncodableValue& message, const HostReply& reply) {
    Arguments args(message);
    const auto& app_name = args.Required<std::string>(0, "app_name");
    // ValueReply wraps the channel name, or the lookup error, into the reply envelope.
    api->RegisterTokenListener(app_name, ValueReply<std::string>(reply));
  });
  channels.Set("getLimitedUseAppCheckToken", [api](const EncodableValue& message, const HostReply& reply) {
    Arguments args(message);
    const auto& app_name = args.Required<std::string>(0, "app_name");
    api->GetLimitedUseAppCheckToken(app_name, ValueReply<std::string>(reply));
  });
}

}  // namespace firebase_app_check_windows
