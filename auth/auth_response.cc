/*
 * Reads identity-service replies and sends requests. A reply counts as successful only with status
 * 200 and a body that parsed against the response schema. Any other reply is turned into an
 * AuthError code from the server's message and its first reason. PerformRequest refuses to send a
 * request whose send_error is set, marking both sides failed. ParseExpiresIn and TokenExpiration
 * turn the service's expiry text into numbers that saturate at the int64 maximum instead of
 * overflowing.
 */
#include "auth/auth_response.h"

#include <limits>
#include <memory>

#include "auth/auth_error.h"
#include "rest/transport.h"
#include "runtime/log.h"
#include "schemas/auth_response_schema.h"

namespace firebase {
namespace auth {

AuthResponse::AuthResponse() : ResponseJson(internal::kAuthResponseSchema) {}

AuthResponse::~AuthResponse() = default;

bool AuthResponse::IsSuccessful() const { return status() == 200 && body_valid(); }

int AuthResponse::auth_error() const {
  if (IsSuccessful()) return kAuthErrorNone;
  const fbs::ErrorT* error = data().error.get();
  // A 200 whose body did not parse, or an error status with no error object, gives the generic
  // failure code because there is nothing to map.
  if (status() == 200 || error == nullptr) return kAuthErrorFailure;
  std::string_view reason;
  // Only the first entry of the errors list is consulted for a reason; an empty list leaves the
  // reason empty.
  if (!error->errors.empty() && error->errors.front() != nullptr) reason = error->errors.front()->reason;
  return AuthErrorFromServer(error->message, reason);
}

const char* AuthResponse::auth_error_message() const { return AuthErrorMessage(auth_error()); }

const fbs::ResponseT& AuthResponse::data() const {
  // A static empty response lets callers read members even when parsing failed, without checking
  // for null.
  static const fbs::ResponseT kEmpty;
  const fbs::ResponseT* parsed = application_data();
  return parsed == nullptr ? kEmpty : *parsed;
}

void PerformRequest(AuthRequest& request, AuthResponse* response) {
  if (!request.send_error().empty()) {
    LogError("Authentication request not sent: %s", request.send_error().c_str());
    // The error and failure flags are set on both the response and the request, so neither waits
    // for a transfer that never starts.
    response->SetError(rest::TransferError::kOption, 0, request.send_error());
    response->SetFailed();
    request.SetFailed();
    return;
  }
  std::unique_ptr<rest::Transport> transport = rest::MakeTransport();
  transport->RunTransfer(&request, response);
}

int64_t ParseExpiresIn(std::string_view expires_in) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t seconds = 0;
  for (char c : expires_in) {
    // Parsing stops at the first non-digit: "3600s" gives 3600, while "" and "-5" both give 0.
    if (c < '0' || c > '9') break;
    int digit = c - '0';
    // This is checked before multiplying, so a value too large for int64 returns the maximum
    // instead of wrapping.
    if (seconds > (kMax - digit) / 10) return kMax;
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

int64_t TokenExpiration(int64_t server_time, std::string_view expires_in) {
  int64_t expiration = 0;
  // Adding a huge expires_in to the server time saturates to the maximum rather than wrapping to a
  // past time.
  if (__builtin_add_overflow(server_time, ParseExpiresIn(expires_in), &expiration)) {
    return std::numeric_limits<int64_t>::max();
  }
  return expiration;
}

}  // namespace auth
}  // namespace firebase
