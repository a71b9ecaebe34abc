/*
 * Reads the system clock and formats it as today's UTC date, using whichever thread-safe gmtime
 * variant the platform offers.
 */
#include "runtime/heartbeat_date_provider.h"

#include <ctime>

namespace firebase {
namespace heartbeat {

DateProvider::~DateProvider() = default;

std::string DateProviderImpl::GetDate() const {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  // The length strftime returns leaves out the terminating null, so the string holds only the date
  // characters.
  size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d", &utc);
  return std::string(text, length);
}

}  // namespace heartbeat
}  // namespace firebase
