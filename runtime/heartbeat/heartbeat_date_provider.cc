/*
 * Supplies the heartbeat controller with the UTC calendar date of an App's wall clock.
 */
#include "runtime/heartbeat/heartbeat_date_provider.h"

namespace firebase {
namespace heartbeat {

DateProvider::~DateProvider() = default;

std::string DateProviderImpl::GetDate() const { return UtcDate(clock_->NowMs()); }

}  // namespace heartbeat
}  // namespace firebase
