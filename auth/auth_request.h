// AuthRequest: the part every identity and token request shares. It is a
// JSON request over the embedded request schema (firebase.auth.fbs.Request)
// whose construction fixes the URL and the headers:
//   - the URL: the service's base URL (see service_endpoints.h), the
//     method's path and "?key=" + the App's API key (percent-encoded);
//   - "x-firebase-client" = the heartbeat payload and "X-Firebase-GMPID" =
//     the App's application id, when the request asks for heartbeat headers
//     (every request but the token request) and the payload is not empty;
//   - "X-Firebase-AppCheck" = the attestation token, when the App's function
//     registry offers the attestation token getter and its future yields a
//     non-empty token without error within RequestContext::app_check_wait_ms.
// The request classes (identity_requests.h) fill the body members, add their
// own headers and end with RegenerateBody.
//
// A request whose base URL is refused (plain http to a host that is not
// loopback, a malformed emulator address) or whose App has no API key gets
// no URL, and one with a member that is not valid UTF-8 (which JSON cannot
// carry) gets no body; either says why in send_error(), and PerformRequest
// does not send it.
//
// Threads: built, performed and read on one thread (the Auth object's
// scheduler thread). Construction blocks that thread for up to the
// attestation wait and the heartbeat flush wait.
#ifndef QUILLMERE_AUTH_AUTH_REQUEST_H_
#define QUILLMERE_AUTH_AUTH_REQUEST_H_

#include <memory>
#include <string>
#include <string_view>

#include "auth/service_endpoints.h"
#include "rest/request_json.h"
#include "runtime/app.h"
#include "runtime/heartbeat/heartbeat_controller.h"
#include "schemas/auth_request_generated.h"

namespace firebase {
namespace auth {

// How long a request waits for the attestation token.
inline constexpr int kAppCheckWaitMs = 10000;

// std::getenv as an EnvironmentLookup.
const char* GetEnvironment(const char* name);

// What a request takes from its App and its Auth object.
struct RequestContext {
  // Supplies the API key, the application id and the function registry;
  // must outlive the request.
  App* app = nullptr;
  // Source of the heartbeat payload; null sends no heartbeat headers.
  std::shared_ptr<heartbeat::HeartbeatController> heartbeat;
  // "host:port" of an emulator set on the Auth object; empty: the
  // environment decides.
  std::string emulator_address;
  // Sent as "X-Firebase-Locale" by the requests that take it; empty: not sent.
  std::string language_code;
  int app_check_wait_ms = kAppCheckWaitMs;
  EnvironmentLookup environment = &GetEnvironment;

  // `app` with its own heartbeat controller.
  static RequestContext ForApp(App* app);
};

class AuthRequest : public rest::RequestJson<fbs::Request, fbs::RequestT> {
 public:
  // `path` follows the base URL and starts with "/"; the API key query is
  // appended to it. `heartbeat_headers` is false for the token request only.
  AuthRequest(const RequestContext& context, IdentityService service, std::string_view path,
              bool heartbeat_headers);
  ~AuthRequest() override;

  // Empty when the request may be sent; otherwise why it may not.
  const std::string& send_error() const { return send_error_; }

  // Refuses (see send_error) a body with text that is not valid UTF-8,
  // instead of failing to write it.
  bool RegenerateBody() override;

 protected:
  // Adds "X-Firebase-Locale" when the context has a language code.
  void AddLocaleHeader(const RequestContext& context);
  // Logs `missing` at error level when `value` is empty. The request is
  // still sent; the service answers with its own error.
  static void RequireValue(std::string_view value, const char* missing);

 private:
  std::string send_error_;
};

// The relying-party path of `method` ("/identitytoolkit/v3/relyingparty/" +
// method).
std::string RelyingPartyPath(std::string_view method);

}  // namespace auth
}  // namespace firebase

#endif  // QUILLMERE_AUTH_AUTH_REQUEST_H_
