// Proactive token refresh: one thread per Auth that exchanges the refresh
// token for a new id token 58 minutes after the last one arrived, while a
// user is signed in and someone holds a refresh reference (an id-token
// listener other than the refresher's own, or kFnAuthStartTokenListener).
//
// RefreshWaiter is how that thread waits: for a wake-up (Post) or until the
// App's wall clock reaches a deadline. Because the deadline is read from the
// injectable wall clock, a test moves time with a FakeWallClock and calls
// Recheck instead of sleeping; AwaitWaiting tells it when the thread has
// settled into a wait and with which deadline.
//
// Locks: the refresher's mutex_ is taken before the Auth's user mutex, never
// after; the waiter's lock is a leaf. The thread holds neither while it waits
// or while it waits for a refresh to complete.
#ifndef QUILLMERE_AUTH_TOKEN_REFRESHER_H_
#define QUILLMERE_AUTH_TOKEN_REFRESHER_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "auth/auth.h"
#include "runtime/mutex.h"
#include "runtime/thread_annotations.h"
#include "runtime/wall_clock.h"

namespace firebase {
namespace auth {
namespace internal {

class AuthData;

// A new token is fetched this long after the last one arrived (tokens live
// an hour).
inline constexpr int64_t kTokenRefreshAfterMs = 3480000;
// After a refresh that brought no new token (no network, a server error),
// the next try waits this long instead of hammering the service.
inline constexpr int64_t kTokenRefreshRetryMs = 60000;

class RefreshWaiter {
 public:
  static constexpr int64_t kNoDeadline = INT64_MAX;

  explicit RefreshWaiter(WallClock* clock) : clock_(clock) {}

  // Wakes one wait (or the next one, if nobody waits now).
  void Post();
  // Returns true when woken by a Post, false once the wall clock has reached
  // `deadline_ms` (kNoDeadline: only a Post ends the wait).
  bool WaitUntil(int64_t deadline_ms);

  // For tests: makes a waiting thread read the clock again now.
  void Recheck();
  // For tests: blocks until a thread has started its `count`-th wait since
  // the waiter was made and still waits; returns that wait's deadline.
  int64_t AwaitWaiting(uint64_t count);
  // How many waits have started.
  uint64_t waits_started() const;

 private:
  // Real time between rereads of the wall clock, so that a clock set forward
  // is noticed without a Post.
  static constexpr int64_t kMaxSleepMs = 60000;

  WallClock* const clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int64_t posts_ = 0;
  bool waiting_ = false;
  int64_t deadline_ = kNoDeadline;
  uint64_t waits_started_ = 0;
  // Bumped by Recheck, so a waiter wakes even when its timed wait is long.
  uint64_t rechecks_ = 0;
};

class TokenRefresher : public IdTokenListener {
 public:
  explicit TokenRefresher(AuthData* auth_data);
  ~TokenRefresher() override;

  // Starts the thread.
  void Start();
  // Sets the stop flag, wakes the thread and joins it. Idempotent.
  void Stop();

  // One reference more / less (never below zero); more wakes the thread.
  void AddReference();
  void RemoveReference();
  void ResetReferences();
  int references() const;

  // Records the token and its arrival time, and wakes the thread when a
  // user is signed in.
  void NotifyIdToken(Auth* auth) override;

  // The id token recorded at the last notification (empty when signed out).
  std::string last_token() const;
  int64_t token_time_ms() const;

  RefreshWaiter& waiter() { return waiter_; }

 private:
  void Run();

  AuthData* const auth_data_;
  RefreshWaiter waiter_;
  std::thread thread_;

  mutable Mutex mutex_{Mutex::kModeRecursive};
  bool stop_ QM_GUARDED_BY(mutex_) = false;
  int references_ QM_GUARDED_BY(mutex_) = 0;
  std::string token_ QM_GUARDED_BY(mutex_);
  int64_t token_time_ms_ QM_GUARDED_BY(mutex_) = 0;
  // Not before this wall-clock time may the thread try again.
  int64_t next_attempt_ms_ QM_GUARDED_BY(mutex_) = 0;
};

}  // namespace internal
}  // namespace auth
}  // namespace firebase

#endif  // QUILLMERE_AUTH_TOKEN_REFRESHER_H_
