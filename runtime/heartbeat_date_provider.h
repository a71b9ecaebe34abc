// DateProvider: where the heartbeat controller learns today's date, behind
// an interface so that tests can move the calendar without waiting for it.
//
// Thread rules: GetDate may be called from any thread.
#ifndef QUILLMERE_RUNTIME_HEARTBEAT_DATE_PROVIDER_H_
#define QUILLMERE_RUNTIME_HEARTBEAT_DATE_PROVIDER_H_

#include <string>

namespace firebase {
namespace heartbeat {

class DateProvider {
 public:
  virtual ~DateProvider();
  // Today's UTC calendar date as "%Y-%m-%d", for example "2026-12-14".
  virtual std::string GetDate() const = 0;
};

// Formats the system's current time in UTC.
class DateProviderImpl : public DateProvider {
 public:
  std::string GetDate() const override;
};

}  // namespace heartbeat
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_HEARTBEAT_DATE_PROVIDER_H_
