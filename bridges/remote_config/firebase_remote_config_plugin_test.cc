// The Remote Config bridge's operations called directly (no network: the
// fetch paths are driven through the console against the emulator): App
// lookup, argument conversion, reply shapes and the update stream.
#include "bridges/remote_config/firebase_remote_config_plugin.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "remote_config/testing/test_environment.h"
#include "runtime/app.h"

namespace firebase_remote_config_windows {
namespace {

using firebase::App;
using firebase::remote_config::RemoteConfig;
using firebase::remote_config::testing::DataHomeEnvironment;
using firebase::remote_config::testing::TestApps;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// gtest takes ownership of the environment and sets it up before the first test; the pointer is
// stored only so that the call runs during static initialization.
const ::testing::Environment* const kDataHome = ::testing::AddGlobalTestEnvironment(new DataHomeEnvironment);

// Shorthand for a text EncodableValue, used for the map keys and string values throughout these
// tests.
EncodableValue V(const char* text) { return EncodableValue(std::string(text)); }

// Each test gets fresh Apps from apps_ and one plugin, plus helpers that call a single operation
// and return whatever its result callback received.
class FirebaseRemoteConfigPluginTest : public ::testing::Test {
 protected:
  // The destructor body runs before any member is destroyed, so apps_ and every App in made_ still
  // exist when each RemoteConfig is deleted.
  ~FirebaseRemoteConfigPluginTest() override {
    // RemoteConfig objects go before their Apps.
    for (App* app : made_) delete RemoteConfig::GetInstance(app);
  }

  // The App is recorded in made_ so teardown can delete its RemoteConfig; only the name is
  // returned because plugin operations look Apps up by name.
  std::string NewApp() {
    App* app = apps_.Create();
    made_.push_back(app);
    return app->name();
  }

  // Works through a pointer to member, so one helper serves Fetch, EnsureInitialized and every
  // other void operation. The answer starts out as a "not answered" error: a method that never
  // calls back fails every check for nullopt. The answer is captured by reference, so only replies
  // given before the call returns are seen.
  std::optional<FlutterError> CallVoid(void (FirebaseRemoteConfigPlugin::*method)(
                                           const std::string&, FirebaseRemoteConfigHostApi::VoidResult),
                                       const std::string& app_name) {
    std::optional<FlutterError> answer = FlutterError("not answered");
    (plugin_.*method)(app_name, [&](std::optional<FlutterError> reply) { answer = std::move(reply); });
    return answer;
  }

  // The optional stays empty unless the callback runs during the call; value_or then yields an
  // error, so an unanswered call can never look like an empty success.
  ErrorOr<EncodableMap> GetAll(const std::string& app_name) {
    std::optional<ErrorOr<EncodableMap>> answer;
    plugin_.GetAll(app_name, [&](ErrorOr<EncodableMap> reply) { answer = std::move(reply); });
    return answer.value_or(FlutterError("not answered"));
  }

  ErrorOr<EncodableMap> GetProperties(const std::string& app_name) {
    std::optional<ErrorOr<EncodableMap>> answer;
    plugin_.GetProperties(app_name, [&](ErrorOr<EncodableMap> reply) { answer = std::move(reply); });
    return answer.value_or(FlutterError("not answered"));
  }

  std::optional<FlutterError> SetDefaults(const std::string& app_name, const EncodableMap& defaults) {
    std::optional<FlutterError> answer = FlutterError("not answered");
    plugin_.SetDefaults(app_name, defaults, [&](std::optional<FlutterError> reply) { answer = std::move(reply); });
    return answer;
  }

  // Builds the settings object the channel would have decoded from the seconds given.
  std::optional<FlutterError> SetSettings(const std::string& app_name, int64_t timeout, int64_t interval) {
    std::optional<FlutterError> answer = FlutterError("not answered");
    plugin_.SetConfigSettings(app_name, RemoteConfigPigeonSettings(timeout, interval),
                              [&](std::optional<FlutterError> reply) { answer = std::move(reply); });
    return answer;
  }

  TestApps apps_;
  std::vector<App*> made_;
  FirebaseRemoteConfigPlugin plugin_;
};

// Every operation on an unknown app name answers kNoAppCode, and the message includes the name
// that was asked for.
TEST_F(FirebaseRemoteConfigPluginTest, UnknownAppIsAnsweredNoApp) {
  std::optional<FlutterError> error = CallVoid(&FirebaseRemoteConfigPlugin::Fetch, "nobody");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), kNoAppCode);
  EXPECT_NE(error->message().find("nobody"), std::string::npos);
  ASSERT_TRUE(GetAll("nobody").has_error());
  EXPECT_EQ(GetAll("nobody").error().code(), kNoAppCode);
  EXPECT_EQ(GetProperties("nobody").error().code(), kNoAppCode);
  EXPECT_EQ(SetSettings("nobody", 1, 1)->code(), kNoAppCode);
}

// One default of each encodable type: each value is read back as the bytes of its text form, with
// source "default", and the list and the null both read back as empty bytes.
TEST_F(FirebaseRemoteConfigPluginTest, DefaultsOfEveryTypeAreReadBackAsBytesWithTheirSource) {
  std::string app = NewApp();
  EncodableMap defaults = {
      {V("text"), V("hello")},
      {V("small"), EncodableValue(int32_t{7})},
      {V("large"), EncodableValue(int64_t{5000000000})},
      {V("ratio"), EncodableValue(0.5)},
      {V("flag"), EncodableValue(true)},
      {V("list"), EncodableValue(EncodableList{V("a")})},
      {V("nothing"), EncodableValue()},
  };
  EXPECT_FALSE(SetDefaults(app, defaults));
  ErrorOr<EncodableMap> all = GetAll(app);
  ASSERT_FALSE(all.has_error());
  // Builds the expected GetAll entry: the text's characters as raw bytes, without a terminating
  // zero, together with the source "default".
  auto entry = [](const char* text) {
    return EncodableValue(EncodableMap{
        {V("value"), EncodableValue(std::vector<uint8_t>(text, text + std::string(text).size()))},
        {V("source"), V("default")},
    });
  };
  // EncodableMap is a std::map, so the order of this literal does not matter; equality compares
  // all seven keys and their entries.
  EXPECT_EQ(all.value(), (EncodableMap{
                             {V("flag"), entry("true")},
                             {V("large"), entry("5000000000")},
                             {V("list"), entry("")},
                             {V("nothing"), entry("")},
                             {V("ratio"), entry("0.5")},
                             {V("small"), entry("7")},
                             {V("text"), entry("hello")},
                         }));
}

// A single non-text key makes the whole call throw, and the valid "kept" entry is not stored
// either, so GetAll stays empty.
TEST_F(FirebaseRemoteConfigPluginTest, DefaultsWithANonTextKeyFailAsAWhole) {
  std::string app = NewApp();
  EncodableMap defaults = {{V("kept"), V("x")}, {EncodableValue(int32_t{1}), V("y")}};
  EXPECT_ANY_THROW(SetDefaults(app, defaults));
  EXPECT_TRUE(GetAll(app).value().empty());
}

TEST_F(FirebaseRemoteConfigPluginTest, SettingsInSecondsAndThePropertiesThatShowThem) {
  std::string app = NewApp();
  ErrorOr<EncodableMap> before = GetProperties(app);
  ASSERT_FALSE(before.has_error());
  // Properties before any settings call: a 30 s timeout, a 43200 s minimum interval, and no fetch
  // recorded.
  EXPECT_EQ(before.value(), (EncodableMap{
                                {V("fetchTimeout"), EncodableValue(int64_t{30})},
                                {V("minimumFetchInterval"), EncodableValue(int64_t{43200})},
                                {V("lastFetchTime"), EncodableValue(int64_t{0})},
                                {V("lastFetchStatus"), V("noFetchYet")},
                            }));

  EXPECT_FALSE(SetSettings(app, 60, 3600));
  RemoteConfig* remote_config = RemoteConfig::GetInstance(App::GetInstance(app.c_str()));
  // The plugin stores milliseconds: 60 s becomes 60000 and 3600 s becomes 3600000, and
  // GetProperties divides by 1000 to give the seconds back.
  EXPECT_EQ(remote_config->GetConfigSettings().fetch_timeout_in_milliseconds, 60000u);
  EXPECT_EQ(remote_config->GetConfigSettings().minimum_fetch_interval_in_milliseconds, 3600000u);
  EncodableMap after = GetProperties(app).value();
  EXPECT_EQ(after[V("fetchTimeout")], EncodableValue(int64_t{60}));
  EXPECT_EQ(after[V("minimumFetchInterval")], EncodableValue(int64_t{3600}));

  struct Case {
    int64_t timeout;
    int64_t interval;
  };
  // A negative timeout, a negative interval and a zero timeout are each refused with
  // kInvalidArgumentCode.
  for (Case c : {Case{-1, 10}, Case{10, -1}, Case{0, 10}}) {
    SCOPED_TRACE(std::to_string(c.timeout) + "/" + std::to_string(c.interval));
    std::optional<FlutterError> error = SetSettings(app, c.timeout, c.interval);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kInvalidArgumentCode);
  }
  // The refused calls left the earlier 60000 ms in place.
  EXPECT_EQ(remote_config->GetConfigSettings().fetch_timeout_in_milliseconds, 60000u);

  // Seconds beyond what milliseconds hold saturate instead of wrapping.
  EXPECT_FALSE(SetSettings(app, INT64_MAX, INT64_MAX));
  EXPECT_EQ(remote_config->GetConfigSettings().fetch_timeout_in_milliseconds, UINT64_MAX);
  // Properties divide the stored milliseconds by 1000 and truncate: UINT64_MAX / 1000 is
  // 18446744073709551 seconds, not the INT64_MAX that was sent.
  EXPECT_EQ(GetProperties(app).value().at(V("fetchTimeout")), EncodableValue(int64_t{UINT64_MAX / 1000}));
}

TEST_F(FirebaseRemoteConfigPluginTest, ActivateEnsureInitializedAndCustomSignals) {
  std::string app = NewApp();
  std::optional<ErrorOr<bool>> activated;
  plugin_.Activate(app, [&](ErrorOr<bool> reply) { activated = std::move(reply); });
  ASSERT_TRUE(activated);
  ASSERT_FALSE(activated->has_error());
  // Activate answers success with false here, not an error.
  EXPECT_FALSE(activated->value());  // nothing fetched

  EXPECT_EQ(CallVoid(&FirebaseRemoteConfigPlugin::EnsureInitialized, app), std::nullopt);
  std::optional<FlutterError> signals = FlutterError("not answered");
  // SetCustomSignals reaches the plugin but is answered "unimplemented" with a fixed message
  // instead of being applied.
  plugin_.SetCustomSignals(app, {{V("a"), V("b")}}, [&](std::optional<FlutterError> reply) { signals = reply; });
  ASSERT_TRUE(signals);
  EXPECT_EQ(signals->code(), "unimplemented");
  EXPECT_EQ(signals->message(), "SetCustomSignals is not supported on Windows.");
}

TEST(RemoteConfigErrorCodeTest, FutureErrorsMapToReplyCodes) {
  struct Case {
    int error;
    const char* code;
  };
  // A value outside the listed ones, such as -1, falls back to "unknown", just as 2 does.
  const Case kCases[] = {{0, "invalid"}, {1, "throttle"}, {2, "unknown"}, {3, "invalid-argument"}, {-1, "unknown"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ErrorCodeForFutureError(c.error), c.code);
  }
}

// Ignores every event; it only gives OnListen a sink that it can own.
class RecordingSink : public flutter::EventSink<EncodableValue> {
 protected:
  void SuccessInternal(const EncodableValue*) override {}
  void ErrorInternal(const std::string&, const std::string&, const EncodableValue*) override {}
  void EndOfStreamInternal() override {}
};

TEST_F(FirebaseRemoteConfigPluginTest, UpdateListensNeedAnExistingApp) {
  std::string app = NewApp();
  ConfigUpdateStreamHandler handler;
  EncodableValue for_app(EncodableMap{{V("appName"), V(app.c_str())}});
  // OnListen and OnCancel return null on success, and a second cancel for the same app is still
  // not an error.
  EXPECT_EQ(handler.OnListen(&for_app, std::make_unique<RecordingSink>()), nullptr);
  EXPECT_EQ(handler.OnCancel(&for_app), nullptr);
  EXPECT_EQ(handler.OnCancel(&for_app), nullptr);  // nothing left to cancel

  struct Case {
    const char* name;
    EncodableValue arguments;
  };
  // Missing arguments, or an appName that is not text, fall back to kDefaultListenAppName; no App
  // with that name exists yet, so they fail the same way as an unknown name.
  const Case kCases[] = {
      {"no arguments: [DEFAULT]", EncodableValue()},
      {"name not text: [DEFAULT]", EncodableValue(EncodableMap{{V("appName"), EncodableValue(int32_t{3})}})},
      {"unknown App", EncodableValue(EncodableMap{{V("appName"), V("nobody")}})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A null EncodableValue here stands for "no arguments" and is passed as a null pointer.
    auto error = handler.OnListen(c.arguments.IsNull() ? nullptr : &c.arguments, std::make_unique<RecordingSink>());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->error_code, kNoAppCode);
  }
  // Once an App named "[DEFAULT]" exists, a listen without arguments is for it.
  App* default_app = apps_.Create(kDefaultListenAppName);
  // Recorded so that teardown deletes this App's RemoteConfig as well.
  made_.push_back(default_app);
  EXPECT_EQ(handler.OnListen(nullptr, std::make_unique<RecordingSink>()), nullptr);
  EXPECT_EQ(handler.OnCancel(nullptr), nullptr);
}

}  // namespace
}  // namespace firebase_remote_config_windows
