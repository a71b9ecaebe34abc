// Authentication end to end: the application's calls go through the console,
// the bridge, the Auth client and the transport to the emulator; events come
// back on the auth-state and id-token channels; the signed-in user is kept
// in a secure store between console processes.
//
// The store is a GNOME Keyring on a private D-Bus session that
// runtime/secure_store/testing/run_with_keyring.sh starts for this binary
// alone; the test refuses to run without it, so it never reaches the keyring
// of whoever runs it. The stored record is read back and decoded here with
// FlatBuffers' plain table access, independently of the client's decoder.
//
// When the consoles are quillmere.exe under Wine (QM_CONSOLE_COMMAND, see
// tools/test_windows.sh), the user lives in the Credential Manager of Wine's
// throwaway prefix instead, and the test reads and clears it through the
// store's probe that QM_SECURE_STORE_COMMAND names.
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridges/auth/auth_error_codes.h"
#include "bridges/auth/firebase_auth_plugin.h"
#include "bridges/auth/messages.h"
#include "bridges/frame/host_api.h"
#include "embedding/method_call.h"
#include "embedding/standard_codec.h"
#include "embedding/testing/hex.h"
#include "flatbuffers/flatbuffers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "runtime/secure_store/user_secure_manager.h"
#include "tests/console_emulator_fixture.h"
#include "tests/console_session.h"

namespace quillmere::testing {
namespace {

using firebase_auth_windows::AuthCodec;
using firebase_auth_windows::AuthPigeonFirebaseApp;
using firebase_auth_windows::InternalIdTokenResult;
using firebase_auth_windows::InternalUserCredential;
using firebase_auth_windows::InternalUserDetails;
using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using ::testing::ElementsAre;

const std::string kHostApi = "dev.flutter.pigeon.firebase_auth_platform_interface.FirebaseAuthHostApi.";
const std::string kUserApi = "dev.flutter.pigeon.firebase_auth_platform_interface.FirebaseAuthUserHostApi.";
constexpr char kAppName[] = "auth";
// ["auth", Custom(129, ["key-auth", "1:1:desktop:auth", "1", "quillmere-emulator"] + [None] * 10)]
const char kInitAuth[] =
    "0c02070461757468810c0e07086b65792d617574680710313a313a6465736b746f703a6175746807013107127175696c6c6d65726"
    "52d656d756c61746f7200000000000000000000";
// Method calls "listen" and "cancel" without arguments, and their success envelope.
const char kListen[] = "07066c697374656e00";
const char kStreamOk[] = "0000";
constexpr char kSignedOut[] = "<signed out>";

std::string Hex(const EncodableValue& value) {
  std::unique_ptr<std::vector<uint8_t>> bytes = AuthCodec().EncodeMessage(value);
  // The console reads one run of hex digits, without the separators ToHex puts in.
  std::string hex = flutter::testing::ToHex(*bytes);
  hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
  return hex;
}

EncodableValue FromHex(const std::string& hex) {
  std::unique_ptr<EncodableValue> value = AuthCodec().DecodeMessage(flutter::testing::FromHex(hex));
  return value ? *value : EncodableValue(std::string("<undecodable " + hex + ">"));
}

EncodableValue Text(const std::string& text) { return EncodableValue(text); }

EncodableValue ErrorEnvelope(const std::string& code, const std::string& message) {
  return EncodableValue(EncodableList{Text(code), Text(message), EncodableValue()});
}

const EncodableValue& Payload(const EncodableValue& reply) { return std::get<EncodableList>(reply).at(0); }

// The uid in an event on either channel: {"user": [info, providers] or null}.
std::string EventUid(const std::string& hex) {
  std::vector<uint8_t> bytes = flutter::testing::FromHex(hex);
  if (bytes.empty() || bytes[0] != 0) return "<not a success envelope>";
  std::unique_ptr<EncodableValue> event =
      flutter::StandardMessageCodec::GetInstance().DecodeMessage(bytes.data() + 1, bytes.size() - 1);
  const EncodableValue& user = std::get<EncodableMap>(*event).at(Text("user"));
  if (user.IsNull()) return kSignedOut;
  return std::get<std::string>(std::get<EncodableList>(std::get<EncodableList>(user).at(0)).at(0));
}

std::vector<std::string> EventUids(const std::vector<std::string>& events) {
  std::vector<std::string> uids;
  for (const std::string& event : events) uids.push_back(EventUid(event));
  return uids;
}

// Consecutive repeats dropped: how many token events a change brings depends
// on how many new tokens the service issues for it.
std::vector<std::string> Changes(std::vector<std::string> uids) {
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  return uids;
}

std::string Base64Decode(std::string_view text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    size_t index = kAlphabet.find(c);
    if (index == std::string::npos) return "<not base64>";
    buffer = (buffer << 6) | static_cast<uint32_t>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

// The fields of the stored user this test looks at.
struct StoredUser {
  std::string uid;
  std::string email;
  std::string id_token;
  std::string refresh_token;
};

// The store the consoles' Auth uses for the App: its domain, and the key of
// an App without a package name.
constexpr char kStoreDomain[] = "auth";
const std::string kStoreKey = std::string(".") + kAppName;

// The program that reads and clears the consoles' store when it is not this
// process's own (secure_store_probe's command line), or null.
const char* StoreProbe() {
  const char* probe = getenv("QM_SECURE_STORE_COMMAND");
  return probe != nullptr && *probe != '\0' ? probe : nullptr;
}

// The App's stored text, or nothing when none is stored.
std::optional<std::string> LoadStoredText() {
  if (const char* probe = StoreProbe()) {
    TempDir dir;
    ConsoleRun run = RunProgram(probe, "", dir.path(), {"load", kStoreDomain, kStoreKey, kAppName});
    if (run.exit_code != 0 || run.lines.size() != 1) return std::nullopt;
    return run.lines[0];
  }
  firebase::app::secure::UserSecureManager store(kStoreDomain, kStoreKey);
  firebase::Future<std::string> load = store.LoadUserData(kAppName);
  if (!load.Wait(firebase::FutureBase::kWaitTimeoutInfinite) || load.error() != 0) return std::nullopt;
  return *load.result();
}

// Deletes whatever any console stored for the App.
void ClearStore() {
  if (const char* probe = StoreProbe()) {
    TempDir dir;
    ConsoleRun run = RunProgram(probe, "", dir.path(), {"clear", kStoreDomain, kStoreKey});
    EXPECT_EQ(run.exit_code, 0) << run.error_output;
    return;
  }
  firebase::app::secure::UserSecureManager store(kStoreDomain, kStoreKey);
  firebase::Future<void> clear = store.DeleteAllData();
  clear.Wait(firebase::FutureBase::kWaitTimeoutInfinite);
  EXPECT_EQ(clear.error(), 0) << clear.error_message();
}

// Reads the App's stored user from the secure store and decodes it by field
// ids: 0 uid, 1 email, 8 id token, 9 refresh token.
std::optional<StoredUser> LoadStoredUser() {
  std::optional<std::string> stored_text = LoadStoredText();
  if (!stored_text.has_value()) return std::nullopt;
  const std::string& text = *stored_text;
  EXPECT_EQ(text.substr(0, 1), "#") << "stored as Base64";
  if (text.empty() || text[0] != '#') return std::nullopt;
  std::string buffer = Base64Decode(std::string_view(text).substr(1));
  const auto* data = reinterpret_cast<const uint8_t*>(buffer.data());
  flatbuffers::Verifier verifier(data, buffer.size());
  if (buffer.size() < sizeof(flatbuffers::uoffset_t)) return std::nullopt;
  const auto* table = flatbuffers::GetRoot<flatbuffers::Table>(data);
  if (!table->VerifyTableStart(verifier)) return std::nullopt;
  auto string_field = [&](int id) -> std::string {
    const auto field = static_cast<flatbuffers::voffset_t>(4 + 2 * id);
    if (!table->VerifyOffset(verifier, field)) return "<bad offset>";
    const auto* value = table->GetPointer<const flatbuffers::String*>(field);
    if (value == nullptr) return "";
    return verifier.VerifyString(value) ? value->str() : "<bad string>";
  };
  return StoredUser{string_field(0), string_field(1), string_field(8), string_field(9)};
}

class ConsoleAuthTest : public ConsoleEmulatorTest {
 protected:
  void SetUp() override {
    ConsoleEmulatorTest::SetUp();
    // run_with_keyring.sh gives this process a scratch home of its own.
    const char* home = getenv("HOME");
    const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(home != nullptr && std::string(home).find("/qm-keyring.") != std::string::npos && bus != nullptr)
        << "run this test through runtime/secure_store/testing/run_with_keyring.sh, never against your own keyring";
    bus_ = bus;
    // A console that is not this build's keeps its user where only its probe
    // can see it; without the probe the test would read the wrong store.
    const char* console = getenv("QM_CONSOLE_COMMAND");
    ASSERT_EQ(console != nullptr && *console != '\0', StoreProbe() != nullptr)
        << "QM_CONSOLE_COMMAND and QM_SECURE_STORE_COMMAND go together (see tools/test_windows.sh)";
    store_is_ours_ = true;
    // Whatever an earlier test or run stored goes.
    ClearStore();
  }
  // Nothing of this test's users stays behind in a store that outlives it
  // (Wine's prefix does); never a store SetUp did not vouch for.
  void TearDown() override {
    if (store_is_ours_) ClearStore();
    ConsoleEmulatorTest::TearDown();
  }

  std::unique_ptr<ConsoleSession> Start() { return StartConsole(kInitAuth, {{"DBUS_SESSION_BUS_ADDRESS", bus_}}); }

  static EncodableValue App() { return CustomEncodableValue(AuthPigeonFirebaseApp(kAppName)); }

  EncodableValue Host(ConsoleSession& console, const std::string& operation, EncodableList args) {
    return FromHex(console.Call(operation + std::to_string(++calls_), kHostApi + operation, Hex(EncodableValue(args))));
  }
  EncodableValue User(ConsoleSession& console, const std::string& operation, EncodableList args) {
    return FromHex(console.Call(operation + std::to_string(++calls_), kUserApi + operation, Hex(EncodableValue(args))));
  }

  // Registers and listens to both event channels; returns their names.
  std::pair<std::string, std::string> Listen(ConsoleSession& console) {
    std::string auth_state = std::get<std::string>(Payload(Host(console, "registerAuthStateListener", {App()})));
    std::string id_token = std::get<std::string>(Payload(Host(console, "registerIdTokenListener", {App()})));
    EXPECT_EQ(auth_state, "plugins.flutter.io/firebase_auth/auth-state/auth");
    EXPECT_EQ(id_token, "plugins.flutter.io/firebase_auth/id-token/auth");
    EXPECT_EQ(console.Call("listen-state", auth_state, kListen), kStreamOk);
    EXPECT_EQ(console.Call("listen-token", id_token, kListen), kStreamOk);
    return {auth_state, id_token};
  }

  static std::string SignedInUid(const EncodableValue& reply) {
    const auto* list = std::get_if<EncodableList>(&reply);
    if (list == nullptr || list->size() != 1) return "<not a success: " + Hex(reply) + ">";
    const auto& credential = firebase_bridges::GetCustom<InternalUserCredential>(list->at(0));
    return credential.user() == nullptr ? "<no user>" : credential.user()->user_info().uid();
  }

  // None of `secrets` is in the console's log. The log has to reach the test
  // in the first place (under Wine it passes through another program), or
  // the check would hold whatever the console logs: every console creates
  // Auth, which logs at least how it picks its hosts.
  static void ExpectLogFreeOf(const ConsoleSession& console, const std::vector<std::string>& secrets) {
    EXPECT_THAT(console.errors(), ::testing::HasSubstr("INFO: ")) << "the console's log did not reach the test";
    for (const std::string& secret : secrets) {
      EXPECT_THAT(console.errors(), ::testing::Not(::testing::HasSubstr(secret)));
    }
  }

  static const InternalUserDetails& Details(const EncodableValue& reply) {
    return firebase_bridges::GetCustom<InternalUserDetails>(Payload(reply));
  }

  std::string bus_;
  bool store_is_ours_ = false;
  int calls_ = 0;
};

TEST_F(ConsoleAuthTest, SignUpSignInAndTheAccountsLifeWithTheirEvents) {
  auto console = Start();
  auto [auth_state, id_token] = Listen(*console);

  std::string anonymous = SignedInUid(Host(*console, "signInAnonymously", {App()}));
  EncodableValue created =
      Host(*console, "createUserWithEmailAndPassword", {App(), Text("ada@example.com"), Text("secret1")});
  std::string ada = SignedInUid(created);
  ASSERT_NE(ada, anonymous);
  const auto& credential = firebase_bridges::GetCustom<InternalUserCredential>(Payload(created));
  EXPECT_EQ(*credential.user()->user_info().email(), "ada@example.com");
  EXPECT_FALSE(credential.user()->user_info().is_anonymous());
  EXPECT_FALSE(credential.additional_user_info()->is_new_user());  // never reported as new

  ASSERT_TRUE(LoadStoredText().has_value());
  EXPECT_EQ(Host(*console, "signOut", {App()}), EncodableValue(EncodableList{EncodableValue()}));
  // A signed-out user's tokens do not stay behind in the store.
  EXPECT_EQ(LoadStoredText(), std::nullopt);
  EXPECT_EQ(Host(*console, "signInWithEmailAndPassword", {App(), Text("ada@example.com"), Text("wrong-pw")}),
            ErrorEnvelope("wrong-password", "The password is invalid or the user does not have a password."));
  EXPECT_EQ(SignedInUid(Host(*console, "signInWithEmailAndPassword",
                             {App(), Text("ada@example.com"), Text("secret1")})),
            ada);

  // Another account that does not exist: Ada stays signed in.
  EXPECT_EQ(Host(*console, "signInWithEmailAndPassword", {App(), Text("bob@example.com"), Text("secret1")}),
            ErrorEnvelope("user-not-found",
                          "There is no user record corresponding to this identifier. The user may have been "
                          "deleted."));
  EncodableValue token = User(*console, "getIdToken", {App(), EncodableValue(false)});
  ASSERT_NE(firebase_bridges::GetCustom<InternalIdTokenResult>(Payload(token)).token(), nullptr);

  // Custom(147, ["Ada", None, True, False]): the name changes, the photo stays.
  EncodableValue profile = FromHex("930c0407034164610001 02");
  EncodableValue updated = User(*console, "updateProfile", {App(), profile});
  EXPECT_EQ(Details(updated).user_info().uid(), ada);
  EXPECT_EQ(*Details(updated).user_info().display_name(), "Ada");
  EncodableValue reloaded = User(*console, "reload", {App()});
  EXPECT_EQ(*Details(reloaded).user_info().display_name(), "Ada");
  ASSERT_EQ(Details(reloaded).provider_data().size(), 1u);
  const auto& provider = std::get<EncodableMap>(Details(reloaded).provider_data()[0]);
  EXPECT_EQ(provider.at(Text("providerId")), Text("password"));
  EXPECT_EQ(provider.at(Text("isEmailVerified")), EncodableValue(true));
  EXPECT_EQ(provider.at(Text("isAnonymous")), EncodableValue(false));
  auto accounts = nlohmann::json::parse(emulator_->Call("GET", "/control/auth/accounts").body);
  bool found = false;
  for (const auto& user : accounts["users"]) {
    if (user.value("localId", "") == ada) found = user.value("displayName", "") == "Ada";
  }
  EXPECT_TRUE(found) << accounts.dump();

  EXPECT_EQ(User(*console, "delete", {App()}), EncodableValue(EncodableList{EncodableValue()}));
  EXPECT_EQ(LoadStoredText(), std::nullopt);
  EXPECT_EQ(User(*console, "reload", {App()}),
            ErrorEnvelope(firebase_auth_windows::kNoCurrentUserCode, firebase_auth_windows::kNoCurrentUserMessage));
  EXPECT_EQ(console->Finish(), 0);

  EXPECT_THAT(EventUids(console->Received(auth_state)),
              ElementsAre(kSignedOut, anonymous, ada, kSignedOut, ada, kSignedOut));
  EXPECT_THAT(Changes(EventUids(console->Received(id_token))),
              ElementsAre(kSignedOut, anonymous, ada, kSignedOut, ada, kSignedOut));
  // Neither the password nor a token reaches the console's log.
  ExpectLogFreeOf(*console, {"secret1"});
}

TEST_F(ConsoleAuthTest, ASecondProcessStartsSignedInAndItsRotatedRefreshTokenWorks) {
  std::string ada;
  std::string first_refresh_token;
  {
    auto console = Start();
    ada = SignedInUid(
        Host(*console, "createUserWithEmailAndPassword", {App(), Text("ada@example.com"), Text("secret1")}));
    std::optional<StoredUser> stored = LoadStoredUser();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->uid, ada);
    EXPECT_EQ(stored->email, "ada@example.com");
    ASSERT_FALSE(stored->refresh_token.empty());
    first_refresh_token = stored->refresh_token;

    // A password change revokes the account's refresh tokens and issues new
    // ones: the stored record must follow.
    EXPECT_EQ(Details(User(*console, "updatePassword", {App(), Text("secret2")})).user_info().uid(), ada);
    EXPECT_EQ(console->Finish(), 0);
    ExpectLogFreeOf(*console, {"secret1", "secret2", first_refresh_token});
  }
  std::optional<StoredUser> stored = LoadStoredUser();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->uid, ada);
  EXPECT_NE(stored->refresh_token, first_refresh_token);
  // The old token is dead at the service.
  auto refused = emulator_->Call("POST", "/v1/token?key=key-auth",
                                 R"({"grantType":"refresh_token","refreshToken":")" + first_refresh_token + R"("})");
  EXPECT_EQ(refused.status, 400) << refused.body;

  auto console = Start();
  // The initialize reply already names the user.
  std::vector<std::string> lines = console->lines();
  std::string init_reply;
  for (const std::string& line : lines) {
    if (line.rfind("reply init ", 0) == 0) init_reply = line.substr(11);
  }
  EXPECT_THAT(init_reply, ::testing::HasSubstr(HexOf("APP_CURRENT_USER")));
  EXPECT_THAT(init_reply, ::testing::HasSubstr(HexOf(ada)));

  auto [auth_state, id_token] = Listen(*console);
  size_t token_requests = emulator_->RequestLog("/securetoken.googleapis.com/").size();
  EncodableValue fresh = User(*console, "getIdToken", {App(), EncodableValue(true)});
  const std::string* token = firebase_bridges::GetCustom<InternalIdTokenResult>(Payload(fresh)).token();
  ASSERT_NE(token, nullptr);
  EXPECT_FALSE(token->empty());
  EXPECT_EQ(emulator_->RequestLog("/securetoken.googleapis.com/").size(), token_requests + 1);
  EXPECT_EQ(console->Finish(), 0);
  ExpectLogFreeOf(*console, {stored->refresh_token});
  EXPECT_THAT(EventUids(console->Received(auth_state)), ElementsAre(ada));
  EXPECT_EQ(Changes(EventUids(console->Received(id_token))), std::vector<std::string>{ada});
}

}  // namespace
}  // namespace quillmere::testing
