// Internals of TransportCurl: the commands that callers hand to the one
// transfer worker, the state a transfer shares with its controller, and the
// entry points to the process-wide worker. Only rest/ includes this.
//
// Lock order: the process-wide worker lock, then the worker's queue lock,
// then a TransferControl's lock. The worker thread never takes the
// process-wide lock, so the thread that stops the worker may hold it while it
// joins.
#ifndef QUILLMERE_REST_CURL_WORKER_H_
#define QUILLMERE_REST_CURL_WORKER_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/mutex.h"
#include <string>

#include "rest/request.h"
#include "rest/response.h"

namespace firebase {
namespace rest {

class TransportCurl;

namespace internal {

// The caller of a synchronous transfer waits on this until the worker (or
// whoever ends the transfer) signals it. It lives on the caller's stack:
// Signal touches it only under its lock, so the caller may return as soon as
// Wait does.
class TransferWaiter {
 public:
  void Signal() QM_LOCKS_EXCLUDED(mutex_) {
    MutexLock lock(mutex_);
    done_ = true;
    ended_.notify_one();
  }
  void Wait() QM_LOCKS_EXCLUDED(mutex_) {
    MutexLock lock(mutex_);
    while (!done_) ended_.wait(mutex_);
  }

 private:
  Mutex mutex_{Mutex::kModeNonRecursive};
  std::condition_variable_any ended_;
  bool done_ QM_GUARDED_BY(mutex_) = false;
};

// Shared by a ControllerCurl and the worker's record of its transfer, so that
// either may go first.
struct TransferControl {
  TransferControl(uint64_t transfer_id, int direction) : transfer_id(transfer_id), direction(direction) {}

  // The one transfer the controller's commands address. Addresses of
  // transports and responses come back with later transfers; ids never do.
  const uint64_t transfer_id;
  const int direction;  // 1 download, 0 upload

  std::mutex mutex;
  // False once the transfer has ended (the controller then acts on nothing).
  bool bound = true;
  // Cleared by Cancel; a transfer that ends while bound and not active was
  // cancelled, whatever libcurl reported.
  bool active = true;
  bool paused = false;
  // Only ever grow; libcurl reports -1 for a length it cannot tell yet.
  int64_t transfer_size = 0;
  int64_t bytes_transferred = 0;
};

enum class CommandKind { kStart = 0, kCancel = 1, kPause = 2, kResume = 3, kQuit = 4 };

struct WorkerCommand {
  CommandKind kind = CommandKind::kStart;
  uint64_t transfer_id = 0;  // from NextTransferId; every command but kQuit
  TransportCurl* transport = nullptr;
  Request* request = nullptr;
  Response* response = nullptr;
  std::shared_ptr<TransferControl> control;
  TransferWaiter* waiter = nullptr;  // kStart only
};

// Hands a command to the worker. False when no worker runs.
bool QueueWorkerCommand(const WorkerCommand& command);
// A transfer id never handed out before in this process.
uint64_t NextTransferId();
// Removes the queued commands of the transfer; a queued start is ended as
// cancelled at once, a running transfer gets a cancel command. A transfer
// that has ended is left alone, whatever runs now. False when no worker runs.
bool PurgeTransfer(uint64_t transfer_id);
// Whether the calling thread is the transfer worker.
bool IsWorkerThread();
// Marks a transfer that never reached libcurl as failed and wakes its
// caller. For cancel, status 204; otherwise status 0.
void EndUnstartedTransfer(const WorkerCommand& command, TransferError error, std::string message);

// A request's time limit as libcurl's CURLOPT_TIMEOUT_MS takes it: a `long`,
// whose largest value is `max` (2^31 - 1 on Windows). Clamped, never
// wrapped: 2^32 ms must not turn into 0 ("no limit") nor 2^31 into a
// negative value. 0 stays libcurl's "no limit"; a negative limit is already
// spent and becomes 1 ms.
int64_t ClampTimeLimitMs(int64_t limit_ms, int64_t max);

bool StartWorker();
void StopWorker();

}  // namespace internal
}  // namespace rest
}  // namespace firebase

#endif  // QUILLMERE_REST_CURL_WORKER_H_
