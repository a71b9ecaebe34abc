#include "database/connection/host_info.h"

#include <algorithm>
#include <utility>

#include "rest/service_url.h"
#include "runtime/app_internal.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {

namespace {

// The SDK that presents itself: the outermost wrapper registered with the
// runtime, else this runtime itself (no App has registered it yet).
void GetSdk(std::string* name, std::string* version) {
  if (!firebase::internal::GetOuterMostSdkAndVersion(name, version)) {
    *name = "fire-cpp";
    *version = firebase::internal::kRuntimeVersion;
  }
}

// The runtime registers the product's operating system under this name.
std::string GetOperatingSystem() {
  std::string os = firebase::internal::GetLibraryVersion("fire-cpp-os");
  return os.empty() ? "windows" : os;
}

}  // namespace

HostInfo::HostInfo(std::string host, std::string name_space, bool secure, bool configured_host)
    : host_(std::move(host)),
      namespace_(std::move(name_space)),
      secure_(secure),
      configured_host_(configured_host) {
  std::string sdk_name;
  std::string sdk_version;
  GetSdk(&sdk_name, &sdk_version);
  const std::string os = GetOperatingSystem();
  web_socket_user_agent_ =
      std::string("Firebase/") + kWireProtocolVersion + "/" + sdk_version + "/" + sdk_name + "/" + os;
  std::string version_and_os = sdk_version + "-" + os;
  std::replace(version_and_os.begin(), version_and_os.end(), '.', '-');
  user_agent_ = "sdk." + sdk_name + "." + version_and_os;
}

std::string HostInfo::ToString() const { return (secure_ ? "https://" : "http://") + host_; }

std::string HostInfo::GetConnectionUrl(const std::string& last_session_id) const {
  std::string url = (secure_ ? "wss://" : "ws://") + host_ + "/.ws?ns=" + rest::PercentEncode(namespace_) +
                    "&v=" + kWireProtocolVersion;
  if (!last_session_id.empty()) url += "&ls=" + rest::PercentEncode(last_session_id);
  return url;
}

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase
