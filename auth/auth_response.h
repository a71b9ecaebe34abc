// AuthResponse: the part every answer of the identity and token services
// shares: the JSON body read into the embedded response schema
// (firebase.auth.fbs.Response), success, and the authentication error code
// of a failure.
//
// Success needs status 200 and a body that reads as a response (or no body
// at all): a 200 whose body is garbage is a failure, never a successful
// empty answer. Any other outcome maps to an AuthError: through the error
// member's message and first reason (AuthErrorFromServer), or to
// kAuthErrorFailure when there is no error member (a transfer that never
// reached the server reads status 0).
//
// Threads: as Response; read after PerformRequest returned.
#ifndef QUILLMERE_AUTH_AUTH_RESPONSE_H_
#define QUILLMERE_AUTH_AUTH_RESPONSE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "auth/auth_request.h"
#include "rest/response_json.h"
#include "schemas/auth_response_generated.h"

namespace firebase {
namespace auth {

class AuthResponse : public rest::ResponseJson<fbs::Response, fbs::ResponseT> {
 public:
  AuthResponse();
  ~AuthResponse() override;

  bool IsSuccessful() const;
  // kAuthErrorNone on success, else the code (see the file comment).
  int auth_error() const;
  // AuthErrorMessage(auth_error()).
  const char* auth_error_message() const;

 protected:
  // The parsed body; an empty message until the transfer has ended.
  const fbs::ResponseT& data() const;
};

// Sends `request` through rest::MakeTransport and fills `response`. A
// request with a send_error() is not sent: the error is logged and the
// response fails as a transfer that never reached the server. The caller
// holds a transfer-worker reference.
void PerformRequest(AuthRequest& request, AuthResponse* response);

// The decimal seconds of an "expiresIn" text (its leading digits; 0 when
// there are none; saturating).
int64_t ParseExpiresIn(std::string_view expires_in);
// server_time + expires_in seconds, saturating.
int64_t TokenExpiration(int64_t server_time, std::string_view expires_in);

}  // namespace auth
}  // namespace firebase

#endif  // QUILLMERE_AUTH_AUTH_RESPONSE_H_
