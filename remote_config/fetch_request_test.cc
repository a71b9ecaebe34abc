// One fetch without a network: the throttle, the request the client sends,
// how answers read, what they do to the fetched layer and the record, and
// the device facts the request carries.
#include "remote_config/fetch_request.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "remote_config/system_info.h"
#include "runtime/testing/app_test_util.h"
#include "runtime/testing/scoped_undo.h"

namespace firebase {
namespace remote_config {
namespace internal {
namespace {

using nlohmann::json;

// A fixed instant in milliseconds, large enough that subtracting an hour and adding kMaxThrottleMs
// both stay in range, so every row below is reproducible.
constexpr uint64_t kNow = 1700000000000;

// Each row feeds DecideFetch directly; the rows pin the boundaries: expiry is inclusive (fetched
// at kNow - 3600000 with 3600 s is still cached, one ms older fetches), while a back-off ending
// exactly at now no longer throttles.
TEST(FetchThrottleTest, DecisionTable) {
  struct Case {
    const char* name;
    uint64_t now;
    uint64_t expiration_s;
    uint64_t fetched;
    uint64_t throttled_end;
    FetchDecision expected;
  };
  // Worked edge rows: UINT64_MAX seconds times 1000 would wrap, yet a fetch 1 ms old must still
  // read as cached; after a restart now is 5000 while the layer is stamped kNow - 1000, a stamp
  // after now, so it fetches; an end at kNow + kMaxThrottleMs + 1 is ignored.
  const Case kCases[] = {
      {"expiration 0 always fetches", kNow, 0, kNow - 1, 0, FetchDecision::kFetch},
      {"a minute after a fetch, one hour expiry", kNow, 3600, kNow - 60000, 0, FetchDecision::kUseCached},
      {"exactly at the expiry", kNow, 3600, kNow - 3600000, 0, FetchDecision::kUseCached},
      {"just past the expiry", kNow, 3600, kNow - 3600001, 0, FetchDecision::kFetch},
      {"never fetched", kNow, 3600, 0, 0, FetchDecision::kFetch},
      {"never fetched, huge expiry", kNow, UINT64_MAX, 0, 0, FetchDecision::kFetch},
      {"huge expiry does not overflow", kNow, UINT64_MAX, kNow - 1, 0, FetchDecision::kUseCached},
      {"fetched in the future (clock set back)", kNow, 3600, kNow + 5000, 0, FetchDecision::kFetch},
      {"just after a restart of the machine", 5000, 43200, kNow - 1000, 0, FetchDecision::kFetch},
      {"backing off", kNow, 0, 0, kNow + 1, FetchDecision::kThrottled},
      {"backing off beats a young cache", kNow, 3600, kNow - 1, kNow + 60000, FetchDecision::kThrottled},
      {"back-off ends now", kNow, 0, 0, kNow, FetchDecision::kFetch},
      {"back-off ended (a failed fetch stores now)", kNow, 3600, 0, kNow - 1, FetchDecision::kFetch},
      {"back-off beyond the longest honoured", kNow, 0, 0, kNow + kMaxThrottleMs + 1, FetchDecision::kFetch},
      {"the longest back-off", kNow, 0, 0, kNow + kMaxThrottleMs, FetchDecision::kThrottled},
  };
  // SCOPED_TRACE attaches the row name, so a failure names the case instead of only the loop line.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecideFetch(c.now, c.expiration_s, c.fetched, c.throttled_end), c.expected);
  }
}

// The second call shows the encoding: '/', '?', '#' in the project and '&', '=', space in the key
// become %2F, %3F, %23, %26, %3D, %20, so "../" cannot climb the path and "b=c" cannot become a
// query parameter.
TEST(FetchRequestTest, UrlEncodesProjectAndKey) {
  EXPECT_EQ(FetchUrl("https://h:1", "demo", "key-1"),
            "https://h:1/v1/projects/demo/namespaces/firebase:fetch?key=key-1");
  EXPECT_EQ(FetchUrl("https://h", "p/../x?y#z", "a&b=c d"),
            "https://h/v1/projects/p%2F..%2Fx%3Fy%23z/namespaces/firebase:fetch?key=a%26b%3Dc%20d");
}

TEST(FetchRequestTest, HostMustBeHttpsUnlessLoopback) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case kCases[] = {
      {"https://firebaseremoteconfig.googleapis.com", true},
      {"https://10.0.0.1:8443", true},
      {"http://127.0.0.1:9000", true},
      {"http://localhost:9000", true},
      {"http://[::1]:9000", true},
      {"http://example.com", false},
      {"http://127.0.0.1.example.com", false},
      {"http://user@127.0.0.1", false},
      {"ftp://127.0.0.1", false},
      {"https://", false},
      {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    // The refusal text is streamed so a failing row shows the reason CheckFetchBaseUrl gave.
    EXPECT_EQ(CheckFetchBaseUrl(c.url).empty(), c.accepted) << CheckFetchBaseUrl(c.url);
  }
}

// Precedence is checked step by step: the emulator variable alone, then the host variable over it,
// then SetFetchBaseUrl over both; trailing slashes are stripped at each step ("…:1/" and
// "…example//").
TEST(FetchRequestTest, HostSettingOverridesEnvironment) {
  // Whatever the developer's shell sets, the test starts from nothing.
  firebase::testing::ScopedEnv no_emulator(kEmulatorHostVariable, std::nullopt);
  firebase::testing::ScopedEnv no_host(kFetchHostVariable, std::nullopt);
  {
    firebase::testing::ScopedEnv emulator(kEmulatorHostVariable, "http://127.0.0.1:1/");
    EXPECT_EQ(GetFetchBaseUrl(), "http://127.0.0.1:1");
    firebase::testing::ScopedEnv host(kFetchHostVariable, "https://config.example");
    EXPECT_EQ(GetFetchBaseUrl(), "https://config.example");
    firebase::testing::ScopedUndo reset([] { SetFetchBaseUrl(""); });
    SetFetchBaseUrl("https://set.example//");
    EXPECT_EQ(GetFetchBaseUrl(), "https://set.example");
  }
  EXPECT_EQ(GetFetchBaseUrl(), kDefaultFetchBaseUrl);
}

// Two hundred draws check shape and freshness together; the alphabet check allows only the
// web-safe Base64 characters, with '-' and '_' and no padding.
TEST(FetchRequestTest, InstanceIdsAreElevenWebSafeCharactersAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = MakeInstanceId();
    // ASSERT rather than EXPECT, so a wrong length stops the loop before id[0] is read from a
    // possibly empty string.
    ASSERT_EQ(id.size(), 11u) << id;
    // The first six bits are 0111xx: one of the letters c, d, e, f.
    EXPECT_NE(std::string("cdef").find(id[0]), std::string::npos) << id;
    EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << id;
    seen.insert(id);
  }
  // A repeated identifier would leave the set smaller than 200.
  EXPECT_EQ(seen.size(), 200u);
}

// package_name stays empty, cancel null and configured_host false, so the first request shows
// which fields are dropped when unset.
FetchParams SampleParams() {
  FetchParams params;
  params.base_url = "https://config.example";
  params.project_id = "demo";
  params.api_key = "key-1";
  params.app_id = "1:123:desktop:abc";
  params.client_header = "fire-cpp/13.11.0 flutter-fire-rc/6.6.0";
  params.instance_id = "dAAAAAAAAAA";
  params.instance_id_token = "eBBBBBBBBBB";
  params.language_code = "en-US";
  params.time_zone = "Europe/Berlin";
  params.timeout_ms = 1234;
  return params;
}

// The headers map is compared whole, so any extra header fails; the body carries platformVersion
// and sdkVersion from the header's constants alongside the sample values.
TEST(FetchRequestTest, RequestCarriesHeadersAndOnlyTheFieldsThatAreSet) {
  RemoteConfigRequest request(SampleParams());
  EXPECT_EQ(request.method(), "POST");
  EXPECT_EQ(request.url(), "https://config.example/v1/projects/demo/namespaces/firebase:fetch?key=key-1");
  EXPECT_EQ(request.time_limit_ms(), 1234);
  EXPECT_EQ(request.headers(), (std::map<std::string, std::string>{
                                   {"Accept", "application/json"},
                                   {"Content-Type", "application/json"},
                                   {"x-firebase-client", "fire-cpp/13.11.0 flutter-fire-rc/6.6.0"},
                               }));
  // Comparing parsed JSON makes key order and whitespace irrelevant; only names and values count.
  json body = json::parse(request.body_text());
  EXPECT_EQ(body, json({{"appInstanceId", "dAAAAAAAAAA"},
                        {"appInstanceIdToken", "eBBBBBBBBBB"},
                        {"appId", "1:123:desktop:abc"},
                        {"languageCode", "en-US"},
                        {"platformVersion", "2"},
                        {"timeZone", "Europe/Berlin"},
                        {"sdkVersion", "10300"}}));

  // The second request flips two fields: a set package name appears as packageName and an emptied
  // time zone removes timeZone entirely.
  FetchParams with_package = SampleParams();
  with_package.package_name = "com.example";
  with_package.time_zone.clear();
  json other = json::parse(RemoteConfigRequest(with_package).body_text());
  EXPECT_EQ(other["packageName"], "com.example");
  EXPECT_FALSE(other.contains("timeZone"));
}

// A response as the transport leaves it; status -1 is a failed transfer.
class Answer {
 public:
  // Feeds the response the way a transfer would: status line, each header with CRLF, the blank
  // line that closes the headers, at most one body chunk, then completion. A negative status
  // instead records a transport error and the failed state, with no headers at all.
  Answer(int status, std::string body, std::vector<std::string> headers = {}) {
    if (status < 0) {
      response_.SetError(rest::TransferError::kTransport, 7, "Couldn't connect to server");
      response_.SetFailed();
      return;
    }
    std::string status_line = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    response_.TakeHeaderLine(status_line.data(), status_line.size());
    for (std::string header : headers) {
      header += "\r\n";
      response_.TakeHeaderLine(header.data(), header.size());
    }
    response_.TakeHeaderLine("\r\n", 2);
    // An empty body is never passed, so the "empty 200" row reaches ReadFetchResponse with no
    // chunk rather than a zero-length one.
    if (!body.empty()) response_.TakeBodyChunk(body.data(), body.size());
    response_.SetCompleted();
  }
  FetchResult Read() { return ReadFetchResponse(response_); }

 private:
  RemoteConfigResponse response_;
};

// Retry-After seconds become milliseconds (120 becomes 120000), the header name is matched in any
// case, a date form falls back to kDefaultThrottleMs, and a year is capped at kMaxThrottleMs.
// Entries are kept only for UPDATE: NO_CHANGE with entries reads as empty.
TEST(FetchResponseTest, AnswersReadAsSuccessThrottleOrFailure) {
  using Kind = FetchResult::Kind;
  struct Case {
    const char* name;
    Answer answer;
    Kind kind;
    std::string state;
    NamespaceConfig entries;
    uint64_t throttle_ms;
    std::string message_part;
  };
  // Not const: Read passes the response by non-const reference, so the loop also takes each Case
  // by reference.
  Case cases[] = {
      {"update", Answer(200, R"({"state":"UPDATE","entries":{"a":"1","b":"x"},"appName":"p"})"), Kind::kSuccess,
       "UPDATE", {{"a", "1"}, {"b", "x"}}, 0, ""},
      {"update without entries", Answer(200, R"({"state":"UPDATE"})"), Kind::kSuccess, "UPDATE", {}, 0, ""},
      {"no change", Answer(200, R"({"state":"NO_CHANGE","entries":{"a":"1"}})"), Kind::kSuccess, "NO_CHANGE", {}, 0,
       ""},
      {"no template", Answer(200, R"({"state":"NO_TEMPLATE"})"), Kind::kSuccess, "NO_TEMPLATE", {}, 0, ""},
      {"empty config", Answer(200, R"({"state":"EMPTY_CONFIG"})"), Kind::kSuccess, "EMPTY_CONFIG", {}, 0, ""},
      {"unknown member and state", Answer(200, R"({"state":"LATER","extra":[1,{"x":2}]})"), Kind::kSuccess, "LATER",
       {}, 0, ""},
      {"empty 200", Answer(200, ""), Kind::kFailed, "", {}, 0, "without a body"},
      {"malformed 200", Answer(200, R"({"not json)"), Kind::kFailed, "", {}, 0, "could not be read"},
      {"html 200", Answer(200, "<html>oops</html>"), Kind::kFailed, "", {}, 0, "could not be read"},
      {"entries a list", Answer(200, R"({"state":"UPDATE","entries":["a"]})"), Kind::kFailed, "", {}, 0,
       "not a map of texts"},
      {"entries with a number", Answer(200, R"({"state":"UPDATE","entries":{"a":1}})"), Kind::kFailed, "", {}, 0,
       "not a map of texts"},
      {"server error", Answer(503, R"({"error":{"code":503}})"), Kind::kFailed, "", {}, 0, "HTTP 503"},
      {"bad request", Answer(400, "bad"), Kind::kFailed, "", {}, 0, "HTTP 400"},
      {"transport failure", Answer(-1, ""), Kind::kFailed, "", {}, 0, "Couldn't connect"},
      {"429 with retry-after", Answer(429, "", {"Retry-After: 120"}), Kind::kThrottled, "", {}, 120000, "429"},
      {"429 lower-case header", Answer(429, "", {"retry-after: 5"}), Kind::kThrottled, "", {}, 5000, "429"},
      {"429 without retry-after", Answer(429, "slow down"), Kind::kThrottled, "", {}, kDefaultThrottleMs, "429"},
      {"429 with a date", Answer(429, "", {"Retry-After: Wed, 21 Oct 2015 07:28:00 GMT"}), Kind::kThrottled, "", {},
       kDefaultThrottleMs, "429"},
      {"429 for a year", Answer(429, "", {"Retry-After: 31536000"}), Kind::kThrottled, "", {}, kMaxThrottleMs, "429"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    FetchResult result = c.answer.Read();
    EXPECT_EQ(result.kind, c.kind);
    // Entries and state are checked only on success and the message only otherwise, since each
    // result kind fills different fields.
    if (c.kind == Kind::kSuccess) {
      EXPECT_EQ(result.state, c.state);
      EXPECT_EQ(result.entries, c.entries);
    } else {
      EXPECT_THAT(result.message, ::testing::HasSubstr(c.message_part));
    }
    if (c.kind == Kind::kThrottled) {
      EXPECT_EQ(result.throttle_ms, c.throttle_ms);
    }
  }
}

// The start layer has a second namespace and timestamp 100; every row expects "other" untouched,
// so each state may change only the "firebase" namespace.
TEST(FetchResponseTest, ResultsChangeTheFetchedLayerAndTheRecord) {
  ConfigLayer start;
  start.config["firebase"] = {{"old", "1"}};
  start.config["other"] = {{"x", "y"}};
  start.timestamp = 100;
  // The fourth field is the back-off end, as the throttled row's kNow + 60000 shows; 50 marks
  // values a success must leave in place.
  FetchInfo after_failure{50, kLastFetchStatusFailure, kFetchFailureReasonError, 50};

  auto success = [](const char* state, NamespaceConfig entries = {}) {
    FetchResult result;
    result.kind = FetchResult::Kind::kSuccess;
    result.state = state;
    result.entries = std::move(entries);
    return result;
  };
  FetchResult throttled;
  throttled.kind = FetchResult::Kind::kThrottled;
  throttled.throttle_ms = 60000;
  FetchResult failed;
  failed.kind = FetchResult::Kind::kFailed;

  NamespacedConfig kept = start.config;
  NamespacedConfig updated = {{"firebase", {{"a", "1"}}}, {"other", {{"x", "y"}}}};
  NamespacedConfig emptied = {{"firebase", {}}, {"other", {{"x", "y"}}}};
  NamespacedConfig removed = {{"other", {{"x", "y"}}}};
  struct Case {
    const char* name;
    FetchResult result;
    FetchInfo info_before;
    NamespacedConfig config;
    uint64_t timestamp;
    FetchInfo info;
  };
  // Worked record values: throttled stores kNow + 60000 as the back-off end; failed stores kNow
  // itself, which DecideFetch already treats as ended ("back-off ends now"). Both keep timestamp
  // 100, so the cache age still counts from the last success.
  const Case kCases[] = {
      {"update", success("UPDATE", {{"a", "1"}}), FetchInfo(), updated, kNow,
       {kNow, kLastFetchStatusSuccess, kFetchFailureReasonInvalid, 0}},
      {"update with no entries", success("UPDATE"), FetchInfo(), emptied, kNow,
       {kNow, kLastFetchStatusSuccess, kFetchFailureReasonInvalid, 0}},
      {"no change", success("NO_CHANGE"), FetchInfo(), kept, kNow,
       {kNow, kLastFetchStatusSuccess, kFetchFailureReasonInvalid, 0}},
      {"no template", success("NO_TEMPLATE"), FetchInfo(), removed, kNow,
       {kNow, kLastFetchStatusSuccess, kFetchFailureReasonInvalid, 0}},
      {"empty config", success("EMPTY_CONFIG"), FetchInfo(), emptied, kNow,
       {kNow, kLastFetchStatusSuccess, kFetchFailureReasonInvalid, 0}},
      {"other state", success("LATER"), FetchInfo(), kept, kNow,
       {kNow, kLastFetchStatusSuccess, kFetchFailureReasonInvalid, 0}},
      {"success after a failure keeps its reason", success("NO_CHANGE"), after_failure, kept, kNow,
       {kNow, kLastFetchStatusSuccess, kFetchFailureReasonError, 50}},
      {"throttled", throttled, FetchInfo(), kept, 100,
       {kNow, kLastFetchStatusFailure, kFetchFailureReasonThrottled, kNow + 60000}},
      {"failed", failed, FetchInfo(), kept, 100, {kNow, kLastFetchStatusFailure, kFetchFailureReasonError, kNow}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each row starts from fresh copies so one case's changes cannot leak into the next.
    ConfigLayer layer = start;
    FetchInfo info = c.info_before;
    ApplyFetchResult(c.result, kNow, &layer, &info);
    EXPECT_EQ(layer.config, c.config);
    EXPECT_EQ(layer.timestamp, c.timestamp);
    EXPECT_EQ(info, c.info);
  }
}

// A plain-HTTP, non-loopback base URL comes back from RunFetch as a failed result whose message
// carries the refusal.
TEST(FetchRequestTest, UnacceptableHostFailsWithoutARequest) {
  FetchParams params = SampleParams();
  params.base_url = "http://config.example";
  FetchResult result = RunFetch(params);
  EXPECT_EQ(result.kind, FetchResult::Kind::kFailed);
  EXPECT_THAT(result.message, ::testing::HasSubstr("loopback hosts only"));
}

// Sources are, in order, the TZ variable, the first line of the zone file, and the localtime link
// target. TZ wins when it names a zone; a leading colon and a zoneinfo prefix are stripped, an
// empty TZ means UTC, and a POSIX rule or an unknown name falls through.
TEST(SystemInfoTest, TimeZoneSourcesInOrderOfTrust) {
  struct Case {
    const char* name;
    TimeZoneSources sources;
    std::string expected;
  };
  const Case kCases[] = {
      {"TZ names a zone", {"Europe/Berlin", "Asia/Tokyo", "/usr/share/zoneinfo/America/Denver"}, "Europe/Berlin"},
      {"TZ with a colon", {":America/New_York", std::nullopt, std::nullopt}, "America/New_York"},
      {"TZ as a zoneinfo path", {"/usr/share/zoneinfo/Asia/Kolkata", std::nullopt, std::nullopt}, "Asia/Kolkata"},
      {"TZ empty means UTC", {"", "Asia/Tokyo", std::nullopt}, "UTC"},
      {"TZ a POSIX rule falls through", {"CET-1CEST,M3.5.0,M10.5.0/3", "Asia/Tokyo\n", std::nullopt}, "Asia/Tokyo"},
      {"alias kept as named", {"US/Eastern", std::nullopt, std::nullopt}, "US/Eastern"},
      {"unknown names fall through to the link",
       {"Not/AZone", "Mars/Olympus", "/usr/share/zoneinfo/Etc/UTC"},
       "Etc/UTC"},
      {"link into the posix tree", {std::nullopt, std::nullopt, "../usr/share/zoneinfo/posix/Europe/Paris"},
       "Europe/Paris"},
      {"link elsewhere", {std::nullopt, std::nullopt, "/etc/my-zone"}, ""},
      {"nothing", {std::nullopt, std::nullopt, std::nullopt}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TimeZoneFromSources(c.sources), c.expected);
  }
  // Runs against the real machine, so it only requires a known zone or none; it passes whether or
  // not the host reports one.
  EXPECT_TRUE(IsKnownTimeZone(SystemTimeZone()) || SystemTimeZone().empty());
}

// Underscores become hyphens, and a codeset after '.' or a modifier after '@' is dropped; C,
// C.UTF-8 and POSIX name no language, and a single letter, a digit-led name or text with spaces
// and punctuation give empty.
TEST(SystemInfoTest, LanguageTagsFromLocaleNames) {
  struct Case {
    const char* locale;
    const char* tag;
  };
  const Case kCases[] = {
      {"en_US.UTF-8", "en-US"}, {"de_DE@euro", "de-DE"}, {"fr", "fr"}, {"zh_Hant_TW.UTF-8", "zh-Hant-TW"},
      {"pt-BR", "pt-BR"},       {"C", ""},               {"C.UTF-8", ""}, {"POSIX", ""},
      {"", ""},                 {"e", ""},               {"12_US", ""},   {"en_US; rm -rf", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(LanguageTagFromLocaleName(c.locale), c.tag);
  }
}

}  // namespace
}  // namespace internal
}  // namespace remote_config
}  // namespace firebase
