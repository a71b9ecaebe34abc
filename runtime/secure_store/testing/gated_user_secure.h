// GatedUserSecure: a UserSecureInternal for tests that wraps another store
// (or keeps values in memory), counts the calls that reach it, and can hold
// the store thread inside a call until the test lets it go. Holding the one
// store thread is how a test queues requests behind a running one without
// racing it.
//
//   auto gated = std::make_unique<GatedUserSecure>(nullptr);  // in memory
//   GatedUserSecure* store = gated.get();
//   store->HoldNextCall();
//   UserSecureManager manager(std::move(gated));
//   manager.LoadUserData("app");   // starts, then waits inside the store
//   store->WaitUntilHeld();
//   ...queue more...
//   store->Release();
//
// Switches: FailWrites() makes saves and deletes fail with kFailureReason.
// Thread rules: the switches and counters may be used from any thread.
#ifndef QUILLMERE_RUNTIME_SECURE_STORE_TESTING_GATED_USER_SECURE_H_
#define QUILLMERE_RUNTIME_SECURE_STORE_TESTING_GATED_USER_SECURE_H_

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "runtime/secure_store/user_secure_internal.h"
#include "runtime/semaphore.h"

namespace firebase {
namespace app {
namespace secure {
namespace testing {

class GatedUserSecure : public UserSecureInternal {
 public:
  static constexpr char kFailureReason[] = "the test store refuses writes";

  // Forwards to `inner`, or keeps values in memory when it is null.
  explicit GatedUserSecure(std::unique_ptr<UserSecureInternal> inner)
      : inner_(std::move(inner)) {}

  void HoldNextCall() { hold_next_ = true; }
  void WaitUntilHeld() { held_.Wait(); }
  void Release() { release_.Post(); }
  void FailWrites(bool fail) { fail_writes_ = fail; }

  int loads() const { return loads_; }
  int saves() const { return saves_; }
  // The data of the last save that reached the store.
  std::string last_saved() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_saved_;
  }

  std::string LoadUserData(const std::string& app_name) override {
    Gate();
    ++loads_;
    if (inner_) return inner_->LoadUserData(app_name);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(app_name);
    return it == values_.end() ? std::string() : it->second;
  }
  bool SaveUserData(const std::string& app_name, const std::string& data,
                    std::string* error) override {
    Gate();
    ++saves_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_saved_ = data;
    }
    if (fail_writes_) return Fail(error);
    if (inner_) return inner_->SaveUserData(app_name, data, error);
    std::lock_guard<std::mutex> lock(mutex_);
    values_[app_name] = data;
    return true;
  }
  bool DeleteUserData(const std::string& app_name, std::string* error) override {
    Gate();
    if (fail_writes_) return Fail(error);
    if (inner_) return inner_->DeleteUserData(app_name, error);
    std::lock_guard<std::mutex> lock(mutex_);
    values_.erase(app_name);
    return true;
  }
  bool DeleteAllData(std::string* error) override {
    Gate();
    if (fail_writes_) return Fail(error);
    if (inner_) return inner_->DeleteAllData(error);
    std::lock_guard<std::mutex> lock(mutex_);
    values_.clear();
    return true;
  }

 private:
  void Gate() {
    if (!hold_next_.exchange(false)) return;
    held_.Post();
    release_.Wait();
  }
  static bool Fail(std::string* error) {
    if (error != nullptr) *error = kFailureReason;
    return false;
  }

  std::unique_ptr<UserSecureInternal> inner_;
  std::atomic<bool> hold_next_{false};
  std::atomic<bool> fail_writes_{false};
  Semaphore held_;
  Semaphore release_;
  std::atomic<int> loads_{0};
  std::atomic<int> saves_{0};
  mutable std::mutex mutex_;
  std::string last_saved_;
  std::map<std::string, std::string> values_;
};

}  // namespace testing
}  // namespace secure
}  // namespace app
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_SECURE_STORE_TESTING_GATED_USER_SECURE_H_
