// HeartbeatController: records, at most once per UTC day, that the client
// libraries were used (keyed by the process's user-agent string), and hands
// everything recorded so far out as one payload for the identity requests.
//
// Each App owns one (internal::AppInternal::heartbeat_controller), created
// with the App; whoever needs it shares the reference. A client that builds
// an identity request asks:
//   std::string payload = controller->TakeStoredUsagePayload();
//   if (!payload.empty()) {
//     // headers "x-firebase-client" = payload, "X-Firebase-GMPID" = app ID
//   }
//
// Threads: every public member may be called from any thread except the
// controller's own worker. All file work and the day bookkeeping run on that
// private worker, one task at a time. Failures never reach the caller: they
// are logged at error level and end in "nothing recorded" or an empty
// payload.
#ifndef QUILLMERE_RUNTIME_HEARTBEAT_CONTROLLER_H_
#define QUILLMERE_RUNTIME_HEARTBEAT_CONTROLLER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/heartbeat/heartbeat_date_provider.h"
#include "runtime/heartbeat/heartbeat_file_store.h"
#include "runtime/heartbeat/heartbeat_records.h"
#include "runtime/log.h"
#include "runtime/scheduler.h"
#include "runtime/tick_clock.h"

namespace firebase {
namespace heartbeat {

// At most one flush per this interval per controller.
inline constexpr int64_t kMinFlushIntervalMs = 30000;
// How long TakeStoredUsagePayload waits for its flush.
inline constexpr int64_t kFlushWaitMs = 300;

class HeartbeatController {
 public:
  // Opens (creating) the file for `storage_id` (see HeartbeatFileStore) on
  // the calling thread. `user_agent` names the libraries in use when a day is
  // logged (the App's library registry; asked on the worker thread, so it
  // must be safe to call from any thread). Today's date comes from
  // `date_provider`; `clock` times the flush interval and wait and must
  // outlive the controller.
  HeartbeatController(std::string_view storage_id, std::function<std::string()> user_agent,
                      std::shared_ptr<DateProvider> date_provider,
                      TickClock* clock = TickClock::Default());
  // Runs what is already queued, then stops the worker.
  ~HeartbeatController();

  HeartbeatController(const HeartbeatController&) = delete;
  HeartbeatController& operator=(const HeartbeatController&) = delete;

  // Queues the logging task and returns at once. The task adds today to the
  // current user agent's days unless a heartbeat was logged today already.
  void NoteUsageToday();

  // The payload of everything stored (see heartbeat_payload.h), or empty
  // text. What the payload holds is cleared from the file on the worker once
  // this call has taken it. Empty at once when a flush was attempted less
  // than kMinFlushIntervalMs ago; empty after at most kFlushWaitMs when the
  // worker has not answered by then (the records then stay for a later
  // payload). Also empty when a payload was already taken today, when nothing
  // is stored, or when the payload would be too long (what was stored is
  // cleared even then, since it could only grow).
  std::string TakeStoredUsagePayload();

  // Blocks until every task queued before the call has run. For tests and
  // for an orderly shutdown.
  void WaitForPendingTasks();

  // The heartbeat file's full path in UTF-8, or empty.
  const std::string& file_path() const { return store_.path(); }

 private:
  struct FlushResult;

  // Worker thread only.
  void LogToday();
  void Flush(FlushResult* result);
  // Removes the days of a payload that was handed over; `day` is the date
  // the payload was taken on.
  void ClearHandedOver(const HeartbeatRecordSet& handed_over, const std::string& day);

  // The App's logger may be gone before the App's last holder of this
  // controller; the process logger never is.
  Logger logger_{&SystemLogger::Get(), kLogLevelVerbose};
  HeartbeatFileStore store_;
  const std::function<std::string()> user_agent_;
  const std::shared_ptr<DateProvider> date_provider_;
  TickClock* const clock_;

  // Owned by the worker thread.
  std::string last_day_logged_;
  std::string last_day_taken_;

  // The clock time before which TakeStoredUsagePayload returns empty at
  // once. Atomic so that of two concurrent callers only one flushes.
  std::atomic<int64_t> next_flush_allowed_ms_;

  // Last: its worker runs the tasks above, which use every other member.
  scheduler::Scheduler scheduler_;
};

}  // namespace heartbeat
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_HEARTBEAT_CONTROLLER_H_
