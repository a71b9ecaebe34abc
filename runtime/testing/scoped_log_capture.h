// ScopedLogCapture: the log sink for tests that check what was logged. While
// it lives it replaces the process's sink (the default one ends the process
// on an assertion, so a test can observe a failed check and go on) and keeps
// every line that reaches it; it puts back the sink and level it found.
//
//   firebase::testing::ScopedLogCapture log;          // lines at the current level and up
//   firebase::testing::ScopedLogCapture all(kLogLevelVerbose);  // lowers the level too
//   ...
//   EXPECT_THAT(log.At(kLogLevelError), ElementsAre("bad widget"));
//
// Thread rules: lines may arrive from any thread; every member may be called
// from any thread. Captures nest (the inner one wins until it goes) but must
// be destroyed in reverse order of creation, as scopes are.
#ifndef QUILLMERE_RUNTIME_TESTING_SCOPED_LOG_CAPTURE_H_
#define QUILLMERE_RUNTIME_TESTING_SCOPED_LOG_CAPTURE_H_

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/log.h"

namespace firebase {
namespace testing {

class ScopedLogCapture {
 public:
  using Line = std::pair<LogLevel, std::string>;

  // With `level`, the global log level is `level` while the capture lives.
  explicit ScopedLogCapture(std::optional<LogLevel> level = std::nullopt) : saved_level_(GetLogLevel()) {
    saved_callback_ = LogGetCallback(&saved_data_);
    if (level) SetLogLevel(*level);
    LogSetCallback(&ScopedLogCapture::Sink, this);
  }
  ~ScopedLogCapture() {
    LogSetCallback(saved_callback_, saved_data_);
    SetLogLevel(saved_level_);
  }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  // Every line so far, in order.
  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The texts of the lines at exactly / at least `level`.
  std::vector<std::string> At(LogLevel level) const { return Texts([level](LogLevel l) { return l == level; }); }
  std::vector<std::string> AtLeast(LogLevel level) const {
    return Texts([level](LogLevel l) { return l >= level; });
  }
  // Whether any line, at any level, holds `text`.
  bool Contains(std::string_view text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Line& line : lines_) {
      if (line.second.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  // Every line so far, leaving none.
  std::vector<Line> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  static void Sink(LogLevel level, const char* message, void* data) {
    auto* self = static_cast<ScopedLogCapture*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(level, message);
  }
  template <typename Keep>
  std::vector<std::string> Texts(Keep keep) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (const Line& line : lines_) {
      if (keep(line.first)) texts.push_back(line.second);
    }
    return texts;
  }

  const LogLevel saved_level_;
  LogCallback saved_callback_ = nullptr;
  void* saved_data_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace testing
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_TESTING_SCOPED_LOG_CAPTURE_H_
