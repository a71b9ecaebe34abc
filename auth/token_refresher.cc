/*
 * Runs one background refresh thread per Auth and the waiter it sleeps in. The thread reads
 * references_, the signed-in state and the last token's time under mutex_, releases the lock, and
 * then either refreshes through AuthData or sleeps in RefreshWaiter until a Post or the next
 * deadline. NotifyIdToken moves that deadline by recording when each token arrived and posting.
 */
#include "auth/token_refresher.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "auth/auth_data.h"
#include "runtime/log.h"

namespace firebase {
namespace auth {
namespace internal {

void RefreshWaiter::Post() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Posts are counted, not flagged, so a Post made while nobody waits makes the next WaitUntil
  // return true at once.
  ++posts_;
  changed_.notify_all();
}

bool RefreshWaiter::WaitUntil(int64_t deadline_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Published and notified so that AwaitWaiting can see this wait begin and read its deadline.
  waiting_ = true;
  deadline_ = deadline_ms;
  ++waits_started_;
  changed_.notify_all();
  bool woken = false;
  while (true) {
    if (posts_ > 0) {
      --posts_;
      woken = true;
      break;
    }
    int64_t remaining = kMaxSleepMs;
    if (deadline_ms != kNoDeadline) {
      // The clock is read under the lock, so a test that sets it and then
      // calls Recheck is always seen.
      remaining = deadline_ms - clock_->NowMs();
      if (remaining <= 0) break;
      // Capped so that a clock set forward is noticed without a Post: a deadline 150000 ms away is
      // slept as 60000, the clock is reread, then at most 60000 again.
      remaining = std::min(remaining, kMaxSleepMs);
    }
    // Only a Post or Recheck made after these snapshots ends the wait early; a timeout or spurious
    // wake-up loops back to reread the clock.
    const uint64_t rechecks = rechecks_;
    const int64_t posts = posts_;
    if (deadline_ms == kNoDeadline) {
      changed_.wait(lock, [&] { return posts_ != posts || rechecks_ != rechecks; });
    } else {
      changed_.wait_for(lock, std::chrono::milliseconds(remaining),
                        [&] { return posts_ != posts || rechecks_ != rechecks; });
    }
  }
  // Cleared on every exit, woken or timed out, so a later AwaitWaiting blocks until a new wait
  // starts.
  waiting_ = false;
  deadline_ = kNoDeadline;
  changed_.notify_all();
  return woken;
}

void RefreshWaiter::Recheck() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++rechecks_;
  changed_.notify_all();
}

int64_t RefreshWaiter::AwaitWaiting(uint64_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return waiting_ && waits_started_ >= count; });
  return deadline_;
}

uint64_t RefreshWaiter::waits_started() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waits_started_;
}

TokenRefresher::TokenRefresher(AuthData* auth_data) : auth_data_(auth_data), waiter_(auth_data->clock()) {}

TokenRefresher::~TokenRefresher() { Stop(); }

void TokenRefresher::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void TokenRefresher::Stop() {
  {
    // stop_ is set before the Post, so the woken thread, which checks it under the same mutex,
    // sees it and returns.
    MutexLock lock(mutex_);
    stop_ = true;
  }
  waiter_.Post();
  if (thread_.joinable()) thread_.join();
}

void TokenRefresher::AddReference() {
  {
    MutexLock lock(mutex_);
    ++references_;
  }
  waiter_.Post();
}

void TokenRefresher::RemoveReference() {
  MutexLock lock(mutex_);
  if (references_ > 0) --references_;
}

void TokenRefresher::ResetReferences() {
  MutexLock lock(mutex_);
  references_ = 0;
}

int TokenRefresher::references() const {
  MutexLock lock(mutex_);
  return references_;
}

void TokenRefresher::NotifyIdToken(Auth* auth) {
  MutexLock lock(mutex_);
  std::string token = auth_data_->ReadUser(
      [](const UserData* user) { return user != nullptr ? user->id_token : std::string(); });
  if (auth_data_->HasUser()) {
    token_ = std::move(token);
    token_time_ms_ = auth_data_->clock()->NowMs();
    waiter_.Post();
  } else {
    token_.clear();
  }
}

std::string TokenRefresher::last_token() const {
  MutexLock lock(mutex_);
  return token_;
}

int64_t TokenRefresher::token_time_ms() const {
  MutexLock lock(mutex_);
  return token_time_ms_;
}

void TokenRefresher::Run() {
  while (true) {
    bool active;
    bool due;
    {
      MutexLock lock(mutex_);
      if (stop_) return;
      active = references_ > 0 && auth_data_->HasUser();
      const int64_t now = auth_data_->clock()->NowMs();
      // token_time_ms_ starts at 0, so before any notification a referenced, signed-in user is due
      // at once. Setting next_attempt_ms_ first means a failed refresh, which records no new time,
      // retries a minute later: with a token at 0 and a failure at 3480000, the next deadline is
      // max(3480000, 3540000) = 3540000.
      due = now - token_time_ms_ >= kTokenRefreshAfterMs && now >= next_attempt_ms_;
      if (active && due) next_attempt_ms_ = now + kTokenRefreshRetryMs;
    }
    if (!active) {
      waiter_.WaitUntil(RefreshWaiter::kNoDeadline);
      continue;
    }
    if (due) {
      // Completes on the Auth's scheduler thread, which also tells the
      // id-token listeners (this refresher among them) about the new token.
      Future<std::string> refreshed = auth_data_->RefreshTokenForRefresher();
      // mutex_ is released before this wait, so the NotifyIdToken that the scheduler thread runs
      // for the new token can take it meanwhile.
      refreshed.Wait(FutureBase::kWaitTimeoutInfinite);
      if (refreshed.error() != kAuthErrorNone) {
        LogDebug("Auth: the proactive token refresh failed (%d); retrying later.", refreshed.error());
      }
    }
    while (true) {
      int64_t deadline;
      {
        MutexLock lock(mutex_);
        // Breaking returns to the outer loop, which exits on stop or parks with no deadline once
        // references are gone.
        if (stop_ || references_ < 1) break;
        deadline = std::max(token_time_ms_ + kTokenRefreshAfterMs, next_attempt_ms_);
      }
      // Woken (a new token, a new reference, a stop): recompute the
      // deadline; reached: start over, which refreshes.
      if (!waiter_.WaitUntil(deadline)) break;
    }
  }
}

}  // namespace internal
}  // namespace auth
}  // namespace firebase
