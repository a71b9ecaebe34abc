/*
 * Chooses what MakeTransport returns: a maker installed by a test, or otherwise a TransportCurl.
 * The maker pointer is copied under the mutex and then called outside it.
 */
#include "rest/transport.h"

#include <mutex>

#include "rest/transport_curl.h"

namespace firebase {
namespace rest {
namespace {

std::mutex g_maker_mutex;
TransportMaker g_maker = nullptr;  // guarded by g_maker_mutex

}  // namespace

Controller::~Controller() = default;

Transport::~Transport() = default;

std::unique_ptr<Transport> MakeTransport() {
  TransportMaker maker;
  {
    std::lock_guard<std::mutex> lock(g_maker_mutex);
    maker = g_maker;
  }
  if (maker != nullptr) return maker();
  return std::make_unique<TransportCurl>();
}

void InstallTransportMaker(TransportMaker maker) {
  std::lock_guard<std::mutex> lock(g_maker_mutex);
  g_maker = maker;
}

}  // namespace rest
}  // namespace firebase
