// The attestation bridge in process, on a recording messenger and fake
// providers: the message class on the wire, error envelopes, Apps that do not
// exist, and the lifetime of token streams and their listeners.
#include "bridges/app_check/firebase_app_check_plugin.h"

#include <memory>
#include <string>
#include <vector>

#include "app_check/testing/fake_provider.h"
#include "app_check/testing/test_apps.h"
#include "bridges/app_check/messages.h"
#include "bridges/frame/host_api.h"
#include "embedding/method_call.h"
#include "embedding/standard_codec.h"
#include "embedding/testing/hex.h"
#include "embedding/testing/recording_messenger.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "runtime/testing/fake_wall_clock.h"

namespace firebase_app_check_windows {
namespace {

using firebase::app_check::AppCheck;
using firebase::app_check::testing::FakeProvider;
using firebase::app_check::testing::FakeProviderFactory;
using firebase::testing::FakeWallClock;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

::testing::Environment* const kDataHome =
    ::testing::AddGlobalTestEnvironment(new firebase::app_check::testing::DataHomeEnvironment);

// An operation name is appended to this prefix to form the channel that
// FirebaseAppCheckHostApi::SetUp gives that operation.
constexpr char kChannelPrefix[] = "dev.flutter.pigeon.firebase_app_check_platform_interface.FirebaseAppCheckHostApi.";

using flutter::testing::RecordingMessenger;

// Undecodable bytes become a marker string instead of a crash, so the EXPECT_EQ that follows fails
// with a readable value.
EncodableValue Decode(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<EncodableValue> value = AppCheckCodec().DecodeMessage(bytes);
  return value ? *value : EncodableValue(std::string("<undecodable>"));
}

// An error reply is a three-element list of code, message and null details.
EncodableValue ErrorEnvelope(const std::string& code, const std::string& message) {
  return EncodableValue(EncodableList{EncodableValue(code), EncodableValue(message), EncodableValue()});
}

// A success reply is a one-element list holding the value.
EncodableValue Success(EncodableValue value) { return EncodableValue(EncodableList{std::move(value)}); }

class AppCheckPluginTest : public ::testing::Test {
 protected:
  // The fake factory is installed before the plugin and the App exist, so every client created
  // during the test gets a fake provider.
  void SetUp() override {
    AppCheck::SetAppCheckProviderFactory(&factory_);
    plugin_ = std::make_unique<FirebaseAppCheckPlugin>(&messenger_);
    FirebaseAppCheckHostApi::SetUp(&messenger_, plugin_.get());
    app_ = apps_.Create("bridge");
  }
  // The plugin goes first, so its destructor detaches listeners while the clients and the factory
  // still exist. The global factory is unset before the member it points to is destroyed.
  void TearDown() override {
    plugin_.reset();
    messenger_.ClearHandlers();
    AppCheck::SetAppCheckProviderFactory(nullptr);
  }

  // Calls an operation and waits for its reply (from whichever thread).
  EncodableValue Call(const std::string& operation, EncodableList args) {
    std::unique_ptr<std::vector<uint8_t>> bytes = AppCheckCodec().EncodeMessage(EncodableValue(std::move(args)));
    // Deliver returns a slot right away; WaitFor blocks until the reply arrives, even when it
    // comes from the provider's worker thread.
    auto slot = messenger_.Deliver(kChannelPrefix + operation, *bytes);
    return Decode(messenger_.WaitFor(slot));
  }

  // Sends "listen" or "cancel" on an event channel; returns the envelope.
  std::vector<uint8_t> Stream(const std::string& channel, const std::string& method) {
    const auto& codec = flutter::StandardMethodCodec::GetInstance();
    std::unique_ptr<std::vector<uint8_t>> call = codec.EncodeMethodCall(flutter::MethodCall<EncodableValue>(method, nullptr));
    return messenger_.WaitFor(messenger_.Deliver(channel, *call));
  }

  // The token events sent so far on `channel`, decoded.
  std::vector<std::string> TokenEvents(const std::string& channel) {
    std::vector<std::string> tokens;
    // sent() holds every outgoing message with its channel name, in order; messages for other
    // channels are skipped.
    for (const auto& [name, bytes] : messenger_.sent()) {
      if (name != channel) continue;
      // A success envelope: 0, then the event.
      if (bytes.empty() || bytes[0] != 0) {
        tokens.push_back("<not a success envelope>");
        continue;
      }
      std::unique_ptr<EncodableValue> event =
          flutter::StandardMessageCodec::GetInstance().DecodeMessage(bytes.data() + 1, bytes.size() - 1);
      const auto* map = event ? std::get_if<EncodableMap>(event.get()) : nullptr;
      // Only a map with exactly the "token" key counts as a token event.
      if (map == nullptr || map->size() != 1 || !map->count(EncodableValue("token"))) {
        tokens.push_back("<not a token event>");
        continue;
      }
      tokens.push_back(std::get<std::string>(map->at(EncodableValue("token"))));
    }
    return tokens;
  }

  EncodableValue AppName() { return EncodableValue(std::string(app_->name())); }
  FakeProvider* provider() { return factory_.ProviderOf(app_); }

  FakeWallClock clock_;
  // Answers on its own thread, so replies and events come from there.
  FakeProviderFactory factory_{FakeProvider::Mode::kWorker};
  // The Apps read the fake clock, which is why the expiry checked below is kStartMs plus one hour
  // in milliseconds.
  firebase::app_check::testing::TestApps apps_{&clock_};
  RecordingMessenger messenger_;
  std::unique_ptr<FirebaseAppCheckPlugin> plugin_;
  firebase::App* app_ = nullptr;
};

// Each case must encode to exactly the given bytes and then decode back to the same token and
// expiry, once with an expiry and once without.
TEST(AppCheckMessagesTest, TokenResultTravelsAsTypedListAndBack) {
  struct Case {
    InternalAppCheckTokenResult result;
    const char* hex;
  };
  // Bytes from tests/tools/std_codec.py: Custom(129, ["t", I64(1700000000000)]) and Custom(129, ["t", None]).
  const Case kCases[] = {
      {InternalAppCheckTokenResult("t", 1700000000000), "810c02070174040068e5cf8b010000"},
      {InternalAppCheckTokenResult("t", std::nullopt), "810c0207017400"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.hex);
    std::unique_ptr<std::vector<uint8_t>> bytes =
        AppCheckCodec().EncodeMessage(EncodableValue(flutter::CustomEncodableValue(c.result)));
    EXPECT_EQ(flutter::testing::ToHex(*bytes), flutter::testing::ToHex(flutter::testing::FromHex(c.hex)));
    EncodableValue back = Decode(*bytes);
    const auto& decoded = firebase_bridges::GetCustom<InternalAppCheckTokenResult>(back);
    EXPECT_EQ(decoded.token(), c.result.token());
    EXPECT_EQ(decoded.expire_time_millis(), c.result.expire_time_millis());
  }
  // A 32-bit expiry is widened; a token of the wrong kind is refused.
  EncodableValue narrow = Decode(flutter::testing::FromHex("810c0207017403d2040000"));
  EXPECT_EQ(firebase_bridges::GetCustom<InternalAppCheckTokenResult>(narrow).expire_time_millis(), 1234);
  // A message class whose first field is not a string must make decoding throw.
  EXPECT_ANY_THROW(AppCheckCodec().DecodeMessage(flutter::testing::FromHex("810c02030100000000")));
}

TEST(AppCheckErrorCodeTest, ClientCodesMapToTheirNames) {
  // Codes 1 to 4 have names; 5, 0, 6 and -1 all fall through to "unknown".
  const std::pair<int, const char*> kCases[] = {
      {1, "server-unreachable"}, {2, "invalid-configuration"}, {3, "system-keychain"},
      {4, "unsupported-provider"}, {5, "unknown"}, {0, "unknown"}, {6, "unknown"}, {-1, "unknown"},
  };
  for (const auto& [code, name] : kCases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(AppCheckErrorCode(code), name);
  }
}

// Each provider failure must reach all three token operations as the same envelope. An empty
// message is replaced by "An unknown error occurred", while an unnamed code such as 42 keeps its
// own message.
TEST_F(AppCheckPluginTest, ProviderErrorsBecomeErrorEnvelopesWithTheirCodes) {
  factory_.CreateProvider(app_);
  struct Case {
    int error;
    const char* message;
    const char* code;
    const char* reply_message;
  };
  const Case kCases[] = {
      {1, "offline", "server-unreachable", "offline"},
      {2, "Missing debug token", "invalid-configuration", "Missing debug token"},
      {5, "", "unknown", "An unknown error occurred"},
      {42, "odd", "unknown", "odd"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    provider()->FailWith(c.error, c.message);
    for (const char* operation : {"getToken", "getTokenResult"}) {
      SCOPED_TRACE(operation);
      EXPECT_EQ(Call(operation, {AppName(), EncodableValue(true)}), ErrorEnvelope(c.code, c.reply_message));
    }
    EXPECT_EQ(Call("getLimitedUseAppCheckToken", {AppName()}), ErrorEnvelope(c.code, c.reply_message));
  }
}

// Trace: getToken makes request 1, and getTokenResult without a refresh is served from the cache.
// The limited-use token is request 2, prefixed "limited-". The next getToken still returns token
// 1, and setTokenAutoRefreshEnabled answers null, so requests() ends at 2.
TEST_F(AppCheckPluginTest, TokensAndResultsReplyFromTheProvidersAnswers) {
  factory_.CreateProvider(app_);
  EXPECT_EQ(Call("getToken", {AppName(), EncodableValue(false)}),
            Success(EncodableValue(provider()->TokenText(1))));
  EncodableValue result = Call("getTokenResult", {AppName(), EncodableValue(false)});
  const auto& token = firebase_bridges::GetCustom<InternalAppCheckTokenResult>(std::get<EncodableList>(result).at(0));
  EXPECT_EQ(token.token(), provider()->TokenText(1));  // from the cache
  EXPECT_EQ(token.expire_time_millis(), FakeWallClock::kStartMs + 3600 * 1000);
  EXPECT_EQ(Call("getLimitedUseAppCheckToken", {AppName()}),
            Success(EncodableValue("limited-" + provider()->TokenText(2))));
  // The limited-use token changed nothing.
  EXPECT_EQ(Call("getToken", {AppName(), EncodableValue(false)}),
            Success(EncodableValue(provider()->TokenText(1))));
  EXPECT_EQ(Call("setTokenAutoRefreshEnabled", {AppName(), EncodableValue(false)}), Success(EncodableValue()));
  EXPECT_EQ(provider()->requests(), 2);
}

// The lookup fails before any client is made, which is why the factory has created nothing.
TEST_F(AppCheckPluginTest, OperationsOnAnAppThatDoesNotExistAnswerNoApp) {
  const EncodableValue nobody("nobody");
  const std::pair<const char*, EncodableList> kCases[] = {
      {"getToken", {nobody, EncodableValue(false)}},
      {"getTokenResult", {nobody, EncodableValue(true)}},
      {"setTokenAutoRefreshEnabled", {nobody, EncodableValue(true)}},
      {"registerTokenListener", {nobody}},
      {"getLimitedUseAppCheckToken", {nobody}},
  };
  for (const auto& [operation, args] : kCases) {
    SCOPED_TRACE(operation);
    EXPECT_EQ(Call(operation, args),
              ErrorEnvelope("no-app", "No Firebase App named \"nobody\" exists; call initializeApp first."));
  }
  EXPECT_EQ(factory_.created(), 0);
}

// A null argument is rejected while the arguments are decoded, before any client is made. The
// argument's text lands in the code slot, with "Error" as the message.
TEST_F(AppCheckPluginTest, ArgumentChecksComeBeforeTheClient) {
  const std::pair<const char*, EncodableList> kCases[] = {
      {"getToken", {AppName(), EncodableValue()}},
      {"getTokenResult", {AppName(), EncodableValue()}},
      {"setTokenAutoRefreshEnabled", {AppName(), EncodableValue()}},
  };
  const char* kTexts[] = {"force_refresh_arg unexpectedly null.", "force_refresh_arg unexpectedly null.",
                          "is_token_auto_refresh_enabled_arg unexpectedly null."};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kCases[i].first);
    EXPECT_EQ(Call(kCases[i].first, kCases[i].second), ErrorEnvelope(kTexts[i], "Error"));
  }
  // An activate call with every argument null is rejected on its first one, app_name.
  EXPECT_EQ(Call("activate", {EncodableValue(), EncodableValue(), EncodableValue(), EncodableValue(), EncodableValue()}),
            ErrorEnvelope("app_name_arg unexpectedly null.", "Error"));
  EXPECT_EQ(factory_.created(), 0);
}

// Trace: the first listen plus getToken gives event [1]. Registering again detaches that listener,
// so the forced token 2 adds nothing. Listening on the new handler sends cached token 2 at once,
// giving [1, 2]. After cancel, a further forced token leaves the count at 2.
TEST_F(AppCheckPluginTest, ASecondRegistrationReplacesTheStreamAndDetachesItsListener) {
  factory_.CreateProvider(app_);
  EncodableValue first = Call("registerTokenListener", {AppName()});
  const std::string channel = "plugins.flutter.io/firebase_app_check/token/" + std::string(app_->name());
  ASSERT_EQ(first, Success(EncodableValue(channel)));
  EXPECT_EQ(Stream(channel, "listen"), (std::vector<uint8_t>{0, 0}));
  Call("getToken", {AppName(), EncodableValue(false)});
  EXPECT_THAT(TokenEvents(channel), ::testing::ElementsAre(provider()->TokenText(1)));

  // Same name again: the old handler goes, and its listener with it.
  EXPECT_EQ(Call("registerTokenListener", {AppName()}), first);
  Call("getToken", {AppName(), EncodableValue(true)});
  EXPECT_THAT(TokenEvents(channel), ::testing::ElementsAre(provider()->TokenText(1)));

  // Listening on the new handler delivers the cached token at once.
  EXPECT_EQ(Stream(channel, "listen"), (std::vector<uint8_t>{0, 0}));
  EXPECT_THAT(TokenEvents(channel), ::testing::ElementsAre(provider()->TokenText(1), provider()->TokenText(2)));
  EXPECT_EQ(Stream(channel, "cancel"), (std::vector<uint8_t>{0, 0}));
  Call("getToken", {AppName(), EncodableValue(true)});
  EXPECT_EQ(TokenEvents(channel).size(), 2u);
}

// Two Apps each have a listening stream. After the plugin is destroyed, a forced token on each
// client still succeeds but produces no event on either channel.
TEST_F(AppCheckPluginTest, DestroyingThePluginDetachesEveryListener) {
  factory_.CreateProvider(app_);
  firebase::App* other = apps_.Create("bridge-other");
  factory_.CreateProvider(other);
  std::vector<std::string> channels;
  for (firebase::App* app : {app_, other}) {
    EncodableValue name = Call("registerTokenListener", {EncodableValue(std::string(app->name()))});
    channels.push_back(std::get<std::string>(std::get<EncodableList>(name).at(0)));
    Stream(channels.back(), "listen");
  }
  plugin_.reset();
  // The clients still work but tell nobody.
  for (firebase::App* app : {app_, other}) {
    firebase::Future<firebase::app_check::AppCheckToken> future = AppCheck::GetInstance(app)->GetAppCheckToken(true);
    // The 60000 ms wait bounds the worker thread's answer, so a hang fails the test instead of
    // blocking it.
    ASSERT_TRUE(future.Wait(60000));
    EXPECT_EQ(future.error(), 0);
  }
  for (const std::string& channel : channels) {
    SCOPED_TRACE(channel);
    EXPECT_THAT(TokenEvents(channel), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace firebase_app_check_windows
