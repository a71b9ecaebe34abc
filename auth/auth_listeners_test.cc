// Auth-state and id-token listeners: when they are called, in which order,
// and what removal during a notification does.
#include <string>
#include <thread>
#include <vector>

#include "auth/auth.h"
#include "auth/auth_data.h"
#include "auth/testing/auth_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace firebase {
namespace auth {
namespace {

using ::testing::ElementsAre;
using testing::EventLog;
using testing::kWait;
using testing::RecordingListener;

class AuthListenerTest : public testing::AuthFixture {};

TEST_F(AuthListenerTest, AddedAfterTheFirstNotificationIsCalledAtOnceOnTheAddingThread) {
  StartAuth();
  EventLog log;
  RecordingListener listener("a", &log);
  std::thread::id called_on;
  listener.on_call = [&](Auth*) { called_on = std::this_thread::get_id(); };
  auth_->AddAuthStateListener(&listener);
  EXPECT_THAT(log.lines(), ElementsAre("a:state:-"));
  EXPECT_EQ(called_on, std::this_thread::get_id());
  auth_->AddIdTokenListener(&listener);
  EXPECT_THAT(log.lines(), ElementsAre("a:state:-", "a:token:-"));
  // A second add adds nothing and calls nobody.
  auth_->AddAuthStateListener(&listener);
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(data()->auth_state_listener_count(), 3u);  // persistence, registry, a
}

// The stored user's token is refreshed before anyone hears of it; a listener
// added meanwhile waits for that first notification.
TEST_F(AuthListenerTest, AddedBeforeTheFirstNotificationIsCalledByIt) {
  internal::UserData stored;
  stored.uid = "stored-uid";
  stored.id_token = "stale";
  stored.refresh_token = "unknown-refresh";
  stored.token_expiration = 0;
  testing::MemoryUserSecure::Put(app::secure::UserSecureNamespace("auth", "dev.quillmere.test." + std::string(app_->name())),
                                 app_->name(), internal::EncodeUserData(stored));
  service_.Hold("token");
  auth_ = Auth::GetAuth(app_);
  service_.WaitUntilHeld();

  EventLog log;
  RecordingListener listener("a", &log);
  auth_->AddAuthStateListener(&listener);
  auth_->AddIdTokenListener(&listener);
  EXPECT_TRUE(log.lines().empty());
  service_.Release();
  log.WaitFor(2);
  // The refresh failed (unknown refresh token, not a dead account): the
  // stored user stays signed in.
  EXPECT_THAT(log.lines(), ElementsAre("a:state:stored-uid", "a:token:stored-uid"));
  auth_->RemoveAuthStateListener(&listener);
  auth_->RemoveIdTokenListener(&listener);
}

TEST_F(AuthListenerTest, RemovingTheFirstOfThreeMovesTheLastIntoItsPlace) {
  StartAuth();
  SignInNewAccount("order@example.com");
  EventLog log;
  RecordingListener a("a", &log), b("b", &log), c("c", &log);
  for (RecordingListener* listener : {&a, &b, &c}) auth_->AddAuthStateListener(listener);
  auth_->RemoveAuthStateListener(&a);
  log.Clear();
  auth_->SignOut();
  EXPECT_THAT(log.lines(), ElementsAre("c:state:-", "b:state:-"));
}

TEST_F(AuthListenerTest, AListenerRemovedDuringANotificationIsNotCalledInThatPass) {
  StartAuth();
  EventLog log;
  RecordingListener a("a", &log), b("b", &log), c("c", &log);
  for (RecordingListener* listener : {&a, &b, &c}) auth_->AddAuthStateListener(listener);
  log.Clear();
  // a removes itself and b; c is still called, b is not.
  a.on_call = [&](Auth* auth) {
    auth->RemoveAuthStateListener(&a);
    auth->RemoveAuthStateListener(&b);
  };
  SignInNewAccount("pass@example.com");
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 8), "a:state:");
  EXPECT_EQ(lines[1].substr(0, 8), "c:state:");
  log.Clear();
  auth_->SignOut();
  EXPECT_THAT(log.lines(), ElementsAre("c:state:-"));
}

// Auth-state listeners hear of another uid, id-token listeners of another
// token; nobody hears of a sign-out of nobody.
TEST_F(AuthListenerTest, NotificationsFollowUidAndTokenChangesOnly) {
  StartAuth();
  EventLog log;
  RecordingListener listener("l", &log);
  auth_->AddAuthStateListener(&listener);
  auth_->AddIdTokenListener(&listener);
  log.Clear();

  const std::string uid = SignInNewAccount("same@example.com");
  EXPECT_THAT(log.lines(), ElementsAre("l:state:" + uid, "l:token:" + uid));
  log.Clear();

  // The same account again: a new token, the same uid.
  Future<AuthResult> again = auth_->SignInWithEmailAndPassword("same@example.com", "password-1");
  ASSERT_TRUE(again.Wait(kWait));
  ASSERT_EQ(again.error(), kAuthErrorNone);
  EXPECT_THAT(log.lines(), ElementsAre("l:token:" + uid));
  log.Clear();

  auth_->SignOut();
  EXPECT_THAT(log.lines(), ElementsAre("l:state:-", "l:token:-"));
  log.Clear();
  auth_->SignOut();
  EXPECT_TRUE(log.lines().empty());
  auth_->RemoveAuthStateListener(&listener);
  auth_->RemoveIdTokenListener(&listener);
}

TEST_F(AuthListenerTest, ADestroyedListenerLeavesItsAuths) {
  StartAuth();
  EventLog log;
  {
    RecordingListener gone("gone", &log);
    auth_->AddAuthStateListener(&gone);
    auth_->AddIdTokenListener(&gone);
    EXPECT_EQ(data()->id_token_listener_count(), 2u);
    EXPECT_EQ(data()->refresher().references(), 1);
  }
  EXPECT_EQ(data()->auth_state_listener_count(), 2u);
  EXPECT_EQ(data()->id_token_listener_count(), 1u);
  EXPECT_EQ(data()->refresher().references(), 0);
  log.Clear();
  SignInNewAccount("after@example.com");
  EXPECT_TRUE(log.lines().empty());
}

// Listeners added and removed on several threads while sign-ins and
// sign-outs notify: every add is answered, nothing is called after its
// removal returned, and the lists end empty (TSan checks the locking).
TEST_F(AuthListenerTest, ConcurrentAddRemoveAndNotify) {
  StartAuth();
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 20; ++i) {
        EventLog log;
        RecordingListener listener("t" + std::to_string(t), &log);
        auth_->AddAuthStateListener(&listener);
        auth_->AddIdTokenListener(&listener);
        EXPECT_GE(log.lines().size(), 2u);
        auth_->RemoveIdTokenListener(&listener);
        auth_->RemoveAuthStateListener(&listener);
      }
    });
  }
  for (int i = 0; i < 5; ++i) {
    SignInNewAccount("busy" + std::to_string(i) + "@example.com");
    auth_->SignOut();
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(data()->auth_state_listener_count(), 2u);
  EXPECT_EQ(data()->id_token_listener_count(), 1u);
  EXPECT_EQ(data()->refresher().references(), 0);
}

}  // namespace
}  // namespace auth
}  // namespace firebase
