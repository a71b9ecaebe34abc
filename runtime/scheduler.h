// Scheduler: one worker thread that runs callbacks at once, after a delay or
// repeatedly. Each client owns one and posts its background work to it.
//
// Order: callbacks of one scheduler never overlap. They run in due-time order
// (due = the clock's time at Schedule + delay); requests due at the same time
// run in the order they were scheduled. A repeating request is queued again
// after each run, due `repeat_ms` after the time the worker read just before
// that run, so a late run does not make it catch up.
//
// Threads: Schedule and the RequestHandle calls may come from any thread,
// callbacks included. Callbacks run on the worker thread, which is started by
// the first Schedule. The scheduler's lock is never held while a callback
// runs; the request's own status lock is, so a Cancel from another thread
// during a run waits for the run to end. The status lock is re-entrant: a
// callback may query or cancel its own request, and cancelling a repeating
// request from inside its callback stops every later repeat (the current run
// finishes normally).
//
// Stopping (CancelAllAndShutdownWorkerThread, or the destructor): requests
// that are due when the worker next looks at its queue still run, one after
// another; once nothing is due the worker exits and the queued requests are
// destroyed without running. Schedule after a stop queues a request that never
// runs. Stopping from inside one of this scheduler's own callbacks does not
// wait for the worker (it is the calling thread): the worker exits after that
// callback returns and the due requests have run.
#ifndef QUILLMERE_RUNTIME_SCHEDULER_H_
#define QUILLMERE_RUNTIME_SCHEDULER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "runtime/callback.h"
#include "runtime/tick_clock.h"

namespace firebase {
namespace scheduler {

class RequestStatusBlock;

// Shares the status of one scheduled request with the code that scheduled
// it. Copies refer to the same request. An empty handle (default-constructed)
// reports neither cancelled nor triggered and cannot cancel.
class RequestHandle {
 public:
  RequestHandle() = default;
  explicit RequestHandle(std::shared_ptr<RequestStatusBlock> status) : status_(std::move(status)) {}

  // Stops the request from running again. Returns true when this call did
  // so; false when it was cancelled already, when a run-once request has run
  // or is running, or for an empty handle. Called from another thread during
  // a run, it first waits for the run to end.
  bool Cancel();
  bool IsCancelled() const;
  // Whether the callback has finished at least one run (false inside the
  // first run itself).
  bool IsTriggered() const;
  bool IsValid() const { return status_ != nullptr; }

 private:
  std::shared_ptr<RequestStatusBlock> status_;
};

class Scheduler {
 public:
  // Reads the process's steady clock.
  Scheduler();
  // Reads `clock`, which must outlive the scheduler's worker thread.
  explicit Scheduler(TickClock* clock);
  // Stops as CancelAllAndShutdownWorkerThread does, unless already stopped.
  ~Scheduler();

  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Takes ownership of `callback` (null is allowed and runs nothing). A
  // negative delay counts as 0; repeat_ms 0 runs once, a positive value runs
  // every repeat_ms until cancelled.
  RequestHandle Schedule(callback::Callback* callback, int64_t delay_ms = 0, int64_t repeat_ms = 0);
  RequestHandle Schedule(std::function<void()> function, int64_t delay_ms = 0,
                         int64_t repeat_ms = 0);

  // Stops the worker as described above and joins it (unless called on the
  // worker). Idempotent.
  void CancelAllAndShutdownWorkerThread();

 private:
  struct Core;
  // Shared with the worker thread, so that a stop from inside a callback can
  // let the worker finish after the Scheduler object is gone.
  std::shared_ptr<Core> core_;
};

}  // namespace scheduler
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_SCHEDULER_H_
