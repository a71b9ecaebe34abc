// The debug provider and its factory through the client, with the network
// replaced by a scripted transport: where the debug token comes from, what is
// sent, which thread answers, and how providers follow their Apps.
#include "app_check/debug_provider.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_check/app_check.h"
#include "app_check/app_check_internal.h"
#include "app_check/testing/test_apps.h"
#include "app_check/token_exchange.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rest/transport.h"
#include "runtime/testing/app_test_util.h"
#include "runtime/testing/fake_wall_clock.h"

namespace firebase {
namespace app_check {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

::testing::Environment* const kDataHome = ::testing::AddGlobalTestEnvironment(new testing::DataHomeEnvironment);

// This is an upper bound in milliseconds on each future wait; a passing wait returns as soon as
// the future completes.
constexpr int kWaitMs = 60000;

// The thread field lets tests check which thread performed each transfer.
struct SentRequest {
  std::string url;
  std::string method;
  std::map<std::string, std::string> headers;
  std::string body;
  std::thread::id thread;
};

// What the scripted transport saw and what it answers next. One per test,
// reached through a process-wide pointer because transports are made by a
// plain function.
class ScriptedService {
 public:
  // From here on every transport the client makes serves requests through Serve on current_, so
  // only one ScriptedService may be alive at a time.
  ScriptedService() {
    current_ = this;
    rest::InstallTransportMaker(&Make);
  }
  ~ScriptedService() {
    // The maker is uninstalled before current_ is cleared, so no new transport can be made that
    // would reach a null current_.
    rest::InstallTransportMaker(nullptr);
    current_ = nullptr;
  }

  // This replaces the scripted answer for every later request, not just the next one.
  void AnswerWith(std::vector<std::string> header_lines, std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    header_lines_ = std::move(header_lines);
    body_ = std::move(body);
  }
  // It returns a copy taken under the lock, because a provider thread may still be appending.
  std::vector<SentRequest> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  class Transport : public rest::Transport {
   public:
    void RunTransfer(rest::Request* request, rest::Response* response,
                     std::unique_ptr<rest::Controller>*) override {
      // The transfer is answered synchronously on the calling thread, so the thread recorded in
      // Serve is the one that ran the transfer.
      current_->Serve(request, response);
    }
  };
  static std::unique_ptr<rest::Transport> Make() { return std::make_unique<Transport>(); }

  // The request is recorded and the script copied under the lock; the response is then fed outside
  // it.
  void Serve(rest::Request* request, rest::Response* response) {
    std::vector<std::string> lines;
    std::string body;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back({request->url(), request->method(), request->headers(), request->body_text(),
                       std::this_thread::get_id()});
      lines = header_lines_;
      body = body_;
    }
    for (const std::string& line : lines) response->TakeHeaderLine(line.data(), line.size());
    // A bare CRLF ends the header block, after which the body follows.
    response->TakeHeaderLine("\r\n", 2);
    if (!body.empty()) response->TakeBodyChunk(body.data(), body.size());
    // Both sides are marked completed so the client sees the transfer as finished.
    request->SetCompleted();
    response->SetCompleted();
  }

  static inline ScriptedService* current_ = nullptr;
  mutable std::mutex mutex_;
  // By default every request gets a 200 carrying the token "exchanged" with a ttl of 3600 seconds,
  // which the shape test expects as an expiry 3600 seconds past the fake clock.
  std::vector<std::string> header_lines_ = {"HTTP/1.1 200 OK\r\n", "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"};
  std::string body_ = R"({"token":"exchanged","ttl":"3600s"})";
  std::vector<SentRequest> sent_;
};

// Notes the thread a new token is delivered on.
class ThreadListener : public AppCheckListener {
 public:
  // Only the most recent delivery is kept; each call overwrites the thread.
  void OnAppCheckTokenChanged(const AppCheckToken&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    thread_ = std::this_thread::get_id();
  }
  std::thread::id thread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_;
  }

 private:
  mutable std::mutex mutex_;
  std::thread::id thread_;
};

class DebugProviderTest : public ::testing::Test {
 protected:
  // The factory is a process-wide singleton, so its token is cleared here and again in TearDown to
  // stop one test's token reaching the next; the https base URL lets the host check pass.
  void SetUp() override {
    internal::SetTokenExchangeBaseUrl("https://exchange.test");
    factory()->SetDebugToken("");
    AppCheck::SetAppCheckProviderFactory(factory());
  }
  void TearDown() override {
    AppCheck::SetAppCheckProviderFactory(nullptr);
    factory()->SetDebugToken("");
    internal::SetTokenExchangeBaseUrl("");
  }

  static DebugAppCheckProviderFactory* factory() { return DebugAppCheckProviderFactory::GetInstance(); }

  // A wait that times out fails the test through EXPECT_TRUE but still returns the future, so the
  // caller's own checks run too.
  static Future<AppCheckToken> Get(AppCheck* client, bool force = false) {
    Future<AppCheckToken> future = client->GetAppCheckToken(force);
    EXPECT_TRUE(future.Wait(kWaitMs));
    return future;
  }

  // The variable is unset for the whole test, so the machine's environment cannot supply a token
  // unless a case sets one.
  firebase::testing::ScopedEnv no_debug_token_{kDebugTokenVariable, std::nullopt};
  ScriptedService service_;
  // The scripted answers are dated 1994: judge validity on their clock.
  firebase::testing::FakeWallClock clock_{int64_t{784111777} * 1000};
  // Members are destroyed in reverse order, so apps_ and the providers tied to them go before
  // service_ uninstalls the scripted transport.
  testing::TestApps apps_{&clock_};
};

TEST_F(DebugProviderTest, WithoutADebugTokenNothingIsSent) {
  AppCheck* client = AppCheck::GetInstance(apps_.Create("no-token"));
  for (bool limited : {false, true}) {
    SCOPED_TRACE(limited);
    // Both kinds of get take the same path in Exchange, differing only in limited_use.
    Future<AppCheckToken> future = limited ? client->GetLimitedUseAppCheckToken() : client->GetAppCheckToken(false);
    // Answered at once, on this thread.
    EXPECT_EQ(future.status(), kFutureStatusComplete);
    EXPECT_EQ(future.error(), kAppCheckErrorInvalidConfiguration);
    EXPECT_EQ(future.error_message(), "Missing debug token");
  }
  // No request reached the transport.
  EXPECT_THAT(service_.sent(), IsEmpty());
}

TEST_F(DebugProviderTest, TheTokenSetOnTheFactoryWinsOverTheEnvironment) {
  struct Case {
    const char* name;
    std::string factory_token;
    std::optional<std::string> environment;
    std::string sent;
  };
  const Case kCases[] = {
      {"factory only", "from-factory", std::nullopt, "from-factory"},
      {"environment only", "", "from-env", "from-env"},
      {"both", "from-factory", "from-env", "from-factory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // This is scoped to one iteration, so each case starts from the unset variable again.
    firebase::testing::ScopedEnv environment(kDebugTokenVariable, c.environment);
    factory()->SetDebugToken(c.factory_token);
    // Each iteration creates a new App, so a new provider is made with the factory token just set.
    AppCheck* client = AppCheck::GetInstance(apps_.Create("source"));
    // service_ accumulates requests across iterations, so only the request added by this case is
    // checked.
    size_t before = service_.sent().size();
    Future<AppCheckToken> future = Get(client);
    EXPECT_EQ(future.error(), 0) << future.error_message();
    std::vector<SentRequest> sent = service_.sent();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().body, "{\n  \"debug_token\": \"" + c.sent + "\"\n}\n");
  }
}

TEST_F(DebugProviderTest, ExchangeIsAPostToTheAppsEndpointAnsweredOnTheProvidersThread) {
  factory()->SetDebugToken("dbg");
  App* app = apps_.Create("shape");
  AppCheck* client = AppCheck::GetInstance(app);
  ThreadListener listener;
  client->AddAppCheckListener(&listener);
  // The listener is added before the get so the delivery thread is recorded.
  Future<AppCheckToken> future = client->GetAppCheckToken(false);
  ASSERT_TRUE(future.Wait(kWaitMs));
  client->RemoveAppCheckListener(&listener);
  ASSERT_EQ(future.error(), 0) << future.error_message();
  EXPECT_EQ(future.result()->token, "exchanged");
  // For example, the fake clock's 784111777 seconds plus the 3600-second ttl gives 784115377
  // seconds, or 784115377000 milliseconds.
  EXPECT_EQ(future.result()->expire_time_millis, (784111777 + 3600) * int64_t{1000});
  Future<AppCheckToken> limited = client->GetLimitedUseAppCheckToken();
  ASSERT_TRUE(limited.Wait(kWaitMs));

  std::vector<SentRequest> sent = service_.sent();
  ASSERT_EQ(sent.size(), 2u);
  for (const SentRequest& request : sent) {
    EXPECT_EQ(request.url, std::string("https://exchange.test/v1/projects/") + app->options().project_id() +
                               "/apps/" + app->options().app_id() + ":exchangeDebugToken");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headers, (std::map<std::string, std::string>{{"Content-Type", "application/json"},
                                                                     {"X-Goog-Api-Key", app->options().api_key()}}));
    // The transfer never runs on the test's own thread.
    EXPECT_NE(request.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(sent[0].body, "{\n  \"debug_token\": \"dbg\"\n}\n");
  // limited_use appears in the body only for the limited-use request.
  EXPECT_EQ(sent[1].body, "{\n  \"debug_token\": \"dbg\",\n  \"limited_use\": true\n}\n");
  // One provider thread serves both, and answers there.
  EXPECT_EQ(sent[0].thread, sent[1].thread);
  EXPECT_EQ(listener.thread(), sent[0].thread);
}

TEST_F(DebugProviderTest, TwoGetsWithinTheLifetimeMakeOneExchange) {
  factory()->SetDebugToken("dbg");
  AppCheck* client = AppCheck::GetInstance(apps_.Create("once"));
  EXPECT_EQ(Get(client).result()->token, "exchanged");
  EXPECT_EQ(Get(client).result()->token, "exchanged");
  // The second get is served from the cache; only force makes a second exchange.
  EXPECT_EQ(service_.sent().size(), 1u);
  Get(client, /*force=*/true);
  EXPECT_EQ(service_.sent().size(), 2u);
}

TEST_F(DebugProviderTest, ABodyThatDoesNotParseFailsAndIsNotCached) {
  factory()->SetDebugToken("dbg");
  AppCheck* client = AppCheck::GetInstance(apps_.Create("garbage"));
  firebase::testing::LogCapture quiet;
  service_.AnswerWith({"HTTP/1.1 200 OK\r\n"}, "not json at all");
  Future<AppCheckToken> future = Get(client);
  EXPECT_EQ(future.error(), kAppCheckErrorUnknown);
  EXPECT_THAT(future.error_message(), ::testing::HasSubstr("could not be read"));
  // A failed exchange leaves the cached token at its default value.
  EXPECT_EQ(internal::AppCheckInternal::Of(client)->cached_token(), AppCheckToken());
  // The next get asks again rather than serving an empty token.
  Get(client);
  EXPECT_EQ(service_.sent().size(), 2u);
}

TEST_F(DebugProviderTest, EachAppHasOneProviderThatKeepsTheTokenItWasMadeWith) {
  factory()->SetDebugToken("first");
  App* a = apps_.Create("keep");
  AppCheckProvider* provider = factory()->CreateProvider(a);
  EXPECT_EQ(factory()->CreateProvider(a), provider);
  // A null App gets no provider and is not added to the map.
  EXPECT_EQ(factory()->CreateProvider(nullptr), nullptr);
  factory()->SetDebugToken("second");
  App* b = apps_.Create("keep");
  // A second App made under the same name still gets its own provider, which carries the token
  // "second".
  EXPECT_NE(factory()->CreateProvider(b), provider);
  Get(AppCheck::GetInstance(a));
  Get(AppCheck::GetInstance(b));
  std::vector<SentRequest> sent = service_.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, "{\n  \"debug_token\": \"first\"\n}\n");
  EXPECT_EQ(sent[1].body, "{\n  \"debug_token\": \"second\"\n}\n");
  // A deleted App takes its provider along: an App made later, even at the
  // same address, gets a fresh one with the current token.
  apps_.Delete(a);
  App* c = apps_.Create("keep");
  Get(AppCheck::GetInstance(c));
  // The new App's exchange sends the factory's current token, not the one the deleted App's
  // provider held.
  EXPECT_EQ(service_.sent().back().body, "{\n  \"debug_token\": \"second\"\n}\n");
}

TEST_F(DebugProviderTest, AnInsecureHostIsRefusedBeforeTheTokenLeaves) {
  factory()->SetDebugToken("secret");
  internal::SetTokenExchangeBaseUrl("http://exchange.example");
  Future<AppCheckToken> future = Get(AppCheck::GetInstance(apps_.Create("insecure")));
  EXPECT_EQ(future.error(), kAppCheckErrorInvalidConfiguration);
  EXPECT_THAT(future.error_message(), ::testing::HasSubstr("loopback"));
  // The refusal happens before any request reaches the transport.
  EXPECT_THAT(service_.sent(), IsEmpty());
}

}  // namespace
}  // namespace app_check
}  // namespace firebase
