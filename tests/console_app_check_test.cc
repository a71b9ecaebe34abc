// App attestation end to end: the application's bytes go through the console,
// the bridge, the client and the transport to the emulator and back. Expected
// bytes come from tests/tools/std_codec.py; the comment above each constant is
// the value it encodes.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/testing/emulator_process.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/console_emulator_fixture.h"
#include "tests/console_session.h"

namespace quillmere::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kApi = "dev.flutter.pigeon.firebase_app_check_platform_interface.FirebaseAppCheckHostApi.";
const std::string kTokenChannel = "plugins.flutter.io/firebase_app_check/token/ac";
const std::string kExchangeTarget = "/v1/projects/proj-ac/apps/1:1:desktop:ac:exchangeDebugToken";

// ["ac", Custom(129, ["key-ac","1:1:desktop:ac","1","proj-ac"]+[None]*10)]
const char kInitApp[] =
    "0c0207026163810c0e07066b65792d6163070e313a313a6465736b746f703a6163070131070770726f6a2d616300000000000000000000";
// ["ac", None, None, "quillmere-emulator-debug-token", None]
const char kActivate[] =
    "0c05070261630000071e7175696c6c6d6572652d656d756c61746f722d64656275672d746f6b656e00";
// ["ac", None, None, None, None]
const char kActivateWithoutToken[] = "0c050702616300000000";
// ["ac", None, None, "", None]
const char kActivateEmptyToken[] = "0c05070261630000070000";
// ["ac", None, None, "not-registered", None]
const char kActivateUnknownToken[] = "0c05070261630000070e6e6f742d7265676973746572656400";
// ["ac", False]
const char kAppFalse[] = "0c020702616302";
// ["ac", True]
const char kAppTrue[] = "0c020702616301";
// ["ac"]
const char kAppOnly[] = "0c0107026163";
// ["nobody", False]
const char kNobodyFalse[] = "0c0207066e6f626f647902";
// [None]
const char kNullReply[] = "0c0100";
// ["emulated-appcheck-token-1"], ["...-2"], ["...-3"]
const char kToken1[] = "0c010719656d756c617465642d617070636865636b2d746f6b656e2d31";
const char kToken2[] = "0c010719656d756c617465642d617070636865636b2d746f6b656e2d32";
const char kToken3[] = "0c010719656d756c617465642d617070636865636b2d746f6b656e2d33";
// ["emulated-limited-appcheck-token-1"], ["emulated-limited-appcheck-token-3"]
const char kLimited1[] = "0c010721656d756c617465642d6c696d697465642d617070636865636b2d746f6b656e2d31";
const char kLimited3[] = "0c010721656d756c617465642d6c696d697465642d617070636865636b2d746f6b656e2d33";
// Success envelope 0 + {"token": "emulated-appcheck-token-1"} (and -2)
const char kEvent1[] = "000d010705746f6b656e0719656d756c617465642d617070636865636b2d746f6b656e2d31";
const char kEvent2[] = "000d010705746f6b656e0719656d756c617465642d617070636865636b2d746f6b656e2d32";
// ["plugins.flutter.io/firebase_app_check/token/ac"]
const char kChannelReply[] =
    "0c01072e706c7567696e732e666c75747465722e696f2f66697265626173655f6170705f636865636b2f746f6b656e2f6163";
// Method call "listen" with null arguments, and its success envelope.
const char kListen[] = "07066c697374656e00";
const char kStreamOk[] = "0000";
// ["invalid-configuration", "Missing debug token", None]
const char kMissingDebugToken[] =
    "0c030715696e76616c69642d636f6e66696775726174696f6e07134d697373696e6720646562756720746f6b656e00";
// ["unknown", "The server responded with an error.\nHTTP status code: 403 \nResponse body: "
//  "{\"error\":{\"code\":403,\"message\":\"App attestation failed.\"}}\n", None]
const char kRefused403[] =
    "0c030707756e6b6e6f776e07855468652073657276657220726573706f6e646564207769746820616e206572726f722e0a485454502073"
    "746174757320636f64653a20343033200a526573706f6e736520626f64793a207b226572726f72223a7b22636f6465223a3430332c226d"
    "657373616765223a22417070206174746573746174696f6e206661696c65642e227d7d0a00";
// ["unknown", "The server responded with an error.\nHTTP status code: 500 \nResponse body: \n", None]
const char kFailed500[] =
    "0c030707756e6b6e6f776e074b5468652073657276657220726573706f6e646564207769746820616e206572726f722e0a485454502073"
    "746174757320636f64653a20353030200a526573706f6e736520626f64793a200a00";
// ["unknown", "The server's token response holds no token.", None]
const char kNoTokenInAnswer[] =
    "0c030707756e6b6e6f776e072b54686520736572766572277320746f6b656e20726573706f6e736520686f6c6473206e6f20746f6b656e"
    "2e00";
// ["no-app", "No Firebase App named \"nobody\" exists; call initializeApp first.", None]
const char kNoApp[] =
    "0c0307066e6f2d61707007404e6f20466972656261736520417070206e616d656420226e6f626f647922206578697374733b2063616c6c"
    "20696e697469616c697a654170702066697273742e00";
// [Custom(129, ["emulated-appcheck-token-1", I64(...)])]: the bytes before the 8 expiry bytes.
const char kTokenResult1Prefix[] = "0c01810c020719656d756c617465642d617070636865636b2d746f6b656e2d3104";

// The exchange body the client sends, as the request log shows it.
// As the emulator logs them: the 30-byte debug token redacted.
const char kExchangeBody[] = "{\n  \"debug_token\": \"<redacted len=30>\"\n}\n";
const char kLimitedExchangeBody[] =
    "{\n  \"debug_token\": \"<redacted len=30>\",\n  \"limited_use\": true\n}\n";

class ConsoleAppCheckTest : public ConsoleEmulatorTest {
 protected:
  // A console with the App "ac" created.
  std::unique_ptr<ConsoleSession> Start(std::map<std::string, std::string> env = {}) {
    return StartConsole(kInitApp, std::move(env));
  }

  std::vector<LoggedRequest> Exchanges() const { return emulator_->RequestLog("/v1/projects/"); }
  // Waits (boundedly) until `count` exchanges reached the service: an
  // exchange a fault delays is held from then on.
  void AwaitExchanges(size_t count) const {
    for (int i = 0; i < 2000 && Exchanges().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(Exchanges().size(), count) << "the exchange never reached the service";
  }

  void ConfigureService(const std::string& json) {
    HttpReply reply = emulator_->Call("POST", "/control/app_check", json);
    ASSERT_EQ(reply.status, 200) << reply.body;
  }

  static void ExpectCleanExit(ConsoleSession* session) {
    EXPECT_EQ(session->Finish(), 0) << session->errors();
    EXPECT_THAT(session->errors(), ::testing::Not(HasSubstr("ASSERT")));
    for (const std::string& line : session->lines()) EXPECT_NE(line.rfind("error ", 0), 0u) << line;
  }
};

TEST_F(ConsoleAppCheckTest, DebugTokenBuysATokenThatIsReusedWithinItsLifetime) {
  auto console = Start();
  int64_t before = static_cast<int64_t>(std::time(nullptr));
  EXPECT_EQ(console->Call("a", kApi + "activate", kActivate), kNullReply);
  EXPECT_EQ(console->Call("g1", kApi + "getToken", kAppFalse), kToken1);
  EXPECT_EQ(console->Call("g2", kApi + "getToken", kAppFalse), kToken1);
  std::string result = console->Call("r", kApi + "getTokenResult", kAppFalse);
  int64_t after = static_cast<int64_t>(std::time(nullptr));
  EXPECT_EQ(Exchanges().size(), 1u) << "the second get and the result came from the cache";
  EXPECT_EQ(console->Call("g3", kApi + "getToken", kAppTrue), kToken2);
  EXPECT_EQ(Exchanges().size(), 2u) << "a forced refresh asks again";
  ExpectCleanExit(console.get());

  // The expiry: the emulator's Date plus its 3600 s lifetime, in milliseconds.
  ASSERT_EQ(result.size(), std::string(kTokenResult1Prefix).size() + 16) << result;
  EXPECT_EQ(result.substr(0, std::string(kTokenResult1Prefix).size()), kTokenResult1Prefix);
  uint64_t expiry = 0;
  for (int i = 7; i >= 0; --i) {
    expiry = expiry << 8 | std::stoul(result.substr(result.size() - 16 + 2 * i, 2), nullptr, 16);
  }
  EXPECT_EQ(expiry % 1000, 0u);
  EXPECT_GE(static_cast<int64_t>(expiry / 1000) - 3600, before);
  EXPECT_LE(static_cast<int64_t>(expiry / 1000) - 3600, after);

  // What went over the wire.
  std::vector<LoggedRequest> sent = Exchanges();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].scheme, "https");
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, kExchangeTarget);
  EXPECT_THAT(sent[0].headers, ::testing::IsSupersetOf({"X-Goog-Api-Key:<redacted len=6>", "Content-Type:application/json"}));
  EXPECT_EQ(sent[0].body, kExchangeBody);
}

TEST_F(ConsoleAppCheckTest, AShortenedLifetimeMakesEveryGetAsk) {
  ConfigureService(R"({"ttl_seconds":0})");
  auto console = Start();
  console->Call("a", kApi + "activate", kActivate);
  EXPECT_EQ(console->Call("g1", kApi + "getToken", kAppFalse), kToken1);
  EXPECT_EQ(console->Call("g2", kApi + "getToken", kAppFalse), kToken2);
  EXPECT_EQ(Exchanges().size(), 2u);
  ExpectCleanExit(console.get());
}

TEST_F(ConsoleAppCheckTest, TokensAreStreamedAfterListenButLimitedUseTokensNeverAre) {
  auto console = Start();
  console->Call("a", kApi + "activate", kActivate);
  EXPECT_EQ(console->Call("reg", kApi + "registerTokenListener", kAppOnly), kChannelReply);
  EXPECT_EQ(console->Call("listen", kTokenChannel, kListen), kStreamOk);
  EXPECT_EQ(console->Call("l1", kApi + "getLimitedUseAppCheckToken", kAppOnly), kLimited1);
  // Not cached: the next get asks, and its token is streamed before the reply.
  EXPECT_EQ(console->Call("g1", kApi + "getToken", kAppFalse), kToken2);
  EXPECT_LT(console->IndexOf("recv - " + kTokenChannel + " "), console->IndexOf("reply g1 "));
  EXPECT_EQ(console->Call("l2", kApi + "getLimitedUseAppCheckToken", kAppOnly), kLimited3);
  EXPECT_EQ(console->Call("g2", kApi + "getToken", kAppFalse), kToken2);  // still the cached one
  ExpectCleanExit(console.get());
  EXPECT_THAT(console->Received(kTokenChannel), ElementsAre(kEvent2));
  std::vector<LoggedRequest> sent = Exchanges();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].body, kLimitedExchangeBody);
  EXPECT_EQ(sent[1].body, kExchangeBody);
  EXPECT_EQ(sent[2].body, kLimitedExchangeBody);
}

TEST_F(ConsoleAppCheckTest, ListeningAfterATokenWasObtainedDeliversItAtOnce) {
  auto console = Start();
  console->Call("a", kApi + "activate", kActivate);
  EXPECT_EQ(console->Call("g1", kApi + "getToken", kAppFalse), kToken1);
  console->Call("reg", kApi + "registerTokenListener", kAppOnly);
  EXPECT_EQ(console->Call("listen", kTokenChannel, kListen), kStreamOk);
  EXPECT_THAT(console->Received(kTokenChannel), ElementsAre(kEvent1));
  // A second registration gives the same name and a fresh stream: nothing
  // reaches the application until it listens again.
  EXPECT_EQ(console->Call("reg2", kApi + "registerTokenListener", kAppOnly), kChannelReply);
  console->Call("g2", kApi + "getToken", kAppTrue);
  EXPECT_THAT(console->Received(kTokenChannel), ElementsAre(kEvent1));
  ExpectCleanExit(console.get());
}

TEST_F(ConsoleAppCheckTest, TheDebugTokenComesFromActivateOrTheEnvironment) {
  struct Case {
    const char* name;
    std::vector<const char*> activations;
    std::map<std::string, std::string> env;
    const char* reply;
    size_t exchanges;
  };
  const Case kCases[] = {
      {"none anywhere", {kActivateWithoutToken}, {}, kMissingDebugToken, 0},
      {"an empty token keeps the earlier one", {kActivate, kActivateEmptyToken}, {}, kToken1, 1},
      {"the environment", {kActivateWithoutToken}, {{"APP_CHECK_DEBUG_TOKEN", "quillmere-emulator-debug-token"}},
       kToken1, 1},
      {"activate wins over the environment", {kActivate}, {{"APP_CHECK_DEBUG_TOKEN", "not-registered"}}, kToken1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    emulator_->Reset();
    auto console = Start(c.env);
    for (size_t i = 0; i < c.activations.size(); ++i) {
      EXPECT_EQ(console->Call("a" + std::to_string(i), kApi + "activate", c.activations[i]), kNullReply);
    }
    EXPECT_EQ(console->Call("g", kApi + "getToken", kAppFalse), c.reply);
    if (c.reply == kMissingDebugToken) {
      EXPECT_EQ(console->Call("l", kApi + "getLimitedUseAppCheckToken", kAppOnly), kMissingDebugToken);
    }
    EXPECT_EQ(Exchanges().size(), c.exchanges);
    ExpectCleanExit(console.get());
  }
}

TEST_F(ConsoleAppCheckTest, RefusalsAndUnusableAnswersFailWithTheirCause) {
  struct Case {
    const char* name;
    std::optional<FaultSpec> fault;
    const char* activation;
    // Either the whole reply or a text its message must contain.
    const char* reply;
    std::string message_part;
  };
  const Case kCases[] = {
      {"unknown debug token", std::nullopt, kActivateUnknownToken, kRefused403, ""},
      {"server error", FaultSpec("status").Status(500).PathPrefix("/v1/projects/"), kActivate, kFailed500, ""},
      {"empty answer", FaultSpec("empty").PathPrefix("/v1/projects/"), kActivate, kNoTokenInAnswer, ""},
      {"malformed answer", FaultSpec("malformed").PathPrefix("/v1/projects/"), kActivate, nullptr,
       "The server's token response could not be read ("},
      {"connection cut", FaultSpec("cut").PathPrefix("/v1/projects/"), kActivate, nullptr,
       "Could not reach the App Check service: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    emulator_->Reset();
    if (c.fault) emulator_->InjectFault(*c.fault);
    auto console = Start();
    console->Call("a", kApi + "activate", c.activation);
    std::string reply = console->Call("g", kApi + "getToken", kAppFalse);
    if (c.reply != nullptr) {
      EXPECT_EQ(reply, c.reply);
    } else {
      // ["unknown" or "server-unreachable", message..., None]
      EXPECT_EQ(reply.substr(0, 6), "0c0307") << reply;
      EXPECT_THAT(reply, HasSubstr(HexOf(c.message_part))) << reply;
    }
    // Nothing was cached: the next get asks the service again, which now
    // answers.
    EXPECT_EQ(console->Call("g2", kApi + "getToken", kAppFalse),
              c.activation == kActivateUnknownToken ? kRefused403 : kToken1);
    EXPECT_EQ(Exchanges().size(), 2u);
    ExpectCleanExit(console.get());
  }
}

// The debug token comes from the application or the environment as any
// bytes; one that is not text fails that request, and the console goes on.
TEST_F(ConsoleAppCheckTest, ADebugTokenThatIsNotUtf8FailsTheRequestOnly) {
  // ["ac", None, None, b"\xff\xfe" as a string, None]
  const char kActivateInvalidToken[] = "0c050702616300000702fffe00";
  const std::string kInvalidConfiguration = "0c030715" + HexOf("invalid-configuration");
  struct Case {
    const char* name;
    const char* activation;
    std::map<std::string, std::string> env;
  };
  const Case kCases[] = {
      {"from activate", kActivateInvalidToken, {}},
      {"from the environment", kActivateWithoutToken, {{"APP_CHECK_DEBUG_TOKEN", "\xc3\x28"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    emulator_->Reset();
    auto console = Start(c.env);
    EXPECT_EQ(console->Call("a", kApi + "activate", c.activation), kNullReply);
    for (const char* channel : {"getToken", "getLimitedUseAppCheckToken"}) {
      std::string reply = console->Call(std::string("g-") + channel, kApi + channel,
                                        std::string(channel) == "getToken" ? kAppFalse : kAppOnly);
      EXPECT_EQ(reply.rfind(kInvalidConfiguration, 0), 0u) << reply;
      EXPECT_THAT(reply, HasSubstr(HexOf("not valid UTF-8"))) << reply;
    }
    EXPECT_TRUE(Exchanges().empty()) << "nothing went out";
    // Still serving.
    EXPECT_EQ(console->Call("s", kApi + "setTokenAutoRefreshEnabled", kAppTrue), kNullReply);
    EXPECT_EQ(console->Call("x", kApi + "getToken", kNobodyFalse), kNoApp);
    ExpectCleanExit(console.get());
  }
}

TEST_F(ConsoleAppCheckTest, AStalledServiceHoldsOnlyTheTokenRequest) {
  // Held until released below, however long the calls in between take.
  emulator_->InjectFault(FaultSpec("delay").DelayMs(600000).PathPrefix("/v1/projects/"));
  auto console = Start();
  console->Call("a", kApi + "activate", kActivate);
  console->Send("g", kApi + "getToken", kAppFalse);
  // The platform thread keeps serving other channels meanwhile.
  EXPECT_EQ(console->Call("s", kApi + "setTokenAutoRefreshEnabled", kAppTrue), kNullReply);
  EXPECT_EQ(console->Call("reg", kApi + "registerTokenListener", kAppOnly), kChannelReply);
  EXPECT_EQ(console->Call("x", kApi + "getToken", kNobodyFalse), kNoApp);
  EXPECT_EQ(console->IndexOf("reply g "), -1) << "the token request is still waiting";
  // When the service answers, so does the request.
  AwaitExchanges(1);
  emulator_->ReleaseDelayed();
  EXPECT_EQ(console->Reply("g"), kToken1);
  EXPECT_EQ(Exchanges().size(), 1u);
  ExpectCleanExit(console.get());
}

// Quitting while the exchange waits on a server that never answers must not
// wait for it: the drain gives up at once, and the provider's teardown ends
// the exchange instead of waiting out its time limit (30 s). The bound is
// generous; a hang shows as many times it.
TEST_F(ConsoleAppCheckTest, QuitDuringAStalledExchangeReturnsPromptly) {
  emulator_->InjectFault(FaultSpec("delay").DelayMs(600000).PathPrefix("/v1/projects/"));
  auto console = StartConsole(kInitApp, {}, {"--drain-ms", "0"});
  console->Call("a", kApi + "activate", kActivate);
  console->Send("g", kApi + "getToken", kAppFalse);
  // Quit only once the exchange is on the wire, held by the server.
  AwaitExchanges(1);

  auto quit_at = std::chrono::steady_clock::now();
  int exit_code = console->Finish();
  auto took = std::chrono::steady_clock::now() - quit_at;
  EXPECT_EQ(exit_code, 0) << console->errors();
  EXPECT_LT(took, std::chrono::seconds(5)) << console->errors();
  EXPECT_EQ(console->IndexOf("reply g " + std::string(kToken1)), -1) << "the server never answered";
}

// A script's "wait" holds its next line until the tagged reply is out, and
// gives up with an error line at its limit; the stalled token request makes
// the order visible.
TEST_F(ConsoleAppCheckTest, WaitHoldsTheScriptUntilTheTaggedReplyIsPrinted) {
  emulator_->InjectFault(FaultSpec("delay").DelayMs(600000).PathPrefix("/v1/projects/"));
  auto console = Start();
  console->Call("a", kApi + "activate", kActivate);
  for (const char* bad : {"wait", "wait g x", "wait g 1 2", "wait g -1"}) console->Line(bad);
  console->Line("wait none");
  console->Send("g", kApi + "getToken", kAppFalse);
  console->Line("wait g 1");
  console->Line("wait g");
  console->Send("after", kApi + "setTokenAutoRefreshEnabled", kAppTrue);
  // The service answers only after the short wait gave up, while the long
  // one holds the script.
  ASSERT_TRUE(console->AwaitLine("error wait g:"));
  AwaitExchanges(1);
  EXPECT_EQ(console->IndexOf("reply after "), -1) << "the script went on past the wait";
  emulator_->ReleaseDelayed();
  EXPECT_EQ(console->Reply("after"), kNullReply);

  std::vector<std::string> printed = console->lines();
  std::vector<std::string> errors;
  for (const std::string& line : printed) {
    if (line.rfind("error ", 0) == 0) errors.push_back(line);
  }
  EXPECT_THAT(errors, ElementsAre("error usage: wait TAG [MS]", "error usage: wait TAG [MS]",
                                  "error usage: wait TAG [MS]", "error usage: wait TAG [MS]",
                                  "error wait none: nothing was sent with this tag",
                                  "error wait g: no reply within 1 ms"));
  int timed_out = console->IndexOf("error wait g:");
  int reply_g = console->IndexOf("reply g ");
  int reply_after = console->IndexOf("reply after ");
  ASSERT_NE(reply_g, -1) << "the wait returned before the reply was printed";
  EXPECT_LT(timed_out, reply_g);
  EXPECT_LT(reply_g, reply_after);
  EXPECT_EQ(console->Reply("g"), kToken1);
  // The error lines above were the console's own; it went on after each.
  EXPECT_EQ(console->Finish(), 0) << console->errors();
}

}  // namespace
}  // namespace quillmere::testing
