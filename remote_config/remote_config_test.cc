// RemoteConfig end to end against the local emulator, with a wall clock the
// tests move: fetching, activation and value sources, the throttle and the
// service's back-off, failures and what they record, the file across
// restarts, and calls from several threads at once.
#include "remote_config/remote_config.h"

#include <signal.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator/testing/emulator_process.h"
#include "emulator/testing/emulator_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "remote_config/fetch_request.h"
#include "remote_config/remote_config_internal.h"
#include "remote_config/testing/test_environment.h"
#include "rest/transport_curl.h"
#include "runtime/app.h"
#include "runtime/testing/fake_wall_clock.h"

namespace firebase {
namespace remote_config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using nlohmann::json;
using quillmere::testing::EmulatorProcess;
using quillmere::testing::FaultSpec;
using testing::DataHomeEnvironment;
using firebase::testing::FakeWallClock;
using firebase::testing::ScopedLogCapture;
using testing::TestApps;

// Registered during static initialization so gtest has the environment before any suite starts;
// gtest takes ownership of the object, and the constant exists only to give the call a place to
// run.
const ::testing::Environment* const kDataHome = ::testing::AddGlobalTestEnvironment(new DataHomeEnvironment);

// Both constants are milliseconds, the unit of clock_.AdvanceMs. Fetch(seconds) takes seconds, so
// Fetch(3600) matches kHour and kHour + 1 is 1 ms past that expiry.
constexpr uint64_t kMinute = 60 * 1000;
constexpr uint64_t kHour = 60 * kMinute;

// Long enough never to matter when things work; a failure instead of a hang
// when they do not.
constexpr int kWaitMs = 60000;

// Waits at most kWaitMs. A timeout is recorded as a non-fatal failure, and the same future is
// still returned, so callers can chain Await(f).error() and the later checks report what state it
// was left in.
template <typename T>
const Future<T>& Await(const Future<T>& future) {
  EXPECT_TRUE(future.Wait(kWaitMs)) << "the future did not complete";
  return future;
}

// Each test gets a fresh fake clock, fresh Apps bound to it, and its own list of instances to
// delete. The whole suite sends fetches to the emulator over HTTPS.
class RemoteConfigTest : public quillmere::testing::EmulatorTest {
 protected:
  static void SetUpTestSuite() {
    EmulatorTest::SetUpTestSuite();
    // emulator_ is used only after the base setup, so its URL and CA file are read once it exists.
    internal::SetFetchBaseUrl(emulator_->https_url());
    rest::SetTrustedCaFile(emulator_->ca_file());
  }
  static void TearDownTestSuite() {
    // The fetch URL override is cleared before the base teardown, so it does not outlive the
    // emulator it names.
    internal::SetFetchBaseUrl("");
    EmulatorTest::TearDownTestSuite();
  }

  void TearDown() override {
    // TearDown runs before the members are destroyed, so every tracked RemoteConfig is deleted
    // while its App from apps_ still exists. Deleting them in the other order is the logged misuse
    // checked in OneObjectPerAppAndTheAppMayGoFirst.
    for (RemoteConfig* remote_config : made_) delete remote_config;
  }

  // A RemoteConfig on a fresh App of `project`; deleted at the end.
  RemoteConfig* Make(const std::string& project = "demo", const std::string& app_name = "") {
    App* app = apps_.Create(app_name, project);
    return Track(RemoteConfig::GetInstance(app));
  }
  RemoteConfig* Track(RemoteConfig* remote_config) {
    // A null instance fails the test but is not stored, so TearDown never deletes null.
    EXPECT_NE(remote_config, nullptr);
    if (remote_config != nullptr) made_.push_back(remote_config);
    return remote_config;
  }
  void Forget(RemoteConfig* remote_config) {
    // Removed from made_ before deletion so TearDown does not delete the same pointer a second
    // time.
    std::erase(made_, remote_config);
    delete remote_config;
  }

  static void SetTemplate(const std::string& project, const json& body) {
    auto reply = emulator_->Call("PUT", "/control/remote_config/templates/" + project, body.dump());
    // An ASSERT in a void helper returns only from the helper, and the calling test keeps running
    // after a failed PUT.
    ASSERT_EQ(reply.status, 200) << reply.body;
  }
  // Counts every logged request under the fetch path prefix, whatever the project, so tests
  // compare it with a count taken earlier or with a small fixed number.
  static size_t FetchCount() { return emulator_->RequestLog("/v1/projects/").size(); }
  // Answers the fetch a delay fault holds, once it has reached the service.
  static void ReleaseHeldFetch() {
    // Polls for up to 2000 × 10 ms = 20 s. Releasing before the request is logged would release
    // nothing, and the fetch would then stay held.
    for (int i = 0; i < 2000 && FetchCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(FetchCount(), 1u) << "the fetch never reached the service";
    emulator_->ReleaseDelayed();
  }

  static std::string Value(RemoteConfig* remote_config, const char* key, ValueSource* source) {
    ValueInfo info;
    // The source is read through ValueInfo, the only way the getter reports where the value came
    // from.
    std::string value = remote_config->GetString(key, &info);
    *source = info.source;
    return value;
  }

  // clock_ is declared before apps_ because members are initialised in declaration order, and
  // apps_ is built with &clock_.
  FakeWallClock clock_;
  TestApps apps_{&clock_};
  std::vector<RemoteConfig*> made_;
};

TEST_F(RemoteConfigTest, FetchThenActivateMovesValuesFromDefaultsToRemote) {
  SetTemplate("demo", {{"parameters", {{"greeting", "hello"}, {"ratio", "1.5"}, {"flag", "on"}}}});
  RemoteConfig* rc = Make();
  // Four entries are passed, but the one with a null key and the one with a null value are both
  // left out: GetKeys below lists "count" and "greeting" from the defaults and never "x".
  ConfigKeyValue defaults[] = {{"greeting", "default hi"}, {"count", "5"}, {nullptr, "skipped"}, {"x", nullptr}};
  Await(rc->SetDefaults(defaults, 4));

  // An expiry of 0 makes the request go out even right after a previous fetch.
  Future<void> fetch = rc->Fetch(0);
  Await(fetch);
  EXPECT_EQ(fetch.error(), kFutureErrorNone) << fetch.error_message();
  ValueSource source;
  EXPECT_EQ(Value(rc, "greeting", &source), "default hi");  // fetched, not yet active
  EXPECT_EQ(source, kValueSourceDefaultValue);

  Future<bool> activate = rc->Activate();
  // Activate does not touch the network, so its future is already complete when it returns.
  ASSERT_EQ(activate.status(), kFutureStatusComplete);  // completes at once
  EXPECT_TRUE(*activate.result());
  EXPECT_FALSE(*Await(rc->Activate()).result());  // nothing newer the second time

  struct Case {
    const char* key;
    std::string value;
    ValueSource source;
  };
  const Case kCases[] = {
      {"greeting", "hello", kValueSourceRemoteValue},
      {"ratio", "1.5", kValueSourceRemoteValue},
      {"count", "5", kValueSourceDefaultValue},
      {"missing", "", kValueSourceStaticValue},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Value(rc, c.key, &source), c.value);
    EXPECT_EQ(source, c.source);
  }
  ValueInfo info;
  EXPECT_DOUBLE_EQ(rc->GetDouble("ratio", &info), 1.5);
  EXPECT_TRUE(info.conversion_successful);
  // "1.5" is not a whole number, so GetLong returns 0 and marks the conversion as failed instead
  // of truncating.
  EXPECT_EQ(rc->GetLong("ratio", &info), 0);
  EXPECT_FALSE(info.conversion_successful);
  EXPECT_TRUE(rc->GetBoolean("greeting", &info));  // not a boolean word: true, unconverted
  EXPECT_FALSE(info.conversion_successful);
  EXPECT_EQ(rc->GetLong("count", &info), 5);
  EXPECT_EQ(info.source, kValueSourceDefaultValue);
  // The static value of a missing key converts to false, and this counts as a successful
  // conversion.
  EXPECT_FALSE(rc->GetBoolean("missing", &info));
  EXPECT_TRUE(info.conversion_successful);
  EXPECT_EQ(info.source, kValueSourceStaticValue);
  // The bytes of the value, with no terminating zero.
  EXPECT_EQ(rc->GetData("greeting"), std::vector<unsigned char>({'h', 'e', 'l', 'l', 'o'}));

  // Keys are the sorted union of the defaults and the active remote values, each listed once, with
  // "greeting" appearing only once.
  EXPECT_THAT(rc->GetKeys(), ElementsAre("count", "flag", "greeting", "ratio"));
  EXPECT_THAT(rc->GetKeysByPrefix("r"), ElementsAre("ratio"));
  EXPECT_TRUE(rc->GetKeysByPrefix(nullptr).empty());
  // GetAll types each text by its content: "5" becomes int64 5, "1.5" becomes double 1.5, "on"
  // becomes true, and "hello" stays a string.
  std::map<std::string, Variant> all = rc->GetAll();
  EXPECT_EQ(all["count"], Variant(int64_t{5}));
  EXPECT_EQ(all["ratio"], Variant(1.5));
  EXPECT_EQ(all["flag"], Variant(true));
  EXPECT_EQ(all["greeting"], Variant(std::string("hello")));

  ConfigInfo config_info = rc->GetInfo();
  EXPECT_EQ(config_info.last_fetch_status, kLastFetchStatusSuccess);
  // The clock has not moved since the fetch, so the recorded fetch time is exactly the fake now.
  EXPECT_EQ(config_info.fetch_time, static_cast<uint64_t>(clock_.NowMs()));
}

TEST_F(RemoteConfigTest, RequestCarriesTheClientIdentificationAndItsFields) {
  // Registered before the App is created, and the user agent is checked to include it below.
  App::RegisterLibrary("flutter-fire-rc", "6.6.0");
  RemoteConfig* rc = Make("fields-project");
  Await(rc->Fetch(0));
  auto log = emulator_->RequestLog("/v1/projects/");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  // The log shows the API key only as a redacted length, so the path and query shape can be
  // checked without the key itself.
  EXPECT_EQ(log[0].target, "/v1/projects/fields-project/namespaces/firebase:fetch?key=<redacted len=7>");
  EXPECT_THAT(log[0].headers, ::testing::Contains("x-firebase-client:" + App::GetUserAgent()));
  EXPECT_THAT(App::GetUserAgent(), HasSubstr("flutter-fire-rc/6.6.0"));
  EXPECT_THAT(log[0].headers, ::testing::Contains("Accept:application/json"));
  json body = json::parse(log[0].body);
  EXPECT_EQ(body["appId"], "1:123:desktop:abc");
  EXPECT_EQ(body["platformVersion"], "2");
  EXPECT_EQ(body["sdkVersion"], "10300");
  // Only the length of the instance id is checked, and it must differ from its token.
  EXPECT_EQ(body["appInstanceId"].get<std::string>().size(), 11u);
  EXPECT_NE(body["appInstanceId"], body["appInstanceIdToken"]);
  EXPECT_FALSE(body.contains("countryCode"));
}

TEST_F(RemoteConfigTest, YoungFetchedValuesAreServedWithoutARequest) {
  SetTemplate("demo", {{"parameters", {{"k", "v"}}}});
  RemoteConfig* rc = Make();
  Await(rc->Fetch(0));
  ASSERT_EQ(FetchCount(), 1u);

  // One minute later the stored values are 60 s old, which is under the 3600 s expiry, so the
  // fetch completes at once without a request.
  clock_.AdvanceMs(kMinute);
  Future<void> cached = rc->Fetch(3600);
  EXPECT_EQ(cached.status(), kFutureStatusComplete);  // at once
  EXPECT_EQ(cached.error(), kFutureErrorNone);
  EXPECT_EQ(FetchCount(), 1u);

  Await(rc->Fetch(0));  // 0 always asks
  EXPECT_EQ(FetchCount(), 2u);

  // The last request was at +1 min. After kHour + 1 more the values are 3 600 001 ms old, just
  // past 3600 s, so a request goes out.
  clock_.AdvanceMs(kHour + 1);
  Await(rc->Fetch(3600));
  EXPECT_EQ(FetchCount(), 3u);

  // Fetch() uses the minimum interval: 12 hours by default, then 0.
  clock_.AdvanceMs(kHour);
  EXPECT_EQ(rc->Fetch().status(), kFutureStatusComplete);
  EXPECT_EQ(FetchCount(), 3u);
  // Settings are {timeout ms, minimum interval ms}. An interval of 0 makes Fetch() always request.
  Await(rc->SetConfigSettings({30000, 0}));
  Await(rc->Fetch());
  EXPECT_EQ(FetchCount(), 4u);
}

TEST_F(RemoteConfigTest, FailedFetchesAreFailuresAndDoNotHoldBackTheNext) {
  SetTemplate("demo", {{"parameters", {{"k", "v"}}}});
  struct Case {
    const char* name;
    FaultSpec fault;
    const char* message_part;
  };
  const Case kCases[] = {
      {"server error", FaultSpec("status").Status(503), "HTTP 503"},
      {"not found", FaultSpec("status").Status(404).Body("{}"), "HTTP 404"},
      {"malformed 200", FaultSpec("malformed"), "could not be read"},
      {"empty 200", FaultSpec("empty"), "without a body"},
      {"cut off", FaultSpec("cut"), "Could not reach"},
      {"dropped", FaultSpec("drop"), "Could not reach"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Make creates a fresh App each round, so earlier cases leave no fetch record or throttle
    // behind.
    RemoteConfig* rc = Make();
    // Every request while armed: libcurl retries a request once on a fresh
    // connection when a reused one closes without an answer.
    emulator_->InjectFault(FaultSpec(c.fault).PathPrefix("/v1/projects/").Times(-1));
    Future<void> failed = Await(rc->Fetch(0));
    // Cleared before the checks, so the retry further down reaches a healthy service.
    emulator_->ClearFaults();
    EXPECT_EQ(failed.error(), kFutureErrorFetchFailed);
    EXPECT_THAT(failed.error_message(), HasSubstr(c.message_part));
    ConfigInfo info = rc->GetInfo();
    EXPECT_EQ(info.last_fetch_status, kLastFetchStatusFailure);
    EXPECT_EQ(info.last_fetch_failure_reason, kFetchFailureReasonError);
    // A failed fetch still records the time of the attempt.
    EXPECT_EQ(info.fetch_time, static_cast<uint64_t>(clock_.NowMs()));
    // With no defaults and nothing active, the failed instance has no keys at all.
    EXPECT_TRUE(rc->GetKeys().empty());

    // The failure did not count as a fetch: the next one goes out and works.
    size_t before = FetchCount();
    // The expiry of 3600 s would serve a young successful fetch from the stored values. A request
    // going out here shows that the failure stored none.
    Future<void> next = Await(rc->Fetch(3600));
    EXPECT_EQ(next.error(), kFutureErrorNone) << next.error_message();
    EXPECT_EQ(FetchCount(), before + 1);
    EXPECT_EQ(rc->GetInfo().last_fetch_status, kLastFetchStatusSuccess);
    // A success after the failure leaves the recorded failure reason unchanged.
    EXPECT_EQ(rc->GetInfo().last_fetch_failure_reason, kFetchFailureReasonError);
  }
}

TEST_F(RemoteConfigTest, ServiceBackOffIsHonouredAndReportedAsThrottled) {
  SetTemplate("demo", {{"parameters", {{"k", "v"}}}});
  RemoteConfig* rc = Make();
  emulator_->InjectFault(FaultSpec("status").Status(429).Header("Retry-After", "120").PathPrefix("/v1/projects/"));
  Future<void> throttled = Await(rc->Fetch(0));
  EXPECT_EQ(throttled.error(), kFutureErrorThrottled);
  ConfigInfo info = rc->GetInfo();
  EXPECT_EQ(info.last_fetch_status, kLastFetchStatusFailure);
  EXPECT_EQ(info.last_fetch_failure_reason, kFetchFailureReasonThrottled);
  // Retry-After is in seconds: 120 s becomes 120 000 ms added to the time of the 429.
  EXPECT_EQ(info.throttled_end_time, static_cast<uint64_t>(clock_.NowMs()) + 120000);

  // Until then no request goes out, whatever the expiry.
  clock_.AdvanceMs(60000);
  // 60 s into the window even an expiry of 0 is refused synchronously, and no request is logged.
  Future<void> refused = rc->Fetch(0);
  EXPECT_EQ(refused.status(), kFutureStatusComplete);
  EXPECT_EQ(refused.error(), kFutureErrorThrottled);
  Future<bool> refused_too = rc->FetchAndActivate();
  EXPECT_EQ(refused_too.error(), kFutureErrorThrottled);
  // FetchAndActivate, when refused, also reports throttled and a false result.
  EXPECT_FALSE(*refused_too.result());
  EXPECT_EQ(FetchCount(), 1u);

  // The total is now 120 000 ms, exactly the end time, and the request goes out. The window
  // therefore excludes its end.
  clock_.AdvanceMs(60000);
  Future<void> after = Await(rc->Fetch(0));
  EXPECT_EQ(after.error(), kFutureErrorNone) << after.error_message();
  EXPECT_EQ(FetchCount(), 2u);
}

TEST_F(RemoteConfigTest, FetchAskedForWhileOneRunsEndsWithThatOne) {
  RemoteConfig* rc = Make();
  // The first request is held and then fails, so a second fetch asked for
  // in the meantime must report that failure, not an early success.
  emulator_->InjectFault(FaultSpec("status").Status(500).DelayMs(600000).PathPrefix("/v1/projects/"));
  Future<void> first = rc->Fetch(0);
  Future<void> second = rc->Fetch(0);
  Future<bool> third = rc->FetchAndActivate();
  ReleaseHeldFetch();
  Await(first);
  Await(second);
  Await(third);
  EXPECT_EQ(first.error(), kFutureErrorFetchFailed);
  EXPECT_EQ(second.error(), kFutureErrorFetchFailed);
  EXPECT_EQ(third.error(), kFutureErrorFetchFailed);
  // All three callers are answered by the single held request.
  EXPECT_EQ(FetchCount(), 1u);
}

TEST_F(RemoteConfigTest, FetchAndActivateActivatesWhatAnEarlierFetchBrought) {
  SetTemplate("demo", {{"parameters", {{"k", "one"}}}});
  RemoteConfig* rc = Make();
  // The first call fetches and activates "one".
  Future<bool> first = Await(rc->FetchAndActivate());
  EXPECT_EQ(first.error(), kFutureErrorNone);
  EXPECT_TRUE(*first.result());
  EXPECT_EQ(rc->GetString("k"), "one");

  // The values are seconds old against the 12 h default interval.
  Future<bool> again = rc->FetchAndActivate();  // young values: no request, nothing new
  EXPECT_EQ(again.status(), kFutureStatusComplete);
  EXPECT_FALSE(*again.result());

  SetTemplate("demo", {{"parameters", {{"k", "two"}}}});
  clock_.AdvanceMs(kMinute);
  // The new "two" is fetched but stays pending, and reads still see "one".
  Await(rc->Fetch(0));
  EXPECT_EQ(rc->GetString("k"), "one");
  size_t requests = FetchCount();
  // The pending values are young, so no request is sent. The call only activates what Fetch(0)
  // brought and completes at once with true.
  Future<bool> activates = rc->FetchAndActivate();
  EXPECT_EQ(activates.status(), kFutureStatusComplete);
  EXPECT_TRUE(*activates.result());
  EXPECT_EQ(rc->GetString("k"), "two");
  EXPECT_EQ(FetchCount(), requests);
}

TEST_F(RemoteConfigTest, TemplateStatesChangeTheFetchedValues) {
  RemoteConfig* rc = Make("states");
  ConfigKeyValue defaults[] = {{"k", "default"}};
  Await(rc->SetDefaults(defaults, 1));
  struct Case {
    json template_body;
    std::string value;
    ValueSource source;
  };
  // NO_CHANGE keeps the previously fetched values. Empty parameters and NO_TEMPLATE leave no
  // remote value, so the default shows through.
  const Case kCases[] = {
      {{{"parameters", {{"k", "remote"}}}}, "remote", kValueSourceRemoteValue},
      {{{"parameters", {{"k", "ignored"}}}, {"state", "NO_CHANGE"}}, "remote", kValueSourceRemoteValue},
      {{{"parameters", json::object()}}, "default", kValueSourceDefaultValue},  // EMPTY_CONFIG
      {{{"parameters", {{"k", "back"}}}}, "back", kValueSourceRemoteValue},
      {{{"state", "NO_TEMPLATE"}}, "default", kValueSourceDefaultValue},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.template_body.dump());
    SetTemplate("states", c.template_body);
    // Each round's fetch is stamped 1 ms later than the one before.
    clock_.AdvanceMs(1);
    Await(rc->Fetch(0));
    // Activate reports true in every round, the NO_CHANGE round included.
    EXPECT_TRUE(*Await(rc->Activate()).result());
    ValueSource source;
    EXPECT_EQ(Value(rc, "k", &source), c.value);
    EXPECT_EQ(source, c.source);
  }
}

TEST_F(RemoteConfigTest, SettingsAreValidatedAndKeptInMilliseconds) {
  RemoteConfig* rc = Make();
  // The defaults are a 30 s time-out and a 12 h (43 200 000 ms) minimum interval.
  EXPECT_EQ(rc->GetConfigSettings().fetch_timeout_in_milliseconds, 30000u);
  EXPECT_EQ(rc->GetConfigSettings().minimum_fetch_interval_in_milliseconds, 43200000u);
  // A zero time-out is refused, and neither field changes, not even the valid interval.
  Future<void> refused = rc->SetConfigSettings({0, 1000});
  EXPECT_EQ(refused.error(), kFutureErrorInvalidSettings);
  EXPECT_EQ(rc->GetConfigSettings().fetch_timeout_in_milliseconds, 30000u);
  EXPECT_EQ(rc->GetConfigSettings().minimum_fetch_interval_in_milliseconds, 43200000u);
  Future<void> stored = rc->SetConfigSettings({60000, 3600000});
  EXPECT_EQ(stored.error(), kFutureErrorNone);
  EXPECT_EQ(rc->GetConfigSettings().fetch_timeout_in_milliseconds, 60000u);
  EXPECT_EQ(rc->GetConfigSettings().minimum_fetch_interval_in_milliseconds, 3600000u);
}

TEST_F(RemoteConfigTest, GettersDoNotWaitForAStalledFetch) {
  SetTemplate("demo", {{"parameters", {{"k", "v"}}}});
  RemoteConfig* rc = Make();
  ConfigKeyValue defaults[] = {{"k", "d"}};
  Await(rc->SetDefaults(defaults, 1));
  emulator_->InjectFault(FaultSpec("delay").DelayMs(600000).PathPrefix("/v1/projects/"));
  Future<void> fetch = rc->Fetch(0);
  // Readers get their answers while the request is held.
  EXPECT_EQ(rc->GetString("k"), "d");
  // Readers see the pending status while the request is held.
  EXPECT_EQ(rc->GetInfo().last_fetch_status, kLastFetchStatusPending);
  EXPECT_EQ(fetch.status(), kFutureStatusPending);
  ReleaseHeldFetch();
  EXPECT_EQ(Await(fetch).error(), kFutureErrorNone);
}

TEST_F(RemoteConfigTest, FetchTimeOutIsASetting) {
  RemoteConfig* rc = Make();
  // A 200 ms time-out against a 20 s delay. An interval of 0 keeps young values from
  // short-circuiting the fetch.
  Await(rc->SetConfigSettings({200, 0}));
  emulator_->InjectFault(FaultSpec("delay").DelayMs(20000).PathPrefix("/v1/projects/"));
  Future<void> fetch = Await(rc->Fetch(0));
  EXPECT_EQ(fetch.error(), kFutureErrorFetchFailed);
  // A time-out is reported like a connection failure, with the plain error reason rather than
  // throttled.
  EXPECT_THAT(fetch.error_message(), HasSubstr("Could not reach"));
  EXPECT_EQ(rc->GetInfo().last_fetch_failure_reason, kFetchFailureReasonError);
}

// With an hour's time-out and a service that never answers, deleting the
// client must end the fetch rather than wait it out (a hang here is the
// fault); the cancelled fetch is no failure of the service and leaves the
// fetch record alone.
TEST_F(RemoteConfigTest, DeletingTheClientEndsAStalledFetch) {
  // A named App is used so a second instance can be made on the same App after the first is
  // deleted.
  App* app = apps_.Create("stalled-fetch-app", "demo");
  RemoteConfig* rc = Track(RemoteConfig::GetInstance(app));
  Await(rc->SetConfigSettings({3600000, 0}));
  emulator_->InjectFault(FaultSpec("delay").DelayMs(600000).PathPrefix("/v1/projects/"));
  size_t before = FetchCount();
  rc->Fetch(0);
  // Delete only once the request is on the wire, held by the service.
  for (int i = 0; i < 2000 && FetchCount() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(FetchCount(), before + 1) << "the fetch never reached the service";
  Forget(rc);

  // The fresh instance on the same App shows that the cancelled fetch was not recorded as a
  // failure.
  rc = Track(RemoteConfig::GetInstance(app));
  EXPECT_NE(rc->GetInfo().last_fetch_status, kLastFetchStatusFailure);
}

TEST_F(RemoteConfigTest, ActiveValuesDefaultsAndTheRecordSurviveARestart) {
  SetTemplate("demo", {{"parameters", {{"k", "remote"}}}});
  App* app = apps_.Create("restart-app", "demo");
  RemoteConfig* rc = Track(RemoteConfig::GetInstance(app));
  ConfigKeyValue defaults[] = {{"d", "default"}};
  Await(rc->SetDefaults(defaults, 1));
  Await(rc->FetchAndActivate());
  ConfigInfo before = rc->GetInfo();
  Forget(rc);  // writes what is pending

  // An hour passes before the new instance, on the same named App, reads back what was saved.
  clock_.AdvanceMs(kHour);
  rc = Track(RemoteConfig::GetInstance(app));
  ValueSource source;
  EXPECT_EQ(Value(rc, "k", &source), "remote");
  EXPECT_EQ(source, kValueSourceRemoteValue);
  EXPECT_EQ(Value(rc, "d", &source), "default");
  EXPECT_EQ(source, kValueSourceDefaultValue);
  ConfigInfo after = rc->GetInfo();
  EXPECT_EQ(after.fetch_time, before.fetch_time);
  EXPECT_EQ(after.last_fetch_status, kLastFetchStatusSuccess);
  // The stored fetch time still counts in wall-clock time: an hour later the
  // values are young enough for the default interval.
  size_t requests = FetchCount();
  // The stored fetch time makes the values an hour old, under the 12 h default, so no request is
  // sent.
  EXPECT_EQ(rc->Fetch().status(), kFutureStatusComplete);
  EXPECT_EQ(FetchCount(), requests);
}

TEST_F(RemoteConfigTest, ActiveValuesSurviveASaveThatFails) {
  App* app = apps_.Create("failed-save-app", "demo");
  SetTemplate("demo", {{"parameters", {{"k", "first"}}}});
  RemoteConfig* rc = Track(RemoteConfig::GetInstance(app));
  Await(rc->FetchAndActivate());
  Forget(rc);

  // A 64 KiB value makes the next save larger than the 4096-byte file-size limit set below.
  SetTemplate("demo", {{"parameters", {{"k", std::string(64 * 1024, 'x')}}}});
  rc = Track(RemoteConfig::GetInstance(app));
  // The new fetch is stamped later than the saved one.
  clock_.AdvanceMs(1);
  Await(rc->Fetch(0));
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = 4096;
  // Past RLIMIT_FSIZE the kernel sends SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails with an error instead.
  sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  {
    ScopedLogCapture log;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    EXPECT_TRUE(*Await(rc->Activate()).result());
    Forget(rc);  // the save thread writes (and fails) before it ends
    // The limit and the handler are restored before the log check, so a failed expectation does
    // not leave them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_TRUE(log.Contains("the previous configuration is kept"));
  }
  rc = Track(RemoteConfig::GetInstance(app));
  // The new instance reads "first", the copy saved before the failed write.
  EXPECT_EQ(rc->GetString("k"), "first");
}

TEST_F(RemoteConfigTest, OneObjectPerAppAndTheAppMayGoFirst) {
  App* app = apps_.Create();
  RemoteConfig* rc = Track(RemoteConfig::GetInstance(app));
  // A second lookup on the same App returns the same object. Make below creates another App and so
  // gets a different one.
  EXPECT_EQ(RemoteConfig::GetInstance(app), rc);
  EXPECT_NE(Make(), rc);
  {
    ScopedLogCapture log;
    EXPECT_EQ(RemoteConfig::GetInstance(nullptr), nullptr);
    EXPECT_TRUE(log.Contains("app != nullptr"));
  }
  ScopedLogCapture log;
  // The App is deleted while rc still lives. rc is deleted later by TearDown.
  apps_.Delete(app);
  EXPECT_TRUE(log.Contains("should be deleted before the App"));
  // The object stays safe to call and answers as if empty.
  EXPECT_EQ(rc->GetString("k"), "");
  EXPECT_TRUE(rc->GetKeys().empty());
  // Once the App is gone, Fetch returns an invalid future rather than one that completes.
  EXPECT_EQ(rc->Fetch(0).status(), kFutureStatusInvalid);
  EXPECT_EQ(rc->GetInfo().last_fetch_status, kLastFetchStatusPending);
}

TEST_F(RemoteConfigTest, DefaultsFromVariantsBecomeTexts) {
  RemoteConfig* rc = Make();
  ConfigKeyValueVariant defaults[] = {
      {"text", Variant("words")},
      {"number", Variant(int64_t{42})},
      {"pi", Variant(3.14)},
      {"yes", Variant(true)},
      {"skip_null", Variant()},
      {"skip_map", Variant::EmptyMap()},
      {nullptr, Variant("no key")},
      {"text", Variant("later wins")},
  };
  // All eight entries are passed. Null and map variants and the null key are left out, and the
  // repeated "text" key keeps the later value, leaving four keys.
  Await(rc->SetDefaults(defaults, std::size(defaults)));
  EXPECT_THAT(rc->GetKeys(), ElementsAre("number", "pi", "text", "yes"));
  EXPECT_EQ(rc->GetString("text"), "later wins");
  // A double default becomes its text, so 3.14 becomes "3.14".
  EXPECT_EQ(rc->GetString("pi"), "3.14");
  EXPECT_EQ(rc->GetLong("number"), 42);
  EXPECT_TRUE(rc->GetBoolean("yes"));
  // A null array completes and changes nothing.
  EXPECT_EQ(Await(rc->SetDefaults(static_cast<const ConfigKeyValue*>(nullptr), 3)).error(), 0);
  EXPECT_EQ(rc->GetKeys().size(), 4u);
  EXPECT_EQ(rc->SetDefaultsLastResult().status(), kFutureStatusComplete);
}

// Readers, writers and fetches from several threads at once (run under the
// thread sanitizer).
TEST_F(RemoteConfigTest, CallsFromManyThreadsAtOnce) {
  SetTemplate("demo", {{"parameters", {{"a", "1"}, {"b", "2"}}}});
  RemoteConfig* rc = Make();
  // With an interval of 0, each thread's Fetch() ends in a real request instead of being served
  // from stored values.
  Await(rc->SetConfigSettings({30000, 0}));
  std::vector<std::thread> threads;
  std::vector<Future<void>> fetches(4);
  std::vector<Future<bool>> activations(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([rc, t, &fetches, &activations] {
      for (int i = 0; i < 50; ++i) {
        // Each thread writes its own default key, d0 to d3. The string outlives the SetDefaults
        // call that uses its c_str().
        std::string key = "d" + std::to_string(t);
        ConfigKeyValue defaults[] = {{key.c_str(), "x"}};
        rc->SetDefaults(defaults, 1);
        rc->GetString("a");
        rc->GetAll();
        rc->GetInfo();
        // Activation runs at i = 0, 10, 20, 30, 40: five times per thread, interleaved with the
        // other threads' reads and writes.
        if (i % 10 == 0) rc->Activate();
      }
      // Each thread writes only its own slot, and the main thread reads the futures only after
      // join.
      fetches[t] = rc->Fetch();
      activations[t] = rc->FetchAndActivate();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(Await(fetches[t]).error(), kFutureErrorNone);
    EXPECT_EQ(Await(activations[t]).error(), kFutureErrorNone);
  }
  // A final activation makes sure the last fetch's "a" is active before it is read.
  rc->Activate();
  EXPECT_EQ(rc->GetString("a"), "1");
}

}  // namespace
}  // namespace remote_config
}  // namespace firebase
