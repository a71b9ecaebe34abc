/*
 * Builds the Remote Config bridge's wire layer: the settings class's conversion to and from a
 * two-element list, the descriptor that names it for traffic tools, the shared codec, and the
 * channel setup. SetUp makes one channel per operation, nine in all, through HostApiChannels. Each
 * handler reads the app name at argument 0 and, where the operation has one, a second argument at
 * 1. It then calls the host API with a reply adapter, VoidReply or ValueReply<T>, which turns the
 * API's result callback into the channel's reply.
 */
#include "bridges/remote_config/messages.h"

#include <utility>

#include "bridges/frame/host_api.h"

namespace firebase_remote_config_windows {

using firebase_bridges::Arguments;
using firebase_bridges::HostApiChannels;
using firebase_bridges::HostReply;
using firebase_bridges::ValueReply;
using firebase_bridges::VoidReply;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

namespace {

// Appears in every channel name and in the descriptor, and the descriptor test checks this exact
// text.
constexpr char kPackage[] = "firebase_remote_config_platform_interface";

}  // namespace

// Takes exactly the first two elements: list.at throws on a shorter list, GetInt64 throws on a
// non-integer, and any elements past the second are ignored.
RemoteConfigPigeonSettings RemoteConfigPigeonSettings::FromEncodableList(const EncodableList& list) {
  return RemoteConfigPigeonSettings(firebase_bridges::GetInt64(list.at(0)), firebase_bridges::GetInt64(list.at(1)));
}

// Both fields go out as int64 even when they are small, so 60 and 3600 are encoded with the 64-bit
// integer tag, as the wire test expects.
EncodableList RemoteConfigPigeonSettings::ToEncodableList() const {
  return EncodableList{EncodableValue(fetch_timeout_seconds_), EncodableValue(minimum_fetch_interval_seconds_)};
}

// The arrays are static constexpr so that the string views in the returned descriptor point at
// storage that lasts for the whole program; the type code is the serializer's own constant, so the
// two cannot drift apart.
firebase_bridges::PackageDescriptor RemoteConfigMessageClasses() {
  static constexpr std::string_view kSettingsFields[] = {"fetchTimeoutSeconds", "minimumFetchIntervalSeconds"};
  static constexpr firebase_bridges::MessageClassDescriptor kClasses[] = {
      {PigeonInternalCodecSerializer::kRemoteConfigPigeonSettingsType, "RemoteConfigPigeonSettings",
       kSettingsFields},
  };
  return {kPackage, kClasses};
}

// One codec instance, built by the serializer, is shared by every Remote Config channel.
const flutter::StandardMessageCodec& RemoteConfigCodec() {
  return PigeonInternalCodecSerializer::Codec();
}

namespace {

// Every operation takes arguments: `call` gets them.
void Install(const HostApiChannels& channels, const char* operation, FirebaseRemoteConfigHostApi* api,
             std::function<void(FirebaseRemoteConfigHostApi* api, const Arguments& args, const HostReply& reply)>
                 call) {
  // `call` is moved into the handler and `api` is kept as a raw pointer, so the api has to stay
  // alive as long as these channels are installed.
  channels.Set(operation, [api, call = std::move(call)](const EncodableValue& message, const HostReply& reply) {
    call(api, Arguments(message), reply);
  });
}

// Every one of the nine operations carries the app name as its first argument.
const std::string& AppName(const Arguments& args) { return args.Required<std::string>(0, "app_name"); }

}  // namespace

// Passing `api != nullptr` tells HostApiChannels whether to install handlers or to clear them, so
// the handlers installed below never run with a null api.
void FirebaseRemoteConfigHostApi::SetUp(flutter::BinaryMessenger* messenger, FirebaseRemoteConfigHostApi* api) {
  HostApiChannels channels(messenger, kPackage, "FirebaseRemoteConfigHostApi", &RemoteConfigCodec(),
                           api != nullptr);
  Install(channels, "fetch", api, [](FirebaseRemoteConfigHostApi* api, const Arguments& args, const HostReply& reply) {
    api->Fetch(AppName(args), VoidReply(reply));
  });
  Install(channels, "fetchAndActivate", api,
          [](FirebaseRemoteConfigHostApi* api, const Arguments& args, const HostReply& reply) {
            api->FetchAndActivate(AppName(args), ValueReply<bool>(reply));
          });
  Install(channels, "activate", api,
          [](FirebaseRemoteConfigHostApi* api, const Arguments& args, const HostReply& reply) {
            api->Activate(AppName(args), ValueReply<bool>(reply));
          });
  Install(channels, "setConfigSettings", api,
          [](FirebaseRemoteConfigHostApi* api, const Arguments& args, const HostReply& reply) {
            const std::string& app_name = AppName(args);
            // Argument 1 arrives as the custom type 129 and is decoded by the codec into
            // RemoteConfigPigeonSettings before it gets here.
            const auto& settings = args.RequiredClass<RemoteConfigPigeonSettings>(1, "settings");
            api->SetConfigSettings(app_name, settings, VoidReply(reply));
          });
  Install(channels, "setDefaults", api,
          [](FirebaseRemoteConfigHostApi* api, const Arguments& args, const HostReply& reply) {
            const std::string& app_name = AppName(args);
            const auto& defaults = args.Required<EncodableMap>(1, "default_parameters");
            api->SetDefaults(app_name, defaults, VoidReply(reply));
          });
  Install(channels, "ensureInitialized", api,
          [](FirebaseRemoteConfigHostApi* api, const Arguments& args, const HostReply& reply) {
            api->EnsureInitialized(AppName(args), VoidReply(reply));
          });
  Install(channels, "setCustomSignals", api,
          [](FirebaseRemoteConfigHostApi* api, const Arguments& args, const HostReply& reply) {
            const std::string& app_name = AppName(args);
            const auto& signals = args.Required<EncodableMap>(1, "custom_signals");
            api->SetCustomSignals(app_name, signals, VoidReply(reply));
          });
  Install(channels, "getAll", api,
          [](FirebaseRemoteConfigHostApi* api, const Arguments& args, const HostReply& reply) {
            api->GetAll(AppName(args), ValueReply<EncodableMap>(reply));
          });
  Install(channels, "getProperties", api,
          [](FirebaseRemoteConfigHostApi* api, const Arguments& args, const HostReply& reply) {
            api->GetProperties(AppName(args), ValueReply<EncodableMap>(reply));
          });
}

}  // namespace firebase_remote_config_windows
