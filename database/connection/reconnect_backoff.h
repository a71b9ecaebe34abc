// ReconnectBackoff: how long the persistent connection waits before its next
// connection attempt, so that a refused connect or a failing token source is
// retried at a bounded pace instead of in a tight loop.
//
// The first attempt (and the first after Reset) goes at once. Each further
// attempt waits a base delay that starts at `initial_ms` and doubles up to
// `max_ms`; the actual wait is drawn from [base / 2, base) so that many
// clients dropped by one server outage do not return in step. The owner
// resets the schedule after a connection that stayed up `stable_ms`, and when
// the user asks to go online again.
//
// Thread rules: not synchronised; owned and used by one thread (the
// persistent connection's scheduler thread).
#ifndef QUILLMERE_DATABASE_CONNECTION_RECONNECT_BACKOFF_H_
#define QUILLMERE_DATABASE_CONNECTION_RECONNECT_BACKOFF_H_

#include <cstdint>
#include <functional>

namespace firebase {
namespace database {
namespace internal {
namespace connection {

struct ReconnectBackoffConfig {
  int64_t initial_ms = 1000;
  int64_t max_ms = 30000;
  // A connection that was up at least this long counts as healthy: the
  // attempt after it goes at once again.
  int64_t stable_ms = 30000;
};

class ReconnectBackoff {
 public:
  using Config = ReconnectBackoffConfig;
  // Returns a number in [0, 1); the jitter of one delay.
  using Jitter = std::function<double()>;

  // A null `jitter` draws from a generator seeded by the process's random
  // device.
  explicit ReconnectBackoff(Config config = Config(), Jitter jitter = nullptr);

  // The delay before the next attempt, and counts that attempt.
  int64_t NextDelayMs();
  // The next attempt goes at once again.
  void Reset() { attempts_ = 0; }

  // Attempts counted since the last Reset.
  int attempts() const { return attempts_; }
  const Config& config() const { return config_; }

 private:
  Config config_;
  Jitter jitter_;
  int attempts_ = 0;
};

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CONNECTION_RECONNECT_BACKOFF_H_
