#include "runtime/scheduler.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "runtime/mutex.h"
#include "runtime/semaphore.h"

namespace firebase {
namespace scheduler {

// What a request shares with its handles. `mutex` is held for each whole run
// of the callback; it is recursive so that the callback may use its own
// handle.
class RequestStatusBlock {
 public:
  explicit RequestStatusBlock(bool repeats) : repeats(repeats) {}

  Mutex mutex{Mutex::kModeRecursive};
  bool cancelled QM_GUARDED_BY(mutex) = false;
  bool triggered QM_GUARDED_BY(mutex) = false;
  bool running QM_GUARDED_BY(mutex) = false;
  const bool repeats;
};

bool RequestHandle::Cancel() {
  if (!status_) return false;
  MutexLock lock(status_->mutex);
  if (status_->cancelled) return false;
  // A run-once request that has run, or is running (only its own callback can
  // get here then), has nothing left to cancel.
  if (!status_->repeats && (status_->triggered || status_->running)) return false;
  status_->cancelled = true;
  return true;
}

bool RequestHandle::IsCancelled() const {
  if (!status_) return false;
  MutexLock lock(status_->mutex);
  return status_->cancelled;
}

bool RequestHandle::IsTriggered() const {
  if (!status_) return false;
  MutexLock lock(status_->mutex);
  return status_->triggered;
}

namespace {

struct Request {
  uint64_t id;
  std::unique_ptr<callback::Callback> callback;
  int64_t repeat_ms;
  int64_t due_ms;
  std::shared_ptr<RequestStatusBlock> status;
};

// Heap order: the request that should run first sits at the front.
bool RunsAfter(const std::unique_ptr<Request>& a, const std::unique_ptr<Request>& b) {
  if (a->due_ms != b->due_ms) return a->due_ms > b->due_ms;
  return a->id > b->id;
}

}  // namespace

struct Scheduler::Core {
  explicit Core(TickClock* clock) : clock(clock) {}

  TickClock* const clock;
  Mutex mutex{Mutex::kModeRecursive};
  std::vector<std::unique_ptr<Request>> heap QM_GUARDED_BY(mutex);
  uint64_t next_id QM_GUARDED_BY(mutex) = 1;
  bool terminating QM_GUARDED_BY(mutex) = false;
  std::thread worker QM_GUARDED_BY(mutex);
  Semaphore wake{0};

  void Push(std::unique_ptr<Request> request) QM_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    heap.push_back(std::move(request));
    std::push_heap(heap.begin(), heap.end(), RunsAfter);
  }

  static void WorkerLoop(std::shared_ptr<Core> core);
};

void Scheduler::Core::WorkerLoop(std::shared_ptr<Core> core) {
  for (;;) {
    const int64_t now = core->clock->NowMs();
    std::unique_ptr<Request> request;
    bool has_deadline = false;
    int64_t deadline = 0;
    bool terminating;
    {
      MutexLock lock(core->mutex);
      terminating = core->terminating;
      if (!core->heap.empty()) {
        if (core->heap.front()->due_ms <= now) {
          std::pop_heap(core->heap.begin(), core->heap.end(), RunsAfter);
          request = std::move(core->heap.back());
          core->heap.pop_back();
        } else {
          has_deadline = true;
          deadline = core->heap.front()->due_ms;
        }
      }
    }

    if (!request) {
      // Nothing is due. The stop sets the flag before it posts, so a flag
      // read as false here is followed by a post that ends the sleep below.
      if (terminating) return;
      if (has_deadline) {
        core->clock->SleepUntil(&core->wake, deadline);
      } else {
        core->wake.Wait();
      }
      while (core->wake.TryWait()) {
      }
      continue;
    }

    bool run_again = false;
    {
      RequestStatusBlock& status = *request->status;
      MutexLock status_lock(status.mutex);
      if (request->callback && !status.cancelled) {
        status.running = true;
        request->callback->Run();
        status.running = false;
        status.triggered = true;
      }
      run_again = status.repeats && !status.cancelled;
    }
    if (run_again) {
      request->due_ms = now + request->repeat_ms;
      MutexLock lock(core->mutex);
      core->Push(std::move(request));
    }
    // A finished or cancelled request is destroyed here, on the worker.
  }
}

Scheduler::Scheduler() : Scheduler(TickClock::Default()) {}

Scheduler::Scheduler(TickClock* clock) : core_(std::make_shared<Core>(clock)) {}

Scheduler::~Scheduler() { CancelAllAndShutdownWorkerThread(); }

RequestHandle Scheduler::Schedule(callback::Callback* callback, int64_t delay_ms,
                                  int64_t repeat_ms) {
  if (delay_ms < 0) delay_ms = 0;
  if (repeat_ms < 0) repeat_ms = 0;
  auto request = std::make_unique<Request>();
  request->callback.reset(callback);
  request->repeat_ms = repeat_ms;
  request->status = std::make_shared<RequestStatusBlock>(repeat_ms != 0);
  RequestHandle handle(request->status);
  {
    MutexLock lock(core_->mutex);
    if (!core_->worker.joinable() && !core_->terminating) {
      core_->worker = std::thread(&Core::WorkerLoop, core_);
    }
    request->id = core_->next_id++;
    // After a stop a request is kept but never becomes due, also while a
    // worker stopped from its own callback is still finishing.
    request->due_ms = core_->terminating ? std::numeric_limits<int64_t>::max()
                                         : core_->clock->NowMs() + delay_ms;
    core_->Push(std::move(request));
  }
  core_->wake.Post();
  return handle;
}

RequestHandle Scheduler::Schedule(std::function<void()> function, int64_t delay_ms,
                                  int64_t repeat_ms) {
  return Schedule(new callback::CallbackStdFunction(std::move(function)), delay_ms, repeat_ms);
}

void Scheduler::CancelAllAndShutdownWorkerThread() {
  std::thread worker;
  {
    MutexLock lock(core_->mutex);
    core_->terminating = true;
    worker = std::move(core_->worker);
  }
  core_->wake.Post();
  if (!worker.joinable()) return;
  if (worker.get_id() == std::this_thread::get_id()) {
    // The worker holds its own share of the core and leaves once the running
    // callback returns and nothing else is due.
    worker.detach();
    return;
  }
  worker.join();
  std::vector<std::unique_ptr<Request>> dropped;
  {
    MutexLock lock(core_->mutex);
    dropped.swap(core_->heap);
  }
  // `dropped` goes here, outside the lock: a callback's destructor may
  // schedule.
}

}  // namespace scheduler
}  // namespace firebase
