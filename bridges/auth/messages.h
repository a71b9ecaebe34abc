// The authentication bridge's channel side: its message classes with their
// type codes, its codec, and the two host APIs the application calls.
//
// Every message class keeps its fields as the list it travels as, checked
// against the class's field table when it is read: a non-nullable field must
// hold its kind, a nullable one its kind or null, a class field a custom value
// of that class. Reading throws on a short list or a wrong kind (see the
// bridge frame), so a channel handler's guard answers it. 32-bit integers in
// 64-bit fields are widened on reading, as the engine sends small values as
// 32-bit ones.
#ifndef QUILLMERE_BRIDGES_AUTH_MESSAGES_H_
#define QUILLMERE_BRIDGES_AUTH_MESSAGES_H_

#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <typeinfo>

#include "bridges/frame/flutter_error.h"
#include "bridges/frame/message_class_descriptor.h"
#include "bridges/frame/message_class_serializer.h"
#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"
#include "embedding/standard_codec.h"

namespace firebase_auth_windows {

// What kind of value one field of a message class holds.
struct FieldSpec {
  enum Kind { kString, kBool, kInt64, kDouble, kList, kMap, kClass };
  Kind kind;
  bool nullable;
  // The class a kClass field holds.
  const std::type_info* type = nullptr;
};

namespace internal {

// `list` checked against `fields` and cut to their number; throws
// std::out_of_range on a short list, std::bad_variant_access on a wrong kind
// and std::bad_any_cast on a custom value of another class.
flutter::EncodableList CheckFields(const flutter::EncodableList& list, std::span<const FieldSpec> fields);

}  // namespace internal

// A message class whose list form is described by Derived::kFields.
template <typename Derived>
class ListMessage {
 public:
  static Derived FromEncodableList(const flutter::EncodableList& list) {
    Derived message;
    message.fields_ = internal::CheckFields(list, Derived::kFields);
    return message;
  }
  const flutter::EncodableList& ToEncodableList() const { return fields_; }

 protected:
  ListMessage() : fields_(std::size(Derived::kFields)) {}

  const flutter::EncodableValue& field(size_t index) const { return fields_[index]; }
  void set(size_t index, flutter::EncodableValue value) { fields_[index] = std::move(value); }
  const std::string* OptionalString(size_t index) const { return std::get_if<std::string>(&fields_[index]); }

 private:
  flutter::EncodableList fields_;
};

// Written after its type code as a standard 32-bit integer, not as a list.
enum class ActionCodeInfoOperation : int32_t {
  kUnknown = 0,
  kPasswordReset = 1,
  kVerifyEmail = 2,
  kRecoverEmail = 3,
  kEmailSignIn = 4,
  kVerifyAndChangeEmail = 5,
  kRevertSecondFactorAddition = 6,
};

using FK = FieldSpec;

// The classes below that no channel of this bridge fills or reads are
// declared for the codec only; their fields are reached through the list.

class InternalMultiFactorSession : public ListMessage<InternalMultiFactorSession> {
 public:
  static constexpr FieldSpec kFields[] = {{FK::kString, false}};

 private:
  friend class ListMessage<InternalMultiFactorSession>;
  InternalMultiFactorSession() = default;
};

class InternalPhoneMultiFactorAssertion : public ListMessage<InternalPhoneMultiFactorAssertion> {
 public:
  static constexpr FieldSpec kFields[] = {{FK::kString, false}, {FK::kString, false}};

 private:
  friend class ListMessage<InternalPhoneMultiFactorAssertion>;
  InternalPhoneMultiFactorAssertion() = default;
};

class InternalMultiFactorInfo : public ListMessage<InternalMultiFactorInfo> {
 public:
  static constexpr FieldSpec kFields[] = {
      {FK::kString, true}, {FK::kDouble, false}, {FK::kString, true}, {FK::kString, false}, {FK::kString, true}};

 private:
  friend class ListMessage<InternalMultiFactorInfo>;
  InternalMultiFactorInfo() = default;
};

// Element 0 is the only one used: the App's name.
class AuthPigeonFirebaseApp : public ListMessage<AuthPigeonFirebaseApp> {
 public:
  static constexpr FieldSpec kFields[] = {{FK::kString, false}, {FK::kString, true}, {FK::kString, true}};
  explicit AuthPigeonFirebaseApp(std::string app_name) { set(0, flutter::EncodableValue(std::move(app_name))); }
  const std::string& app_name() const { return std::get<std::string>(field(0)); }

 private:
  friend class ListMessage<AuthPigeonFirebaseApp>;
  AuthPigeonFirebaseApp() = default;
};

class InternalActionCodeInfoData : public ListMessage<InternalActionCodeInfoData> {
 public:
  static constexpr FieldSpec kFields[] = {{FK::kString, true}, {FK::kString, true}};

 private:
  friend class ListMessage<InternalActionCodeInfoData>;
  InternalActionCodeInfoData() = default;
};

class InternalActionCodeInfo : public ListMessage<InternalActionCodeInfo> {
 public:
  static constexpr FieldSpec kFields[] = {{FK::kClass, false, &typeid(ActionCodeInfoOperation)},
                                          {FK::kClass, false, &typeid(InternalActionCodeInfoData)}};

 private:
  friend class ListMessage<InternalActionCodeInfo>;
  InternalActionCodeInfo() = default;
};

// Is new user (always false here), provider id, user name, authorization
// code (never set), profile.
class InternalAdditionalUserInfo : public ListMessage<InternalAdditionalUserInfo> {
 public:
  static constexpr FieldSpec kFields[] = {
      {FK::kBool, false}, {FK::kString, true}, {FK::kString, true}, {FK::kString, true}, {FK::kMap, true}};
  InternalAdditionalUserInfo(std::string provider_id, std::string username, flutter::EncodableMap profile) {
    set(0, flutter::EncodableValue(false));
    set(1, flutter::EncodableValue(std::move(provider_id)));
    set(2, flutter::EncodableValue(std::move(username)));
    set(4, flutter::EncodableValue(std::move(profile)));
  }
  bool is_new_user() const { return std::get<bool>(field(0)); }
  const std::string* provider_id() const { return OptionalString(1); }
  const std::string* username() const { return OptionalString(2); }
  const flutter::EncodableMap* profile() const { return std::get_if<flutter::EncodableMap>(&field(4)); }

 private:
  friend class ListMessage<InternalAdditionalUserInfo>;
  InternalAdditionalUserInfo() = default;
};

class InternalAuthCredential : public ListMessage<InternalAuthCredential> {
 public:
  static constexpr FieldSpec kFields[] = {
      {FK::kString, false}, {FK::kString, false}, {FK::kInt64, false}, {FK::kString, true}};

 private:
  friend class ListMessage<InternalAuthCredential>;
  InternalAuthCredential() = default;
};

// The signed-in user as the application sees it.
class InternalUserInfo : public ListMessage<InternalUserInfo> {
 public:
  static constexpr FieldSpec kFields[] = {
      {FK::kString, false}, {FK::kString, true}, {FK::kString, true}, {FK::kString, true},
      {FK::kString, true},  {FK::kBool, false},  {FK::kBool, false},  {FK::kString, true},
      {FK::kString, true},  {FK::kString, true}, {FK::kInt64, true},  {FK::kInt64, true}};
  struct Values {
    std::string uid;
    std::string email;
    std::string display_name;
    std::string photo_url;
    std::string phone_number;
    bool is_anonymous = false;
    bool is_email_verified = false;
    std::string provider_id;
    int64_t creation_timestamp_ms = 0;
    int64_t last_sign_in_timestamp_ms = 0;
  };
  // Every element but the two never-set ones (8, 9) is present.
  explicit InternalUserInfo(const Values& values);

  const std::string& uid() const { return std::get<std::string>(field(0)); }
  const std::string* email() const { return OptionalString(1); }
  const std::string* display_name() const { return OptionalString(2); }
  const std::string* photo_url() const { return OptionalString(3); }
  const std::string* phone_number() const { return OptionalString(4); }
  bool is_anonymous() const { return std::get<bool>(field(5)); }
  bool is_email_verified() const { return std::get<bool>(field(6)); }
  const std::string* provider_id() const { return OptionalString(7); }

 private:
  friend class ListMessage<InternalUserInfo>;
  InternalUserInfo() = default;
};

// The user and one map per provider entry.
class InternalUserDetails : public ListMessage<InternalUserDetails> {
 public:
  static constexpr FieldSpec kFields[] = {{FK::kClass, false, &typeid(InternalUserInfo)}, {FK::kList, false}};
  InternalUserDetails(InternalUserInfo user_info, flutter::EncodableList provider_data) {
    set(0, flutter::CustomEncodableValue(std::move(user_info)));
    set(1, flutter::EncodableValue(std::move(provider_data)));
  }
  const InternalUserInfo& user_info() const;
  const flutter::EncodableList& provider_data() const { return std::get<flutter::EncodableList>(field(1)); }

 private:
  friend class ListMessage<InternalUserDetails>;
  InternalUserDetails() = default;
};

class InternalUserCredential : public ListMessage<InternalUserCredential> {
 public:
  static constexpr FieldSpec kFields[] = {{FK::kClass, true, &typeid(InternalUserDetails)},
                                          {FK::kClass, true, &typeid(InternalAdditionalUserInfo)},
                                          {FK::kClass, true, &typeid(InternalAuthCredential)}};
  InternalUserCredential(std::optional<InternalUserDetails> user,
                         std::optional<InternalAdditionalUserInfo> additional_user_info);
  const InternalUserDetails* user() const;
  const InternalAdditionalUserInfo* additional_user_info() const;

 private:
  friend class ListMessage<InternalUserCredential>;
  InternalUserCredential() = default;
};

class InternalAuthCredentialInput : public ListMessage<InternalAuthCredentialInput> {
 public:
  static constexpr FieldSpec kFields[] = {
      {FK::kString, false}, {FK::kString, false}, {FK::kString, true}, {FK::kString, true}};

 private:
  friend class ListMessage<InternalAuthCredentialInput>;
  InternalAuthCredentialInput() = default;
};

// Accepted where the application may pass it; never used on this platform.
class InternalActionCodeSettings : public ListMessage<InternalActionCodeSettings> {
 public:
  static constexpr FieldSpec kFields[] = {{FK::kString, false}, {FK::kString, true}, {FK::kBool, false},
                                          {FK::kString, true},  {FK::kString, true}, {FK::kBool, false},
                                          {FK::kString, true},  {FK::kString, true}};

 private:
  friend class ListMessage<InternalActionCodeSettings>;
  InternalActionCodeSettings() = default;
};

class InternalFirebaseAuthSettings : public ListMessage<InternalFirebaseAuthSettings> {
 public:
  static constexpr FieldSpec kFields[] = {
      {FK::kBool, false}, {FK::kString, true}, {FK::kString, true}, {FK::kString, true}, {FK::kBool, true}};

 private:
  friend class ListMessage<InternalFirebaseAuthSettings>;
  InternalFirebaseAuthSettings() = default;
};

// Provider id, scopes, custom parameters. The provider operations fail in
// the client, so only the check on reading matters.
class InternalSignInProvider : public ListMessage<InternalSignInProvider> {
 public:
  static constexpr FieldSpec kFields[] = {{FK::kString, false}, {FK::kList, true}, {FK::kMap, true}};
  const std::string& provider_id() const { return std::get<std::string>(field(0)); }

 private:
  friend class ListMessage<InternalSignInProvider>;
  InternalSignInProvider() = default;
};

class InternalVerifyPhoneNumberRequest : public ListMessage<InternalVerifyPhoneNumberRequest> {
 public:
  static constexpr FieldSpec kFields[] = {{FK::kString, true}, {FK::kInt64, false}, {FK::kInt64, true},
                                          {FK::kString, true}, {FK::kString, true}, {FK::kString, true}};

 private:
  friend class ListMessage<InternalVerifyPhoneNumberRequest>;
  InternalVerifyPhoneNumberRequest() = default;
};

// Only the token (element 0) is ever set here.
class InternalIdTokenResult : public ListMessage<InternalIdTokenResult> {
 public:
  static constexpr FieldSpec kFields[] = {{FK::kString, true}, {FK::kInt64, true},  {FK::kInt64, true},
                                          {FK::kInt64, true},  {FK::kString, true}, {FK::kMap, true},
                                          {FK::kString, true}};
  explicit InternalIdTokenResult(std::string token) { set(0, flutter::EncodableValue(std::move(token))); }
  const std::string* token() const { return OptionalString(0); }

 private:
  friend class ListMessage<InternalIdTokenResult>;
  InternalIdTokenResult() = default;
};

// Display name, photo URL, and whether each was changed: an unchanged one is
// left alone, a changed one set (the empty text removes it).
class InternalUserProfile : public ListMessage<InternalUserProfile> {
 public:
  static constexpr FieldSpec kFields[] = {
      {FK::kString, true}, {FK::kString, true}, {FK::kBool, false}, {FK::kBool, false}};
  const std::string* display_name() const { return OptionalString(0); }
  const std::string* photo_url() const { return OptionalString(1); }
  bool display_name_changed() const { return std::get<bool>(field(2)); }
  bool photo_url_changed() const { return std::get<bool>(field(3)); }

 private:
  friend class ListMessage<InternalUserProfile>;
  InternalUserProfile() = default;
};

class InternalTotpSecret : public ListMessage<InternalTotpSecret> {
 public:
  static constexpr FieldSpec kFields[] = {
      {FK::kInt64, true}, {FK::kInt64, true}, {FK::kInt64, true}, {FK::kString, true}, {FK::kString, false}};

 private:
  friend class ListMessage<InternalTotpSecret>;
  InternalTotpSecret() = default;
};

// The authentication codec's extension: the classes above from 130 on, and
// the operation enumeration at 129, which travels as a bare integer.
class PigeonInternalCodecSerializer
    : public firebase_bridges::MessageClassSerializer<PigeonInternalCodecSerializer> {
 public:
  static constexpr uint8_t kActionCodeInfoOperationType = 129;

  template <typename T, uint8_t kCode>
  using C = firebase_bridges::MessageClass<T, kCode>;
  using MessageClasses = firebase_bridges::MessageClassList<
      C<InternalMultiFactorSession, 130>, C<InternalPhoneMultiFactorAssertion, 131>, C<InternalMultiFactorInfo, 132>,
      C<AuthPigeonFirebaseApp, 133>, C<InternalActionCodeInfoData, 134>, C<InternalActionCodeInfo, 135>,
      C<InternalAdditionalUserInfo, 136>, C<InternalAuthCredential, 137>, C<InternalUserInfo, 138>,
      C<InternalUserDetails, 139>, C<InternalUserCredential, 140>, C<InternalAuthCredentialInput, 141>,
      C<InternalActionCodeSettings, 142>, C<InternalFirebaseAuthSettings, 143>, C<InternalSignInProvider, 144>,
      C<InternalVerifyPhoneNumberRequest, 145>, C<InternalIdTokenResult, 146>, C<InternalUserProfile, 147>,
      C<InternalTotpSecret, 148>>;

  void WriteValue(const flutter::EncodableValue& value, flutter::ByteStreamWriter* stream) const override;

 protected:
  // A null after 129 reads as null: an absent operation.
  flutter::EncodableValue ReadValueOfType(uint8_t type, flutter::ByteStreamReader* stream) const override;
};

// Names of the classes above and their fields, for tools that show traffic.
// The enumeration is not among them: it has no fields.
firebase_bridges::PackageDescriptor AuthMessageClasses();

// The message codec both host APIs use.
const flutter::StandardMessageCodec& AuthCodec();

using VoidResult = std::function<void(std::optional<FlutterError> reply)>;
using UserCredentialResult = std::function<void(ErrorOr<InternalUserCredential> reply)>;
using UserDetailsResult = std::function<void(ErrorOr<InternalUserDetails> reply)>;
using StringResult = std::function<void(ErrorOr<std::string> reply)>;

// Operations of FirebaseAuthHostApi. Each result callback must be called
// exactly once, from any thread. Nullable arguments arrive as null pointers
// when absent; `input` maps are the application's credential descriptions.
class FirebaseAuthHostApi {
 public:
  virtual ~FirebaseAuthHostApi() = default;
  // Each answers the name of the App's event channel.
  virtual void RegisterIdTokenListener(const AuthPigeonFirebaseApp& app, StringResult result) = 0;
  virtual void RegisterAuthStateListener(const AuthPigeonFirebaseApp& app, StringResult result) = 0;
  virtual void UseEmulator(const AuthPigeonFirebaseApp& app, const std::string& host, int64_t port,
                           VoidResult result) = 0;
  virtual void ApplyActionCode(const AuthPigeonFirebaseApp& app, const std::string& code, VoidResult result) = 0;
  virtual void CheckActionCode(const AuthPigeonFirebaseApp& app, const std::string& code,
                               std::function<void(ErrorOr<InternalActionCodeInfo> reply)> result) = 0;
  virtual void ConfirmPasswordReset(const AuthPigeonFirebaseApp& app, const std::string& code,
                                    const std::string& new_password, VoidResult result) = 0;
  virtual void CreateUserWithEmailAndPassword(const AuthPigeonFirebaseApp& app, const std::string& email,
                                              const std::string& password, UserCredentialResult result) = 0;
  virtual void SignInAnonymously(const AuthPigeonFirebaseApp& app, UserCredentialResult result) = 0;
  virtual void SignInWithCredential(const AuthPigeonFirebaseApp& app, const flutter::EncodableMap& input,
                                    UserCredentialResult result) = 0;
  virtual void SignInWithCustomToken(const AuthPigeonFirebaseApp& app, const std::string& token,
                                     UserCredentialResult result) = 0;
  virtual void SignInWithEmailAndPassword(const AuthPigeonFirebaseApp& app, const std::string& email,
                                          const std::string& password, UserCredentialResult result) = 0;
  virtual void SignInWithEmailLink(const AuthPigeonFirebaseApp& app, const std::string& email,
                                   const std::string& email_link, UserCredentialResult result) = 0;
  virtual void SignInWithProvider(const AuthPigeonFirebaseApp& app, const InternalSignInProvider& sign_in_provider,
                                  UserCredentialResult result) = 0;
  virtual void SignOut(const AuthPigeonFirebaseApp& app, VoidResult result) = 0;
  virtual void FetchSignInMethodsForEmail(const AuthPigeonFirebaseApp& app, const std::string& email,
                                          std::function<void(ErrorOr<flutter::EncodableList> reply)> result) = 0;
  virtual void SendPasswordResetEmail(const AuthPigeonFirebaseApp& app, const std::string& email,
                                      const InternalActionCodeSettings* action_code_settings,
                                      VoidResult result) = 0;
  virtual void SendSignInLinkToEmail(const AuthPigeonFirebaseApp& app, const std::string& email,
                                     const InternalActionCodeSettings& action_code_settings,
                                     VoidResult result) = 0;
  virtual void SetLanguageCode(const AuthPigeonFirebaseApp& app, const std::string* language_code,
                               StringResult result) = 0;
  virtual void SetSettings(const AuthPigeonFirebaseApp& app, const InternalFirebaseAuthSettings& settings,
                           VoidResult result) = 0;
  virtual void VerifyPasswordResetCode(const AuthPigeonFirebaseApp& app, const std::string& code,
                                       StringResult result) = 0;
  virtual void VerifyPhoneNumber(const AuthPigeonFirebaseApp& app, const InternalVerifyPhoneNumberRequest& request,
                                 StringResult result) = 0;
  virtual void RevokeTokenWithAuthorizationCode(const AuthPigeonFirebaseApp& app,
                                                const std::string& authorization_code, VoidResult result) = 0;
  virtual void RevokeAccessToken(const AuthPigeonFirebaseApp& app, const std::string& access_token,
                                 VoidResult result) = 0;
  virtual void InitializeRecaptchaConfig(const AuthPigeonFirebaseApp& app, VoidResult result) = 0;

  // Installs the API's channels on `messenger`; a null `api` clears them.
  static void SetUp(flutter::BinaryMessenger* messenger, FirebaseAuthHostApi* api);
};

// Operations of FirebaseAuthUserHostApi, on the App's signed-in user. Same
// rules as above.
class FirebaseAuthUserHostApi {
 public:
  virtual ~FirebaseAuthUserHostApi() = default;
  virtual void Delete(const AuthPigeonFirebaseApp& app, VoidResult result) = 0;
  virtual void GetIdToken(const AuthPigeonFirebaseApp& app, bool force_refresh,
                          std::function<void(ErrorOr<InternalIdTokenResult> reply)> result) = 0;
  virtual void LinkWithCredential(const AuthPigeonFirebaseApp& app, const flutter::EncodableMap& input,
                                  UserCredentialResult result) = 0;
  virtual void LinkWithProvider(const AuthPigeonFirebaseApp& app, const InternalSignInProvider& sign_in_provider,
                                UserCredentialResult result) = 0;
  virtual void ReauthenticateWithCredential(const AuthPigeonFirebaseApp& app, const flutter::EncodableMap& input,
                                            UserCredentialResult result) = 0;
  virtual void ReauthenticateWithProvider(const AuthPigeonFirebaseApp& app,
                                          const InternalSignInProvider& sign_in_provider,
                                          UserCredentialResult result) = 0;
  virtual void Reload(const AuthPigeonFirebaseApp& app, UserDetailsResult result) = 0;
  virtual void SendEmailVerification(const AuthPigeonFirebaseApp& app,
                                     const InternalActionCodeSettings* action_code_settings,
                                     VoidResult result) = 0;
  virtual void Unlink(const AuthPigeonFirebaseApp& app, const std::string& provider_id,
                      UserCredentialResult result) = 0;
  virtual void UpdateEmail(const AuthPigeonFirebaseApp& app, const std::string& new_email,
                           UserDetailsResult result) = 0;
  virtual void UpdatePassword(const AuthPigeonFirebaseApp& app, const std::string& new_password,
                              UserDetailsResult result) = 0;
  virtual void UpdatePhoneNumber(const AuthPigeonFirebaseApp& app, const flutter::EncodableMap& input,
                                 UserDetailsResult result) = 0;
  virtual void UpdateProfile(const AuthPigeonFirebaseApp& app, const InternalUserProfile& profile,
                             UserDetailsResult result) = 0;
  virtual void VerifyBeforeUpdateEmail(const AuthPigeonFirebaseApp& app, const std::string& new_email,
                                       const InternalActionCodeSettings* action_code_settings,
                                       VoidResult result) = 0;

  static void SetUp(flutter::BinaryMessenger* messenger, FirebaseAuthUserHostApi* api);
};

}  // namespace firebase_auth_windows

#endif  // QUILLMERE_BRIDGES_AUTH_MESSAGES_H_
