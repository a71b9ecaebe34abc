/*
 * Converts the two core message classes to and from their positional list form and wires each host
 * API method to a named channel. Decoding reads fields by fixed position and throws on a short
 * list or a value of the wrong kind. Encoding writes them back in the same order, so a round trip
 * keeps every field, including ones this platform ignores. CoreMessageClasses names those
 * positions for traffic tools, and both SetUp functions use the shared CoreCodec so nested classes
 * are recognised by type code.
 */
#include "bridges/core/messages.h"

#include <utility>

#include "bridges/frame/host_api.h"

namespace firebase_core_windows {

using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using firebase_bridges::Arguments;
using firebase_bridges::GetCustom;
using firebase_bridges::GetOptional;
using firebase_bridges::HostApiChannels;
using firebase_bridges::HostReply;
using firebase_bridges::MessageClassReply;
using firebase_bridges::ValueReply;
using firebase_bridges::VoidReply;

namespace {

// Passed both to the channel setup and to the class descriptor, so channels and descriptor name
// the same package.
constexpr char kPackage[] = "firebase_core_platform_interface";

}  // namespace

CoreFirebaseOptions::CoreFirebaseOptions(std::string api_key, std::string app_id, std::string messaging_sender_id,
                                         std::string project_id)
    : api_key_(std::move(api_key)),
      app_id_(std::move(app_id)),
      messaging_sender_id_(std::move(messaging_sender_id)),
      project_id_(std::move(project_id)) {}

// list.at throws std::out_of_range on a short list, and std::get throws std::bad_variant_access
// when a required slot holds another type or null. Malformed input therefore never yields a
// half-built object.
CoreFirebaseOptions CoreFirebaseOptions::FromEncodableList(const EncodableList& list) {
  CoreFirebaseOptions options(std::get<std::string>(list.at(0)), std::get<std::string>(list.at(1)),
                              std::get<std::string>(list.at(2)), std::get<std::string>(list.at(3)));
  // Positions 4 through 13 fill optional_[0] through optional_[9]. For example, databaseURL at
  // position 5 lands in optional_[1], the slot kDatabaseUrl names.
  for (size_t i = 4; i < kFieldCount; ++i) {
    options.optional_[i - 4] = GetOptional<std::string>(list.at(i));
  }
  return options;
}

// Writes the fourteen positions in the same order FromEncodableList reads them, and the field
// names in CoreMessageClasses must follow that order too.
EncodableList CoreFirebaseOptions::ToEncodableList() const {
  EncodableList list;
  list.reserve(kFieldCount);
  list.emplace_back(api_key_);
  list.emplace_back(app_id_);
  list.emplace_back(messaging_sender_id_);
  list.emplace_back(project_id_);
  // All ten optional slots are written, including those nothing here sets, so the list length
  // stays fixed at kFieldCount.
  for (const auto& field : optional_) list.push_back(firebase_bridges::OptionalToValue(field));
  return list;
}

CoreInitializeResponse::CoreInitializeResponse(std::string name, CoreFirebaseOptions options,
                                               EncodableMap plugin_constants)
    : name_(std::move(name)), options_(std::move(options)), plugin_constants_(std::move(plugin_constants)) {}

// The constructor takes positions 0, 1 and 3, and the flag at position 2 is set afterwards.
// GetCustom throws if position 1 holds anything but the options class, as the malformed-list test
// checks.
CoreInitializeResponse CoreInitializeResponse::FromEncodableList(const EncodableList& list) {
  CoreInitializeResponse response(std::get<std::string>(list.at(0)), GetCustom<CoreFirebaseOptions>(list.at(1)),
                                  std::get<EncodableMap>(list.at(3)));
  response.set_is_automatic_data_collection_enabled(GetOptional<bool>(list.at(2)));
  return response;
}

// The options travel nested as a custom value, so the codec writes them with their own type code
// inside the response.
EncodableList CoreInitializeResponse::ToEncodableList() const {
  return EncodableList{
      EncodableValue(name_),
      EncodableValue(CustomEncodableValue(options_)),
      firebase_bridges::OptionalToValue(is_automatic_data_collection_enabled_),
      EncodableValue(plugin_constants_),
  };
}

firebase_bridges::PackageDescriptor CoreMessageClasses() {
  // Entry i names list position i. The reserved names fill positions this platform never reads but
  // still carries.
  static constexpr std::string_view kOptionsFields[] = {
      "apiKey",      "appId",         "messagingSenderId", "projectId",  "reserved4",  "databaseURL", "storageBucket",
      "reserved7",   "trackingId",    "reserved9",         "reserved10", "reserved11", "reserved12",  "reserved13"};
  static constexpr std::string_view kResponseFields[] = {"name", "options", "isAutomaticDataCollectionEnabled",
                                                         "pluginConstants"};
  // Each class pairs its codec type code with its names, so a tool can label a custom value by the
  // code it reads. The arrays have static storage, so the returned descriptor may refer to them
  // after this function returns.
  static constexpr firebase_bridges::MessageClassDescriptor kClasses[] = {
      {PigeonInternalCodecSerializer::kCoreFirebaseOptionsType, "CoreFirebaseOptions", kOptionsFields},
      {PigeonInternalCodecSerializer::kCoreInitializeResponseType, "CoreInitializeResponse", kResponseFields},
  };
  return {kPackage, kClasses};
}

const flutter::StandardMessageCodec& CoreCodec() {
  return PigeonInternalCodecSerializer::Codec();
}

void FirebaseCoreHostApi::SetUp(flutter::BinaryMessenger* messenger, FirebaseCoreHostApi* api) {
  // The last argument tells the channels whether to install handlers or clear them, matching the
  // rule that a null api clears.
  HostApiChannels channels(messenger, kPackage, "FirebaseCoreHostApi", &CoreCodec(), api != nullptr);
  // Arguments arrive as a list: position 0 is the app name and position 1 the options class,
  // decoded through the same codec. The handler captures api as a raw pointer, so that object must
  // outlive the channels.
  channels.Set("initializeApp", [api](const EncodableValue& message, const HostReply& reply) {
    Arguments args(message);
    const auto& app_name = args.Required<std::string>(0, "app_name");
    const auto& request = args.RequiredClass<CoreFirebaseOptions>(1, "initialize_app_request");
    api->InitializeApp(app_name, request, MessageClassReply<CoreInitializeResponse>(reply));
  });
  channels.Set("initializeCore", [api](const EncodableValue&, const HostReply& reply) {
    // InitializeCore takes no arguments, so the message is ignored.
    api->InitializeCore(ValueReply<EncodableList>(reply));
  });
  channels.Set("optionsFromResource", [api](const EncodableValue&, const HostReply& reply) {
    api->OptionsFromResource(MessageClassReply<CoreFirebaseOptions>(reply));
  });
}

void FirebaseAppHostApi::SetUp(flutter::BinaryMessenger* messenger, FirebaseAppHostApi* api) {
  HostApiChannels channels(messenger, kPackage, "FirebaseAppHostApi", &CoreCodec(), api != nullptr);
  // Both flag setters read the app name at position 0 and the flag at position 1, and reply with
  // no value on success.
  channels.Set("setAutomaticDataCollectionEnabled", [api](const EncodableValue& message, const HostReply& reply) {
    Arguments args(message);
    const auto& app_name = args.Required<std::string>(0, "app_name");
    bool enabled = args.Required<bool>(1, "enabled");
    api->SetAutomaticDataCollectionEnabled(app_name, enabled, VoidReply(reply));
  });
  channels.Set("setAutomaticResourceManagementEnabled", [api](const EncodableValue& message, const HostReply& reply) {
    Arguments args(message);
    const auto& app_name = args.Required<std::string>(0, "app_name");
    bool enabled = args.Required<bool>(1, "enabled");
    api->SetAutomaticResourceManagementEnabled(app_name, enabled, VoidReply(reply));
  });
  // Delete reads only the app name at position 0.
  channels.Set("delete", [api](const EncodableValue& message, const HostReply& reply) {
    Arguments args(message);
    const auto& app_name = args.Required<std::string>(0, "app_name");
    api->Delete(app_name, VoidReply(reply));
  });
}

}  // namespace firebase_core_windows
