// The authentication bridge: sign-up, sign-in and sign-out for each App's
// Auth, the operations on its signed-in user, the user and language code
// among the App's plugin constants, and two event channels per App that
// stream auth-state and id-token changes.
//
// Thread rules: channel handlers, stream handlers and PluginConstantsForApp
// run on the platform thread. Replies of client operations come from the
// Auth's scheduler thread when its future completes (at once on the platform
// thread when it completed at once: checks without a request, cached
// tokens). Events are sent from the thread that notifies, with the Auth's
// listeners mutex held; a stream handler detaches its listener (which waits
// for that mutex) before destroying it, so no event reaches a destroyed
// listener.
#ifndef QUILLMERE_BRIDGES_AUTH_FIREBASE_AUTH_PLUGIN_H_
#define QUILLMERE_BRIDGES_AUTH_FIREBASE_AUTH_PLUGIN_H_

#include <memory>
#include <string>

#include "auth/auth.h"
#include "auth/user.h"
#include "bridges/auth/messages.h"
#include "bridges/frame/flutter_firebase_plugin.h"
#include "embedding/encodable_value.h"
#include "embedding/event_sink.h"
#include "embedding/plugin_registrar.h"
#include "embedding/stream_handler.h"

namespace firebase_auth_windows {

// Shared by every bridge's event channels.
inline constexpr char kPluginChannelPrefix[] = "plugins.flutter.io/";
// The name the bridge has in the core bridge's plugin registry, and the
// stem of its event channel names.
inline constexpr char kAuthChannelName[] = "plugins.flutter.io/firebase_auth";

// The event channel names of one App.
std::string AuthStateChannelName(const std::string& app_name);
std::string IdTokenChannelName(const std::string& app_name);

// The user as replies describe it: its fields and one map per linked
// provider.
InternalUserDetails UserDetailsFrom(const firebase::auth::UserSnapshot& user);
// The same as plain lists, for event maps and plugin constants, which travel
// without the bridge's codec: [user info list, provider data list].
flutter::EncodableList UserDetailsList(const firebase::auth::UserSnapshot& user);

// The credential an application's input map describes (keys "signInMethod",
// "providerId", "email", "secret", "idToken", "accessToken", "rawNonce").
// Throws when "signInMethod" or a key its method needs is missing or not
// text. A method this platform has no credential for gives an invalid
// credential (operations given it fail) and logs a warning.
firebase::auth::AuthCredential CredentialFromInput(const flutter::EncodableMap& input);

// Sends {"user": [user info list, provider data list] or null} on one event
// channel for every auth-state change of the Auth it is added to.
class FlutterAuthStateListener : public firebase::auth::AuthStateListener {
 public:
  explicit FlutterAuthStateListener(std::unique_ptr<flutter::EventSink<flutter::EncodableValue>> sink)
      : sink_(std::move(sink)) {}
  void NotifyAuthState(firebase::auth::Auth* auth) override;

 private:
  std::unique_ptr<flutter::EventSink<flutter::EncodableValue>> sink_;
};

// The same for id-token changes.
class FlutterIdTokenListener : public firebase::auth::IdTokenListener {
 public:
  explicit FlutterIdTokenListener(std::unique_ptr<flutter::EventSink<flutter::EncodableValue>> sink)
      : sink_(std::move(sink)) {}
  void NotifyIdToken(firebase::auth::Auth* auth) override;

 private:
  std::unique_ptr<flutter::EventSink<flutter::EncodableValue>> sink_;
};

// The stream handler of one App's event channel of one kind. While listened
// to it holds one Listener added to the Auth (kAdd); a second listen, a
// cancel and its own destruction (a later registration of the same channel
// replaces it) each remove that listener from the Auth (kRemove) before
// destroying it. Removal waits for a notification in progress, so none is
// running on the listener when it is destroyed.
template <typename Listener, auto kAdd, auto kRemove>
class ListenerStreamHandler : public flutter::StreamHandler<flutter::EncodableValue> {
 public:
  explicit ListenerStreamHandler(firebase::auth::Auth* auth) : auth_(auth) {}
  ~ListenerStreamHandler() override { DropListener(); }

 protected:
  std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> OnListenInternal(
      const flutter::EncodableValue* arguments,
      std::unique_ptr<flutter::EventSink<flutter::EncodableValue>>&& events) override {
    DropListener();
    listener_ = std::make_unique<Listener>(std::move(events));
    (auth_->*kAdd)(listener_.get());
    return nullptr;
  }
  std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> OnCancelInternal(
      const flutter::EncodableValue* arguments) override {
    DropListener();
    return nullptr;
  }

 private:
  void DropListener() {
    if (!listener_) return;
    (auth_->*kRemove)(listener_.get());
    listener_.reset();
  }

  firebase::auth::Auth* const auth_;
  std::unique_ptr<Listener> listener_;
};

class AuthStateStreamHandler final
    : public ListenerStreamHandler<FlutterAuthStateListener, &firebase::auth::Auth::AddAuthStateListener,
                                   &firebase::auth::Auth::RemoveAuthStateListener> {
 public:
  using ListenerStreamHandler::ListenerStreamHandler;
};

class IdTokenStreamHandler final
    : public ListenerStreamHandler<FlutterIdTokenListener, &firebase::auth::Auth::AddIdTokenListener,
                                   &firebase::auth::Auth::RemoveIdTokenListener> {
 public:
  using ListenerStreamHandler::ListenerStreamHandler;
};

// Both host APIs. Every operation first finds the App named by `app` and its
// Auth: an unknown App is answered with "no-app". A user operation while
// nobody is signed in is answered with kNoCurrentUserCode, without calling
// the client. Client failures are answered with AuthErrorCodeString of the
// future's error, its message and null details.
class FirebaseAuthPlugin : public flutter::Plugin,
                           public FirebaseAuthHostApi,
                           public FirebaseAuthUserHostApi,
                           public FlutterFirebasePlugin {
 public:
  static constexpr char kLibraryName[] = "flutter-fire-auth";
  static constexpr char kLibraryVersion[] = "6.6.1";

  // Creates the plugin, installs both host APIs on the registrar's
  // messenger, enters it in the core bridge's plugin registry, hands it to
  // the registrar and registers the library version.
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);

  explicit FirebaseAuthPlugin(flutter::BinaryMessenger* messenger) : messenger_(messenger) {}
  // Leaves the plugin registry when it is still entered there.
  ~FirebaseAuthPlugin() override;
  FirebaseAuthPlugin(const FirebaseAuthPlugin&) = delete;
  FirebaseAuthPlugin& operator=(const FirebaseAuthPlugin&) = delete;

  // FlutterFirebasePlugin. "APP_CURRENT_USER" (the user as UserDetailsList)
  // when someone is signed in, "APP_LANGUAGE_CODE" when one is set. Creates
  // the App's Auth, and waits for it to have loaded the stored user.
  flutter::EncodableMap PluginConstantsForApp(firebase::App* app) override;
  void OnCoreReinitialized() override {}

  // FirebaseAuthHostApi.
  void RegisterIdTokenListener(const AuthPigeonFirebaseApp& app, StringResult result) override;
  void RegisterAuthStateListener(const AuthPigeonFirebaseApp& app, StringResult result) override;
  // The port must be 0-65535, else "invalid-argument".
  void UseEmulator(const AuthPigeonFirebaseApp& app, const std::string& host, int64_t port,
                   VoidResult result) override;
  void ApplyActionCode(const AuthPigeonFirebaseApp& app, const std::string& code, VoidResult result) override;
  void CheckActionCode(const AuthPigeonFirebaseApp& app, const std::string& code,
                       std::function<void(ErrorOr<InternalActionCodeInfo> reply)> result) override;
  void ConfirmPasswordReset(const AuthPigeonFirebaseApp& app, const std::string& code,
                            const std::string& new_password, VoidResult result) override;
  void CreateUserWithEmailAndPassword(const AuthPigeonFirebaseApp& app, const std::string& email,
                                      const std::string& password, UserCredentialResult result) override;
  void SignInAnonymously(const AuthPigeonFirebaseApp& app, UserCredentialResult result) override;
  void SignInWithCredential(const AuthPigeonFirebaseApp& app, const flutter::EncodableMap& input,
                            UserCredentialResult result) override;
  void SignInWithCustomToken(const AuthPigeonFirebaseApp& app, const std::string& token,
                             UserCredentialResult result) override;
  void SignInWithEmailAndPassword(const AuthPigeonFirebaseApp& app, const std::string& email,
                                  const std::string& password, UserCredentialResult result) override;
  void SignInWithEmailLink(const AuthPigeonFirebaseApp& app, const std::string& email,
                           const std::string& email_link, UserCredentialResult result) override;
  void SignInWithProvider(const AuthPigeonFirebaseApp& app, const InternalSignInProvider& sign_in_provider,
                          UserCredentialResult result) override;
  void SignOut(const AuthPigeonFirebaseApp& app, VoidResult result) override;
  void FetchSignInMethodsForEmail(const AuthPigeonFirebaseApp& app, const std::string& email,
                                  std::function<void(ErrorOr<flutter::EncodableList> reply)> result) override;
  void SendPasswordResetEmail(const AuthPigeonFirebaseApp& app, const std::string& email,
                              const InternalActionCodeSettings* action_code_settings, VoidResult result) override;
  void SendSignInLinkToEmail(const AuthPigeonFirebaseApp& app, const std::string& email,
                             const InternalActionCodeSettings& action_code_settings, VoidResult result) override;
  // Null clears the language code and answers "".
  void SetLanguageCode(const AuthPigeonFirebaseApp& app, const std::string* language_code,
                       StringResult result) override;
  void SetSettings(const AuthPigeonFirebaseApp& app, const InternalFirebaseAuthSettings& settings,
                   VoidResult result) override;
  void VerifyPasswordResetCode(const AuthPigeonFirebaseApp& app, const std::string& code,
                               StringResult result) override;
  void VerifyPhoneNumber(const AuthPigeonFirebaseApp& app, const InternalVerifyPhoneNumberRequest& request,
                         StringResult result) override;
  void RevokeTokenWithAuthorizationCode(const AuthPigeonFirebaseApp& app, const std::string& authorization_code,
                                        VoidResult result) override;
  void RevokeAccessToken(const AuthPigeonFirebaseApp& app, const std::string& access_token,
                         VoidResult result) override;
  void InitializeRecaptchaConfig(const AuthPigeonFirebaseApp& app, VoidResult result) override;

  // FirebaseAuthUserHostApi.
  void Delete(const AuthPigeonFirebaseApp& app, VoidResult result) override;
  void GetIdToken(const AuthPigeonFirebaseApp& app, bool force_refresh,
                  std::function<void(ErrorOr<InternalIdTokenResult> reply)> result) override;
  void LinkWithCredential(const AuthPigeonFirebaseApp& app, const flutter::EncodableMap& input,
                          UserCredentialResult result) override;
  void LinkWithProvider(const AuthPigeonFirebaseApp& app, const InternalSignInProvider& sign_in_provider,
                        UserCredentialResult result) override;
  // Answers the user's details with no additional information.
  void ReauthenticateWithCredential(const AuthPigeonFirebaseApp& app, const flutter::EncodableMap& input,
                                    UserCredentialResult result) override;
  void ReauthenticateWithProvider(const AuthPigeonFirebaseApp& app, const InternalSignInProvider& sign_in_provider,
                                  UserCredentialResult result) override;
  void Reload(const AuthPigeonFirebaseApp& app, UserDetailsResult result) override;
  void SendEmailVerification(const AuthPigeonFirebaseApp& app, const InternalActionCodeSettings* action_code_settings,
                             VoidResult result) override;
  void Unlink(const AuthPigeonFirebaseApp& app, const std::string& provider_id, UserCredentialResult result) override;
  void UpdateEmail(const AuthPigeonFirebaseApp& app, const std::string& new_email, UserDetailsResult result) override;
  void UpdatePassword(const AuthPigeonFirebaseApp& app, const std::string& new_password,
                      UserDetailsResult result) override;
  // A "signInMethod" other than "phone" is refused with "invalid-credential"
  // without calling the client.
  void UpdatePhoneNumber(const AuthPigeonFirebaseApp& app, const flutter::EncodableMap& input,
                         UserDetailsResult result) override;
  void UpdateProfile(const AuthPigeonFirebaseApp& app, const InternalUserProfile& profile,
                     UserDetailsResult result) override;
  void VerifyBeforeUpdateEmail(const AuthPigeonFirebaseApp& app, const std::string& new_email,
                               const InternalActionCodeSettings* action_code_settings, VoidResult result) override;

 private:
  flutter::BinaryMessenger* const messenger_;
};

}  // namespace firebase_auth_windows

#endif  // QUILLMERE_BRIDGES_AUTH_FIREBASE_AUTH_PLUGIN_H_
