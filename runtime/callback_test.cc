/*
 * Tests the callback classes by binding values through NewCallback, CallbackValue1 and
 * CallbackValue2, running each callback twice, and comparing the strings the bound functions push
 * into the vector the fixture points g_calls at. A second test checks that CallbackStdFunction
 * runs its function object on every Run and that an empty one yields exactly one assert-level log
 * entry.
 */
#include "runtime/callback.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "runtime/testing/scoped_log_capture.h"

namespace firebase {
namespace callback {
namespace {

// Pointed at the fixture's vector only between SetUp and TearDown; the bound functions dereference
// it, so they must only run inside a test.
std::vector<std::string>* g_calls = nullptr;

void Zero() { g_calls->push_back("zero"); }
void One(int a) { g_calls->push_back("one " + std::to_string(a)); }
void Two(const std::string& a, int b) { g_calls->push_back("two " + a + std::to_string(b)); }
void Three(int a, int b, int c) { g_calls->push_back("three " + std::to_string(a + b + c)); }
// The stored copy of the string binds to `d`, so each run appends to that copy: the first run
// records "four 3x!" and the second "four 3x!!".
void Four(int a, int b, int c, std::string& d) {
  d += "!";
  g_calls->push_back("four " + std::to_string(a + b + c) + d);
}
void Value1(std::string s) { g_calls->push_back("value1 " + s); }
void Value2(std::string s, int n) { g_calls->push_back("value2 " + s + std::to_string(n)); }

class CallbackTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls = &calls_; }
  void TearDown() override { g_calls = nullptr; }
  std::vector<std::string> calls_;
};

TEST_F(CallbackTest, RunsWithBoundCopies) {
  std::string text = "x";
  struct Case {
    const char* name;
    std::unique_ptr<Callback> callback;
    std::vector<std::string> after_two_runs;
  };
  Case cases[] = {
      {"no arguments", std::unique_ptr<Callback>(NewCallback(&Zero)), {"zero", "zero"}},
      {"one", std::unique_ptr<Callback>(NewCallback(&One, 7)), {"one 7", "one 7"}},
      {"two with reference parameter", std::unique_ptr<Callback>(NewCallback(&Two, text, 2)),
       {"two x2", "two x2"}},
      {"three", std::unique_ptr<Callback>(NewCallback(&Three, 1, 2, 3)), {"three 6", "three 6"}},
      // A mutable reference parameter binds to the stored copy, which keeps
      // the change between runs; the caller's string is untouched.
      {"four", std::unique_ptr<Callback>(NewCallback(&Four, 1, 1, 1, text)),
       {"four 3x!", "four 3x!!"}},
      {"value1", std::make_unique<CallbackValue1<std::string>>(text, &Value1),
       {"value1 x", "value1 x"}},
      {"value2", std::make_unique<CallbackValue2<std::string, int>>(text, 5, &Value2),
       {"value2 x5", "value2 x5"}},
      {"null function", std::make_unique<CallbackValue1<std::string>>(text, nullptr), {}},
  };
  // Every expected string still contains "x", which shows the callbacks hold copies made at
  // binding time rather than references to `text`.
  text = "changed after binding";
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing per case makes each expectation cover only this callback's two runs; the
    // null-function case expects nothing because Run skips a null pointer.
    calls_.clear();
    c.callback->Run();
    c.callback->Run();
    EXPECT_EQ(calls_, c.after_two_runs);
  }
}

TEST_F(CallbackTest, StdFunctionRunsAndEmptyOneIsAnAssertion) {
  int runs = 0;
  CallbackStdFunction counting([&runs] { ++runs; });
  counting.Run();
  counting.Run();
  EXPECT_EQ(runs, 2);

  // Capture starts only after the counting callback has run, so the one expected entry can come
  // only from the empty callback.
  testing::ScopedLogCapture log;
  CallbackStdFunction empty{std::function<void()>()};
  empty.Run();
  EXPECT_EQ(log.At(kLogLevelAssert).size(), 1u);
}

}  // namespace
}  // namespace callback
}  // namespace firebase
