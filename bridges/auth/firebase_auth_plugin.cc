/*
 * Implements the authentication host API on top of the client library. Each operation finds the
 * App by name and its Auth, and for user operations also the signed-in user. It then answers at
 * once, or hands the client's future to the bridge frame's ReplyWhenComplete together with a
 * converter and kAuthClient, which carries AuthErrorCodeString for naming failures. User snapshots
 * are turned into the list and map shapes the application reads, for replies, listener events and
 * plugin constants. Listener registration installs a stream handler on a per-App event channel and
 * answers with that channel's name; the plugin also enters itself in a process-wide registry and
 * leaves it when destroyed.
 */
#include "bridges/auth/firebase_auth_plugin.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "bridges/auth/auth_error_codes.h"
#include "bridges/frame/client_lookup.h"
#include "embedding/event_channel.h"
#include "embedding/standard_codec.h"
#include "runtime/app.h"
#include "runtime/log.h"
#include "runtime/variant.h"

namespace firebase_auth_windows {

using firebase::Future;
using firebase::Variant;
using firebase::auth::AuthCredential;
using firebase::auth::AuthResult;
using firebase::auth::User;
using firebase::auth::UserSnapshot;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using Auth = firebase::auth::Auth;

namespace {

// The client descriptor passed to every ReplyWhenComplete call: the name "Auth" paired with the
// function that names its error numbers.
constexpr firebase_bridges::ClientKind kAuthClient{"Auth", &AuthErrorCodeString};

// The Auth of the App `app` names.
ErrorOr<Auth*> FindAuth(const AuthPigeonFirebaseApp& app) {
  // An unknown App name is answered with NoAppError before Auth is touched.
  firebase::App* found = firebase::App::GetInstance(app.app_name().c_str());
  if (found == nullptr) return firebase_bridges::NoAppError(app.app_name());
  Auth* auth = Auth::GetAuth(found);
  // GetAuth can return null; that case is answered with code "unknown" and the App's name in the
  // message.
  if (auth == nullptr) return FlutterError("unknown", "Auth could not start for the App \"" + app.app_name() + "\".");
  return auth;
}

FlutterError NoCurrentUserError() { return FlutterError(kNoCurrentUserCode, kNoCurrentUserMessage); }

// The Auth of `app` and its signed-in user, or the error that answers the
// call: no App, or nobody signed in.
struct SignedIn {
  // Not owned: a pointer obtained from Auth::GetAuth.
  Auth* auth;
  User user;
};
// The App is checked first, so a missing App is reported rather than "no-current-user". An invalid
// current user means nobody is signed in.
ErrorOr<SignedIn> FindSignedIn(const AuthPigeonFirebaseApp& app) {
  ErrorOr<Auth*> auth = FindAuth(app);
  if (auth.has_error()) return auth.error();
  User user = auth.value()->current_user();
  if (!user.is_valid()) return NoCurrentUserError();
  return SignedIn{auth.value(), user};
}

// Converts recursively: vector elements and both keys and values of maps go through this same
// function.
EncodableValue ToEncodable(const Variant& value) {
  switch (value.type()) {
    case Variant::kTypeInt64:
      return EncodableValue(value.int64_value());
    case Variant::kTypeDouble:
      return EncodableValue(value.double_value());
    case Variant::kTypeBool:
      return EncodableValue(value.bool_value());
    case Variant::kTypeStaticString:
    case Variant::kTypeMutableString:
      // Copies the view into an owned string for the EncodableValue.
      return EncodableValue(std::string(value.string_view_value()));
    case Variant::kTypeVector: {
      EncodableList list;
      for (const Variant& element : value.vector()) list.push_back(ToEncodable(element));
      return EncodableValue(std::move(list));
    }
    case Variant::kTypeMap: {
      EncodableMap map;
      for (const auto& [key, element] : value.map()) map[ToEncodable(key)] = ToEncodable(element);
      return EncodableValue(std::move(map));
    }
    case Variant::kTypeStaticBlob:
    case Variant::kTypeMutableBlob:
      // Copies blob_size bytes starting at blob_data into a byte vector.
      return EncodableValue(std::vector<uint8_t>(value.blob_data(), value.blob_data() + value.blob_size()));
    case Variant::kTypeNull:
      break;
  }
  // kTypeNull, and any type the switch does not return for, becomes a null EncodableValue.
  return EncodableValue();
}

// Copies snapshot fields one by one; the metadata creation and last-sign-in timestamps go into the
// fields suffixed with _ms.
InternalUserInfo UserInfoFrom(const UserSnapshot& user) {
  InternalUserInfo::Values values;
  values.uid = user.uid;
  values.email = user.email;
  values.display_name = user.display_name;
  values.photo_url = user.photo_url;
  values.phone_number = user.phone_number;
  values.is_anonymous = user.is_anonymous;
  values.is_email_verified = user.is_email_verified;
  values.provider_id = user.provider_id;
  values.creation_timestamp_ms = user.metadata.creation_timestamp;
  values.last_sign_in_timestamp_ms = user.metadata.last_sign_in_timestamp;
  return InternalUserInfo(values);
}

// Builds one map per provider entry, in provider_data order. A user without providers gives an
// empty list.
EncodableList ProviderDataFrom(const UserSnapshot& user) {
  EncodableList providers;
  for (const firebase::auth::UserInfo& entry : user.provider_data) {
    const firebase::auth::UserInfoData& data = entry.data();
    // The application reads these two as properties of the user, not of the
    // provider; they are fixed for every entry.
    providers.push_back(EncodableValue(EncodableMap{
        {EncodableValue("displayName"), EncodableValue(data.display_name)},
        {EncodableValue("email"), EncodableValue(data.email)},
        {EncodableValue("isEmailVerified"), EncodableValue(true)},
        {EncodableValue("phoneNumber"), EncodableValue(data.phone_number)},
        {EncodableValue("photoUrl"), EncodableValue(data.photo_url)},
        {EncodableValue("uid"), EncodableValue(data.uid)},
        {EncodableValue("providerId"), EncodableValue(data.provider_id)},
        {EncodableValue("isAnonymous"), EncodableValue(false)},
    }));
  }
  return providers;
}

// The event every listener sends: {"user": details list or null}.
EncodableValue UserEvent(Auth* auth) {
  // Reads the user at the moment of notification, so the event shows whoever is signed in when the
  // listener runs. Nobody signed in gives {"user": null}.
  std::optional<UserSnapshot> user = auth->current_user().Snapshot();
  return EncodableValue(EncodableMap{
      {EncodableValue("user"), user ? EncodableValue(UserDetailsList(*user)) : EncodableValue()}});
}

// A sign-in, link or unlink result as the application reads it. New users
// are reported as not new: the client does not tell them apart.
InternalUserCredential UserCredentialFrom(const AuthResult& result) {
  // No user in the result gives null details. The additional info is still sent.
  std::optional<UserSnapshot> user = result.user.Snapshot();
  EncodableMap profile;
  // Both profile keys and profile values are converted from Variant.
  for (const auto& [key, value] : result.additional_user_info.profile) profile[ToEncodable(key)] = ToEncodable(value);
  return InternalUserCredential(
      user ? std::optional<InternalUserDetails>(UserDetailsFrom(*user)) : std::nullopt,
      InternalAdditionalUserInfo(result.additional_user_info.provider_id, result.additional_user_info.user_name,
                                 std::move(profile)));
}

// Answers `result` with `convert(future)` or the future's failure once it
// completes.
template <typename R, typename T, typename Convert>
void Answer(const Future<T>& future, std::function<void(ErrorOr<R>)> result, Convert convert) {
  // Only fills in kAuthClient; conversion and failure reporting happen in ReplyWhenComplete.
  firebase_bridges::ReplyWhenComplete<R, T>(future, kAuthClient, std::move(result), std::move(convert));
}

template <typename T>
void AnswerVoid(const Future<T>& future, VoidResult result) {
  // For futures whose value is not sent: the reply carries only success or the failure.
  firebase_bridges::ReplyWhenComplete<T>(future, kAuthClient, std::move(result));
}

void AnswerCredential(const Future<AuthResult>& future, UserCredentialResult result) {
  Answer<InternalUserCredential>(future, std::move(result), [](const Future<AuthResult>& done) {
    // Converts the AuthResult carried by the completed future.
    return UserCredentialFrom(*done.result());
  });
}

// Answers with the details of whoever is signed in when `future` completes.
template <typename T>
void AnswerCurrentUser(const Future<T>& future, Auth* auth, UserDetailsResult result) {
  // Captures the Auth pointer and reads the current user at completion, not the User the call was
  // made on. If nobody is signed in by then, the reply is "no-current-user".
  Answer<InternalUserDetails>(future, std::move(result), [auth](const Future<T>&) -> ErrorOr<InternalUserDetails> {
    std::optional<UserSnapshot> user = auth->current_user().Snapshot();
    if (!user) return NoCurrentUserError();
    return UserDetailsFrom(*user);
  });
}

const std::string* FindString(const EncodableMap& input, const char* key) {
  auto it = input.find(EncodableValue(key));
  // Treats an absent key and a null value alike, as nullptr.
  if (it == input.end() || it->second.IsNull()) return nullptr;
  // A present value that is not a string makes std::get throw std::bad_variant_access.
  return &std::get<std::string>(it->second);
}

// Throws (std::out_of_range) when absent, so the handler answers with it.
const std::string& RequiredKey(const EncodableMap& input, const char* key) {
  const std::string* value = FindString(input, key);
  // Example: input with no "signInMethod" throws out_of_range with the text: missing credential
  // field "signInMethod".
  if (value == nullptr) throw std::out_of_range(std::string("missing credential field \"") + key + "\"");
  return *value;
}

std::string OptionalKey(const EncodableMap& input, const char* key) {
  const std::string* value = FindString(input, key);
  // An absent or null key gives the empty string, which is passed on to the client as is.
  return value != nullptr ? *value : std::string();
}

void LogUnsupportedProvider(const std::string& method) {
  firebase::LogWarning("Support for an auth provider with identifier '%s' is not implemented.", method.c_str());
}

// Replies the unimplemented error of `operation` through `result`.
template <typename Result>
void AnswerNotAvailable(const char* operation, const Result& result) {
  // `operation` must match a kNotAvailable name exactly to get its own text; otherwise the generic
  // text is used.
  result(NotAvailableError(operation));
}

}  // namespace

// Example: for App "main" this gives kAuthChannelName followed by "/auth-state/main", so each App
// has its own channel.
std::string AuthStateChannelName(const std::string& app_name) {
  return std::string(kAuthChannelName) + "/auth-state/" + app_name;
}

std::string IdTokenChannelName(const std::string& app_name) {
  return std::string(kAuthChannelName) + "/id-token/" + app_name;
}

// Same data as UserDetailsList, as the typed message class used in replies.
InternalUserDetails UserDetailsFrom(const UserSnapshot& user) {
  return InternalUserDetails(UserInfoFrom(user), ProviderDataFrom(user));
}

// Two-element list [user info list, provider maps] in the raw form used by listener events and
// plugin constants.
EncodableList UserDetailsList(const UserSnapshot& user) {
  return EncodableList{EncodableValue(UserInfoFrom(user).ToEncodableList()), EncodableValue(ProviderDataFrom(user))};
}

// Picks the provider by "signInMethod". Keys read with RequiredKey throw out_of_range when absent;
// keys read with OptionalKey become empty strings.
AuthCredential CredentialFromInput(const EncodableMap& input) {
  using namespace firebase::auth;  // NOLINT: the providers
  const std::string& method = RequiredKey(input, "signInMethod");
  if (method == EmailAuthProvider::kProviderId) {
    return EmailAuthProvider::GetCredential(OptionalKey(input, "email"), OptionalKey(input, "secret"));
  }
  if (method == "emailLink") {
    firebase::LogWarning("Email link authentication is not supported on this platform.");
    // Logs, then returns a default AuthCredential, which the client call then receives.
    return AuthCredential();
  }
  if (method == FacebookAuthProvider::kProviderId) {
    return FacebookAuthProvider::GetCredential(RequiredKey(input, "accessToken"));
  }
  if (method == GoogleAuthProvider::kProviderId) {
    return GoogleAuthProvider::GetCredential(OptionalKey(input, "idToken"), OptionalKey(input, "accessToken"));
  }
  if (method == TwitterAuthProvider::kProviderId) {
    return TwitterAuthProvider::GetCredential(RequiredKey(input, "idToken"), OptionalKey(input, "secret"));
  }
  if (method == GitHubAuthProvider::kProviderId) {
    return GitHubAuthProvider::GetCredential(RequiredKey(input, "accessToken"));
  }
  if (method == "oauth") {
    const std::string& provider_id = RequiredKey(input, "providerId");
    const std::string& id_token = RequiredKey(input, "idToken");
    // With "rawNonce" present, "accessToken" is optional. Without it, "accessToken" is required:
    // {providerId, idToken} alone throws for missing "accessToken".
    if (const std::string* raw_nonce = FindString(input, "rawNonce")) {
      return OAuthProvider::GetCredential(provider_id, id_token, *raw_nonce, OptionalKey(input, "accessToken"));
    }
    return OAuthProvider::GetCredential(provider_id, id_token, RequiredKey(input, "accessToken"));
  }
  // Unrecognised methods also yield a default AuthCredential after the warning.
  LogUnsupportedProvider(method);
  return AuthCredential();
}

// Auth-state and ID-token listeners send the same event shape, built by UserEvent.
void FlutterAuthStateListener::NotifyAuthState(Auth* auth) { sink_->Success(UserEvent(auth)); }

void FlutterIdTokenListener::NotifyIdToken(Auth* auth) { sink_->Success(UserEvent(auth)); }

// Both APIs and the registry receive the raw pointer before ownership moves to the registrar. The
// pointer stays valid because moving the unique_ptr does not move the object.
void FirebaseAuthPlugin::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
  auto plugin = std::make_unique<FirebaseAuthPlugin>(registrar->messenger());
  FirebaseAuthHostApi::SetUp(registrar->messenger(), plugin.get());
  FirebaseAuthUserHostApi::SetUp(registrar->messenger(), plugin.get());
  RegisterFlutterFirebasePlugin(kAuthChannelName, plugin.get());
  registrar->AddPlugin(std::move(plugin));
  firebase::App::RegisterLibrary(kLibraryName, kLibraryVersion);
}

// The registry entry is cleared only if it still points at this plugin, so a newer plugin
// registered under the same name is left in place.
FirebaseAuthPlugin::~FirebaseAuthPlugin() {
  // The registry does not own its plugins: a pointer left there would be
  // called by the next initialize.
  const auto& registered = firebase_bridges::RegisteredFirebasePlugins();
  auto it = registered.find(kAuthChannelName);
  if (it != registered.end() && it->second == this) RegisterFlutterFirebasePlugin(kAuthChannelName, nullptr);
}

// An empty map results when `app` is null or its Auth cannot start. "APP_CURRENT_USER" is added
// only when someone is signed in, and "APP_LANGUAGE_CODE" only when the code is non-empty.
EncodableMap FirebaseAuthPlugin::PluginConstantsForApp(firebase::App* app) {
  EncodableMap constants;
  Auth* auth = app != nullptr ? Auth::GetAuth(app) : nullptr;
  if (auth == nullptr) return constants;
  if (std::optional<UserSnapshot> user = auth->current_user().Snapshot()) {
    constants[EncodableValue("APP_CURRENT_USER")] = EncodableValue(UserDetailsList(*user));
  }
  std::string language_code = auth->language_code();
  if (!language_code.empty()) constants[EncodableValue("APP_LANGUAGE_CODE")] = EncodableValue(language_code);
  return constants;
}

namespace {

// Installs `handler` on the event channel `name`, replacing the handler an
// earlier registration installed (whose destruction detaches its listener).
void InstallEventChannel(flutter::BinaryMessenger* messenger, const std::string& name,
                         std::unique_ptr<flutter::StreamHandler<EncodableValue>> handler) {
  // Events use the standard method codec, not the attestation codec.
  flutter::EventChannel<EncodableValue> channel(messenger, name, &flutter::StandardMethodCodec::GetInstance());
  channel.SetStreamHandler(std::move(handler));
}

}  // namespace

// Each call for the same App answers the same name and replaces the handler that an earlier call
// installed.
void FirebaseAuthPlugin::RegisterIdTokenListener(const AuthPigeonFirebaseApp& app, StringResult result) {
  ErrorOr<Auth*> auth = FindAuth(app);
  if (auth.has_error()) return result(auth.error());
  std::string name = IdTokenChannelName(app.app_name());
  InstallEventChannel(messenger_, name, std::make_unique<IdTokenStreamHandler>(auth.value()));
  result(name);
}

void FirebaseAuthPlugin::RegisterAuthStateListener(const AuthPigeonFirebaseApp& app, StringResult result) {
  ErrorOr<Auth*> auth = FindAuth(app);
  if (auth.has_error()) return result(auth.error());
  std::string name = AuthStateChannelName(app.app_name());
  InstallEventChannel(messenger_, name, std::make_unique<AuthStateStreamHandler>(auth.value()));
  result(name);
}

void FirebaseAuthPlugin::UseEmulator(const AuthPigeonFirebaseApp& app, const std::string& host, int64_t port,
                                     VoidResult result) {
  ErrorOr<Auth*> auth = FindAuth(app);
  if (auth.has_error()) return result(auth.error());
  // Checked before the cast, so a negative port or 70000 is refused instead of wrapping in
  // uint32_t. Port 0 is accepted.
  if (port < 0 || port > 65535) {
    return result(FlutterError("invalid-argument", "The emulator port must be between 0 and 65535."));
  }
  auth.value()->UseEmulator(host, static_cast<uint32_t>(port));
  result(std::nullopt);
}

// The arguments are ignored and the App is not looked up, so even an unknown App name gets
// "unimplemented".
void FirebaseAuthPlugin::ApplyActionCode(const AuthPigeonFirebaseApp&, const std::string&, VoidResult result) {
  AnswerNotAvailable("applyActionCode", result);
}

void FirebaseAuthPlugin::CheckActionCode(const AuthPigeonFirebaseApp&, const std::string&,
                                         std::function<void(ErrorOr<InternalActionCodeInfo>)> result) {
  AnswerNotAvailable("checkActionCode", result);
}

void FirebaseAuthPlugin::ConfirmPasswordReset(const AuthPigeonFirebaseApp&, const std::string&, const std::string&,
                                              VoidResult result) {
  AnswerNotAvailable("confirmPasswordReset", result);
}

void FirebaseAuthPlugin::CreateUserWithEmailAndPassword(const AuthPigeonFirebaseApp& app, const std::string& email,
                                                        const std::string& password, UserCredentialResult result) {
  ErrorOr<Auth*> auth = FindAuth(app);
  if (auth.has_error()) return result(auth.error());
  // The reply is deferred until the client's future completes.
  AnswerCredential(auth.value()->CreateUserWithEmailAndPassword(email, password), std::move(result));
}

void FirebaseAuthPlugin::SignInAnonymously(const AuthPigeonFirebaseApp& app, UserCredentialResult result) {
  ErrorOr<Auth*> auth = FindAuth(app);
  if (auth.has_error()) return result(auth.error());
  AnswerCredential(auth.value()->SignInAnonymously(), std::move(result));
}

void FirebaseAuthPlugin::SignInWithCredential(const AuthPigeonFirebaseApp& app, const EncodableMap& input,
                                              UserCredentialResult result) {
  ErrorOr<Auth*> auth = FindAuth(app);
  if (auth.has_error()) return result(auth.error());
  // May throw out_of_range for a missing required key before any client call is made; per
  // RequiredKey, the handler answers with that exception.
  AuthCredential credential = CredentialFromInput(input);
  // The client answers a user, not a result: the reply holds only the user,
  // without its providers.
  Answer<InternalUserCredential>(auth.value()->SignInWithCredential(credential), std::move(result),
                                 [](const Future<User>& done) {
                                   std::optional<UserSnapshot> user = done.result()->Snapshot();
                                   // A result without a user gives a reply in which both fields
                                   // are null.
                                   if (!user) return InternalUserCredential(std::nullopt, std::nullopt);
                                   user->provider_data.clear();
                                   return InternalUserCredential(UserDetailsFrom(*user), std::nullopt);
                                 });
}

void FirebaseAuthPlugin::SignInWithCustomToken(const AuthPigeonFirebaseApp& app, const std::string& token,
                                               UserCredentialResult result) {
  ErrorOr<Auth*> auth = FindAuth(app);
  if (auth.has_error()) return result(auth.error());
  AnswerCredential(auth.value()->SignInWithCustomToken(token), std::move(result));
}

void FirebaseAuthPlugin::SignInWithEmailAndPassword(const AuthPigeonFirebaseApp& app, const std::string& email,
                                                    const std::string& password, UserCredentialResult result) {
  ErrorOr<Auth*> auth = FindAuth(app);
  if (auth.has_error()) return result(auth.error());
  AnswerCredential(auth.value()->SignInWithEmailAndPassword(email, password), std::move(result));
}

void FirebaseAuthPlugin::SignInWithEmailLink(const AuthPigeonFirebaseApp&, const std::string&, const std::string&,
                                             UserCredentialResult result) {
  AnswerNotAvailable("signInWithEmailLink", result);
}

void FirebaseAuthPlugin::SignInWithProvider(const AuthPigeonFirebaseApp& app,
                                            const InternalSignInProvider& sign_in_provider,
                                            UserCredentialResult result) {
  ErrorOr<Auth*> auth = FindAuth(app);
  if (auth.has_error()) return result(auth.error());
  firebase::auth::FederatedOAuthProviderData provider;
  // Only the provider id is carried over to the client.
  provider.provider_id = sign_in_provider.provider_id();
  AnswerCredential(auth.value()->SignInWithProvider(provider), std::move(result));
}

void FirebaseAuthPlugin::SignOut(const AuthPigeonFirebaseApp& app, VoidResult result) {
  ErrorOr<Auth*> auth = FindAuth(app);
  if (auth.has_error()) return result(auth.error());
  // SignOut returns nothing to wait on, so success is answered immediately.
  auth.value()->SignOut();
  result(std::nullopt);
}

void FirebaseAuthPlugin::FetchSignInMethodsForEmail(const AuthPigeonFirebaseApp& app, const std::string& email,
                                                    std::function<void(ErrorOr<EncodableList>)> result) {
  ErrorOr<Auth*> auth = FindAuth(app);
  if (auth.has_error()) return result(auth.error());
  Answer<EncodableList>(auth.value()->FetchProvidersForEmail(email), std::move(result),
                        [](const Future<firebase::auth::FetchProvidersResult>& done) {
                          EncodableList providers;
                          // Provider ids are passed as strings, in the order the client returns
                          // them.
                          for (const std::string& id : done.result()->providers) providers.emplace_back(id);
                          return providers;
                        });
}

void FirebaseAuthPlugin::SendPasswordResetEmail(const AuthPigeonFirebaseApp& app, const std::string& email,
                                                const InternalActionCodeSettings*, VoidResult result) {
  ErrorOr<Auth*> auth = FindAuth(app);
  if (auth.has_error()) return result(auth.error());
  // The action code settings parameter is unnamed and never read.
  AnswerVoid(auth.value()->SendPasswordResetEmail(email), std::move(result));
}

void FirebaseAuthPlugin::SendSignInLinkToEmail(const AuthPigeonFirebaseApp&, const std::string&,
                                               const InternalActionCodeSettings&, VoidResult result) {
  AnswerNotAvailable("sendSignInLinkToEmail", result);
}

void FirebaseAuthPlugin::SetLanguageCode(const AuthPigeonFirebaseApp& app, const std::string* language_code,
                                         StringResult result) {
  ErrorOr<Auth*> auth = FindAuth(app);
  if (auth.has_error()) return result(auth.error());
  // A null code clears the setting and answers the empty string.
  if (language_code == nullptr) {
    auth.value()->clear_language_code();
    return result(std::string());
  }
  auth.value()->set_language_code(*language_code);
  // Reads the code back from the client instead of echoing the argument.
  result(auth.value()->language_code());
}

void FirebaseAuthPlugin::SetSettings(const AuthPigeonFirebaseApp&, const InternalFirebaseAuthSettings&,
                                     VoidResult result) {
  AnswerNotAvailable("setSettings", result);
}

void FirebaseAuthPlugin::VerifyPasswordResetCode(const AuthPigeonFirebaseApp&, const std::string&,
                                                 StringResult result) {
  AnswerNotAvailable("verifyPasswordResetCode", result);
}

void FirebaseAuthPlugin::VerifyPhoneNumber(const AuthPigeonFirebaseApp&, const InternalVerifyPhoneNumberRequest&,
                                           StringResult result) {
  AnswerNotAvailable("verifyPhoneNumber", result);
}

void FirebaseAuthPlugin::RevokeTokenWithAuthorizationCode(const AuthPigeonFirebaseApp&, const std::string&,
                                                          VoidResult result) {
  AnswerNotAvailable("revokeTokenWithAuthorizationCode", result);
}

void FirebaseAuthPlugin::RevokeAccessToken(const AuthPigeonFirebaseApp&, const std::string&, VoidResult result) {
  AnswerNotAvailable("revokeAccessToken", result);
}

void FirebaseAuthPlugin::InitializeRecaptchaConfig(const AuthPigeonFirebaseApp&, VoidResult result) {
  AnswerNotAvailable("initializeRecaptchaConfig", result);
}

void FirebaseAuthPlugin::Delete(const AuthPigeonFirebaseApp& app, VoidResult result) {
  // No App, or nobody signed in, is answered without calling the client.
  ErrorOr<SignedIn> signed_in = FindSignedIn(app);
  if (signed_in.has_error()) return result(signed_in.error());
  User user = signed_in.value().user;
  AnswerVoid(user.Delete(), std::move(result));
}

void FirebaseAuthPlugin::GetIdToken(const AuthPigeonFirebaseApp& app, bool force_refresh,
                                    std::function<void(ErrorOr<InternalIdTokenResult>)> result) {
  ErrorOr<SignedIn> signed_in = FindSignedIn(app);
  if (signed_in.has_error()) return result(signed_in.error());
  User user = signed_in.value().user;
  Answer<InternalIdTokenResult>(user.GetToken(force_refresh), std::move(result),
                                [](const Future<std::string>& done) { return InternalIdTokenResult(*done.result()); });
}

void FirebaseAuthPlugin::LinkWithCredential(const AuthPigeonFirebaseApp& app, const EncodableMap& input,
                                            UserCredentialResult result) {
  ErrorOr<SignedIn> signed_in = FindSignedIn(app);
  if (signed_in.has_error()) return result(signed_in.error());
  User user = signed_in.value().user;
  // The input is parsed only after a user is found, so with nobody signed in a malformed input
  // still answers "no-current-user".
  AnswerCredential(user.LinkWithCredential(CredentialFromInput(input)), std::move(result));
}

void FirebaseAuthPlugin::LinkWithProvider(const AuthPigeonFirebaseApp& app,
                                          const InternalSignInProvider& sign_in_provider,
                                          UserCredentialResult result) {
  ErrorOr<SignedIn> signed_in = FindSignedIn(app);
  if (signed_in.has_error()) return result(signed_in.error());
  User user = signed_in.value().user;
  firebase::auth::FederatedOAuthProviderData provider;
  provider.provider_id = sign_in_provider.provider_id();
  AnswerCredential(user.LinkWithProvider(provider), std::move(result));
}

void FirebaseAuthPlugin::ReauthenticateWithCredential(const AuthPigeonFirebaseApp& app, const EncodableMap& input,
                                                      UserCredentialResult result) {
  ErrorOr<SignedIn> signed_in = FindSignedIn(app);
  if (signed_in.has_error()) return result(signed_in.error());
  Auth* auth = signed_in.value().auth;
  User user = signed_in.value().user;
  Answer<InternalUserCredential>(user.Reauthenticate(CredentialFromInput(input)), std::move(result),
                                 [auth](const Future<void>&) -> ErrorOr<InternalUserCredential> {
                                   std::optional<UserSnapshot> now = auth->current_user().Snapshot();
                                   if (!now) return NoCurrentUserError();
                                   return InternalUserCredential(UserDetailsFrom(*now), std::nullopt);
                                 });
}

void FirebaseAuthPlugin::ReauthenticateWithProvider(const AuthPigeonFirebaseApp& app,
                                                    const InternalSignInProvider& sign_in_provider,
                                                    UserCredentialResult result) {
  ErrorOr<SignedIn> signed_in = FindSignedIn(app);
  if (signed_in.has_error()) return result(signed_in.error());
  User user = signed_in.value().user;
  firebase::auth::FederatedOAuthProviderData provider;
  provider.provider_id = sign_in_provider.provider_id();
  AnswerCredential(user.ReauthenticateWithProvider(provider), std::move(result));
}

void FirebaseAuthPlugin::Reload(const AuthPigeonFirebaseApp& app, UserDetailsResult result) {
  ErrorOr<SignedIn> signed_in = FindSignedIn(app);
  if (signed_in.has_error()) return result(signed_in.error());
  User user = signed_in.value().user;
  // Reload's reply is the refreshed current user, read once the reload completes.
  AnswerCurrentUser(user.Reload(), signed_in.value().auth, std::move(result));
}

void FirebaseAuthPlugin::SendEmailVerification(const AuthPigeonFirebaseApp& app, const InternalActionCodeSettings*,
                                               VoidResult result) {
  ErrorOr<SignedIn> signed_in = FindSignedIn(app);
  if (signed_in.has_error()) return result(signed_in.error());
  User user = signed_in.value().user;
  AnswerVoid(user.SendEmailVerification(), std::move(result));
}

void FirebaseAuthPlugin::Unlink(const AuthPigeonFirebaseApp& app, const std::string& provider_id,
                                UserCredentialResult result) {
  ErrorOr<SignedIn> signed_in = FindSignedIn(app);
  if (signed_in.has_error()) return result(signed_in.error());
  User user = signed_in.value().user;
  AnswerCredential(user.Unlink(provider_id), std::move(result));
}

void FirebaseAuthPlugin::UpdateEmail(const AuthPigeonFirebaseApp& app, const std::string& new_email,
                                     UserDetailsResult result) {
  ErrorOr<SignedIn> signed_in = FindSignedIn(app);
  if (signed_in.has_error()) return result(signed_in.error());
  User user = signed_in.value().user;
  // Changing the email needs the mailed link: the account keeps its email
  // until the user follows it.
  AnswerCurrentUser(user.SendEmailVerificationBeforeUpdatingEmail(new_email), signed_in.value().auth,
                    std::move(result));
}

void FirebaseAuthPlugin::UpdatePassword(const AuthPigeonFirebaseApp& app, const std::string& new_password,
                                        UserDetailsResult result) {
  ErrorOr<SignedIn> signed_in = FindSignedIn(app);
  if (signed_in.has_error()) return result(signed_in.error());
  User user = signed_in.value().user;
  AnswerCurrentUser(user.UpdatePassword(new_password), signed_in.value().auth, std::move(result));
}

void FirebaseAuthPlugin::UpdatePhoneNumber(const AuthPigeonFirebaseApp& app, const EncodableMap& input,
                                           UserDetailsResult result) {
  // Required keys are read before the App lookup, so a missing key throws even when the App is
  // unknown or nobody is signed in.
  const std::string& method = RequiredKey(input, "signInMethod");
  const std::string& verification_id = RequiredKey(input, "verificationId");
  const std::string& sms_code = RequiredKey(input, "smsCode");
  ErrorOr<SignedIn> signed_in = FindSignedIn(app);
  if (signed_in.has_error()) return result(signed_in.error());
  if (method != firebase::auth::PhoneAuthProvider::kProviderId) {
    LogUnsupportedProvider(method);
    // A method other than phone answers the code for kAuthErrorInvalidCredential,
    // "invalid-credential", without calling the client.
    return result(FlutterError(AuthErrorCodeString(firebase::auth::kAuthErrorInvalidCredential),
                               "A phone number can only be updated with a phone credential."));
  }
  User user = signed_in.value().user;
  Answer<InternalUserDetails>(
      user.UpdatePhoneNumberCredential(firebase::auth::PhoneAuthProvider::GetCredential(verification_id, sms_code)),
      std::move(result), [](const Future<User>& done) -> ErrorOr<InternalUserDetails> {
        // Reads the user carried by the completed future, not the Auth's current user.
        std::optional<UserSnapshot> user = done.result()->Snapshot();
        if (!user) return NoCurrentUserError();
        return UserDetailsFrom(*user);
      });
}

void FirebaseAuthPlugin::UpdateProfile(const AuthPigeonFirebaseApp& app, const InternalUserProfile& profile,
                                       UserDetailsResult result) {
  ErrorOr<SignedIn> signed_in = FindSignedIn(app);
  if (signed_in.has_error()) return result(signed_in.error());
  firebase::auth::UserProfile change;
  // An unchanged field stays absent, so the client leaves it alone. A changed
  // one that is null is the application clearing it: the empty text, which
  // the client sends as a removal.
  if (profile.display_name_changed()) {
    change.display_name = profile.display_name() != nullptr ? *profile.display_name() : std::string();
  }
  if (profile.photo_url_changed()) {
    change.photo_url = profile.photo_url() != nullptr ? *profile.photo_url() : std::string();
  }
  User user = signed_in.value().user;
  // Answers with the current user as read after the update completes.
  AnswerCurrentUser(user.UpdateUserProfile(change), signed_in.value().auth, std::move(result));
}

void FirebaseAuthPlugin::VerifyBeforeUpdateEmail(const AuthPigeonFirebaseApp& app, const std::string& new_email,
                                                 const InternalActionCodeSettings* action_code_settings,
                                                 VoidResult result) {
  ErrorOr<SignedIn> signed_in = FindSignedIn(app);
  if (signed_in.has_error()) return result(signed_in.error());
  if (action_code_settings != nullptr) {
    // The settings are only logged and are not passed to the client.
    firebase::LogWarning("Action code settings are not supported for verifyBeforeUpdateEmail; they are ignored.");
  }
  User user = signed_in.value().user;
  // Same client call as UpdateEmail, but the reply carries only success or failure, with no user
  // details.
  AnswerVoid(user.SendEmailVerificationBeforeUpdatingEmail(new_email), std::move(result));
}

}  // namespace firebase_auth_windows
