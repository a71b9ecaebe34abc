// AuthFixture: an App on a fake wall clock whose Auth talks to an
// in-process FakeIdentityService and keeps its user in MemoryUserSecure, so
// a test controls every answer, the time and the stored record. Plus
// RecordingListener, which records every notification in one shared log.
#ifndef QUILLMERE_AUTH_TESTING_AUTH_FIXTURE_H_
#define QUILLMERE_AUTH_TESTING_AUTH_FIXTURE_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "auth/auth_data.h"
#include "auth/testing/fake_identity_service.h"
#include "auth/testing/memory_user_secure.h"
#include "gtest/gtest.h"
#include "runtime/testing/fake_wall_clock.h"
#include "runtime/testing/test_apps.h"

namespace firebase {
namespace auth {
namespace testing {

inline constexpr int kWait = FutureBase::kWaitTimeoutInfinite;

// What listeners saw, in order, as "name:kind:uid" lines.
class EventLog {
 public:
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  // Blocks until at least `count` lines arrived.
  void WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return lines_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

class RecordingListener : public AuthStateListener, public IdTokenListener {
 public:
  RecordingListener(std::string name, EventLog* log) : name_(std::move(name)), log_(log) {}

  // Runs inside the next call (once), before it is recorded.
  std::function<void(Auth*)> on_call;

  void NotifyAuthState(Auth* auth) override { Record(auth, "state"); }
  void NotifyIdToken(Auth* auth) override { Record(auth, "token"); }

 private:
  void Record(Auth* auth, const char* kind) {
    if (on_call) {
      auto call = std::move(on_call);
      on_call = nullptr;
      call(auth);
    }
    log_->Add(name_ + ":" + kind + ":" + auth->auth_data()->ReadUser([](const internal::UserData* user) {
      return user != nullptr ? user->uid : std::string("-");
    }));
  }

  std::string name_;
  EventLog* log_;
};

class AuthFixture : public ::testing::Test {
 protected:
  static constexpr char kApiKey[] = "fixture-api-key";

  void SetUp() override {
    AppOptions options;
    options.set_app_id("1:123:desktop:auth");
    options.set_api_key(kApiKey);
    options.set_project_id("quillmere-auth");
    options.set_package_name("dev.quillmere.test");
    app_ = apps_.Create(options, firebase::testing::TestApps::UniqueName("auth"));
    ASSERT_NE(app_, nullptr);
  }

  void TearDown() override { DeleteAuth(); }

  // The App's Auth, after its first notification.
  Auth* StartAuth() {
    auth_ = Auth::GetAuth(app_);
    auth_->current_user();
    // The first notification runs on the Auth's scheduler; tests that count
    // notifications start once it has gone by.
    data()->WaitForScheduledWork();
    return auth_;
  }
  void DeleteAuth() {
    delete auth_;
    auth_ = nullptr;
  }
  internal::AuthData* data() { return auth_->auth_data(); }

  // Signs in to a new email account and returns its uid.
  std::string SignInNewAccount(const std::string& email, const std::string& password = "password-1") {
    service_.AddAccount(email, password);
    Future<AuthResult> result = auth_->SignInWithEmailAndPassword(email, password);
    EXPECT_TRUE(result.Wait(kWait));
    EXPECT_EQ(result.error(), kAuthErrorNone) << result.error_message();
    return auth_->current_user().uid();
  }

  internal::UserData StoredUser() {
    internal::UserData user;
    EXPECT_EQ(internal::DecodeUserData(MemoryUserSecure::Stored(app_->name()), &user), internal::DecodeResult::kOk);
    return user;
  }

  // Declared first: outlives the Apps that read it.
  firebase::testing::FakeWallClock clock_;
  firebase::testing::TestApps apps_{&clock_};
  ScopedMemoryUserSecure store_;
  FakeIdentityService service_;
  App* app_ = nullptr;
  Auth* auth_ = nullptr;
};

}  // namespace testing
}  // namespace auth
}  // namespace firebase

#endif  // QUILLMERE_AUTH_TESTING_AUTH_FIXTURE_H_
