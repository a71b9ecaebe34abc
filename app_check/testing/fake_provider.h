// Test doubles for the app attestation client: a provider whose answers a
// test controls and a factory handing out one per App. Token expiry is read
// from the App's wall clock (a test sets it through TestApps).
#ifndef QUILLMERE_APP_CHECK_TESTING_FAKE_PROVIDER_H_
#define QUILLMERE_APP_CHECK_TESTING_FAKE_PROVIDER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app_check/app_check.h"
#include "app_check/app_check_internal.h"
#include "runtime/app.h"
#include "runtime/wall_clock.h"

namespace firebase {
namespace app_check {
namespace testing {

// Answers every request with "<name>-<n>" (n counting requests from 1),
// valid for ttl_seconds from `clock`'s now, or with the error set by
// FailWith. Answers come at once on the caller's thread (kInline), from a
// thread of the provider's own (kWorker), or when the test calls AnswerHeld
// (kHeld).
class FakeProvider : public AppCheckProvider {
 public:
  enum class Mode { kInline, kWorker, kHeld };

  FakeProvider(std::string name, const WallClock* clock, Mode mode = Mode::kInline)
      : name_(std::move(name)), clock_(clock), mode_(mode) {
    if (mode_ == Mode::kWorker) worker_ = std::thread([this] { Work(); });
  }
  ~FakeProvider() override {
    if (worker_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
      }
      changed_.notify_all();
      worker_.join();
    }
  }

  void GetToken(Completion completion) override { Request(false, std::move(completion)); }
  void GetLimitedUseToken(Completion completion) override { Request(true, std::move(completion)); }

  void FailWith(int error, std::string message) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = error;
    message_ = std::move(message);
  }
  void AnswerWithEmptyToken() {
    std::lock_guard<std::mutex> lock(mutex_);
    empty_token_ = true;
  }
  void set_ttl_seconds(int64_t ttl) {
    std::lock_guard<std::mutex> lock(mutex_);
    ttl_seconds_ = ttl;
  }

  int requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int limited_requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return limited_requests_;
  }
  size_t held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
  }
  // kHeld: answers the oldest held request on the calling thread. False
  // when none is held.
  bool AnswerHeld() {
    Pending pending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (held_.empty()) return false;
      pending = std::move(held_.front());
      held_.pop_front();
    }
    pending.completion(pending.token, pending.error, pending.message);
    return true;
  }

  std::string TokenText(int n) const { return name_ + "-" + std::to_string(n); }

 private:
  struct Pending {
    Completion completion;
    AppCheckToken token;
    int error = 0;
    std::string message;
  };

  void Request(bool limited, Completion completion) {
    Pending pending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      int n = ++requests_;
      if (limited) ++limited_requests_;
      pending.completion = std::move(completion);
      pending.error = error_;
      pending.message = message_;
      if (error_ == 0) {
        pending.token.token = empty_token_ ? "" : (limited ? "limited-" : "") + TokenText(n);
        pending.token.expire_time_millis = (FloorSeconds(clock_->NowMs()) + ttl_seconds_) * 1000;
      }
      if (mode_ != Mode::kInline) {
        held_.push_back(std::move(pending));
        changed_.notify_all();
        return;
      }
    }
    pending.completion(pending.token, pending.error, pending.message);
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return stopping_ || !held_.empty(); });
      if (held_.empty()) return;
      Pending pending = std::move(held_.front());
      held_.pop_front();
      lock.unlock();
      pending.completion(pending.token, pending.error, pending.message);
      lock.lock();
    }
  }

  const std::string name_;
  const WallClock* const clock_;
  const Mode mode_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> held_;
  int requests_ = 0;
  int limited_requests_ = 0;
  int error_ = 0;
  std::string message_;
  bool empty_token_ = false;
  int64_t ttl_seconds_ = 3600;
  bool stopping_ = false;
  std::thread worker_;
};

// One FakeProvider per App, named after the App.
class FakeProviderFactory : public AppCheckProviderFactory {
 public:
  explicit FakeProviderFactory(FakeProvider::Mode mode = FakeProvider::Mode::kInline) : mode_(mode) {}

  AppCheckProvider* CreateProvider(App* app) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::unique_ptr<FakeProvider>& provider = providers_[app];
    if (!provider) provider = std::make_unique<FakeProvider>(app->name(), app->wall_clock(), mode_);
    return provider.get();
  }

  // The provider made for `app`, or null.
  FakeProvider* ProviderOf(App* app) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = providers_.find(app);
    return it == providers_.end() ? nullptr : it->second.get();
  }
  int created() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(providers_.size());
  }

 private:
  const FakeProvider::Mode mode_;
  mutable std::mutex mutex_;
  std::map<App*, std::unique_ptr<FakeProvider>> providers_;
};

}  // namespace testing
}  // namespace app_check
}  // namespace firebase

#endif  // QUILLMERE_APP_CHECK_TESTING_FAKE_PROVIDER_H_
