// Test helpers for the App, options and AppDataDir tests: a log capture, a
// temporary directory, scoped environment variables and an App reset.
#ifndef QUILLMERE_RUNTIME_APP_TEST_UTIL_H_
#define QUILLMERE_RUNTIME_APP_TEST_UTIL_H_

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/app.h"
#include "runtime/log.h"
#include "runtime/testing/fresh_directory.h"
#include "runtime/testing/scoped_log_capture.h"

namespace firebase {
namespace testing {

// A log capture that lowers the level to verbose, so that the App tests see
// the debug lines of creation and deletion too.
class LogCapture : public ScopedLogCapture {
 public:
  LogCapture() : ScopedLogCapture(kLogLevelVerbose) {}
};

// A fresh directory under the system's temporary folder, removed with its
// contents at the end.
class TempDir {
 public:
  TempDir() : path_(MakeFreshDirectory("qm_app_test")) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes `contents` to path() + "/" + `relative` and returns the full path.
  std::string Write(const std::string& relative, const std::string& contents) const {
    std::string full = path_ + "/" + relative;
    std::ofstream(full, std::ios::binary) << contents;
    return full;
  }

 private:
  std::string path_;
};

// Sets (or with nullopt unsets) an environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) saved_ = old;
    SetOrUnsetEnv(name, value ? value->c_str() : nullptr);
  }
  ~ScopedEnv() { SetOrUnsetEnv(name_.c_str(), saved_ ? saved_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Deletes every App, which also drops the library registry.
inline void DeleteAllApps() {
  for (App* app : App::GetApps()) delete app;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testing
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_APP_TEST_UTIL_H_
