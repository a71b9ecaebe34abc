// HostInfo: where a database lives and how its connections introduce
// themselves. The persistent connection keeps one copy and hands a copy to
// every Connection it opens.
//
// The database host, namespace and transport come from the database URL the
// application configures; whether the host came from a setting other than
// the built-in public service decides whether the extra CA file of
// rest/transport_curl.h is trusted for it (a local emulator's CA must never
// vouch for the public service).
//
// Thread rules: a value; copies may be used on any thread.
#ifndef QUILLMERE_DATABASE_CONNECTION_HOST_INFO_H_
#define QUILLMERE_DATABASE_CONNECTION_HOST_INFO_H_

#include <string>

namespace firebase {
namespace database {
namespace internal {
namespace connection {

// The wire protocol version the client speaks.
inline constexpr char kWireProtocolVersion[] = "5";

class HostInfo {
 public:
  // The user agents are built here, from the libraries registered with the
  // runtime at this moment (App::RegisterLibrary).
  HostInfo(std::string host, std::string name_space, bool secure, bool configured_host = false);

  // "http(s)://" + host.
  std::string ToString() const;
  // (secure ? "wss" : "ws") + "://" + host + "/.ws?ns=" + namespace + "&v=5",
  // plus "&ls=" + the id when `last_session_id` is not empty. The namespace
  // and the id are percent-encoded: the id comes from the server, and
  // neither may end the query or the request line.
  std::string GetConnectionUrl(const std::string& last_session_id = std::string()) const;

  const std::string& host() const { return host_; }
  const std::string& name_space() const { return namespace_; }
  bool secure() const { return secure_; }
  bool configured_host() const { return configured_host_; }
  // "Firebase/5/" + SDK version + "/" + SDK name + "/" + operating system.
  const std::string& web_socket_user_agent() const { return web_socket_user_agent_; }
  // "sdk." + SDK name + "." + (SDK version + "-" + operating system, with
  // every '.' turned into '-').
  const std::string& user_agent() const { return user_agent_; }

 private:
  std::string host_;
  std::string namespace_;
  bool secure_;
  bool configured_host_;
  std::string web_socket_user_agent_;
  std::string user_agent_;
};

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CONNECTION_HOST_INFO_H_
