/*
 * Tests Semaphore counting through TryWait and TimedWait, and a cross-thread Post that both wakes
 * a waiter and publishes earlier writes. The same file also checks that Mutex allows re-entry in
 * recursive mode and excludes other threads in non-recursive mode.
 */
#include "runtime/semaphore.h"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/mutex.h"

namespace firebase {
namespace {

TEST(SemaphoreTest, CountsPostsAndWaits) {
  struct Case {
    const char* name;
    int initial;
    int posts;
    int successful_takes;
  };
  const Case cases[] = {
      {"empty", 0, 0, 0},
      {"initial count", 2, 0, 2},
      {"posts add up", 0, 3, 3},
      {"both", 1, 2, 3},
      {"negative initial is empty", -4, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Semaphore semaphore(c.initial);
    for (int i = 0; i < c.posts; ++i) semaphore.Post();
    for (int i = 0; i < c.successful_takes; ++i) {
      // Alternating TryWait with TimedWait(0) shows that both take one count without blocking.
      EXPECT_TRUE(i % 2 == 0 ? semaphore.TryWait() : semaphore.TimedWait(0));
    }
    EXPECT_FALSE(semaphore.TryWait());
    EXPECT_FALSE(semaphore.TimedWait(0));
    // A 1 ms wait really waits, then gives up on an empty count.
    EXPECT_FALSE(semaphore.TimedWait(1));
    EXPECT_FALSE(semaphore.TimedWait(-5));
  }
}

TEST(SemaphoreTest, PostFromAnotherThreadWakesWaiterAndPublishesWrites) {
  Semaphore semaphore(0);
  int value = 0;
  std::thread poster([&] {
    // The write before Post must be visible to this thread once Wait returns.
    value = 42;
    semaphore.Post();
  });
  semaphore.Wait();
  EXPECT_EQ(value, 42);
  poster.join();

  std::thread timed_poster([&] { semaphore.Post(); });
  // Joining first makes the post already counted, so TimedWait returns at once instead of
  // depending on the 60 s limit.
  timed_poster.join();
  EXPECT_TRUE(semaphore.TimedWait(60000));
}

// The lock analysis has no notion of a recursive lock, and re-entry is what
// this checks.
void AcquireTwice(Mutex& mutex) QM_NO_THREAD_SAFETY_ANALYSIS {
  MutexLock outer(mutex);
  MutexLock inner(mutex);
}

TEST(MutexTest, RecursiveModeAllowsReentry) {
  Mutex mutex;  // recursive by default
  EXPECT_EQ(mutex.mode(), Mutex::kModeRecursive);
  AcquireTwice(mutex);
  // Released as often as acquired: another thread can take it now.
  std::thread other([&] { MutexLock lock(mutex); });
  other.join();
}

TEST(MutexTest, NonRecursiveModeExcludesOtherThreads) {
  Mutex mutex(Mutex::kModeNonRecursive);
  int counter = 0;
  std::thread threads[4];
  for (auto& t : threads) {
    t = std::thread([&] {
      for (int i = 0; i < 1000; ++i) {
        MutexLock lock(mutex);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads each add 1000, so any lost increment leaves the total below 4000.
  EXPECT_EQ(counter, 4000);
}

}  // namespace
}  // namespace firebase
