// The client against fake providers: caching and expiry, listeners, the
// function-registry entries of every App, error paths, and calls from many
// threads at once.
#include "app_check/app_check.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_check/app_check_functions.h"
#include "app_check/app_check_internal.h"
#include "app_check/testing/fake_provider.h"
#include "app_check/testing/test_apps.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "runtime/app.h"
#include "runtime/testing/app_test_util.h"
#include "runtime/function_registry.h"
#include "runtime/testing/fake_wall_clock.h"
#include "runtime/wall_clock.h"

namespace firebase {
namespace app_check {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeProvider;
using testing::FakeProviderFactory;
using firebase::testing::FakeWallClock;

::testing::Environment* const kDataHome = ::testing::AddGlobalTestEnvironment(new testing::DataHomeEnvironment);

// The fake wall clock's start, in the whole seconds tokens are judged in.
constexpr int64_t kStartSeconds = FakeWallClock::kStartMs / 1000;

// A guard against hanging forever, not a limit the code must meet.
constexpr int kWaitMs = 60000;

// Collects what a listener or token function was told, in one shared log so
// that the order across listeners shows.
class CallLog {
 public:
  // Locked because listeners and token functions may log from the provider's thread while the test
  // reads.
  void Add(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy, so callers compare without holding the lock.
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class LoggingListener : public AppCheckListener {
 public:
  LoggingListener(std::string name, CallLog* log) : name_(std::move(name)), log_(log) {}
  // Entries read "name:token", the form every ElementsAre below matches.
  void OnAppCheckTokenChanged(const AppCheckToken& token) override { log_->Add(name_ + ":" + token.token); }

 private:
  std::string name_;
  CallLog* log_;
};

struct FunctionContext {
  std::string name;
  CallLog* log;
};

// context must point to a FunctionContext. The registry hands back exactly the pointer given to
// entry 8.
void LogTokenFunction(const std::string& token, void* context) {
  auto* self = static_cast<FunctionContext*>(context);
  self->log->Add(self->name + ":" + token);
}

// Calls a registry entry the way another client would.
bool CallFunction(App* app, int id, void* args, void* out) {
  // The App's own registry is used and the same App is passed as the handler's argument, which is
  // how the handler picks the client.
  return app->function_registry()->CallFunction(id, app, args, out);
}

// Fails the test when the entry returns false, and then returns the default future it started
// with.
Future<std::string> GetTokenString(App* app, int id = kFnAppCheckGetTokenAsync) {
  Future<std::string> future;
  EXPECT_TRUE(CallFunction(app, id, nullptr, &future));
  return future;
}

template <typename T>
void ExpectCompleted(const Future<T>& future, int error, const std::string& message) {
  // Asserts completion first, so the status, error and message checks run only on a settled
  // future.
  ASSERT_TRUE(future.Wait(kWaitMs));
  EXPECT_EQ(future.status(), kFutureStatusComplete);
  EXPECT_EQ(future.error(), error);
  EXPECT_EQ(future.error_message(), message);
}

class AppCheckClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppCheck::SetAppCheckProviderFactory(&factory_);
    app_ = apps_.Create("client");
    ASSERT_NE(app_, nullptr);
    // Returns the client that the App's creation hook already made.
    client_ = AppCheck::GetInstance(app_);
    // Made up front so that tests can name its tokens before asking; the
    // client gets this one from the factory.
    factory_.CreateProvider(app_);
  }
  // The factory is process-wide; clearing it keeps later tests from reaching this fixture's
  // destroyed factory.
  void TearDown() override { AppCheck::SetAppCheckProviderFactory(nullptr); }

  FakeProvider* provider() { return factory_.ProviderOf(app_); }

  // Gets a token (forced or not) and returns its text, "" on failure.
  std::string Get(AppCheck* client, bool force) {
    // Waits and expects success. Callers compare the returned text with the provider's numbered
    // answers.
    Future<AppCheckToken> future = client->GetAppCheckToken(force);
    EXPECT_TRUE(future.Wait(kWaitMs));
    EXPECT_EQ(future.error(), 0) << future.error_message();
    // result() is null after a failure, hence the empty string.
    return future.result() != nullptr ? future.result()->token : "";
  }

  // Declared before apps_, so it outlives the Apps that read it.
  FakeWallClock clock_;
  FakeProviderFactory factory_;
  // After the factory: Apps (and their clients) go first.
  testing::TestApps apps_{&clock_};
  App* app_ = nullptr;
  AppCheck* client_ = nullptr;
};

TEST_F(AppCheckClientTest, EveryAppGetsItsClientWhenItIsCreated) {
  // The client is already found right after App creation, before any GetInstance call of this
  // test.
  EXPECT_EQ(internal::FindClient(app_), client_);
  EXPECT_EQ(client_->app(), app_);
  EXPECT_EQ(app_->module_results().at("app_check"), 0);
  EXPECT_EQ(AppCheck::GetInstance(app_), client_);
  EXPECT_EQ(AppCheck::GetInstance(nullptr), nullptr);
  App* other = apps_.Create("other");
  EXPECT_NE(internal::FindClient(other), nullptr);
  EXPECT_NE(internal::FindClient(other), client_);
  // Deleting the App removes its client.
  apps_.Delete(other);
  EXPECT_EQ(internal::FindClient(other), nullptr);
}

// The first token expires at (start + 3600) × 1000 ms. At 3599 s later, now × 1000 is 1000 ms
// below that, so the cache serves and one request suffices. At 3600 s the two are equal, not
// below, so a second request is made and its answer is returned.
TEST_F(AppCheckClientTest, CachedTokenServesUntilItsExpiry) {
  struct Case {
    int64_t seconds_later;
    int expected_requests;
    int expected_token;  // which answer of the provider the second get returns
  };
  // Tokens live 3600 s: valid while now * 1000 < expiry.
  const Case kCases[] = {{0, 1, 1}, {3599, 1, 1}, {3600, 2, 2}, {100000, 2, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.seconds_later);
    // Reset for each case, since AdvanceSeconds moves the shared clock forward.
    clock_.SetSeconds(kStartSeconds);
    // Each case uses a new App, starting with an empty cache and its own provider counting from
    // its first answer.
    App* app = apps_.Create("expiry");
    AppCheck* client = AppCheck::GetInstance(app);
    std::string first = Get(client, false);
    FakeProvider* fake = factory_.ProviderOf(app);
    EXPECT_EQ(first, fake->TokenText(1));
    clock_.AdvanceSeconds(c.seconds_later);
    EXPECT_EQ(Get(client, false), fake->TokenText(c.expected_token));
    EXPECT_EQ(fake->requests(), c.expected_requests);
  }
}

// Two forced gets each ask again. The last unforced get is served from the cache, so the count
// stays at three.
TEST_F(AppCheckClientTest, ForceRefreshAlwaysAsksTheProvider) {
  EXPECT_EQ(Get(client_, false), provider()->TokenText(1));
  EXPECT_EQ(Get(client_, true), provider()->TokenText(2));
  EXPECT_EQ(Get(client_, true), provider()->TokenText(3));
  // The newest token is the cached one.
  EXPECT_EQ(Get(client_, false), provider()->TokenText(3));
  EXPECT_EQ(provider()->requests(), 3);
  Future<AppCheckToken> last = client_->GetAppCheckTokenLastResult();
  ASSERT_NE(last.result(), nullptr);
  EXPECT_EQ(last.result()->token, provider()->TokenText(3));
  // The fake's tokens expire 3600 s after the start, expressed in milliseconds.
  EXPECT_EQ(last.result()->expire_time_millis, (kStartSeconds + 3600) * 1000);
}

TEST_F(AppCheckClientTest, WithoutAProviderEveryRequestFailsWithInvalidConfiguration) {
  // Cleared before the App exists, so its client finds no factory on its first request.
  AppCheck::SetAppCheckProviderFactory(nullptr);
  App* app = apps_.Create("unprovided");
  AppCheck* client = AppCheck::GetInstance(app);
  ExpectCompleted(client->GetAppCheckToken(false), kAppCheckErrorInvalidConfiguration, internal::kNoProviderMessage);
  ExpectCompleted(client->GetAppCheckToken(true), kAppCheckErrorInvalidConfiguration, internal::kNoProviderMessage);
  ExpectCompleted(client->GetLimitedUseAppCheckToken(), kAppCheckErrorInvalidConfiguration,
                  internal::kNoProviderMessage);
  // Entries 7 and 10 fail the same way. Because no provider was stored, the factory set afterwards
  // is still asked.
  for (int id : {kFnAppCheckGetTokenAsync, kFnAppCheckGetLimitedUseTokenAsync}) {
    SCOPED_TRACE(id);
    ExpectCompleted(GetTokenString(app, id), kAppCheckErrorInvalidConfiguration, internal::kNoProviderMessage);
  }
  // A factory set later is used by the same client.
  AppCheck::SetAppCheckProviderFactory(&factory_);
  std::string token = Get(client, false);
  EXPECT_EQ(token, factory_.ProviderOf(app)->TokenText(1));
}

// The listener hears only the first token; failed requests deliver nothing and leave the cache as
// it was.
TEST_F(AppCheckClientTest, ProviderErrorsPassThroughAndKeepTheCachedToken) {
  CallLog log;
  LoggingListener listener("L", &log);
  client_->AddAppCheckListener(&listener);
  EXPECT_EQ(Get(client_, false), provider()->TokenText(1));
  provider()->FailWith(kAppCheckErrorServerUnreachable, "offline");
  // Unforced, the valid cached token answers without reaching the failing provider. Forced, the
  // provider's error code and message pass through unchanged.
  for (bool force : {false, true}) {
    SCOPED_TRACE(force);
    Future<AppCheckToken> future = client_->GetAppCheckToken(force);
    if (force) {
      ExpectCompleted(future, kAppCheckErrorServerUnreachable, "offline");
    } else {
      ExpectCompleted(future, 0, "");  // from the cache
    }
  }
  // The last result is the forced failure, the newest GetAppCheckToken future.
  EXPECT_EQ(client_->GetAppCheckTokenLastResult().error(), kAppCheckErrorServerUnreachable);
  EXPECT_EQ(internal::AppCheckInternal::Of(client_)->cached_token().token, provider()->TokenText(1));
  EXPECT_THAT(log.entries(), ElementsAre("L:" + provider()->TokenText(1)));
  client_->RemoveAppCheckListener(&listener);
}

TEST_F(AppCheckClientTest, AnEmptyTokenIsAFailureAndIsNeitherCachedNorDelivered) {
  CallLog log;
  LoggingListener listener("L", &log);
  client_->AddAppCheckListener(&listener);
  FunctionContext function{"F", &log};
  ASSERT_TRUE(CallFunction(app_, kFnAppCheckAddListener, ToRegistryArgument(&LogTokenFunction), &function));
  // Obtains the first real token so that there is something cached to keep. The future is not
  // needed.
  client_->GetAppCheckToken(false);
  // From here the fake answers with an empty token text.
  provider()->AnswerWithEmptyToken();
  ExpectCompleted(client_->GetAppCheckToken(true), kAppCheckErrorUnknown, internal::kEmptyTokenMessage);
  clock_.AdvanceSeconds(3600);  // so that the other clients' request asks too
  ExpectCompleted(GetTokenString(app_), kAppCheckErrorUnknown, internal::kEmptyTokenMessage);
  EXPECT_EQ(internal::AppCheckInternal::Of(client_)->cached_token().token, provider()->TokenText(1));
  // Only the first, real token was ever delivered.
  EXPECT_THAT(log.entries(), ElementsAre("F:" + provider()->TokenText(1), "L:" + provider()->TokenText(1)));
  client_->RemoveAppCheckListener(&listener);
  CallFunction(app_, kFnAppCheckRemoveListener, ToRegistryArgument(&LogTokenFunction), &function);
}

// Numbering runs across both kinds of request: limited answer 1, normal answer 2, limited answer
// 3. requests() counts both kinds; limited_requests() counts only the limited ones.
TEST_F(AppCheckClientTest, LimitedUseTokensAreNeitherCachedNorDelivered) {
  CallLog log;
  LoggingListener listener("L", &log);
  client_->AddAppCheckListener(&listener);
  Future<AppCheckToken> limited = client_->GetLimitedUseAppCheckToken();
  ExpectCompleted(limited, 0, "");
  EXPECT_EQ(limited.result()->token, "limited-" + provider()->TokenText(1));
  EXPECT_EQ(client_->GetLimitedUseAppCheckTokenLastResult().result()->token, "limited-" + provider()->TokenText(1));
  // Still the default empty token after a successful limited-use request.
  EXPECT_TRUE(internal::AppCheckInternal::Of(client_)->cached_token().token.empty());
  // A normal get still has to ask.
  EXPECT_EQ(Get(client_, false), provider()->TokenText(2));
  // Limited-use requests, by either path, leave the cached token alone.
  Future<std::string> limited_string = GetTokenString(app_, kFnAppCheckGetLimitedUseTokenAsync);
  ExpectCompleted(limited_string, 0, "");
  EXPECT_EQ(*limited_string.result(), "limited-" + provider()->TokenText(3));
  // Still the second answer, served from the cache.
  EXPECT_EQ(Get(client_, false), provider()->TokenText(2));
  EXPECT_EQ(provider()->requests(), 3);
  EXPECT_EQ(provider()->limited_requests(), 2);
  EXPECT_THAT(log.entries(), ElementsAre("L:" + provider()->TokenText(2)));
  client_->RemoveAppCheckListener(&listener);
}

// A provider that only knows normal tokens.
class PlainProvider : public AppCheckProvider {
 public:
  // Answers synchronously on the calling thread, with a token valid for 60 s from now.
  void GetToken(Completion completion) override {
    completion({"plain", (FloorSeconds(clock->NowMs()) + 60) * 1000}, 0, "");
  }
  // Set by the factory from the App that asks.
  const WallClock* clock = nullptr;
};

class PlainFactory : public AppCheckProviderFactory {
 public:
  // Hands out the one provider it owns, whatever the App, and keeps ownership of it.
  AppCheckProvider* CreateProvider(App* app) override {
    provider_.clock = app->wall_clock();
    return &provider_;
  }

 private:
  PlainProvider provider_;
};

TEST_F(AppCheckClientTest, ProvidersWithoutALimitedUsePathFallBackToNormalTokens) {
  PlainFactory plain;
  AppCheck::SetAppCheckProviderFactory(&plain);
  App* app = apps_.Create("plain");
  AppCheck* client = AppCheck::GetInstance(app);
  // Created before the request so that the fallback's warning is recorded.
  firebase::testing::LogCapture capture;
  Future<AppCheckToken> future = client->GetLimitedUseAppCheckToken();
  ExpectCompleted(future, 0, "");
  EXPECT_EQ(future.result()->token, "plain");
  EXPECT_THAT(capture.At(kLogLevelWarning),
              ElementsAre("A limited-use token was requested, but the custom provider did not implement the "
                          "GetLimitedUseToken method. The default implementation is triggered as a result, and "
                          "GetToken has been invoked instead."));
  // Still a limited-use request: nothing cached.
  EXPECT_TRUE(internal::AppCheckInternal::Of(client)->cached_token().token.empty());
  apps_.Delete(app);  // before `plain` goes
}

TEST_F(AppCheckClientTest, ListenersHearEachNewTokenWithTheTokenFunctionsFirst) {
  CallLog log;
  LoggingListener first("L1", &log);
  LoggingListener second("L2", &log);
  client_->AddAppCheckListener(&first);
  client_->AddAppCheckListener(&second);
  FunctionContext function{"F", &log};
  // Registered after the listeners, called before them: the token functions
  // sit in the first entry of the list.
  ASSERT_TRUE(CallFunction(app_, kFnAppCheckAddListener, ToRegistryArgument(&LogTokenFunction), &function));
  EXPECT_THAT(log.entries(), IsEmpty());  // nothing cached yet
  std::string t1 = Get(client_, false);
  // Order follows the listener list: the internal listener placed first by the constructor, then
  // L1 and L2 in the order they were added.
  EXPECT_THAT(log.entries(), ElementsAre("F:" + t1, "L1:" + t1, "L2:" + t1));

  // A listener added while a valid token is cached hears it at once; one
  // added after it expired does not.
  LoggingListener late("L3", &log);
  client_->AddAppCheckListener(&late);
  clock_.AdvanceSeconds(3600);
  LoggingListener later("L4", &log);
  client_->AddAppCheckListener(&later);
  // L3 heard t1 at once on being added. L4 heard nothing, because t1 had expired 3600 s after
  // being issued.
  EXPECT_THAT(log.entries(), ElementsAre("F:" + t1, "L1:" + t1, "L2:" + t1, "L3:" + t1));

  // Removal drops every entry of a listener, even one added twice.
  client_->AddAppCheckListener(&first);
  client_->RemoveAppCheckListener(&first);
  client_->RemoveAppCheckListener(&late);
  // t1 has expired, so this unforced get asks the provider and delivers t2 to F, L2 and L4 only.
  std::string t2 = Get(client_, false);
  EXPECT_THAT(log.entries(), ElementsAre("F:" + t1, "L1:" + t1, "L2:" + t1, "L3:" + t1, "F:" + t2, "L2:" + t2,
                                         "L4:" + t2));
  client_->RemoveAppCheckListener(&second);
  client_->RemoveAppCheckListener(&later);
  // The context is a stack object, so its registration must be removed before it leaves scope.
  CallFunction(app_, kFnAppCheckRemoveListener, ToRegistryArgument(&LogTokenFunction), &function);
}

// A listener that removes itself, and another one, from inside its call.
class RemovingListener : public AppCheckListener {
 public:
  RemovingListener(AppCheck* client, AppCheckListener* victim, CallLog* log)
      : client_(client), victim_(victim), log_(log) {}
  // Runs inside a delivery that holds delivery_mutex_. The recursive lock lets these removals
  // through on the same thread.
  void OnAppCheckTokenChanged(const AppCheckToken& token) override {
    log_->Add("R:" + token.token);
    client_->RemoveAppCheckListener(victim_);
    client_->RemoveAppCheckListener(this);
  }

 private:
  AppCheck* client_;
  AppCheckListener* victim_;
  CallLog* log_;
};

// Delivering t1 logs R, which removes V and itself. The recheck then skips V, and S is reached. t2
// reaches only S.
TEST_F(AppCheckClientTest, ListenersMayRemoveListenersFromInsideTheirCall) {
  CallLog log;
  LoggingListener victim("V", &log);
  RemovingListener remover(client_, &victim, &log);
  LoggingListener survivor("S", &log);
  client_->AddAppCheckListener(&remover);
  client_->AddAppCheckListener(&victim);
  client_->AddAppCheckListener(&survivor);
  std::string t1 = Get(client_, false);
  std::string t2 = Get(client_, true);
  EXPECT_THAT(log.entries(), ElementsAre("R:" + t1, "S:" + t1, "S:" + t2));
  client_->RemoveAppCheckListener(&survivor);
}

TEST_F(AppCheckClientTest, AutoRefreshOffStopsOnlyTheOtherClientsFromAsking) {
  // Turned off before any token exists, so entry 7 finds nothing cached and fails without a
  // request.
  client_->SetTokenAutoRefreshEnabled(false);
  ExpectCompleted(GetTokenString(app_), kAppCheckErrorUnknown, internal::kAutoRefreshDisabledMessage);
  EXPECT_EQ(provider()->requests(), 0);
  // The application's own request still asks the provider...
  std::string t1 = Get(client_, false);
  // ...and the other clients are then served from the cache.
  Future<std::string> cached = GetTokenString(app_);
  ExpectCompleted(cached, 0, "");
  EXPECT_EQ(*cached.result(), t1);
  // The cached token expires, so entry 7 fails again rather than asking.
  clock_.AdvanceSeconds(3600);
  ExpectCompleted(GetTokenString(app_), kAppCheckErrorUnknown, internal::kAutoRefreshDisabledMessage);
  EXPECT_EQ(provider()->requests(), 1);
  // Switched back on, an expired token is refreshed for them.
  client_->SetTokenAutoRefreshEnabled(true);
  Future<std::string> refreshed = GetTokenString(app_);
  ExpectCompleted(refreshed, 0, "");
  // The refresh is the provider's second answer, after the application's own request.
  EXPECT_EQ(*refreshed.result(), provider()->TokenText(2));
}

// app_'s provider was made in SetUp and second's on its first request, so two in all.
TEST_F(AppCheckClientTest, EveryAppOffersTheTokenFunctionsForItself) {
  App* second = apps_.Create("second");
  for (App* app : {app_, second}) {
    SCOPED_TRACE(app->name());
    Future<std::string> token = GetTokenString(app);
    ExpectCompleted(token, 0, "");
    // Each App's own provider answered.
    EXPECT_EQ(*token.result(), factory_.ProviderOf(app)->TokenText(1));
  }
  EXPECT_EQ(factory_.created(), 2);
  // A client that goes takes its entries along; the other App keeps its own.
  internal::DestroyClient(second);
  Future<std::string> unused;
  // Fails for second, whose client is gone together with its entries.
  EXPECT_FALSE(CallFunction(second, kFnAppCheckGetTokenAsync, nullptr, &unused));
  EXPECT_TRUE(CallFunction(app_, kFnAppCheckGetTokenAsync, nullptr, &unused));
}

TEST_F(AppCheckClientTest, TokenFunctionsRefuseMissingArguments) {
  App* without_client = apps_.Create("gone");
  // Leaves an App without a client, for the cases that must find nobody.
  internal::DestroyClient(without_client);
  Future<std::string> out;
  void* function = ToRegistryArgument(&LogTokenFunction);
  struct Case {
    const char* name;
    int id;
    App* app;
    void* args;
    void* out;
  };
  const Case kCases[] = {
      {"7 without App", kFnAppCheckGetTokenAsync, nullptr, nullptr, &out},
      {"7 without output", kFnAppCheckGetTokenAsync, app_, nullptr, nullptr},
      {"10 without output", kFnAppCheckGetLimitedUseTokenAsync, app_, nullptr, nullptr},
      {"8 without function", kFnAppCheckAddListener, app_, nullptr, nullptr},
      {"9 without function", kFnAppCheckRemoveListener, app_, nullptr, nullptr},
      {"8 without App", kFnAppCheckAddListener, nullptr, function, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every call goes through app_'s registry; the App argument alone decides which client the
    // handler looks up.
    EXPECT_FALSE(app_->function_registry()->CallFunction(c.id, c.app, c.args, c.out));
  }
  // An App whose client is gone answers through nobody.
  for (int id : {kFnAppCheckGetTokenAsync, kFnAppCheckAddListener}) {
    SCOPED_TRACE(id);
    // The handler finds no client for without_client and returns false, since FindClient never
    // creates one.
    EXPECT_FALSE(app_->function_registry()->CallFunction(id, without_client, function, &out));
  }
  // No case reached a provider.
  EXPECT_EQ(provider()->requests(), 0);
}

TEST_F(AppCheckClientTest, TokenFunctionsAreCalledAtOnceWhenValidAndRemovedOnePairAtATime) {
  CallLog log;
  FunctionContext a{"A", &log};
  FunctionContext b{"B", &log};
  void* function = ToRegistryArgument(&LogTokenFunction);
  std::string t1 = Get(client_, false);
  // t1 is cached and valid, so each registration, including the duplicate (function, &a), is
  // called at once.
  ASSERT_TRUE(CallFunction(app_, kFnAppCheckAddListener, function, &a));
  ASSERT_TRUE(CallFunction(app_, kFnAppCheckAddListener, function, &a));
  ASSERT_TRUE(CallFunction(app_, kFnAppCheckAddListener, function, &b));
  EXPECT_THAT(log.entries(), ElementsAre("A:" + t1, "A:" + t1, "B:" + t1));
  // One removal takes one of the two equal pairs; a pair never registered
  // changes nothing.
  ASSERT_TRUE(CallFunction(app_, kFnAppCheckRemoveListener, function, &a));
  FunctionContext stranger{"X", &log};
  ASSERT_TRUE(CallFunction(app_, kFnAppCheckRemoveListener, function, &stranger));
  // Forced, so the new token reaches the remaining registrations: one A and B.
  std::string t2 = Get(client_, true);
  EXPECT_THAT(log.entries(), ElementsAre("A:" + t1, "A:" + t1, "B:" + t1, "A:" + t2, "B:" + t2));
  ASSERT_TRUE(CallFunction(app_, kFnAppCheckRemoveListener, function, &a));
  ASSERT_TRUE(CallFunction(app_, kFnAppCheckRemoveListener, function, &b));
  // Nothing is left registered, so the log stays at five entries.
  Get(client_, true);
  EXPECT_EQ(log.entries().size(), 5u);
}

TEST_F(AppCheckClientTest, AnswersArrivingAfterTheClientWentAreDropped) {
  // Held mode keeps provider answers until AnswerHeld releases them.
  FakeProviderFactory held(FakeProvider::Mode::kHeld);
  AppCheck::SetAppCheckProviderFactory(&held);
  App* app = apps_.Create("late");
  AppCheck* client = AppCheck::GetInstance(app);
  Future<AppCheckToken> future = client->GetAppCheckToken(false);
  EXPECT_EQ(future.status(), kFutureStatusPending);
  FakeProvider* fake = held.ProviderOf(app);
  ASSERT_EQ(fake->held(), 1u);
  internal::DestroyClient(app);
  // Destroying the client drops its futures, so the pending one reads as invalid.
  EXPECT_EQ(future.status(), kFutureStatusInvalid);
  EXPECT_TRUE(fake->AnswerHeld());  // finds nobody, touches nothing
  EXPECT_EQ(future.status(), kFutureStatusInvalid);
  // The App's destruction hook finds no client left and does nothing.
  apps_.Delete(app);
}

class AppCheckThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override { AppCheck::SetAppCheckProviderFactory(&factory_); }
  void TearDown() override { AppCheck::SetAppCheckProviderFactory(nullptr); }

  FakeWallClock clock_;
  // Answers on a thread of its own, as the debug provider does.
  FakeProviderFactory factory_{FakeProvider::Mode::kWorker};
  testing::TestApps apps_{&clock_};
};

// Each thread has its own App, log and context. The token function is removed only after both
// futures complete, and a normal token is delivered before entry 7 completes, so the function has
// heard it by then.
TEST_F(AppCheckThreadsTest, TokenFunctionsWorkFromOtherThreadsForEveryApp) {
  App* apps[] = {apps_.Create("thread-a"), apps_.Create("thread-b")};
  struct Outcome {
    std::string token;
    std::string limited;
    // -1 marks a thread that returned early. A full run stores the sum of two error codes, which
    // is 0 only if both succeeded.
    int error = -1;
    std::vector<std::string> heard;
  };
  Outcome outcomes[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([app = apps[i], outcome = &outcomes[i]] {
      CallLog log;
      FunctionContext context{"F", &log};
      void* function = ToRegistryArgument(&LogTokenFunction);
      // Registered before any token exists, so nothing is delivered at once.
      CallFunction(app, kFnAppCheckAddListener, function, &context);
      Future<std::string> token;
      Future<std::string> limited;
      if (!CallFunction(app, kFnAppCheckGetTokenAsync, nullptr, &token) ||
          !CallFunction(app, kFnAppCheckGetLimitedUseTokenAsync, nullptr, &limited) || !token.Wait(kWaitMs) ||
          !limited.Wait(kWaitMs)) {
        // An early return leaves the defaults, which the checks below then fail on.
        return;
      }
      CallFunction(app, kFnAppCheckRemoveListener, function, &context);
      outcome->error = token.error() + limited.error();
      outcome->token = token.result() ? *token.result() : "";
      outcome->limited = limited.result() ? *limited.result() : "";
      outcome->heard = log.entries();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(apps[i]->name());
    FakeProvider* fake = factory_.ProviderOf(apps[i]);
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(outcomes[i].error, 0);
    // The two requests may reach the provider in either order.
    EXPECT_THAT((std::vector<std::string>{outcomes[i].token, outcomes[i].limited}),
                ::testing::UnorderedElementsAre(fake->TokenText(1), "limited-" + fake->TokenText(2)))
        << outcomes[i].token << " " << outcomes[i].limited;
    // The token function heard the normal token only.
    EXPECT_THAT(outcomes[i].heard, ElementsAre("F:" + outcomes[i].token));
  }
}

// Checks that a listener is never called once its removal has returned.
class RemovalCheckingListener : public AppCheckListener {
 public:
  // A call arriving after MarkRemoved, which is set only once removal has returned, counts as
  // late.
  void OnAppCheckTokenChanged(const AppCheckToken&) override {
    if (removed_.load()) late_calls_.fetch_add(1);
    calls_.fetch_add(1);
  }
  void MarkRemoved() { removed_.store(true); }
  void Reset() { removed_.store(false); }
  int late_calls() const { return late_calls_.load(); }

 private:
  std::atomic<bool> removed_{false};
  std::atomic<int> late_calls_{0};
  std::atomic<int> calls_{0};
};

class LastTokenListener : public AppCheckListener {
 public:
  // Records the newest token. Deliveries never overlap, so the final value comes from the final
  // delivery.
  void OnAppCheckTokenChanged(const AppCheckToken& token) override {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = token.token;
  }
  std::string last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  std::string last_;
};

// Five threads run at once: two alternate forced and unforced gets with entry 7 requests, two add
// and remove listeners, and one adds and removes token functions.
TEST_F(AppCheckThreadsTest, RefreshesAndListenerChurnFromManyThreadsStayConsistent) {
  App* app = apps_.Create("churn");
  AppCheck* client = AppCheck::GetInstance(app);
  LastTokenListener witness;
  client->AddAppCheckListener(&witness);
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::atomic<int> late_calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // Even rounds force a provider request, so deliveries happen throughout the run.
        Future<AppCheckToken> future = client->GetAppCheckToken(/*force_refresh=*/i % 2 == 0);
        if (!future.Wait(kWaitMs) || future.error() != 0) failures.fetch_add(1);
        Future<std::string> text = GetTokenString(app);
        if (!text.Wait(kWaitMs) || text.error() != 0) failures.fetch_add(1);
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // Lives on the stack and is destroyed right after removal, which relies on removal waiting
        // for any delivery that is calling it.
        RemovalCheckingListener listener;
        client->AddAppCheckListener(&listener);
        client->RemoveAppCheckListener(&listener);
        listener.MarkRemoved();
        // Read after MarkRemoved. A delivery still calling the listener would have held up the
        // removal above.
        late_calls.fetch_add(listener.late_calls());
      }
    });
  }
  threads.emplace_back([&] {
    CallLog log;
    FunctionContext context{"F", &log};
    void* function = ToRegistryArgument(&LogTokenFunction);
    for (int i = 0; i < kRounds; ++i) {
      CallFunction(app, kFnAppCheckAddListener, function, &context);
      CallFunction(app, kFnAppCheckRemoveListener, function, &context);
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(late_calls.load(), 0);
  // Deliveries never interleave: the last token a listener heard is the
  // cached one.
  EXPECT_EQ(witness.last(), internal::AppCheckInternal::Of(client)->cached_token().token);
  client->RemoveAppCheckListener(&witness);
}

TEST(AppCheckTokenValidityTest, ValidWhileNowInMillisecondsIsBelowTheExpiry) {
  struct Case {
    const char* token;
    int64_t expiry_ms;
    int64_t now_s;
    bool valid;
  };
  // Traced: at 10 s the first case gives 9000 < 10000, valid; the second gives 10000, not below
  // 10000, invalid. 0 is not below 0. The last case overflows with a positive now and so is
  // invalid even against INT64_MAX.
  const Case kCases[] = {
      {"t", 10000, 9, true},
      {"t", 10000, 10, false},
      {"t", 10999, 10, true},  // whole seconds: 10.9 s still reads as 10 s
      {"t", 0, 0, false},
      {"", 10000, 0, false},  // no token is never valid
      {"t", INT64_MAX, INT64_MAX / 1000 + 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.token) + " " + std::to_string(c.expiry_ms) + " " + std::to_string(c.now_s));
    EXPECT_EQ(internal::IsTokenValid({c.token, c.expiry_ms}, c.now_s), c.valid);
  }
}

}  // namespace
}  // namespace app_check
}  // namespace firebase
