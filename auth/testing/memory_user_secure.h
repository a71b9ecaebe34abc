// MemoryUserSecure: a secure store for tests that keeps values in one
// process-wide map, so a manager made later (a restarted Auth) finds what an
// earlier one stored. Install it for every Auth started from then on with
// ScopedMemoryUserSecure; FailWrites makes it behave like an unreachable
// store (saves and deletes fail, loads find nothing).
//
// Thread rules: every member may be called from any thread.
#ifndef QUILLMERE_AUTH_TESTING_MEMORY_USER_SECURE_H_
#define QUILLMERE_AUTH_TESTING_MEMORY_USER_SECURE_H_

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "auth/auth_data.h"
#include "runtime/secure_store/user_secure_internal.h"
#include "runtime/secure_store/user_secure_manager.h"

namespace firebase {
namespace auth {
namespace testing {

class MemoryUserSecure : public app::secure::UserSecureInternal {
 public:
  explicit MemoryUserSecure(std::string name_space) : namespace_(std::move(name_space)) {}

  static void FailWrites(bool fail) { State().fail = fail; }
  static void Clear() {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().values.clear();
    State().saves = 0;
  }
  // What is stored for `app_name` in any namespace (tests use one App name
  // once), or empty.
  static std::string Stored(const std::string& app_name) {
    std::lock_guard<std::mutex> lock(State().mutex);
    for (const auto& [key, value] : State().values) {
      if (key.second == app_name) return value;
    }
    return std::string();
  }
  static void Put(const std::string& name_space, const std::string& app_name, const std::string& value) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().values[{name_space, app_name}] = value;
  }
  static int saves() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().saves;
  }

  std::string LoadUserData(const std::string& app_name) override {
    if (State().fail) return std::string();
    std::lock_guard<std::mutex> lock(State().mutex);
    auto it = State().values.find({namespace_, app_name});
    return it == State().values.end() ? std::string() : it->second;
  }
  bool SaveUserData(const std::string& app_name, const std::string& data, std::string* error) override {
    if (State().fail) return Fail(error);
    std::lock_guard<std::mutex> lock(State().mutex);
    State().values[{namespace_, app_name}] = data;
    ++State().saves;
    return true;
  }
  bool DeleteUserData(const std::string& app_name, std::string* error) override {
    if (State().fail) return Fail(error);
    std::lock_guard<std::mutex> lock(State().mutex);
    State().values.erase({namespace_, app_name});
    return true;
  }
  bool DeleteAllData(std::string* error) override {
    if (State().fail) return Fail(error);
    std::lock_guard<std::mutex> lock(State().mutex);
    for (auto it = State().values.begin(); it != State().values.end();) {
      it = it->first.first == namespace_ ? State().values.erase(it) : std::next(it);
    }
    return true;
  }

  static std::unique_ptr<app::secure::UserSecureManager> MakeManager(const std::string& domain,
                                                                     const std::string& key) {
    return std::make_unique<app::secure::UserSecureManager>(
        std::make_unique<MemoryUserSecure>(app::secure::UserSecureNamespace(domain, key)));
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::string> values;
    std::atomic<bool> fail{false};
    int saves = 0;
  };
  static Shared& State() {
    static Shared* shared = new Shared();
    return *shared;
  }
  static bool Fail(std::string* error) {
    if (error != nullptr) *error = "the test store is unreachable";
    return false;
  }

  const std::string namespace_;
};

// Every Auth started while this lives keeps its user in MemoryUserSecure.
class ScopedMemoryUserSecure {
 public:
  ScopedMemoryUserSecure() {
    MemoryUserSecure::Clear();
    MemoryUserSecure::FailWrites(false);
    internal::SetUserSecureManagerFactoryForTesting(&MemoryUserSecure::MakeManager);
  }
  ~ScopedMemoryUserSecure() {
    internal::SetUserSecureManagerFactoryForTesting(nullptr);
    MemoryUserSecure::FailWrites(false);
  }
};

}  // namespace testing
}  // namespace auth
}  // namespace firebase

#endif  // QUILLMERE_AUTH_TESTING_MEMORY_USER_SECURE_H_
