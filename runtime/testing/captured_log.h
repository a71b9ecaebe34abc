// CapturedLog: the log sink for tests that check what was logged. It replaces
// the default sink, which ends the process on an assertion, so a test can
// observe a failed check and go on.
//
//   class WidgetTest : public firebase::testing::CapturedLogTest {};
//   TEST_F(WidgetTest, X) { ...; EXPECT_TRUE(log_.Contains("bad widget")); }
//
// Thread rules: the sink appends without a lock, so only code on the test's
// own thread may log while it is installed.
#ifndef QUILLMERE_RUNTIME_TESTING_CAPTURED_LOG_H_
#define QUILLMERE_RUNTIME_TESTING_CAPTURED_LOG_H_

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "runtime/log.h"

namespace firebase {
namespace testing {

struct CapturedLog {
  std::vector<std::pair<LogLevel, std::string>> lines;

  // Whether any line, at any level, holds `text`.
  bool Contains(const std::string& text) const {
    for (const auto& line : lines) {
      if (line.second.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// A log callback whose `data` is a CapturedLog.
inline void CaptureSink(LogLevel level, const char* message, void* data) {
  static_cast<CapturedLog*>(data)->lines.emplace_back(level, message);
}

// Captures every line logged during a test into log_, and restores the
// default sink afterwards.
class CapturedLogTest : public ::testing::Test {
 protected:
  void SetUp() override { LogSetCallback(CaptureSink, &log_); }
  void TearDown() override { LogSetCallback(nullptr, nullptr); }
  CapturedLog log_;
};

}  // namespace testing
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_TESTING_CAPTURED_LOG_H_
