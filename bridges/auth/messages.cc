/*
 * Checks decoded message fields against per-field specs, builds several auth message classes,
 * extends the message class serializer with an enum type, describes the package's message classes,
 * and binds each named channel operation of two host APIs to a method call. A message arrives
 * through a handler registered by Install and is wrapped in Arguments. The App, Required and
 * OptionalClass helpers then pull typed values out of it by position, and the api method receives
 * them together with a reply wrapper chosen by result type. Both APIs' channels are built with
 * AuthCodec, so PigeonInternalCodecSerializer's enum handling applies to every message on them.
 * The field orders listed in AuthMessageClasses match the positions that the constructors and
 * accessors here write and read by index.
 */
#include "bridges/auth/messages.h"

#include <any>
#include <utility>
#include <variant>

#include "bridges/frame/host_api.h"

namespace firebase_auth_windows {

using firebase_bridges::Arguments;
using firebase_bridges::HostApiChannels;
using firebase_bridges::HostReply;
using firebase_bridges::MessageClassReply;
using firebase_bridges::ValueReply;
using firebase_bridges::VoidReply;
using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

namespace {

// Package name used for the channels of both host APIs and for the package descriptor.
constexpr char kPackage[] = "firebase_auth_platform_interface";

// `value` as field `spec` wants it, or a throw.
EncodableValue CheckField(const EncodableValue& value, const FieldSpec& spec) {
  // A null passes only when the spec is nullable, and it is returned untouched, so a nullable
  // field of any kind may be null.
  if (value.IsNull()) {
    if (!spec.nullable) throw std::bad_variant_access();
    return value;
  }
  // For most kinds the std::get call exists only for its check: it throws std::bad_variant_access
  // when the value holds another alternative, and otherwise the value is returned as is.
  switch (spec.kind) {
    case FieldSpec::kString:
      std::get<std::string>(value);
      return value;
    case FieldSpec::kBool:
      std::get<bool>(value);
      return value;
    case FieldSpec::kInt64:
      // Int64 is the one kind that is rebuilt: the checked list holds GetInt64's result as an
      // int64_t at this position.
      return EncodableValue(firebase_bridges::GetInt64(value));
    case FieldSpec::kDouble:
      std::get<double>(value);
      return value;
    case FieldSpec::kList:
      std::get<EncodableList>(value);
      return value;
    case FieldSpec::kMap:
      std::get<EncodableMap>(value);
      return value;
    case FieldSpec::kClass:
      // A class field must hold a CustomEncodableValue whose stored type equals spec.type exactly;
      // a different variant alternative throws bad_variant_access, and a different class throws
      // bad_any_cast.
      if (std::get<CustomEncodableValue>(value).type() != *spec.type) throw std::bad_any_cast();
      return value;
  }
  // Reached only for a kind value outside the listed cases.
  throw std::bad_variant_access();
}

}  // namespace

namespace internal {

// Checks entries positionally against the specs. list.at throws std::out_of_range when the list is
// shorter than the spec count, and entries past the spec count are dropped, so the result has
// exactly fields.size() entries. The first failing field aborts the whole check by exception.
// Example: three specs over a four-entry list yield three checked entries, and the fourth entry is
// ignored.
EncodableList CheckFields(const EncodableList& list, std::span<const FieldSpec> fields) {
  EncodableList checked;
  checked.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) checked.push_back(CheckField(list.at(i), fields[i]));
  return checked;
}

}  // namespace internal

// Indices follow the InternalUserInfo field order in AuthMessageClasses: 0 to 7 run from uid to
// providerId, and 10 and 11 are the two timestamps. Positions 8 and 9 (tenantId, refreshToken) are
// not set by this constructor.
InternalUserInfo::InternalUserInfo(const Values& values) {
  set(0, EncodableValue(values.uid));
  set(1, EncodableValue(values.email));
  set(2, EncodableValue(values.display_name));
  set(3, EncodableValue(values.photo_url));
  set(4, EncodableValue(values.phone_number));
  set(5, EncodableValue(values.is_anonymous));
  set(6, EncodableValue(values.is_email_verified));
  set(7, EncodableValue(values.provider_id));
  set(10, EncodableValue(values.creation_timestamp_ms));
  set(11, EncodableValue(values.last_sign_in_timestamp_ms));
}

// Position 0 is userInfo in the InternalUserDetails field order. Unlike the InternalUserCredential
// accessors, it is read with no null check.
const InternalUserInfo& InternalUserDetails::user_info() const {
  return firebase_bridges::GetCustom<InternalUserInfo>(field(0));
}

InternalUserCredential::InternalUserCredential(std::optional<InternalUserDetails> user,
                                               std::optional<InternalAdditionalUserInfo> additional_user_info) {
  // Each present part is moved into a CustomEncodableValue at its position (0 user, 1
  // additionalUserInfo). An absent part is not set, and position 2, credential, is never set by
  // this constructor.
  if (user) set(0, CustomEncodableValue(std::move(*user)));
  if (additional_user_info) set(1, CustomEncodableValue(std::move(*additional_user_info)));
}

const InternalUserDetails* InternalUserCredential::user() const {
  // A null at position 0 maps to nullptr; otherwise the address of the InternalUserDetails that
  // GetCustom returns is handed back.
  return field(0).IsNull() ? nullptr : &firebase_bridges::GetCustom<InternalUserDetails>(field(0));
}

const InternalAdditionalUserInfo* InternalUserCredential::additional_user_info() const {
  // Same null-to-nullptr rule as user(), for position 1.
  return field(1).IsNull() ? nullptr : &firebase_bridges::GetCustom<InternalAdditionalUserInfo>(field(1));
}

// An ActionCodeInfoOperation travels as its own type byte followed by the operation as a
// standard-encoded int32. ReadValueOfType reverses exactly this pair, so the two must change
// together. Every other value goes to MessageClassSerializer.
void PigeonInternalCodecSerializer::WriteValue(const EncodableValue& value, flutter::ByteStreamWriter* stream) const {
  if (const auto* custom = std::get_if<CustomEncodableValue>(&value)) {
    if (custom->type() == typeid(ActionCodeInfoOperation)) {
      stream->WriteByte(kActionCodeInfoOperationType);
      // The type check above guarantees that this by-value any_cast finds the enum inside the
      // CustomEncodableValue's std::any.
      const auto operation = std::any_cast<ActionCodeInfoOperation>(static_cast<const std::any&>(*custom));
      // Going straight to StandardCodecSerializer writes the int32 with its own standard tag,
      // which is the nested value ReadValue expects on the reading side.
      StandardCodecSerializer::WriteValue(EncodableValue(static_cast<int32_t>(operation)), stream);
      return;
    }
  }
  MessageClassSerializer::WriteValue(value, stream);
}

EncodableValue PigeonInternalCodecSerializer::ReadValueOfType(uint8_t type, flutter::ByteStreamReader* stream) const {
  // Any other type byte is left to MessageClassSerializer.
  if (type != kActionCodeInfoOperationType) return MessageClassSerializer::ReadValueOfType(type, stream);
  // The payload is a complete nested value carrying its own tag, matching what WriteValue emits
  // after the type byte.
  EncodableValue value = ReadValue(stream);
  // A null payload comes back as null rather than as an enum. A non-null payload that is not an
  // int32 makes std::get throw bad_variant_access. Example: an int32 payload of 2 becomes the
  // ActionCodeInfoOperation whose underlying value is 2.
  if (value.IsNull()) return value;
  return CustomEncodableValue(static_cast<ActionCodeInfoOperation>(std::get<int32_t>(value)));
}

// Each class gets a type code (130 to 148, one per class in table order), its name, and its field
// names in position order. Everything is static constexpr, so the arrays the descriptor refers to
// stay valid after return.
firebase_bridges::PackageDescriptor AuthMessageClasses() {
  using std::string_view;
  static constexpr string_view kSession[] = {"id"};
  static constexpr string_view kPhoneAssertion[] = {"verificationId", "verificationCode"};
  static constexpr string_view kMultiFactorInfo[] = {"displayName", "enrollmentTimestamp", "factorId", "uid",
                                                     "phoneNumber"};
  static constexpr string_view kApp[] = {"appName", "tenantId", "customAuthDomain"};
  static constexpr string_view kActionCodeInfoData[] = {"email", "previousEmail"};
  static constexpr string_view kActionCodeInfo[] = {"operation", "data"};
  static constexpr string_view kAdditionalUserInfo[] = {"isNewUser", "providerId", "username", "authorizationCode",
                                                        "profile"};
  static constexpr string_view kAuthCredential[] = {"providerId", "signInMethod", "nativeId", "accessToken"};
  // This order is the one the InternalUserInfo constructor writes by index, so inserting or
  // reordering a name shifts those indices.
  static constexpr string_view kUserInfo[] = {"uid",         "email",        "displayName",      "photoUrl",
                                              "phoneNumber", "isAnonymous",  "isEmailVerified",  "providerId",
                                              "tenantId",    "refreshToken", "creationTimestamp", "lastSignInTimestamp"};
  // userInfo at 0 is the position user_info() reads.
  static constexpr string_view kUserDetails[] = {"userInfo", "providerData"};
  // user at 0 and additionalUserInfo at 1 are the positions the InternalUserCredential constructor
  // and accessors use.
  static constexpr string_view kUserCredential[] = {"user", "additionalUserInfo", "credential"};
  static constexpr string_view kCredentialInput[] = {"providerId", "signInMethod", "token", "accessToken"};
  static constexpr string_view kActionCodeSettings[] = {"url",
                                                        "dynamicLinkDomain",
                                                        "handleCodeInApp",
                                                        "iOSBundleId",
                                                        "androidPackageName",
                                                        "androidInstallApp",
                                                        "androidMinimumVersion",
                                                        "linkDomain"};
  static constexpr string_view kSettings[] = {"appVerificationDisabledForTesting", "userAccessGroup", "phoneNumber",
                                              "smsCode", "forceRecaptchaFlow"};
  static constexpr string_view kSignInProvider[] = {"providerId", "scopes", "customParameters"};
  static constexpr string_view kVerifyPhone[] = {"phoneNumber",      "timeout",           "forceResendingToken",
                                                 "autoRetrievedSmsCodeForTesting", "multiFactorInfoId",
                                                 "multiFactorSessionId"};
  static constexpr string_view kIdTokenResult[] = {"token",         "expirationTimestamp", "authTimestamp",
                                                   "issuedAtTimestamp", "signInProvider", "claims",
                                                   "signInSecondFactor"};
  static constexpr string_view kProfile[] = {"displayName", "photoUrl", "displayNameChanged", "photoUrlChanged"};
  static constexpr string_view kTotp[] = {"codeIntervalSeconds", "codeLength", "enrollmentCompletionDeadline",
                                          "hashingAlgorithm", "secretKey"};
  // Type codes must stay unique. A class given the kActionCodeInfoOperationType byte would never
  // reach the class reader, because ReadValueOfType checks that byte first.
  static constexpr firebase_bridges::MessageClassDescriptor kClasses[] = {
      {130, "InternalMultiFactorSession", kSession},
      {131, "InternalPhoneMultiFactorAssertion", kPhoneAssertion},
      {132, "InternalMultiFactorInfo", kMultiFactorInfo},
      {133, "AuthPigeonFirebaseApp", kApp},
      {134, "InternalActionCodeInfoData", kActionCodeInfoData},
      {135, "InternalActionCodeInfo", kActionCodeInfo},
      {136, "InternalAdditionalUserInfo", kAdditionalUserInfo},
      {137, "InternalAuthCredential", kAuthCredential},
      {138, "InternalUserInfo", kUserInfo},
      {139, "InternalUserDetails", kUserDetails},
      {140, "InternalUserCredential", kUserCredential},
      {141, "InternalAuthCredentialInput", kCredentialInput},
      {142, "InternalActionCodeSettings", kActionCodeSettings},
      {143, "InternalFirebaseAuthSettings", kSettings},
      {144, "InternalSignInProvider", kSignInProvider},
      {145, "InternalVerifyPhoneNumberRequest", kVerifyPhone},
      {146, "InternalIdTokenResult", kIdTokenResult},
      {147, "InternalUserProfile", kProfile},
      {148, "InternalTotpSecret", kTotp},
  };
  return {kPackage, kClasses};
}

// Both SetUp functions build their channels with this codec, the one obtained from
// PigeonInternalCodecSerializer.
const flutter::StandardMessageCodec& AuthCodec() { return PigeonInternalCodecSerializer::Codec(); }

namespace {

// Registers one named operation. The handler captures api and a plain function pointer, which is
// why every handler passed in SetUp is a capture-free lambda that converts to that pointer. Each
// incoming message is wrapped in Arguments before call runs.
template <typename Api>
void Install(const HostApiChannels& channels, const char* operation, Api* api,
             void (*call)(Api* api, const Arguments& args, const HostReply& reply)) {
  channels.Set(operation, [api, call](const EncodableValue& message, const HostReply& reply) {
    call(api, Arguments(message), reply);
  });
}

// Every operation in both APIs takes the app as argument 0, and it must be an
// AuthPigeonFirebaseApp.
const AuthPigeonFirebaseApp& App(const Arguments& args) {
  return args.RequiredClass<AuthPigeonFirebaseApp>(0, "app");
}

// A nullable message class argument: null when absent, a throw when it holds
// anything but T.
template <typename T>
const T* OptionalClass(const Arguments& args, size_t index) {
  const EncodableValue& value = firebase_bridges::Argument(args.list(), index);
  return value.IsNull() ? nullptr : &firebase_bridges::GetCustom<T>(value);
}

// A nullable string argument: null when absent, a throw when it is not text.
const std::string* OptionalString(const Arguments& args, size_t index) {
  const EncodableValue& value = firebase_bridges::Argument(args.list(), index);
  return value.IsNull() ? nullptr : &std::get<std::string>(value);
}

}  // namespace

// Registers each FirebaseAuthHostApi operation under its name on channels named for this API
// within kPackage. Handlers read the app into a local first and the remaining arguments in index
// order, so a bad argument is found in a set order rather than in C++'s unspecified argument
// evaluation order. The result type picks the reply wrapper: VoidReply, ValueReply<T> or
// MessageClassReply<T>.
void FirebaseAuthHostApi::SetUp(flutter::BinaryMessenger* messenger, FirebaseAuthHostApi* api) {
  using Api = FirebaseAuthHostApi;
  HostApiChannels channels(messenger, kPackage, "FirebaseAuthHostApi", &AuthCodec(), api != nullptr);
  Install<Api>(channels, "registerIdTokenListener", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    api->RegisterIdTokenListener(App(args), ValueReply<std::string>(reply));
  });
  Install<Api>(channels, "registerAuthStateListener", api,
               [](Api* api, const Arguments& args, const HostReply& reply) {
                 api->RegisterAuthStateListener(App(args), ValueReply<std::string>(reply));
               });
  Install<Api>(channels, "useEmulator", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    const auto& host = args.Required<std::string>(1, "host");
    // The port goes through GetInt64, the same conversion CheckField applies to kInt64 fields,
    // rather than through Required.
    int64_t port = firebase_bridges::GetInt64(firebase_bridges::RequiredArgument(args.list(), 2, "port"));
    api->UseEmulator(app, host, port, VoidReply(reply));
  });
  Install<Api>(channels, "applyActionCode", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    api->ApplyActionCode(app, args.Required<std::string>(1, "code"), VoidReply(reply));
  });
  Install<Api>(channels, "checkActionCode", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    api->CheckActionCode(app, args.Required<std::string>(1, "code"), MessageClassReply<InternalActionCodeInfo>(reply));
  });
  Install<Api>(channels, "confirmPasswordReset", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    const auto& code = args.Required<std::string>(1, "code");
    api->ConfirmPasswordReset(app, code, args.Required<std::string>(2, "new_password"), VoidReply(reply));
  });
  Install<Api>(channels, "createUserWithEmailAndPassword", api,
               [](Api* api, const Arguments& args, const HostReply& reply) {
                 const auto& app = App(args);
                 const auto& email = args.Required<std::string>(1, "email");
                 const auto& password = args.Required<std::string>(2, "password");
                 api->CreateUserWithEmailAndPassword(app, email, password,
                                                     MessageClassReply<InternalUserCredential>(reply));
               });
  Install<Api>(channels, "signInAnonymously", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    api->SignInAnonymously(App(args), MessageClassReply<InternalUserCredential>(reply));
  });
  Install<Api>(channels, "signInWithCredential", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    // The credential input is passed on as a raw EncodableMap, not as a message class.
    api->SignInWithCredential(app, args.Required<EncodableMap>(1, "input"),
                              MessageClassReply<InternalUserCredential>(reply));
  });
  Install<Api>(channels, "signInWithCustomToken", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    api->SignInWithCustomToken(app, args.Required<std::string>(1, "token"),
                               MessageClassReply<InternalUserCredential>(reply));
  });
  Install<Api>(channels, "signInWithEmailAndPassword", api,
               [](Api* api, const Arguments& args, const HostReply& reply) {
                 const auto& app = App(args);
                 const auto& email = args.Required<std::string>(1, "email");
                 const auto& password = args.Required<std::string>(2, "password");
                 api->SignInWithEmailAndPassword(app, email, password,
                                                 MessageClassReply<InternalUserCredential>(reply));
               });
  Install<Api>(channels, "signInWithEmailLink", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    const auto& email = args.Required<std::string>(1, "email");
    const auto& link = args.Required<std::string>(2, "email_link");
    api->SignInWithEmailLink(app, email, link, MessageClassReply<InternalUserCredential>(reply));
  });
  Install<Api>(channels, "signInWithProvider", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    api->SignInWithProvider(app, args.RequiredClass<InternalSignInProvider>(1, "sign_in_provider"),
                            MessageClassReply<InternalUserCredential>(reply));
  });
  Install<Api>(channels, "signOut", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    api->SignOut(App(args), VoidReply(reply));
  });
  Install<Api>(channels, "fetchSignInMethodsForEmail", api,
               [](Api* api, const Arguments& args, const HostReply& reply) {
                 const auto& app = App(args);
                 api->FetchSignInMethodsForEmail(app, args.Required<std::string>(1, "email"),
                                                 ValueReply<EncodableList>(reply));
               });
  Install<Api>(channels, "sendPasswordResetEmail", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    const auto& email = args.Required<std::string>(1, "email");
    // Action code settings are optional here, with null giving nullptr, but sendSignInLinkToEmail
    // below requires them.
    api->SendPasswordResetEmail(app, email, OptionalClass<InternalActionCodeSettings>(args, 2), VoidReply(reply));
  });
  Install<Api>(channels, "sendSignInLinkToEmail", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    const auto& email = args.Required<std::string>(1, "email");
    api->SendSignInLinkToEmail(app, email, args.RequiredClass<InternalActionCodeSettings>(2, "action_code_settings"),
                               VoidReply(reply));
  });
  Install<Api>(channels, "setLanguageCode", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    // A null language code reaches the api as nullptr.
    api->SetLanguageCode(app, OptionalString(args, 1), ValueReply<std::string>(reply));
  });
  Install<Api>(channels, "setSettings", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    // Settings must be an InternalFirebaseAuthSettings message class; no null is accepted.
    api->SetSettings(app, args.RequiredClass<InternalFirebaseAuthSettings>(1, "settings"), VoidReply(reply));
  });
  Install<Api>(channels, "verifyPasswordResetCode", api,
               [](Api* api, const Arguments& args, const HostReply& reply) {
                 const auto& app = App(args);
                 api->VerifyPasswordResetCode(app, args.Required<std::string>(1, "code"),
                                              ValueReply<std::string>(reply));
               });
  Install<Api>(channels, "verifyPhoneNumber", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    // The request must be an InternalVerifyPhoneNumberRequest, and the reply carries a string.
    api->VerifyPhoneNumber(app, args.RequiredClass<InternalVerifyPhoneNumberRequest>(1, "request"),
                           ValueReply<std::string>(reply));
  });
  Install<Api>(channels, "revokeTokenWithAuthorizationCode", api,
               [](Api* api, const Arguments& args, const HostReply& reply) {
                 const auto& app = App(args);
                 api->RevokeTokenWithAuthorizationCode(app, args.Required<std::string>(1, "authorization_code"),
                                                       VoidReply(reply));
               });
  Install<Api>(channels, "revokeAccessToken", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    api->RevokeAccessToken(app, args.Required<std::string>(1, "access_token"), VoidReply(reply));
  });
  Install<Api>(channels, "initializeRecaptchaConfig", api,
               [](Api* api, const Arguments& args, const HostReply& reply) {
                 api->InitializeRecaptchaConfig(App(args), VoidReply(reply));
               });
}

// Follows the same pattern as FirebaseAuthHostApi::SetUp, with its own channel name but the same
// package, codec and app-at-index-0 convention.
void FirebaseAuthUserHostApi::SetUp(flutter::BinaryMessenger* messenger, FirebaseAuthUserHostApi* api) {
  using Api = FirebaseAuthUserHostApi;
  HostApiChannels channels(messenger, kPackage, "FirebaseAuthUserHostApi", &AuthCodec(), api != nullptr);
  Install<Api>(channels, "delete", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    api->Delete(App(args), VoidReply(reply));
  });
  Install<Api>(channels, "getIdToken", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    // force_refresh is read as a required bool at index 1.
    api->GetIdToken(app, args.Required<bool>(1, "force_refresh"), MessageClassReply<InternalIdTokenResult>(reply));
  });
  Install<Api>(channels, "linkWithCredential", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    // linkWithCredential, reauthenticateWithCredential and updatePhoneNumber all take their input
    // as a raw EncodableMap at index 1.
    api->LinkWithCredential(app, args.Required<EncodableMap>(1, "input"),
                            MessageClassReply<InternalUserCredential>(reply));
  });
  Install<Api>(channels, "linkWithProvider", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    api->LinkWithProvider(app, args.RequiredClass<InternalSignInProvider>(1, "sign_in_provider"),
                          MessageClassReply<InternalUserCredential>(reply));
  });
  Install<Api>(channels, "reauthenticateWithCredential", api,
               [](Api* api, const Arguments& args, const HostReply& reply) {
                 const auto& app = App(args);
                 api->ReauthenticateWithCredential(app, args.Required<EncodableMap>(1, "input"),
                                                   MessageClassReply<InternalUserCredential>(reply));
               });
  Install<Api>(channels, "reauthenticateWithProvider", api,
               [](Api* api, const Arguments& args, const HostReply& reply) {
                 const auto& app = App(args);
                 api->ReauthenticateWithProvider(app, args.RequiredClass<InternalSignInProvider>(1, "sign_in_provider"),
                                                 MessageClassReply<InternalUserCredential>(reply));
               });
  Install<Api>(channels, "reload", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    // Reload and the update operations reply with InternalUserDetails rather than a credential.
    api->Reload(App(args), MessageClassReply<InternalUserDetails>(reply));
  });
  Install<Api>(channels, "sendEmailVerification", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    // The settings are optional, and a null becomes nullptr.
    api->SendEmailVerification(app, OptionalClass<InternalActionCodeSettings>(args, 1), VoidReply(reply));
  });
  Install<Api>(channels, "unlink", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    api->Unlink(app, args.Required<std::string>(1, "provider_id"), MessageClassReply<InternalUserCredential>(reply));
  });
  Install<Api>(channels, "updateEmail", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    api->UpdateEmail(app, args.Required<std::string>(1, "new_email"), MessageClassReply<InternalUserDetails>(reply));
  });
  Install<Api>(channels, "updatePassword", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    api->UpdatePassword(app, args.Required<std::string>(1, "new_password"),
                        MessageClassReply<InternalUserDetails>(reply));
  });
  Install<Api>(channels, "updatePhoneNumber", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    api->UpdatePhoneNumber(app, args.Required<EncodableMap>(1, "input"), MessageClassReply<InternalUserDetails>(reply));
  });
  Install<Api>(channels, "updateProfile", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    api->UpdateProfile(app, args.RequiredClass<InternalUserProfile>(1, "profile"),
                       MessageClassReply<InternalUserDetails>(reply));
  });
  Install<Api>(channels, "verifyBeforeUpdateEmail", api, [](Api* api, const Arguments& args, const HostReply& reply) {
    const auto& app = App(args);
    const auto& new_email = args.Required<std::string>(1, "new_email");
    // The settings at index 2 are optional as in sendPasswordResetEmail, and a null becomes
    // nullptr.
    api->VerifyBeforeUpdateEmail(app, new_email, OptionalClass<InternalActionCodeSettings>(args, 2),
                                 VoidReply(reply));
  });
}

}  // namespace firebase_auth_windows
