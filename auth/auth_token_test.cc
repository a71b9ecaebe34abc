// Id tokens: the cache and its freshness margin, forced refreshes, the
// proactive refresh thread on the App's fake wall clock, and the function
// registry entries other clients use, called from other threads.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth.h"
#include "auth/auth_data.h"
#include "auth/auth_functions.h"
#include "auth/testing/auth_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "runtime/app.h"

namespace firebase {
namespace auth {
namespace {

using ::testing::ElementsAre;
using testing::EventLog;
using testing::FakeIdentityService;
using testing::kWait;
using testing::RecordingListener;

class AuthTokenTest : public testing::AuthFixture {
 protected:
  int64_t TokenExpiration() {
    return data()->ReadUser([](const internal::UserData* user) { return user ? user->token_expiration : 0; });
  }
};

// 300 seconds before expiry a token counts as expired: one that expires in
// 299 s is refreshed, one that expires in 301 s comes from the cache,
// completed before GetToken returns.
TEST_F(AuthTokenTest, CachedTokenWithinTheFreshnessMarginIsRefreshed) {
  StartAuth();
  SignInNewAccount("fresh@example.com");
  struct Case {
    int64_t seconds_left;
    bool refreshed;
  };
  for (const Case& c : {Case{301, false}, Case{299, true}}) {
    SCOPED_TRACE(c.seconds_left);
    clock_.SetSeconds(TokenExpiration() - c.seconds_left);
    const std::string before =
        data()->ReadUser([](const internal::UserData* user) { return user ? user->id_token : std::string(); });
    const int requests = service_.count("token");
    Future<std::string> token = auth_->current_user().GetToken(false);
    if (!c.refreshed) {
      EXPECT_EQ(token.status(), kFutureStatusComplete);
    }
    ASSERT_TRUE(token.Wait(kWait));
    EXPECT_EQ(token.error(), kAuthErrorNone);
    EXPECT_EQ(service_.count("token") - requests, c.refreshed ? 1 : 0);
    EXPECT_EQ(*token.result() != before, c.refreshed);
  }
}

TEST_F(AuthTokenTest, ForcedRefreshWithTheSameTokenNotifiesNobody) {
  StartAuth();
  SignInNewAccount("same-token@example.com");
  const std::string token = service_.last_id_token();
  EventLog log;
  RecordingListener listener("l", &log);
  auth_->AddIdTokenListener(&listener);
  log.Clear();
  service_.Override("token", {200, R"({"id_token":")" + token + R"(","refresh_token":"r2","expires_in":"3600"})"});
  Future<std::string> refreshed = auth_->current_user().GetToken(true);
  ASSERT_TRUE(refreshed.Wait(kWait));
  EXPECT_EQ(refreshed.error(), kAuthErrorNone);
  EXPECT_EQ(*refreshed.result(), token);
  EXPECT_TRUE(log.lines().empty());
  // The rotated refresh token is kept, and stored.
  EXPECT_EQ(StoredUser().refresh_token, "r2");
}

// A success without a token is not a token.
TEST_F(AuthTokenTest, AnswerWithoutAnIdTokenFails) {
  StartAuth();
  const std::string uid = SignInNewAccount("empty@example.com");
  service_.Override("token", {200, R"({"refresh_token":"r2","expires_in":"3600"})"});
  Future<std::string> token = auth_->current_user().GetToken(true);
  ASSERT_TRUE(token.Wait(kWait));
  EXPECT_EQ(token.error(), kAuthErrorFailure);
  EXPECT_EQ(token.error_message(), internal::kNoIdTokenMessage);
  EXPECT_EQ(auth_->current_user().uid(), uid);

  service_.Override("verifyPassword", {200, R"({"localId":"x","refreshToken":"r","expiresIn":"3600"})"});
  Future<AuthResult> sign_in = auth_->SignInWithEmailAndPassword("empty@example.com", "password-1");
  ASSERT_TRUE(sign_in.Wait(kWait));
  EXPECT_EQ(sign_in.error(), kAuthErrorFailure);
  EXPECT_EQ(auth_->current_user().uid(), uid);
}

// A dead refresh token is the user's own credential: the user is signed
// out and the stored record goes.
TEST_F(AuthTokenTest, RefreshThatSaysTheAccountIsGoneSignsOutAndForgetsTheUser) {
  for (const char* message : {"USER_DISABLED", "USER_NOT_FOUND", "TOKEN_EXPIRED"}) {
    SCOPED_TRACE(message);
    StartAuth();
    SignInNewAccount(std::string(message) + "@example.com");
    ASSERT_FALSE(testing::MemoryUserSecure::Stored(app_->name()).empty());
    service_.Override("token", FakeIdentityService::Error(message));
    Future<std::string> token = auth_->current_user().GetToken(true);
    ASSERT_TRUE(token.Wait(kWait));
    EXPECT_NE(token.error(), kAuthErrorNone);
    EXPECT_FALSE(auth_->current_user().is_valid());
    EXPECT_EQ(testing::MemoryUserSecure::Stored(app_->name()), "");
    DeleteAuth();
  }
}

// Without an id-token listener or a registry reference nothing is refreshed
// however late it gets; with one, the refresh comes 58 minutes after the
// token did, and not a millisecond before.
TEST_F(AuthTokenTest, RefreshThreadRefreshesFiftyEightMinutesAfterTheTokenWhileReferenced) {
  StartAuth();
  SignInNewAccount("refresh@example.com");
  internal::RefreshWaiter& waiter = data()->refresher().waiter();
  EXPECT_EQ(waiter.AwaitWaiting(waiter.waits_started()), internal::RefreshWaiter::kNoDeadline);
  clock_.AdvanceMs(2 * internal::kTokenRefreshAfterMs);
  waiter.Recheck();
  EXPECT_EQ(waiter.AwaitWaiting(waiter.waits_started()), internal::RefreshWaiter::kNoDeadline);
  EXPECT_EQ(service_.count("token"), 0);

  // A reference now: the token is two periods old, so it is refreshed at once.
  EventLog log;
  RecordingListener listener("l", &log);
  auth_->AddIdTokenListener(&listener);
  log.WaitFor(2);  // the add's own call, then the new token
  EXPECT_EQ(service_.count("token"), 1);
  const int64_t token_time = data()->refresher().token_time_ms();
  EXPECT_EQ(token_time, clock_.NowMs());
  int64_t deadline;
  do {
    deadline = waiter.AwaitWaiting(waiter.waits_started());
  } while (deadline == internal::RefreshWaiter::kNoDeadline);
  EXPECT_EQ(deadline, token_time + internal::kTokenRefreshAfterMs);

  log.Clear();
  clock_.SetMs(deadline - 1);
  waiter.Recheck();
  EXPECT_EQ(waiter.AwaitWaiting(waiter.waits_started()), deadline);
  EXPECT_EQ(service_.count("token"), 1);

  clock_.SetMs(deadline);
  waiter.Recheck();
  log.WaitFor(1);
  EXPECT_EQ(service_.count("token"), 2);
  EXPECT_EQ(log.lines()[0], "l:token:" + auth_->current_user().uid());
  EXPECT_EQ(data()->refresher().last_token(), service_.last_id_token());
  // The next deadline counts from the new token.
  EXPECT_EQ(waiter.AwaitWaiting(waiter.waits_started()), deadline + internal::kTokenRefreshAfterMs);
  auth_->RemoveIdTokenListener(&listener);
}

// A refresh that brings no token is retried a minute later, not at once.
TEST_F(AuthTokenTest, FailedProactiveRefreshIsRetriedAfterAPause) {
  StartAuth();
  SignInNewAccount("retry@example.com");
  internal::RefreshWaiter& waiter = data()->refresher().waiter();
  EventLog log;
  RecordingListener listener("l", &log);
  auth_->AddIdTokenListener(&listener);
  int64_t deadline;
  do {
    deadline = waiter.AwaitWaiting(waiter.waits_started());
  } while (deadline == internal::RefreshWaiter::kNoDeadline);
  service_.Override("token", {503, "{}"});
  clock_.SetMs(deadline);
  waiter.Recheck();
  int64_t next;
  do {
    next = waiter.AwaitWaiting(waiter.waits_started());
  } while (next == deadline);
  EXPECT_EQ(next, deadline + internal::kTokenRefreshRetryMs);
  EXPECT_EQ(service_.count("token"), 1);
  auth_->RemoveIdTokenListener(&listener);
}

void CountCall(void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }

// Other clients call the registry from their own threads.
TEST_F(AuthTokenTest, RegistryEntriesFromAnotherThread) {
  StartAuth();
  FunctionRegistry* registry = app_->function_registry();
  App* app = app_;
  auto on_other_thread = [](auto work) { std::thread(work).join(); };

  std::string uid = "left over";
  on_other_thread([&] { EXPECT_FALSE(registry->CallFunction(kFnAuthGetCurrentUserUid, app, nullptr, &uid)); });
  EXPECT_EQ(uid, "");
  Future<std::string> none;
  bool force = true;
  on_other_thread([&] { EXPECT_FALSE(registry->CallFunction(kFnAuthGetTokenAsync, app, &force, &none)); });

  std::atomic<int> state_calls{0};
  on_other_thread([&] {
    EXPECT_TRUE(registry->CallFunction(kFnAuthAddAuthStateListener, app, ToRegistryArgument(&CountCall), &state_calls));
  });
  const std::string signed_in = SignInNewAccount("registry@example.com");
  EXPECT_EQ(state_calls.load(), 1);

  on_other_thread([&] { EXPECT_TRUE(registry->CallFunction(kFnAuthGetCurrentUserUid, app, nullptr, &uid)); });
  EXPECT_EQ(uid, signed_in);
  std::string current;
  on_other_thread([&] { EXPECT_TRUE(registry->CallFunction(kFnAuthGetCurrentToken, app, nullptr, &current)); });
  EXPECT_EQ(current, service_.last_id_token());

  // Entry 3 with force: a new token, which id-token listeners hear of.
  EventLog log;
  RecordingListener listener("l", &log);
  auth_->AddIdTokenListener(&listener);
  log.Clear();
  Future<std::string> token;
  on_other_thread([&] { EXPECT_TRUE(registry->CallFunction(kFnAuthGetTokenAsync, app, &force, &token)); });
  ASSERT_TRUE(token.Wait(kWait));
  EXPECT_EQ(token.error(), kAuthErrorNone);
  EXPECT_EQ(*token.result(), service_.last_id_token());
  EXPECT_THAT(log.lines(), ElementsAre("l:token:" + signed_in));
  auth_->RemoveIdTokenListener(&listener);

  // Entries 1 and 2 hold and drop a refresh reference.
  EXPECT_EQ(data()->refresher().references(), 0);
  on_other_thread([&] { EXPECT_TRUE(registry->CallFunction(kFnAuthStartTokenListener, app, nullptr, nullptr)); });
  EXPECT_EQ(data()->refresher().references(), 1);
  on_other_thread([&] { EXPECT_TRUE(registry->CallFunction(kFnAuthStopTokenListener, app, nullptr, nullptr)); });
  EXPECT_EQ(data()->refresher().references(), 0);

  on_other_thread([&] {
    EXPECT_TRUE(
        registry->CallFunction(kFnAuthRemoveAuthStateListener, app, ToRegistryArgument(&CountCall), &state_calls));
  });
  auth_->SignOut();
  EXPECT_EQ(state_calls.load(), 1);

  // Gone with the Auth, but for the uid entry, which then answers false.
  DeleteAuth();
  EXPECT_FALSE(registry->CallFunction(kFnAuthGetCurrentToken, app, nullptr, &current));
  EXPECT_FALSE(registry->CallFunction(kFnAuthGetCurrentUserUid, app, nullptr, &uid));
  EXPECT_FALSE(registry->UnregisterFunction(kFnAuthGetTokenAsync));
  EXPECT_TRUE(registry->UnregisterFunction(kFnAuthGetCurrentUserUid));
}

}  // namespace
}  // namespace auth
}  // namespace firebase
