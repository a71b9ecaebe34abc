/*
 * Tests the logging functions by installing a sink that records each level and message. The
 * fixture restores the default sink and the Info level after each test. Suites outside the fixture
 * check the default sink's standard output and its abort on assert.
 */
#include "runtime/log.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace firebase {
namespace {

struct Captured {
  std::vector<std::pair<LogLevel, std::string>> lines;
};

// data is the pointer passed to LogSetCallback, here the fixture's Captured.
void CaptureSink(LogLevel level, const char* message, void* data) {
  static_cast<Captured*>(data)->lines.emplace_back(level, message);
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogSetCallback(CaptureSink, &captured_);
    SetLogLevel(kLogLevelInfo);
  }
  void TearDown() override {
    LogSetCallback(nullptr, nullptr);
    SetLogLevel(kLogLevelInfo);
  }
  // Each test gets a fresh member, and TearDown unhooks the sink before the member is destroyed.
  Captured captured_;
};

TEST_F(LogTest, GlobalLevelFiltersBelowIt) {
  LogDebug("dropped %d", 1);
  LogInfo("kept %d", 2);
  LogError("kept %s", "too");
  ASSERT_EQ(captured_.lines.size(), 2u);
  EXPECT_EQ(captured_.lines[0], std::make_pair(kLogLevelInfo, std::string("kept 2")));
  EXPECT_EQ(captured_.lines[1], std::make_pair(kLogLevelError, std::string("kept too")));
}

TEST_F(LogTest, LongMessagesAreCutTo511Characters) {
  std::string text(2000, 'x');
  LogInfo("%s", text.c_str());
  ASSERT_EQ(captured_.lines.size(), 1u);
  // 2000 characters go in; the 512-byte buffer keeps 511 of them plus the terminator.
  EXPECT_EQ(captured_.lines[0].second, std::string(511, 'x'));
}

TEST_F(LogTest, LoggerWithHigherLevelDropsEvenWhenGlobalLevelIsZero) {
  SetLogLevel(kLogLevelVerbose);
  Logger logger(&SystemLogger::Get(), kLogLevelWarning);
  // The global level lets Info through, but the logger's own Warning level stops it.
  logger.LogInfo("dropped");
  logger.LogWarning("kept");
  ASSERT_EQ(captured_.lines.size(), 1u);
  EXPECT_EQ(captured_.lines[0].second, "kept");
}

TEST_F(LogTest, ChainStopsAtParentLevel) {
  Logger parent(&SystemLogger::Get(), kLogLevelError);
  Logger child(&parent, kLogLevelVerbose);
  // Warning passes the child but fails the parent's Error level, which Logger::LogMessageV checks
  // before forwarding.
  child.LogWarning("dropped by parent");
  child.LogError("kept");
  ASSERT_EQ(captured_.lines.size(), 1u);
  EXPECT_EQ(captured_.lines[0].second, "kept");
}

TEST_F(LogTest, ReplacedSinkKeepsProcessAliveAfterAssert) {
  // The message is the condition text the macro stringizes, and the capture sink returns instead
  // of aborting.
  FIREBASE_ASSERT(1 + 1 == 3);
  ASSERT_EQ(captured_.lines.size(), 1u);
  EXPECT_EQ(captured_.lines[0], std::make_pair(kLogLevelAssert, std::string("1 + 1 == 3")));
}

TEST_F(LogTest, GetCallbackReturnsSinkAndData) {
  void* data = nullptr;
  EXPECT_EQ(LogGetCallback(&data), &CaptureSink);
  EXPECT_EQ(data, &captured_);
  LogSetCallback(nullptr, nullptr);
  EXPECT_EQ(LogGetCallback(&data), &DefaultLogCallback);
  EXPECT_EQ(data, nullptr);
}

TEST(LogPrefixTest, EveryLevelHasItsPrefix) {
  const std::pair<LogLevel, const char*> cases[] = {
      {kLogLevelVerbose, "VERBOSE: "}, {kLogLevelDebug, "DEBUG: "},
      {kLogLevelInfo, "INFO: "},       {kLogLevelWarning, "WARNING: "},
      {kLogLevelError, "ERROR: "},     {kLogLevelAssert, "ASSERT: "},
  };
  for (const auto& [level, prefix] : cases) {
    SCOPED_TRACE(prefix);
    EXPECT_STREQ(LogLevelPrefix(level), prefix);
  }
}

TEST(LogDefaultSinkTest, InfoGoesToStandardOutputWithPrefix) {
  // Without the fixture the default sink is in place at Info level, so the Debug line never
  // reaches the output.
  testing::internal::CaptureStdout();
  LogDebug("not shown");
  LogInfo("hello %d", 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "INFO: hello 7\n");
}

TEST(LogDefaultSinkDeathTest, AssertEndsTheProcess) {
  // The empty pattern accepts any output; only the process ending is checked.
  EXPECT_DEATH(LogAssert("fatal %s", "thing"), "");
}

}  // namespace
}  // namespace firebase
