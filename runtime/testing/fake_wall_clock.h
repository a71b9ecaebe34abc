// FakeWallClock: a WallClock that shows the time a test sets. Install it on
// an App with App::SetWallClockForTesting, and take it off again (or delete
// the App) before it goes.
//
// Thread rules: every member may be called from any thread.
#ifndef QUILLMERE_RUNTIME_TESTING_FAKE_WALL_CLOCK_H_
#define QUILLMERE_RUNTIME_TESTING_FAKE_WALL_CLOCK_H_

#include <atomic>
#include <cstdint>

#include "runtime/wall_clock.h"

namespace firebase {
namespace testing {

class FakeWallClock : public WallClock {
 public:
  // 2023-11-14 22:13:20 UTC: a whole second, far from midnight and from any
  // limit.
  static constexpr int64_t kStartMs = 1700000000000;

  explicit FakeWallClock(int64_t start_ms = kStartMs) : now_ms_(start_ms) {}

  int64_t NowMs() const override { return now_ms_.load(); }

  void SetMs(int64_t ms) { now_ms_.store(ms); }
  // Either way: wall clocks jump back too.
  void AdvanceMs(int64_t ms) { now_ms_.fetch_add(ms); }

  // Whole seconds, for code that counts in them.
  int64_t NowSeconds() const { return FloorSeconds(NowMs()); }
  void AdvanceSeconds(int64_t seconds) { AdvanceMs(seconds * 1000); }
  void SetSeconds(int64_t seconds) { SetMs(seconds * 1000); }

 private:
  std::atomic<int64_t> now_ms_;
};

}  // namespace testing
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_TESTING_FAKE_WALL_CLOCK_H_
