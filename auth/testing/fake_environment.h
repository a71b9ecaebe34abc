// FakeEnvironment: the environment variables an authentication test runs
// with, read through an EnvironmentLookup instead of the process
// environment (which other threads of the test may be reading).
//
//   ScopedFakeEnvironment env({{"USE_AUTH_EMULATOR", "1"}});
//   context.environment = &ScopedFakeEnvironment::Lookup;
//
// Thread rules: set up and changed on the test's thread while no request is
// being built; Lookup may be called from any thread.
#ifndef QUILLMERE_AUTH_TESTING_FAKE_ENVIRONMENT_H_
#define QUILLMERE_AUTH_TESTING_FAKE_ENVIRONMENT_H_

#include <map>
#include <string>
#include <utility>

namespace firebase {
namespace auth {
namespace testing {

class ScopedFakeEnvironment {
 public:
  explicit ScopedFakeEnvironment(std::map<std::string, std::string> variables = {}) {
    variables_ = std::move(variables);
  }
  ~ScopedFakeEnvironment() { variables_.clear(); }
  ScopedFakeEnvironment(const ScopedFakeEnvironment&) = delete;
  ScopedFakeEnvironment& operator=(const ScopedFakeEnvironment&) = delete;

  void Set(std::map<std::string, std::string> variables) { variables_ = std::move(variables); }

  static const char* Lookup(const char* name) {
    auto found = variables_.find(name);
    return found == variables_.end() ? nullptr : found->second.c_str();
  }

 private:
  static inline std::map<std::string, std::string> variables_;
};

}  // namespace testing
}  // namespace auth
}  // namespace firebase

#endif  // QUILLMERE_AUTH_TESTING_FAKE_ENVIRONMENT_H_
