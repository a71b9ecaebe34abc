// The authentication bridge in process, on a recording messenger, with the
// Auth client talking to a local emulator: argument checks before the
// client, Apps that do not exist, user operations while nobody is signed in,
// the operations this platform does not offer, the language code, and the
// life of the event channels and their listeners. Sign-in paths end to end
// are in tests/console_auth_test.cc.
//
// The secure store is pointed at a bus that does not exist, so no keyring is
// touched: the Auth then keeps its user in memory only.
#include "bridges/auth/firebase_auth_plugin.h"

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bridges/auth/auth_error_codes.h"
#include "bridges/auth/messages.h"
#include "bridges/frame/flutter_firebase_plugin.h"
#include "bridges/frame/host_api.h"
#include "emulator/testing/emulator_test.h"
#include "embedding/method_call.h"
#include "embedding/standard_codec.h"
#include "embedding/testing/hex.h"
#include "embedding/testing/recording_messenger.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "runtime/app.h"
#include "runtime/testing/test_apps.h"

namespace firebase_auth_windows {
namespace {

using firebase::App;
using firebase::testing::TestApps;
using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// No keyring: the session bus is a socket that does not exist, set before
// anything looks for it.
class NoKeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The path lies inside the data-home directory. kDataHome is added before kNoKeyring, and
    // gtest sets global environments up in the order they were added, so that environment's SetUp
    // has already run here.
    const std::string bus = firebase::testing::DataHomeEnvironment::dir() + "/no-bus";
    // The last argument 1 overwrites any bus address the shell passed in, so an existing session
    // bus is never reached.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
    // Both display variables are removed as well, so the test process sees no graphical session at
    // all.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
};

::testing::Environment* const kDataHome =
    ::testing::AddGlobalTestEnvironment(new firebase::testing::DataHomeEnvironment("qm_bridge_auth"));
::testing::Environment* const kNoKeyring = ::testing::AddGlobalTestEnvironment(new NoKeyringEnvironment);

// Each host channel is this prefix plus the operation name, for example kHostApi + "signOut"; Host
// and User build their channels this way.
constexpr char kHostApi[] = "dev.flutter.pigeon.firebase_auth_platform_interface.FirebaseAuthHostApi.";
constexpr char kUserApi[] = "dev.flutter.pigeon.firebase_auth_platform_interface.FirebaseAuthUserHostApi.";

using flutter::testing::RecordingMessenger;

// A failure reply is the three-element list [code, message, details], and details is null unless
// given. For example, ErrorEnvelope("no-app", m) is [ "no-app", m, null ].
EncodableValue ErrorEnvelope(const std::string& code, const std::string& message,
                             EncodableValue details = EncodableValue()) {
  return EncodableValue(EncodableList{EncodableValue(code), EncodableValue(message), std::move(details)});
}

// Argument-check failures carry the exception's text as the code and the fixed word "Error" as the
// message, so this helper builds exactly that shape.
EncodableValue TextError(const std::string& text) { return ErrorEnvelope(text, "Error"); }

// A successful reply is a one-element list that holds the result, and a void result is null inside
// it.
EncodableValue Success(EncodableValue value) { return EncodableValue(EncodableList{std::move(value)}); }

EncodableValue Text(const char* text) { return EncodableValue(std::string(text)); }

// The "user" of an event, or null.
EncodableValue EventUser(const EncodableValue& event) {
  // A value that is not a map, or a map without "user", throws here, so a malformed event fails
  // the test rather than passing unseen.
  const auto& map = std::get<EncodableMap>(event);
  return map.at(EncodableValue("user"));
}

std::string EventUid(const EncodableValue& event) {
  EncodableValue user = EventUser(event);
  if (user.IsNull()) return "<signed out>";
  // The user is [user info list, provider data list], and the uid is the first entry of the user
  // info list.
  const auto& info = std::get<EncodableList>(std::get<EncodableList>(user).at(0));
  return std::get<std::string>(info.at(0));
}

class FirebaseAuthPluginTest : public quillmere::testing::EmulatorTest {
 protected:
  // The base set-up runs first because it provides emulator_; its URL is then published in
  // QUILLMERE_EMULATOR for the whole suite.
  static void SetUpTestSuite() {
    EmulatorTest::SetUpTestSuite();
    setenv("QUILLMERE_EMULATOR", emulator_->http_url().c_str(), 1);
  }
  static void TearDownTestSuite() {
    // The variable is removed before the base class tears down, mirroring the order used in
    // set-up.
    unsetenv("QUILLMERE_EMULATOR");
    EmulatorTest::TearDownTestSuite();
  }

  void SetUp() override {
    EmulatorTest::SetUp();
    firebase::AppOptions options;
    options.set_app_id("1:1:desktop:auth");
    options.set_api_key("key-auth");
    options.set_project_id("quillmere-emulator");
    // Each test gets a freshly named App, so language codes and signed-in users set by one test
    // are not found by the next.
    app_ = apps_.Create(options, TestApps::UniqueName("bridge-auth"));
    ASSERT_NE(app_, nullptr);
    // Both host APIs are installed on the recording messenger, so every Call below reaches plugin_
    // through the same channel handlers the engine would use.
    FirebaseAuthHostApi::SetUp(&messenger_, plugin_.get());
    FirebaseAuthUserHostApi::SetUp(&messenger_, plugin_.get());
  }
  void TearDown() override {
    // Stream handlers detach their listeners before the Auth goes with its App.
    messenger_.ClearHandlers();
    // The plugin is destroyed while messenger_ still exists, and its destructor leaves the plugin
    // registry if it had been entered there.
    plugin_.reset();
  }

  // The App argument travels as the codec's custom App class that carries only the name; a bare
  // string does not stand in for it.
  EncodableValue App() const { return CustomEncodableValue(AuthPigeonFirebaseApp(app_->name())); }

  // Arguments are encoded with the bridge's codec as one list, sent through the recording
  // messenger, and the reply bytes are decoded the same way. An undecodable reply becomes a text
  // value, so comparisons with it fail instead of crashing.
  EncodableValue Call(const std::string& channel, EncodableList args) {
    std::unique_ptr<std::vector<uint8_t>> bytes = AuthCodec().EncodeMessage(EncodableValue(std::move(args)));
    std::vector<uint8_t> reply = messenger_.Call(channel, *bytes);
    std::unique_ptr<EncodableValue> value = AuthCodec().DecodeMessage(reply);
    return value ? *value : Text("<undecodable>");
  }
  EncodableValue Host(const std::string& operation, EncodableList args) {
    return Call(kHostApi + operation, std::move(args));
  }
  EncodableValue User(const std::string& operation, EncodableList args) {
    return Call(kUserApi + operation, std::move(args));
  }

  // "listen" or "cancel" on an event channel; true when it succeeded.
  bool Stream(const std::string& channel, const std::string& method) {
    // Event channels speak the standard method codec, not the bridge's codec, so listen and cancel
    // are encoded with it and given null arguments.
    const auto& codec = flutter::StandardMethodCodec::GetInstance();
    std::unique_ptr<std::vector<uint8_t>> call =
        codec.EncodeMethodCall(flutter::MethodCall<EncodableValue>(method, nullptr));
    // A standard-codec success envelope is the byte 0 followed by the encoded result, and a null
    // result encodes as 0, so {0, 0} means success with null.
    return messenger_.Call(channel, *call) == std::vector<uint8_t>{0, 0};
  }

  // The uid of a successful sign-in reply.
  static std::string SignedInUid(const EncodableValue& reply) {
    const auto& credential = firebase_bridges::GetCustom<InternalUserCredential>(std::get<EncodableList>(reply).at(0));
    return credential.user() == nullptr ? "<none>" : credential.user()->user_info().uid();
  }

  TestApps apps_;
  RecordingMessenger messenger_;
  // This is initialised after messenger_, which is declared above it, so the pointer passed in
  // refers to a constructed messenger.
  std::unique_ptr<FirebaseAuthPlugin> plugin_ = std::make_unique<FirebaseAuthPlugin>(&messenger_);
  firebase::App* app_ = nullptr;
};

// Each case leaves exactly one required argument null and expects the handler's own text for that
// argument, all before any request is made.
TEST_F(FirebaseAuthPluginTest, ArgumentChecksComeBeforeTheClient) {
  const EncodableValue null;
  struct Case {
    const char* channel;
    EncodableList args;
    const char* reply;
  };
  const Case kCases[] = {
      {"FirebaseAuthHostApi.signInAnonymously", {null}, "app_arg unexpectedly null."},
      {"FirebaseAuthHostApi.signInWithEmailAndPassword", {App(), null, Text("pw")}, "email_arg unexpectedly null."},
      {"FirebaseAuthHostApi.signInWithEmailAndPassword", {App(), Text("a@b.c"), null},
       "password_arg unexpectedly null."},
      {"FirebaseAuthHostApi.useEmulator", {App(), Text("localhost"), null}, "port_arg unexpectedly null."},
      {"FirebaseAuthHostApi.signInWithCredential", {App(), null}, "input_arg unexpectedly null."},
      {"FirebaseAuthHostApi.signInWithProvider", {App(), null}, "sign_in_provider_arg unexpectedly null."},
      {"FirebaseAuthUserHostApi.getIdToken", {App(), null}, "force_refresh_arg unexpectedly null."},
      {"FirebaseAuthUserHostApi.unlink", {App(), null}, "provider_id_arg unexpectedly null."},
      {"FirebaseAuthUserHostApi.updateEmail", {App(), null}, "new_email_arg unexpectedly null."},
      {"FirebaseAuthUserHostApi.updatePassword", {App(), null}, "new_password_arg unexpectedly null."},
      {"FirebaseAuthUserHostApi.updateProfile", {App(), null}, "profile_arg unexpectedly null."},
      {"FirebaseAuthUserHostApi.delete", {null}, "app_arg unexpectedly null."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.channel);
    // The shared prefix plus c.channel gives the same names that kHostApi and kUserApi plus the
    // operation would give.
    EXPECT_EQ(Call(std::string("dev.flutter.pigeon.firebase_auth_platform_interface.") + c.channel, c.args),
              TextError(c.reply));
  }
  // Wrong kinds and short lists answer with the exception's text; the App
  // as a bare string is not the App class.
  for (const EncodableList& args : {EncodableList{}, EncodableList{Text("plain name")},
                                    EncodableList{App(), EncodableValue(7), Text("pw")}}) {
    // The three lists are empty, a bare string in place of the App, and an integer where the email
    // belongs. Only the shape and the word "Error" are checked, because the code is the
    // exception's text.
    EncodableValue reply = Host("signInWithEmailAndPassword", args);
    const auto& list = std::get<EncodableList>(reply);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1], Text("Error"));
  }
  // The emulator's log under "/" stays empty, so none of the cases above got as far as the client.
  EXPECT_TRUE(emulator_->RequestLog("/").empty());
}

// Eight operations from the table plus the three message-class ones below make the eleven in the
// name; each answers "unimplemented" with false as details.
TEST_F(FirebaseAuthPluginTest, ElevenOperationsAnswerUnimplementedWithoutLookingAnythingUp) {
  const EncodableValue text = Text("x");
  const std::pair<const char*, EncodableList> kCases[] = {
      {"applyActionCode", {App(), text}},
      {"checkActionCode", {App(), text}},
      {"confirmPasswordReset", {App(), text, text}},
      {"signInWithEmailLink", {App(), text, text}},
      {"verifyPasswordResetCode", {App(), text}},
      {"revokeTokenWithAuthorizationCode", {App(), text}},
      {"revokeAccessToken", {App(), text}},
      {"initializeRecaptchaConfig", {App()}},
  };
  for (const auto& [operation, args] : kCases) {
    SCOPED_TRACE(operation);
    EXPECT_EQ(Host(operation, args),
              ErrorEnvelope("unimplemented", NotAvailableMessage(operation), EncodableValue(false)));
  }
  // The three that take message classes: the classes are read, then refused.
  // Custom(142, ["u", None, True, None, None, False, None, None]) and friends.
  auto settings = firebase_bridges::GetCustom<InternalActionCodeSettings>(
      *AuthCodec().DecodeMessage(flutter::testing::FromHex("8e0c0807017500010000020000")));
  auto auth_settings = firebase_bridges::GetCustom<InternalFirebaseAuthSettings>(
      *AuthCodec().DecodeMessage(flutter::testing::FromHex("8f0c050100000000")));
  auto request = firebase_bridges::GetCustom<InternalVerifyPhoneNumberRequest>(
      *AuthCodec().DecodeMessage(flutter::testing::FromHex("910c0600041e0000000000000000000000")));
  EXPECT_EQ(Host("sendSignInLinkToEmail", {App(), text, CustomEncodableValue(settings)}),
            ErrorEnvelope("unimplemented", NotAvailableMessage("sendSignInLinkToEmail"), EncodableValue(false)));
  EXPECT_EQ(Host("setSettings", {App(), CustomEncodableValue(auth_settings)}),
            ErrorEnvelope("unimplemented", NotAvailableMessage("setSettings"), EncodableValue(false)));
  EXPECT_EQ(Host("verifyPhoneNumber", {App(), CustomEncodableValue(request)}),
            ErrorEnvelope("unimplemented", NotAvailableMessage("verifyPhoneNumber"), EncodableValue(false)));
}

TEST_F(FirebaseAuthPluginTest, AnAppThatDoesNotExistIsAnsweredNoApp) {
  const EncodableValue nobody = CustomEncodableValue(AuthPigeonFirebaseApp("nobody"));
  const std::pair<std::string, EncodableList> kCases[] = {
      {std::string(kHostApi) + "signInAnonymously", {nobody}},
      {std::string(kHostApi) + "registerAuthStateListener", {nobody}},
      {std::string(kHostApi) + "registerIdTokenListener", {nobody}},
      {std::string(kHostApi) + "setLanguageCode", {nobody, EncodableValue()}},
      {std::string(kHostApi) + "signOut", {nobody}},
      {std::string(kUserApi) + "reload", {nobody}},
  };
  for (const auto& [channel, args] : kCases) {
    SCOPED_TRACE(channel);
    // The reply quotes the unknown name in its message, here "nobody", and carries null details.
    EXPECT_EQ(Call(channel, args),
              ErrorEnvelope("no-app", "No Firebase App named \"nobody\" exists; call initializeApp first."));
  }
}

TEST_F(FirebaseAuthPluginTest, UserOperationsWithNobodySignedInAreAnsweredAtOnce) {
  // Custom(147, ["n", None, True, False])
  auto profile = firebase_bridges::GetCustom<InternalUserProfile>(
      *AuthCodec().DecodeMessage(flutter::testing::FromHex("930c0407016e000102")));
  // These keys are the ones CredentialFromInput reads for the "password" method, so the input
  // itself would be accepted.
  const EncodableMap password_input{{Text("signInMethod"), Text("password")},
                                    {Text("email"), Text("a@b.c")},
                                    {Text("secret"), Text("secret1")}};
  const EncodableMap phone_input{
      {Text("signInMethod"), Text("phone")}, {Text("verificationId"), Text("v")}, {Text("smsCode"), Text("1")}};
  // Twelve user operations are listed. With nobody signed in, each must answer with the
  // no-current-user code and message.
  const std::pair<const char*, EncodableList> kCases[] = {
      {"delete", {App()}},
      {"getIdToken", {App(), EncodableValue(false)}},
      {"linkWithCredential", {App(), password_input}},
      {"reauthenticateWithCredential", {App(), password_input}},
      {"reload", {App()}},
      {"sendEmailVerification", {App(), EncodableValue()}},
      {"unlink", {App(), Text("password")}},
      {"updateEmail", {App(), Text("new@b.c")}},
      {"updatePassword", {App(), Text("secret2")}},
      {"updatePhoneNumber", {App(), phone_input}},
      {"updateProfile", {App(), CustomEncodableValue(profile)}},
      {"verifyBeforeUpdateEmail", {App(), Text("new@b.c"), EncodableValue()}},
  };
  for (const auto& [operation, args] : kCases) {
    SCOPED_TRACE(operation);
    EXPECT_EQ(User(operation, args), ErrorEnvelope(kNoCurrentUserCode, kNoCurrentUserMessage));
  }
  // No request reached the emulator, which shows every answer above came from the bridge alone.
  EXPECT_TRUE(emulator_->RequestLog("/").empty());
}

TEST_F(FirebaseAuthPluginTest, LanguageCodeIsSetClearedAndShownInThePluginConstants) {
  // Setting "fr" answers with "fr", and the fresh App has nobody signed in, so only the language
  // code appears among the constants.
  EXPECT_EQ(Host("setLanguageCode", {App(), Text("fr")}), Success(Text("fr")));
  EncodableMap constants = plugin_->PluginConstantsForApp(app_);
  EXPECT_EQ(constants[Text("APP_LANGUAGE_CODE")], Text("fr"));
  EXPECT_EQ(constants.count(Text("APP_CURRENT_USER")), 0u);

  // A null language code clears it, answers "", and removes the key from the constants entirely
  // rather than leaving an empty value.
  EXPECT_EQ(Host("setLanguageCode", {App(), EncodableValue()}), Success(Text("")));
  EXPECT_EQ(plugin_->PluginConstantsForApp(app_).count(Text("APP_LANGUAGE_CODE")), 0u);
}

TEST_F(FirebaseAuthPluginTest, SignedInUserAppearsInThePluginConstantsAndProviderOperationsFail) {
  EncodableValue signed_in = Host("signInAnonymously", {App()});
  std::string uid = SignedInUid(signed_in);
  ASSERT_NE(uid, "<none>");
  EncodableMap constants = plugin_->PluginConstantsForApp(app_);
  // The constant uses the plain-list form of the user, which travels without the bridge's codec,
  // so it is read as nested EncodableLists.
  const auto& details = std::get<EncodableList>(constants.at(Text("APP_CURRENT_USER")));
  ASSERT_EQ(details.size(), 2u);
  const auto& info = std::get<EncodableList>(details[0]);
  EXPECT_EQ(info.at(0), EncodableValue(uid));
  EXPECT_EQ(info.at(5), EncodableValue(true));  // anonymous

  // Custom(144, ["github.com", ["repo"], {"a": "b"}])
  auto provider = firebase_bridges::GetCustom<InternalSignInProvider>(*AuthCodec().DecodeMessage(
      flutter::testing::FromHex("900c03070a6769746875622e636f6d0c0107047265706f0d01070161070162")));
  const EncodableValue not_on_desktop =
      ErrorEnvelope("unknown-error", "Operation is not supported on non-mobile systems.");
  // Sign-in, link and reauthenticate with a provider all give the same unknown-error envelope on
  // this platform.
  EXPECT_EQ(Host("signInWithProvider", {App(), CustomEncodableValue(provider)}), not_on_desktop);
  EXPECT_EQ(User("linkWithProvider", {App(), CustomEncodableValue(provider)}), not_on_desktop);
  EXPECT_EQ(User("reauthenticateWithProvider", {App(), CustomEncodableValue(provider)}), not_on_desktop);
  const EncodableMap phone_input{
      {Text("signInMethod"), Text("phone")}, {Text("verificationId"), Text("v")}, {Text("smsCode"), Text("1")}};
  EXPECT_EQ(User("updatePhoneNumber", {App(), phone_input}),
            ErrorEnvelope("unknown-error", "Phone Auth is not supported on desktop"));

  // A credential this platform has none for fails in the client; one that
  // lacks a key its method needs fails in the handler.
  EXPECT_EQ(Host("signInWithCredential", {App(), EncodableMap{{Text("signInMethod"), Text("apple.com")}}}),
            ErrorEnvelope("invalid-credential", "The supplied auth credential is malformed or has expired."));
  // The "github.com" method is given no token key, so CredentialFromInput throws and the reply
  // carries the exception's text with "Error".
  EncodableValue missing = Host("signInWithCredential", {App(), EncodableMap{{Text("signInMethod"),
                                                                              Text("github.com")}}});
  EXPECT_EQ(std::get<EncodableList>(missing).at(1), Text("Error"));
  // Still the same user after all of it.
  EXPECT_EQ(SignedInUid(Host("signInAnonymously", {App()})), uid);
}

// Both event channels: a second registration replaces the channel's handler,
// and the old handler's listener must leave the Auth with it, else the Auth
// calls a listener that is gone and the application gets every event twice.
TEST_F(FirebaseAuthPluginTest, ReRegisteringAChannelDetachesTheOldListener) {
  struct Kind {
    const char* operation;
    std::string channel;
  };
  const Kind kKinds[] = {{"registerAuthStateListener", AuthStateChannelName(app_->name())},
                         {"registerIdTokenListener", IdTokenChannelName(app_->name())}};
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.operation);
    // Each kind starts signed out, so the first event the new listener receives is the signed-out
    // one.
    Host("signOut", {App()});
    // Waits for the Auth's first notification after start-up, so that a new
    // listener is told at once.
    plugin_->PluginConstantsForApp(app_);
    // Events are counted from here on. With seen = n, expect n+1 after the first listen, still n+1
    // after re-registering and signing in, n+3 after the second listen and the sign-out, and n+3
    // after the cancel.
    size_t seen = messenger_.Events(kind.channel).size();
    ASSERT_EQ(Host(kind.operation, {App()}), Success(EncodableValue(kind.channel)));
    ASSERT_TRUE(Stream(kind.channel, "listen"));
    // Told at once: nobody is signed in.
    std::vector<EncodableValue> events = messenger_.Events(kind.channel);
    ASSERT_EQ(events.size(), seen + 1);
    EXPECT_EQ(EventUid(events.back()), "<signed out>");

    // The same name again; the new handler is not listened to yet.
    ASSERT_EQ(Host(kind.operation, {App()}), Success(EncodableValue(kind.channel)));
    std::string uid = SignedInUid(Host("signInAnonymously", {App()}));
    // No event arrives here: the replaced handler's listener has left the Auth, and the new
    // handler has not been listened to yet.
    EXPECT_EQ(messenger_.Events(kind.channel).size(), seen + 1);

    ASSERT_TRUE(Stream(kind.channel, "listen"));
    Host("signOut", {App()});
    events = messenger_.Events(kind.channel);
    // The second listen is told at once with the signed-in uid, and the sign-out then adds the
    // signed-out event, giving two new events.
    ASSERT_EQ(events.size(), seen + 3);
    EXPECT_EQ(EventUid(events[seen + 1]), uid);
    EXPECT_EQ(EventUid(events[seen + 2]), "<signed out>");

    // After a cancel nothing more arrives.
    ASSERT_TRUE(Stream(kind.channel, "cancel"));
    SignedInUid(Host("signInAnonymously", {App()}));
    EXPECT_EQ(messenger_.Events(kind.channel).size(), seen + 3);
  }
}

TEST_F(FirebaseAuthPluginTest, TheEmulatorPortMustBeAPort) {
  // All three values are outside 0-65535. For example, 1 << 40 cut to 32 bits would be 0, a valid
  // port, so the range check has to see the full 64-bit value.
  for (int64_t port : {int64_t{-1}, int64_t{65536}, int64_t{1} << 40}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(Host("useEmulator", {App(), Text("127.0.0.1"), EncodableValue(port)}),
              ErrorEnvelope("invalid-argument", "The emulator port must be between 0 and 65535."));
  }
}

TEST_F(FirebaseAuthPluginTest, DestroyingThePluginTakesItOutOfTheRegistry) {
  // The plugin is entered in the registry under the bridge's name so that its destructor has an
  // entry to remove.
  RegisterFlutterFirebasePlugin(kAuthChannelName, plugin_.get());
  plugin_.reset();
  EXPECT_EQ(firebase_bridges::RegisteredFirebasePlugins().count(kAuthChannelName), 0u);
}

}  // namespace
}  // namespace firebase_auth_windows
