// Remote configuration end to end: the application's bytes go through the
// console, the bridge, the client and the transport to the emulator and
// back. Expected bytes come from tests/tools/std_codec.py; the comment above
// each constant is the value it encodes.
#include <memory>
#include <string>
#include <vector>

#include "emulator/testing/emulator_process.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/console_emulator_fixture.h"
#include "tests/console_session.h"

namespace quillmere::testing {
namespace {

using ::testing::Not;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const std::string kApi =
    "dev.flutter.pigeon.firebase_remote_config_platform_interface.FirebaseRemoteConfigHostApi.";
const std::string kCore = "dev.flutter.pigeon.firebase_core_platform_interface.FirebaseCoreHostApi.";
const std::string kUpdates = "plugins.flutter.io/firebase_remote_config_updated";
const std::string kFetchPath = "/v1/projects/proj-rc/namespaces/firebase:fetch";

// ["rc", Custom(129, ["key-rc", "1:1:desktop:rc", "1", "proj-rc"] + [None] * 10)]
const char kInitRc[] =
    "0c0207027263810c0e07066b65792d7263070e313a313a6465736b746f703a7263070131070770726f6a2d7263000000000000000000"
    "00";
// ["[DEFAULT]", Custom(129, ["key-rc", "1:1:desktop:rc", "1", "proj-rc"] + [None] * 10)]
const char kInitDefault[] =
    "0c0207095b44454641554c545d810c0e07066b65792d7263070e313a313a6465736b746f703a7263070131070770726f6a2d7263000000"
    "00000000000000";
// ["rc"]
const char kAppRc[] = "0c0107027263";
// ["nobody"]
const char kAppNobody[] = "0c0107066e6f626f6479";
// [None]
const char kAppNull[] = "0c0100";
// ["rc", {"count": 5, "flag": True, "greeting": "hi", "list": [1], "ratio": 0.5}]
const char kSetDefaults[] =
    "0c02070272630d050705636f756e7403050000000704666c61670107086772656574696e670702686907046c6973740c01030100000007"
    "05726174696f060000000000000000e03f";
// ["rc", Custom(129, [30, 0])]: 32-bit integers, as the engine sends small values.
const char kSettings32[] = "0c0207027263810c02031e0000000300000000";
// ["rc", Custom(129, [I64(60), I64(3600)])]
const char kSettings64[] = "0c0207027263810c02043c0000000000000004100e000000000000";
// ["rc", Custom(129, ["30", 0])]
const char kSettingsText[] = "0c0207027263810c02070233300300000000";
// ["rc", Custom(129, [-1, 0])]
const char kSettingsNegative[] = "0c0207027263810c0203ffffffff0300000000";
// ["rc", {"plan": "pro"}]
const char kCustomSignals[] = "0c02070272630d010704706c616e070370726f";
// [None], [True], [False]
const char kNullReply[] = "0c0100";
const char kTrueReply[] = "0c0101";
const char kFalseReply[] = "0c0102";
// [{"fetchTimeout": I64(30), "lastFetchStatus": "noFetchYet", "lastFetchTime": I64(0),
//   "minimumFetchInterval": I64(0)}]
const char kPropsInitial[] =
    "0c010d04070c666574636854696d656f7574041e00000000000000070f6c6173744665746368537461747573070a6e6f466574636859"
    "6574070d6c617374466574636854696d6504000000000000000007146d696e696d756d4665746368496e74657276616c04000000000000"
    "0000";
// [{"fetchTimeout": I64(60), "lastFetchStatus": "noFetchYet", "lastFetchTime": I64(0),
//   "minimumFetchInterval": I64(3600)}]
const char kProps60[] =
    "0c010d04070c666574636854696d656f7574043c00000000000000070f6c6173744665746368537461747573070a6e6f466574636859"
    "6574070d6c617374466574636854696d6504000000000000000007146d696e696d756d4665746368496e74657276616c04100e000000"
    "000000";
// [{"count": {"source": "default", "value": b"5"}, "flag": {"source": "default", "value": b"true"},
//   "greeting": {"source": "default", "value": b"hi"}, "list": {"source": "default", "value": b""},
//   "ratio": {"source": "default", "value": b"0.5"}}]
const char kAllDefaults[] =
    "0c010d050705636f756e740d020706736f75726365070764656661756c74070576616c75650801350704666c61670d020706736f7572"
    "6365070764656661756c74070576616c756508047472756507086772656574696e670d020706736f75726365070764656661756c7407"
    "0576616c75650802686907046c6973740d020706736f75726365070764656661756c74070576616c756508000705726174696f0d0207"
    "06736f75726365070764656661756c74070576616c75650803302e35";
// [{"color": {"source": "remote", "value": b"blue"}, "count": {"source": "default", "value": b"5"},
//   "flag": {"source": "default", "value": b"true"}, "greeting": {"source": "remote", "value": b"hello"},
//   "list": {"source": "default", "value": b""}, "ratio": {"source": "default", "value": b"0.5"}}]
const char kAllActive[] =
    "0c010d060705636f6c6f720d020706736f75726365070672656d6f7465070576616c75650804626c75650705636f756e740d02070673"
    "6f75726365070764656661756c74070576616c75650801350704666c61670d020706736f75726365070764656661756c74070576616c"
    "756508047472756507086772656574696e670d020706736f75726365070672656d6f7465070576616c7565080568656c6c6f07046c69"
    "73740d020706736f75726365070764656661756c74070576616c756508000705726174696f0d020706736f7572636507076465666175"
    "6c74070576616c75650803302e35";
// ["unimplemented", "SetCustomSignals is not supported on Windows.", None]
const char kUnimplemented[] =
    "0c03070d756e696d706c656d656e746564072d536574437573746f6d5369676e616c73206973206e6f7420737570706f72746564206f"
    "6e2057696e646f77732e00";
// ["app_name_arg unexpectedly null.", "Error", None]
const char kNullNameError[] =
    "0c03071f6170705f6e616d655f61726720756e65787065637465646c79206e756c6c2e07054572726f7200";
// ["no-app", "No Firebase App named \"nobody\" exists; call initializeApp first.", None]
const char kNoAppNobody[] =
    "0c0307066e6f2d61707007404e6f20466972656261736520417070206e616d656420226e6f626f647922206578697374733b2063616c"
    "6c20696e697469616c697a654170702066697273742e00";
// ["invalid-argument", "fetchTimeoutSeconds and minimumFetchIntervalSeconds must not be negative.", None]
const char kNegativeSettings[] =
    "0c030710696e76616c69642d617267756d656e740749666574636854696d656f75745365636f6e647320616e64206d696e696d756d46"
    "65746368496e74657276616c5365636f6e6473206d757374206e6f74206265206e656761746976652e00";
// Method calls "listen"/"cancel" with {"appName": "rc"} or null, and their envelopes.
const char kListenRc[] = "07066c697374656e0d0107076170704e616d6507027263";
const char kCancelRc[] = "070663616e63656c0d0107076170704e616d6507027263";
const char kListenNoArgs[] = "07066c697374656e00";
const char kCancelNoArgs[] = "070663616e63656c00";
const char kStreamOk[] = "0000";
// Error envelope "no-app", "No Firebase App named \"[DEFAULT]\" exists; call initializeApp first.", None
const char kListenNoDefaultApp[] =
    "0107066e6f2d61707007434e6f20466972656261736520417070206e616d656420225b44454641554c545d22206578697374733b2063"
    "616c6c20696e697469616c697a654170702066697273742e00";

// The start of a three-element error envelope with this code.
const char kThrottleEnvelope[] = "0c0307087468726f74746c65";  // ["throttle", ...
const char kUnknownEnvelope[] = "0c030707756e6b6e6f776e";     // ["unknown", ...

class ConsoleRemoteConfigTest : public ConsoleEmulatorTest {
 protected:
  // A console with the App "rc" created.
  std::unique_ptr<ConsoleSession> Start() { return StartConsole(kInitRc); }

  static void SetTemplate(const std::string& body) {
    auto reply = emulator_->Call("PUT", "/control/remote_config/templates/proj-rc", body);
    ASSERT_EQ(reply.status, 200) << reply.body;
  }
  static size_t Fetches() { return emulator_->RequestLog(kFetchPath).size(); }
};

TEST_F(ConsoleRemoteConfigTest, DefaultsSettingsFetchActivateAndGetAll) {
  SetTemplate(R"({"parameters":{"greeting":"hello","color":"blue"}})");
  auto console = Start();
  EXPECT_EQ(console->Call("d", kApi + "setDefaults", kSetDefaults), kNullReply);
  EXPECT_EQ(console->Call("s", kApi + "setConfigSettings", kSettings32), kNullReply);
  EXPECT_EQ(console->Call("p0", kApi + "getProperties", kAppRc), kPropsInitial);
  EXPECT_EQ(console->Call("i", kApi + "ensureInitialized", kAppRc), kNullReply);

  EXPECT_EQ(console->Call("f", kApi + "fetch", kAppRc), kNullReply);
  EXPECT_EQ(console->Call("g0", kApi + "getAll", kAppRc), kAllDefaults);  // fetched, not active
  EXPECT_EQ(console->Call("a1", kApi + "activate", kAppRc), kTrueReply);
  EXPECT_EQ(console->Call("a2", kApi + "activate", kAppRc), kFalseReply);
  EXPECT_EQ(console->Call("g1", kApi + "getAll", kAppRc), kAllActive);
  std::string properties = console->Call("p1", kApi + "getProperties", kAppRc);
  EXPECT_THAT(properties, HasSubstr(HexOf("success")));
  EXPECT_THAT(properties, Not(HasSubstr(HexOf("noFetchYet"))));
  EXPECT_EQ(console->Finish(), 0);

  std::vector<LoggedRequest> log = emulator_->RequestLog(kFetchPath);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, kFetchPath + std::string("?key=<redacted len=6>"));
  bool identified = false;
  for (const std::string& header : log[0].headers) {
    if (header.rfind("x-firebase-client:", 0) == 0) {
      identified = true;
      EXPECT_THAT(header, HasSubstr("flutter-fire-rc/6.6.0"));
      EXPECT_THAT(header, HasSubstr("fire-cpp/13.11.0"));
    }
  }
  EXPECT_TRUE(identified);
}

TEST_F(ConsoleRemoteConfigTest, SettingsAsThe64BitIntegersOfTheClass) {
  auto console = Start();
  EXPECT_EQ(console->Call("s", kApi + "setConfigSettings", kSettings64), kNullReply);
  EXPECT_EQ(console->Call("p", kApi + "getProperties", kAppRc), kProps60);
  EXPECT_EQ(console->Call("n", kApi + "setConfigSettings", kSettingsNegative), kNegativeSettings);
  std::string text = console->Call("t", kApi + "setConfigSettings", kSettingsText);
  EXPECT_THAT(text, StartsWith("0c0307")) << text;  // an exception text, "Error", null
  EXPECT_THAT(text, HasSubstr(HexOf("Error")));
  EXPECT_EQ(console->Call("p2", kApi + "getProperties", kAppRc), kProps60);
}

TEST_F(ConsoleRemoteConfigTest, FetchAndActivateThenTheIntervalHoldsTheNextOne) {
  SetTemplate(R"({"parameters":{"greeting":"hello","color":"blue"}})");
  auto console = Start();
  EXPECT_EQ(console->Call("d", kApi + "setDefaults", kSetDefaults), kNullReply);
  EXPECT_EQ(console->Call("fa1", kApi + "fetchAndActivate", kAppRc), kTrueReply);
  EXPECT_EQ(console->Call("g", kApi + "getAll", kAppRc), kAllActive);
  // Within the default interval of 12 hours: no request, nothing new.
  EXPECT_EQ(console->Call("fa2", kApi + "fetchAndActivate", kAppRc), kFalseReply);
  EXPECT_EQ(console->Call("f", kApi + "fetch", kAppRc), kNullReply);
  EXPECT_EQ(Fetches(), 1u);
}

TEST_F(ConsoleRemoteConfigTest, ServiceThrottlingAnswersThrottleAndHoldsFurtherFetches) {
  emulator_->InjectFault(FaultSpec("status").Status(429).Header("Retry-After", "3600").PathPrefix(kFetchPath));
  auto console = Start();
  EXPECT_THAT(console->Call("f1", kApi + "fetch", kAppRc), StartsWith(kThrottleEnvelope));
  EXPECT_THAT(console->Call("f2", kApi + "fetch", kAppRc), StartsWith(kThrottleEnvelope));
  EXPECT_THAT(console->Call("fa", kApi + "fetchAndActivate", kAppRc), StartsWith(kThrottleEnvelope));
  EXPECT_EQ(Fetches(), 1u);  // the later ones never left the client
  EXPECT_THAT(console->Call("p", kApi + "getProperties", kAppRc), HasSubstr(HexOf("throttle")));
}

TEST_F(ConsoleRemoteConfigTest, FailedFetchesAnswerUnknownNotThrottle) {
  SetTemplate(R"({"parameters":{"greeting":"hello"}})");
  struct Case {
    const char* name;
    FaultSpec fault;
    const char* message_part;
  };
  const Case kCases[] = {
      {"server error", FaultSpec("status").Status(503), "HTTP 503"},
      {"malformed 200", FaultSpec("malformed"), "could not be read"},
      {"empty 200", FaultSpec("empty"), "without a body"},
  };
  auto console = Start();
  int round = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string tag = std::to_string(++round);
    emulator_->InjectFault(FaultSpec(c.fault).PathPrefix(kFetchPath));
    std::string failed = console->Call("f" + tag, kApi + "fetch", kAppRc);
    EXPECT_THAT(failed, StartsWith(kUnknownEnvelope));
    EXPECT_THAT(failed, HasSubstr(HexOf(c.message_part)));
    EXPECT_THAT(console->Call("p" + tag, kApi + "getProperties", kAppRc), HasSubstr(HexOf("failure")));
  }
  // None of them counted as a fetch: the next one goes out and succeeds.
  EXPECT_EQ(console->Call("ok", kApi + "fetch", kAppRc), kNullReply);
  EXPECT_EQ(Fetches(), 4u);
}

TEST_F(ConsoleRemoteConfigTest, ArgumentAndAppErrors) {
  auto console = Start();
  EXPECT_EQ(console->Call("c", kApi + "setCustomSignals", kCustomSignals), kUnimplemented);
  EXPECT_EQ(console->Call("n", kApi + "fetch", kAppNull), kNullNameError);
  EXPECT_EQ(console->Call("u", kApi + "fetch", kAppNobody), kNoAppNobody);
  EXPECT_EQ(console->Call("u2", kApi + "getAll", kAppNobody), kNoAppNobody);
  EXPECT_EQ(Fetches(), 0u);
}

TEST_F(ConsoleRemoteConfigTest, UpdateChannelListensPerAppAndStaysSilent) {
  SetTemplate(R"({"parameters":{"greeting":"hello"}})");
  auto console = Start();
  EXPECT_EQ(console->Call("l1", kUpdates, kListenRc), kStreamOk);
  EXPECT_EQ(console->Call("fa", kApi + "fetchAndActivate", kAppRc), kTrueReply);
  EXPECT_EQ(console->Call("c1", kUpdates, kCancelRc), kStreamOk);
  // Without arguments the listen is for "[DEFAULT]", which does not exist yet.
  EXPECT_EQ(console->Call("l2", kUpdates, kListenNoArgs), kListenNoDefaultApp);
  EXPECT_THAT(console->Call("init2", kCore + "initializeApp", kInitDefault), StartsWith("0c01820c"));
  EXPECT_EQ(console->Call("l3", kUpdates, kListenNoArgs), kStreamOk);
  EXPECT_EQ(console->Call("c3", kUpdates, kCancelNoArgs), kStreamOk);
  EXPECT_EQ(console->Finish(), 0);
  EXPECT_THAT(console->Received(kUpdates), IsEmpty());
}

TEST_F(ConsoleRemoteConfigTest, ActiveValuesSurviveARestartOfTheApplication) {
  SetTemplate(R"({"parameters":{"greeting":"hello","color":"blue"}})");
  {
    auto console = Start();
    EXPECT_EQ(console->Call("d", kApi + "setDefaults", kSetDefaults), kNullReply);
    EXPECT_EQ(console->Call("fa", kApi + "fetchAndActivate", kAppRc), kTrueReply);
    EXPECT_EQ(console->Finish(), 0);
  }
  SetTemplate(R"({"parameters":{"greeting":"changed"}})");
  auto console = Start();
  EXPECT_EQ(console->Call("g", kApi + "getAll", kAppRc), kAllActive);
  EXPECT_THAT(console->Call("p", kApi + "getProperties", kAppRc), HasSubstr(HexOf("success")));
  // The stored fetch is young: the default interval holds the next one.
  EXPECT_EQ(console->Call("fa", kApi + "fetchAndActivate", kAppRc), kFalseReply);
  EXPECT_EQ(Fetches(), 1u);
}

}  // namespace
}  // namespace quillmere::testing
