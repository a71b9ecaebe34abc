// Stand-ins for the socket layer's HostInfo and ConnectionEventHandler until
// that layer is merged; removed then.
#ifndef QUILLMERE_DATABASE_CONNECTION_TESTING_INTERIM_CONNECTION_H_
#define QUILLMERE_DATABASE_CONNECTION_TESTING_INTERIM_CONNECTION_H_

#include <cstdint>
#include <string>

#include "runtime/variant.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {

// Holds the host, namespace and secure flag given at construction; the two user agent texts are
// fixed and do not depend on them.
class HostInfo {
 public:
  HostInfo(std::string host, std::string ns, bool secure)
      : host_(std::move(host)), namespace_(std::move(ns)), secure_(secure) {}
  const std::string& host() const { return host_; }
  const std::string& namespace_name() const { return namespace_; }
  bool secure() const { return secure_; }
  std::string web_socket_user_agent() const { return "Firebase/5/13.11.0/cpp/windows"; }
  std::string user_agent() const { return "sdk.cpp.13-11-0-windows"; }

 private:
  std::string host_;
  // Named namespace_ because namespace is a keyword; it is read through namespace_name().
  std::string namespace_;
  bool secure_;
};

// Each value is explicit in a 32-bit type, so every reason keeps its number whatever the order of
// the list.
enum DisconnectReason : uint32_t {
  kDisconnectReasonManual = 0,
  kDisconnectReasonServerMessageInvalid = 1,
  kDisconnectReasonOtherSideError = 2,
  kDisconnectReasonOtherSideClose = 3,
  kDisconnectReasonFailToOpen = 4,
  kDisconnectReasonShutdown = 5,
  kDisconnectReasonHostChange = 6,
};

// Receives a connection's events. FakeConnections' attempts call OnReady, OnDataMessage,
// OnDisconnect and OnKill, and their Kill reports OnKill before OnDisconnect with the shutdown
// reason.
class ConnectionEventHandler {
 public:
  virtual ~ConnectionEventHandler() = default;
  virtual void OnCacheHost(const std::string& host) = 0;
  virtual void OnReady(int64_t timestamp, const std::string& session_id) = 0;
  virtual void OnDataMessage(const Variant& data) = 0;
  virtual void OnDisconnect(DisconnectReason reason) = 0;
  virtual void OnKill(const std::string& reason) = 0;
};

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CONNECTION_TESTING_INTERIM_CONNECTION_H_
