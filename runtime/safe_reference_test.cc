/*
 * Tests SafeReference and SafeReferenceLock through a Target that clears its own reference in its
 * destructor. The tests check three things: what locks read before and after clearing, that
 * scheduled work skips a destroyed target, and that the destructor blocks while another thread
 * holds the lock. The `events` vector records the order in which the worker and the destructor
 * finish.
 */
#include "runtime/safe_reference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/callback.h"
#include "runtime/scheduler.h"
#include "runtime/semaphore.h"

namespace firebase {
namespace {

// An owner in the usual shape: a reference to itself, cleared first thing in
// its destructor.
class Target {
 public:
  // `self_` points at this object from construction, so every copy handed out by self() reads this
  // Target until the destructor clears it.
  explicit Target(std::vector<std::string>* events) : events_(events), self_(this) {}
  ~Target() {
    self_.ClearReference();
    events_->push_back("target cleared");
  }
  SafeReference<Target> self() const { return self_; }
  void Touch() { ++touches; }
  int touches = 0;

 private:
  std::vector<std::string>* events_;
  SafeReference<Target> self_;
};

// Takes the reference by value, so the queued work keeps its own share of the record even after
// the Target and its `self_` are gone.
void TouchIfAlive(SafeReference<Target> reference) {
  SafeReferenceLock<Target> lock(&reference);
  if (Target* target = lock.GetReference()) target->Touch();
}

TEST(SafeReferenceTest, LocksReadTheTargetUntilCleared) {
  std::vector<std::string> events;
  auto target = std::make_unique<Target>(&events);
  SafeReference<Target> copy = target->self();
  {
    SafeReferenceLock<Target> lock(&copy);
    EXPECT_EQ(lock.GetReference(), target.get());
  }
  EXPECT_EQ(copy.GetReferenceUnsafe(), target.get());
  // Destroying the Target clears the shared record, so `copy` now reads null, both under a lock
  // and through GetReferenceUnsafe.
  target.reset();
  SafeReferenceLock<Target> lock(&copy);
  EXPECT_EQ(lock.GetReference(), nullptr);
  EXPECT_EQ(copy.GetReferenceUnsafe(), nullptr);

  SafeReference<Target> empty;
  SafeReferenceLock<Target> empty_lock(&empty);
  EXPECT_EQ(empty_lock.GetReference(), nullptr);
  empty.ClearReference();  // harmless
  SafeReferenceLock<Target> null_lock(nullptr);
  EXPECT_EQ(null_lock.GetReference(), nullptr);
}

TEST(SafeReferenceTest, ScheduledWorkSkipsATargetThatIsGone) {
  std::vector<std::string> events;
  scheduler::Scheduler scheduler;
  Semaphore gate(0);
  Semaphore done(0);
  auto alive = std::make_unique<Target>(&events);
  auto doomed = std::make_unique<Target>(&events);
  // Hold the worker so both callbacks are queued before `doomed` goes.
  scheduler.Schedule([&gate] { gate.Wait(); });
  scheduler.Schedule(new callback::CallbackValue1<SafeReference<Target>>(alive->self(), &TouchIfAlive));
  scheduler.Schedule(new callback::CallbackValue1<SafeReference<Target>>(doomed->self(), &TouchIfAlive));
  scheduler.Schedule([&done] { done.Post(); });
  // Both callbacks are already queued behind the blocked one, so `doomed`'s callback locks a
  // cleared record and does nothing, and `alive` is touched exactly once.
  doomed.reset();
  gate.Post();
  done.Wait();
  EXPECT_EQ(alive->touches, 1);
}

TEST(SafeReferenceTest, OwnerDestructorWaitsForWorkHoldingTheLock) {
  std::vector<std::string> events;  // written by one thread at a time (the lock orders them)
  auto target = std::make_unique<Target>(&events);
  SafeReference<Target> reference = target->self();
  Semaphore entered(0);
  Semaphore gate(0);
  std::thread worker([&] {
    SafeReferenceLock<Target> lock(&reference);
    entered.Post();
    gate.Wait();
    lock.GetReference()->Touch();  // would be a use after free if the owner had gone
    events.push_back("work done");
  });
  entered.Wait();
  // The destroyer blocks in ClearReference until the worker's lock is released, so "work done" is
  // always recorded before "target cleared".
  std::thread destroyer([&] { target.reset(); });
  gate.Post();
  destroyer.join();
  worker.join();
  EXPECT_EQ(events, (std::vector<std::string>{"work done", "target cleared"}));
}

}  // namespace
}  // namespace firebase
