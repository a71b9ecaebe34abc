/*
 * Computes the wait before each reconnect attempt. The constructor normalises the config and
 * supplies a default jitter source. NextDelayMs then counts the attempt and doubles a base up to
 * the cap. It returns a jittered delay from the upper half of that base.
 */
#include "database/connection/reconnect_backoff.h"

#include <algorithm>
#include <memory>
#include <random>
#include <utility>

namespace firebase {
namespace database {
namespace internal {
namespace connection {

ReconnectBackoff::ReconnectBackoff(Config config, Jitter jitter)
    : config_(config), jitter_(std::move(jitter)) {
  config_.initial_ms = std::max<int64_t>(config_.initial_ms, 1);
  config_.max_ms = std::max(config_.max_ms, config_.initial_ms);
  if (!jitter_) {
    auto engine = std::make_shared<std::mt19937_64>(std::random_device()());
    jitter_ = [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
  }
}

int64_t ReconnectBackoff::NextDelayMs() {
  int attempt = attempts_;
  // The counter stops at 1000 so that it cannot overflow int, however long the connection keeps
  // failing.
  if (attempts_ < 1000) ++attempts_;
  if (attempt == 0) return 0;
  // Doubling stops at the cap, long before the shift could overflow.
  int64_t base = config_.initial_ms;
  for (int i = 1; i < attempt && base < config_.max_ms; ++i) base *= 2;
  base = std::min(base, config_.max_ms);
  double jitter = std::clamp(jitter_(), 0.0, 1.0);
  int64_t half = base / 2;
  // With the defaults, attempt 3 gives base 4000 and half 2000, so jitter 0.5 gives 2000 + 1000 =
  // 3000 ms.
  int64_t delay = half + static_cast<int64_t>(jitter * static_cast<double>(base - half));
  // A jitter of exactly 1.0 gives the base itself; the min keeps any delay from going past it.
  return std::min(delay, base);
}

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase
