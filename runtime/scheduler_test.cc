/*
 * Tests the scheduler against a fake clock, which moves only when a test advances it, so due times
 * are exact. Most tests schedule callbacks, advance the clock, and then wait on semaphores posted
 * by the callbacks. Barrier and the final marker requests rely on requests due at the same time
 * running in the order they were scheduled: once the marker has run, everything due earlier has
 * run too. Table-driven tests build a fresh clock and scheduler per case, so the queues of
 * different cases never mix. The stop tests use Probe, whose destructor shows when a request was
 * dropped without running.
 */
#include "runtime/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/mutex.h"
#include "runtime/semaphore.h"
#include "runtime/testing/fake_tick_clock.h"

namespace firebase {
namespace scheduler {
namespace {

using firebase::testing::FakeTickClock;

// Records which callbacks ran, in order, and lets the test wait for runs.
class RunLog {
 public:
  // Each entry captures `this`, so the log must outlive every run of the callbacks it hands out.
  std::function<void()> Entry(const std::string& name) {
    return [this, name] {
      {
        MutexLock lock(mutex_);
        names_.push_back(name);
      }
      // The post comes after the name is stored, so once WaitForRuns returns, names() already
      // holds every counted run.
      ran_.Post();
    };
  }
  // Blocks until `count` more runs have posted; it never times out, so a request that never runs
  // hangs the test rather than failing it.
  void WaitForRuns(int count) {
    for (int i = 0; i < count; ++i) ran_.Wait();
  }
  std::vector<std::string> names() {
    MutexLock lock(mutex_);
    return names_;
  }

 private:
  Mutex mutex_;
  std::vector<std::string> names_;
  Semaphore ran_{0};
};

// scheduler_ is declared after clock_, so it is destroyed first and the clock outlives the worker,
// as the scheduler's constructor requires.
class SchedulerTest : public ::testing::Test {
 protected:
  // Runs a marker request due now and waits for it. Since requests run in
  // due order, every request due at or before now has run once it returns.
  void Barrier() {
    Semaphore done(0);
    // Delay 0 makes the marker due at the current fake time. Any request already queued with that
    // due time has a lower id, so it runs first.
    scheduler_.Schedule([&done] { done.Post(); });
    done.Wait();
  }

  FakeTickClock clock_;
  Scheduler scheduler_{&clock_};
};

TEST_F(SchedulerTest, RunsInDueOrderWithTiesInScheduleOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> requests;  // name, delay
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"same due time", {{"a", 10}, {"b", 10}, {"c", 10}, {"d", 10}, {"e", 10}},
       {"a", "b", "c", "d", "e"}},
      {"delays", {{"slow", 30}, {"fast", 10}, {"middle", 20}}, {"fast", "middle", "slow"}},
      {"ties among later-scheduled earlier requests",
       {{"late1", 20}, {"early1", 5}, {"late2", 20}, {"early2", 5}, {"late3", 20}, {"early3", 5}},
       {"early1", "early2", "early3", "late1", "late2", "late3"}},
      {"negative delay counts as now", {{"later", 1}, {"now", -50}}, {"now", "later"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate clock and scheduler per case keep one case's leftover requests out of the next.
    FakeTickClock clock;
    Scheduler scheduler(&clock);
    RunLog log;
    // Tracks the largest delay so that one advance makes every request due; for the negative-delay
    // case it is max(0, 1, -50) = 1.
    int64_t longest = 0;
    for (const auto& [name, delay] : c.requests) {
      scheduler.Schedule(log.Entry(name), delay);
      longest = std::max(longest, delay);
    }
    // One jump makes everything due at once; only the queue order decides.
    clock.AdvanceMs(longest);
    log.WaitForRuns(static_cast<int>(c.requests.size()));
    EXPECT_EQ(log.names(), c.expected);
  }
}

// Due at 50: at t=49 the barrier's marker is due at 49 and runs, while the delayed request stays
// queued. One more millisecond makes it due.
TEST_F(SchedulerTest, DelayedRequestWaitsForItsTime) {
  RunLog log;
  RequestHandle handle = scheduler_.Schedule(log.Entry("delayed"), 50);
  clock_.AdvanceMs(49);
  Barrier();
  EXPECT_TRUE(log.names().empty());
  EXPECT_FALSE(handle.IsTriggered());

  clock_.AdvanceMs(1);
  log.WaitForRuns(1);
  EXPECT_EQ(log.names(), std::vector<std::string>{"delayed"});
}

// Traces the repeat rule: the first run at t=5 requeues for 15. At t=115 the worker reads 115
// before the run, so the next run is due at 125, not at 25, 35 and so on.
TEST_F(SchedulerTest, RepeatsFromTheTimeOfEachRun) {
  std::atomic<int> runs{0};
  Semaphore ran(0);
  RequestHandle handle = scheduler_.Schedule(
      [&] {
        ++runs;
        ran.Post();
      },
      /*delay_ms=*/5, /*repeat_ms=*/10);

  clock_.AdvanceMs(5);  // t=5: first run, next due at 15
  ran.Wait();
  EXPECT_TRUE(handle.IsTriggered());
  clock_.AdvanceMs(9);  // t=14: not yet
  Barrier();
  EXPECT_EQ(runs, 1);
  clock_.AdvanceMs(1);  // t=15: second run
  ran.Wait();
  EXPECT_EQ(runs, 2);

  // A long jump gives one run, not one per missed interval, and the next run
  // is due an interval after it.
  clock_.AdvanceMs(100);  // t=115
  ran.Wait();
  // This barrier shows that the jump to 115 produced exactly one run and no catch-up runs.
  Barrier();
  EXPECT_EQ(runs, 3);
  clock_.AdvanceMs(9);  // t=124
  Barrier();
  EXPECT_EQ(runs, 3);
  clock_.AdvanceMs(1);  // t=125
  ran.Wait();
  EXPECT_EQ(runs, 4);
  // A repeating request between runs can still be cancelled, so Cancel returns true.
  EXPECT_TRUE(handle.Cancel());
}

// Each case follows Cancel's rules. A run-once request that has run is already triggered, so
// Cancel refuses. A request that has not run, or a repeating one between runs, is cancelled.
// IsCancelled then matches the first result.
TEST_F(SchedulerTest, CancelRules) {
  struct Case {
    const char* name;
    int64_t repeat_ms;
    int runs_before_cancel;
    bool first_cancel;
    bool triggered;
  };
  const Case cases[] = {
      {"run-once before it runs", 0, 0, true, false},
      {"run-once after it ran", 0, 1, false, true},
      {"repeating before its first run", 10, 0, true, false},
      {"repeating between runs", 10, 2, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTickClock clock;
    Scheduler scheduler(&clock);
    std::atomic<int> runs{0};
    Semaphore ran(0);
    RequestHandle handle = scheduler.Schedule(
        [&] {
          ++runs;
          ran.Post();
        },
        /*delay_ms=*/10, c.repeat_ms);
    // Delay 10 and repeat 10 put the runs at t=10, 20 and so on, so each step of 10 yields exactly
    // one run.
    for (int i = 0; i < c.runs_before_cancel; ++i) {
      clock.AdvanceMs(10);
      ran.Wait();
    }

    EXPECT_EQ(handle.Cancel(), c.first_cancel);
    EXPECT_FALSE(handle.Cancel()) << "a second cancel never succeeds";
    EXPECT_EQ(handle.IsCancelled(), c.first_cancel);
    EXPECT_EQ(handle.IsTriggered(), c.triggered);

    // Time moves well past every due time; nothing more may run.
    clock.AdvanceMs(1000);
    // The marker is due at t=1000 with the highest id. A cancelled request still queued with an
    // earlier due time is popped and skipped before it, so runs is final once done is posted.
    Semaphore done(0);
    scheduler.Schedule([&done] { done.Post(); });
    done.Wait();
    EXPECT_EQ(runs, c.runs_before_cancel);
  }
}

TEST_F(SchedulerTest, EmptyHandleDoesNothing) {
  RequestHandle handle;
  EXPECT_FALSE(handle.IsValid());
  EXPECT_FALSE(handle.Cancel());
  EXPECT_FALSE(handle.IsCancelled());
  EXPECT_FALSE(handle.IsTriggered());
}

// The callback holds the request's status lock while it blocks on `gate`. A Cancel from the second
// thread therefore returns only after the run ends. By then a run-once request is triggered and
// refuses, while a repeating one is cancelled and not requeued.
TEST_F(SchedulerTest, CancelDuringRunWaitsForTheRun) {
  struct Case {
    const char* name;
    int64_t repeat_ms;
    bool cancelled;  // what the cancel returns once the run is over
  };
  const Case cases[] = {{"run-once", 0, false}, {"repeating", 10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTickClock clock;
    Scheduler scheduler(&clock);
    Semaphore entered(0);
    Semaphore gate(0);
    std::atomic<int> runs{0};
    std::atomic<bool> run_finished{false};
    RequestHandle handle = scheduler.Schedule(
        [&] {
          ++runs;
          entered.Post();
          gate.Wait();
          run_finished = true;
        },
        0, c.repeat_ms);
    entered.Wait();

    bool cancel_result = false;
    bool finished_seen_by_cancel = false;
    std::thread canceller([&] {
      cancel_result = handle.Cancel();
      finished_seen_by_cancel = run_finished;
    });
    gate.Post();
    canceller.join();

    EXPECT_EQ(cancel_result, c.cancelled);
    // Whether Cancel began before or after the gate opened, run_finished is already true when
    // Cancel returns.
    EXPECT_TRUE(finished_seen_by_cancel) << "the cancel returned while the callback ran";
    EXPECT_TRUE(handle.IsTriggered());
    clock.AdvanceMs(1000);
    Semaphore done(0);
    scheduler.Schedule([&done] { done.Post(); });
    done.Wait();
    EXPECT_EQ(runs, 1);
  }
}

TEST_F(SchedulerTest, RepeatingCallbackCancellingItselfStopsLaterRepeats) {
  // The handle lives in a shared_ptr that the callback captures, so the callback can reach its own
  // handle. It is filled in by the assignment below, before the clock advance makes the first run
  // due.
  auto handle = std::make_shared<RequestHandle>();
  std::atomic<int> runs{0};
  bool cancel_result = false;
  bool cancelled_inside = false;
  bool triggered_inside = false;
  Semaphore ran(0);
  *handle = scheduler_.Schedule(
      [&, handle] {
        // During the second run, `triggered` is already true from the first run. The status lock
        // is recursive, so Cancel and the queries can take it again from inside the run.
        if (++runs == 2) {
          cancel_result = handle->Cancel();
          cancelled_inside = handle->IsCancelled();
          triggered_inside = handle->IsTriggered();
          // A second cancel from inside is refused like any other.
          EXPECT_FALSE(handle->Cancel());
        }
        ran.Post();
      },
      /*delay_ms=*/10, /*repeat_ms=*/10);
  clock_.AdvanceMs(10);
  ran.Wait();
  clock_.AdvanceMs(10);
  ran.Wait();
  EXPECT_TRUE(cancel_result);
  EXPECT_TRUE(cancelled_inside);
  EXPECT_TRUE(triggered_inside) << "the first run had finished";

  // Three more intervals pass with a barrier after each; a repeat that survived the cancel would
  // raise `runs`.
  for (int i = 0; i < 3; ++i) {
    clock_.AdvanceMs(10);
    Barrier();
  }
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(handle->IsCancelled());
  handle.reset();  // the callback holds a copy; break the cycle
}

TEST_F(SchedulerTest, RunOnceCallbackCannotCancelItself) {
  auto handle = std::make_shared<RequestHandle>();
  // These start at true so that the false results asserted below prove the callback wrote them.
  bool cancel_result = true;
  bool triggered_inside = true;
  Semaphore ran(0);
  *handle = scheduler_.Schedule(
      [&, handle] {
        // Inside its only run, the request is running and not yet triggered, so Cancel refuses and
        // IsTriggered reports false.
        cancel_result = handle->Cancel();
        triggered_inside = handle->IsTriggered();
        ran.Post();
      },
      10);
  clock_.AdvanceMs(10);
  ran.Wait();
  Barrier();
  EXPECT_FALSE(cancel_result);
  EXPECT_FALSE(triggered_inside);
  EXPECT_FALSE(handle->IsCancelled());
  EXPECT_TRUE(handle->IsTriggered());
  handle.reset();
}

// A callback that reports whether it ran and when it is destroyed.
class Probe : public callback::Callback {
 public:
  Probe(std::atomic<bool>* ran, Semaphore* destroyed) : ran_(ran), destroyed_(destroyed) {}
  // The post happens when the request holding the probe is destroyed, whether or not it ran.
  ~Probe() override { destroyed_->Post(); }
  void Run() override { *ran_ = true; }

 private:
  std::atomic<bool>* ran_;
  Semaphore* destroyed_;
};

// The two probes are due at t=1000, and the clock never moves. On destruction the stop finds
// nothing due, joins the worker and destroys both requests before the scope ends, so the TryWait
// calls need not block.
TEST(SchedulerStopTest, DestroyingDropsRequestsNotYetDue) {
  FakeTickClock clock;
  std::atomic<bool> ran{false};
  Semaphore destroyed(0);
  Semaphore first_ran(0);
  {
    Scheduler scheduler(&clock);
    scheduler.Schedule([&] { first_ran.Post(); });
    // Waiting here makes sure the worker exists and has nothing due before the probes are queued.
    first_ran.Wait();  // the worker is running and idle
    scheduler.Schedule(new Probe(&ran, &destroyed), 1000);
    scheduler.Schedule(new Probe(&ran, &destroyed), 1000, 10);
  }
  EXPECT_TRUE(destroyed.TryWait());
  EXPECT_TRUE(destroyed.TryWait());
  EXPECT_FALSE(ran);
}

// While the first callback is blocked, a request due now and one due at 500 are queued. After the
// gate opens, the worker pops the due one even though the stop has been requested, because the
// flag is only checked when nothing is due. It then exits, leaving the later probe to be dropped
// after the join.
TEST(SchedulerStopTest, RequestsDueAtStopStillRun) {
  FakeTickClock clock;
  Scheduler scheduler(&clock);
  Semaphore entered(0);
  Semaphore gate(0);
  std::atomic<bool> due_ran{false};
  std::atomic<bool> later_ran{false};
  Semaphore destroyed(0);
  scheduler.Schedule([&] {
    entered.Post();
    gate.Wait();
  });
  entered.Wait();
  scheduler.Schedule([&] { due_ran = true; });
  scheduler.Schedule(new Probe(&later_ran, &destroyed), 500);

  std::thread stopper([&] { scheduler.CancelAllAndShutdownWorkerThread(); });
  gate.Post();
  stopper.join();
  EXPECT_TRUE(due_ran);
  EXPECT_FALSE(later_ran);
  EXPECT_TRUE(destroyed.TryWait()) << "the dropped request is destroyed by the stop";
}

// Both first requests are due at 5. The stop callback has the lower id, so it runs first, on the
// worker, and detaches it. The worker still runs the second due request, then exits with the probe
// due at 1000 still queued.
TEST(SchedulerStopTest, StopFromOwnCallbackLetsDueRequestsFinish) {
  FakeTickClock clock;
  std::atomic<bool> later_ran{false};
  std::atomic<bool> unused{false};
  Semaphore due_ran(0);
  Semaphore later_destroyed(0);
  Semaphore after_stop_destroyed(0);
  {
    Scheduler scheduler(&clock);
    scheduler.Schedule([&scheduler] { scheduler.CancelAllAndShutdownWorkerThread(); }, 5);
    scheduler.Schedule([&] { due_ran.Post(); }, 5);
    scheduler.Schedule(new Probe(&later_ran, &later_destroyed), 1000);
    clock.AdvanceMs(5);
    due_ran.Wait();
    // Scheduled after the stop, this request is due at the largest int64_t value and starts no new
    // worker.
    scheduler.Schedule(new Probe(&unused, &after_stop_destroyed));
  }
  // The worker frees the queue when it leaves, after the scheduler is gone;
  // a worker that kept looping would never get here.
  later_destroyed.Wait();
  after_stop_destroyed.Wait();
  EXPECT_FALSE(later_ran);
  EXPECT_FALSE(unused);
}

// The worker was never started, so both stops return without joining. The probe is destroyed with
// the queue when the scheduler's core is released at the end of the scope.
TEST(SchedulerStopTest, ScheduleAfterStopNeverRuns) {
  FakeTickClock clock;
  std::atomic<bool> ran{false};
  Semaphore destroyed(0);
  {
    Scheduler scheduler(&clock);
    scheduler.CancelAllAndShutdownWorkerThread();
    RequestHandle handle = scheduler.Schedule(new Probe(&ran, &destroyed));
    clock.AdvanceMs(10);
    EXPECT_FALSE(handle.IsTriggered());
    scheduler.CancelAllAndShutdownWorkerThread();  // a second stop is harmless
  }
  EXPECT_TRUE(destroyed.TryWait());
  EXPECT_FALSE(ran);
}

// A null callback is queued like any other request but runs nothing, so the request is never
// marked triggered. The marker scheduled after it, with the same due time, proves the worker has
// passed it.
TEST(SchedulerStopTest, NullCallbackIsAccepted) {
  FakeTickClock clock;
  Scheduler scheduler(&clock);
  RequestHandle handle = scheduler.Schedule(static_cast<callback::Callback*>(nullptr));
  Semaphore done(0);
  scheduler.Schedule([&done] { done.Post(); });
  done.Wait();
  EXPECT_FALSE(handle.IsTriggered());
}

// This uses the default constructor, so the delay of 2 ms elapses on the process's steady clock,
// and the callback records the worker's thread id.
TEST(SchedulerRealClockTest, RunsDelayedWorkOnTheSteadyClock) {
  // No time is asserted; this only shows the default clock reaches a due time.
  Scheduler scheduler;
  Semaphore ran(0);
  std::thread::id worker;
  scheduler.Schedule(
      [&] {
        worker = std::this_thread::get_id();
        ran.Post();
      },
      2);
  ran.Wait();
  // The callback ran on the worker thread, not on the thread that scheduled it.
  EXPECT_NE(worker, std::this_thread::get_id());
}

}  // namespace
}  // namespace scheduler
}  // namespace firebase
