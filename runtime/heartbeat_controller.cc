#include "runtime/heartbeat_controller.h"

#include <limits>
#include <utility>

#include "runtime/heartbeat_payload.h"
#include "runtime/semaphore.h"

namespace firebase {
namespace heartbeat {

// Shared by a flush's caller and its task, so that a task finishing after the
// caller gave up writes into something that still exists.
struct HeartbeatController::FlushResult {
  std::string payload;  // written by the task before it posts `done`
  Semaphore done;
  // Wakes the caller's clock sleep; separate from `done` because a clock's
  // sleep may consume the post it woke for.
  Semaphore wake;
};

HeartbeatController::HeartbeatController(std::string_view storage_id,
                                         std::function<std::string()> user_agent,
                                         std::shared_ptr<DateProvider> date_provider,
                                         TickClock* clock)
    : store_(storage_id, &logger_),
      user_agent_(std::move(user_agent)),
      date_provider_(std::move(date_provider)),
      clock_(clock),
      next_flush_allowed_ms_(std::numeric_limits<int64_t>::min()) {}

HeartbeatController::~HeartbeatController() { scheduler_.CancelAllAndShutdownWorkerThread(); }

void HeartbeatController::NoteUsageToday() {
  scheduler_.Schedule([this] { LogToday(); });
}

std::string HeartbeatController::TakeStoredUsagePayload() {
  const int64_t now = clock_->NowMs();
  int64_t allowed = next_flush_allowed_ms_.load();
  if (now < allowed ||
      !next_flush_allowed_ms_.compare_exchange_strong(allowed, now + kMinFlushIntervalMs)) {
    return std::string();
  }

  auto result = std::make_shared<FlushResult>();
  scheduler_.Schedule([this, result] {
    Flush(result.get());
    result->done.Post();
    result->wake.Post();
  });
  const int64_t deadline = now + kFlushWaitMs;
  while (!result->done.TryWait()) {
    if (clock_->NowMs() >= deadline) return std::string();
    clock_->SleepUntil(&result->wake, deadline);
  }
  return std::move(result->payload);
}

void HeartbeatController::WaitForPendingTasks() {
  auto ran = std::make_shared<Semaphore>();
  scheduler_.Schedule([ran] { ran->Post(); });
  ran->Wait();
}

void HeartbeatController::LogToday() {
  const std::string user_agent = user_agent_();
  const std::string today = date_provider_->GetDate();
  if (!last_day_logged_.empty() && last_day_logged_ >= today) return;

  HeartbeatRecordSet records;
  if (!store_.ReadRecords(&records)) return;
  // Another process (or an earlier run) logged today already.
  if (!records.last_day_logged.empty() && records.last_day_logged >= today) {
    last_day_logged_ = records.last_day_logged;
    return;
  }
  AddDay(&records, user_agent, today);
  if (store_.WriteRecords(records)) last_day_logged_ = today;
}

void HeartbeatController::Flush(FlushResult* result) {
  const std::string today = date_provider_->GetDate();
  if (today == last_day_taken_) return;

  HeartbeatRecordSet records;
  if (!store_.ReadRecords(&records) || records.days_by_agent.empty()) return;
  HeartbeatRecordSet cleared;
  cleared.last_day_logged = records.last_day_logged;
  if (!store_.WriteRecords(cleared)) return;
  last_day_taken_ = today;
  result->payload = EncodeHeartbeatPayload(records);
}

}  // namespace heartbeat
}  // namespace firebase
