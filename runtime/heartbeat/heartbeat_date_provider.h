// DateProvider: where the heartbeat controller learns today's date, behind
// an interface so that tests can move the calendar without waiting for it.
//
// Thread rules: GetDate may be called from any thread.
#ifndef QUILLMERE_RUNTIME_HEARTBEAT_DATE_PROVIDER_H_
#define QUILLMERE_RUNTIME_HEARTBEAT_DATE_PROVIDER_H_

#include <memory>
#include <string>
#include <utility>

#include "runtime/wall_clock.h"

namespace firebase {
namespace heartbeat {

class DateProvider {
 public:
  virtual ~DateProvider();
  // Today's UTC calendar date as "%Y-%m-%d", for example "2026-12-14".
  virtual std::string GetDate() const = 0;
};

// The UTC date of a wall clock's time (the App's, so that tests that set an
// App's clock move its heartbeat days too).
class DateProviderImpl : public DateProvider {
 public:
  explicit DateProviderImpl(std::shared_ptr<const WallClock> clock) : clock_(std::move(clock)) {}
  std::string GetDate() const override;

 private:
  const std::shared_ptr<const WallClock> clock_;
};

}  // namespace heartbeat
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_HEARTBEAT_DATE_PROVIDER_H_
