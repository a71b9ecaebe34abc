#include "runtime/heartbeat/heartbeat_controller.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "runtime/heartbeat/heartbeat_payload.h"
#include "runtime/mutex.h"
#include "runtime/semaphore.h"

namespace firebase {
namespace heartbeat {

// Shared by a flush's caller and its task, so that a task finishing after the
// caller gave up writes into something that still exists. The records leave
// the file only once the caller has taken their payload: a caller that gave
// up would otherwise lose those days for good.
struct HeartbeatController::FlushResult {
  Mutex mutex{Mutex::kModeNonRecursive};
  // Set by the task when it has a payload for the caller.
  bool ready QM_GUARDED_BY(mutex) = false;
  // Set by the caller when its wait ran out; the task then keeps the records.
  bool abandoned QM_GUARDED_BY(mutex) = false;
  std::string payload QM_GUARDED_BY(mutex);
  // The records the payload was made from, cleared once it is taken.
  HeartbeatRecordSet records QM_GUARDED_BY(mutex);
  std::string day QM_GUARDED_BY(mutex);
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
    if (clock_->NowMs() >= deadline) break;
    clock_->SleepUntil(&result->wake, deadline);
  }
  std::string payload;
  HeartbeatRecordSet handed_over;
  std::string day;
  {
    MutexLock lock(result->mutex);
    if (!result->ready) {
      // The task has not got as far as a payload; when it does, it finds
      // nobody waiting and leaves the file as it is.
      result->abandoned = true;
      return std::string();
    }
    payload = std::move(result->payload);
    handed_over = std::move(result->records);
    day = std::move(result->day);
  }
  scheduler_.Schedule([this, handed_over = std::move(handed_over), day = std::move(day)] {
    ClearHandedOver(handed_over, day);
  });
  return payload;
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
  std::string payload = EncodeHeartbeatPayload(records);
  if (payload.empty()) {
    // Too long to send (or not encodable): holding on to it would only make
    // it longer, so it is dropped at once.
    HeartbeatRecordSet cleared;
    cleared.last_day_logged = records.last_day_logged;
    if (store_.WriteRecords(cleared)) last_day_taken_ = today;
    return;
  }
  MutexLock lock(result->mutex);
  if (result->abandoned) return;
  result->payload = std::move(payload);
  result->records = std::move(records);
  result->day = today;
  result->ready = true;
}

void HeartbeatController::ClearHandedOver(const HeartbeatRecordSet& handed_over,
                                          const std::string& day) {
  // Read afresh: days logged since the flush are not part of the payload.
  HeartbeatRecordSet records;
  if (!store_.ReadRecords(&records)) return;
  for (const auto& entry : handed_over.days_by_agent) {
    // Named, not a structured binding: clang 14 cannot capture one.
    const std::vector<std::string>& sent_days = entry.second;
    auto found = records.days_by_agent.find(entry.first);
    if (found == records.days_by_agent.end()) continue;
    std::vector<std::string>& days = found->second;
    std::erase_if(days, [&sent_days](const std::string& d) {
      return std::find(sent_days.begin(), sent_days.end(), d) != sent_days.end();
    });
    if (days.empty()) records.days_by_agent.erase(found);
  }
  // A failed write leaves those days to go out again with the next payload.
  if (store_.WriteRecords(records)) last_day_taken_ = day;
}

}  // namespace heartbeat
}  // namespace firebase
