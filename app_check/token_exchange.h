// The debug-token exchange with the attestation service: where it is sent,
// the request and response bodies, and how an answer becomes a token or an
// error.
//
// The service host is a setting: SetTokenExchangeBaseUrl, else the
// environment variable QUILLMERE_APP_CHECK_HOST, else QUILLMERE_EMULATOR (a
// local emulator), else the public service. Plain HTTP is accepted only for
// loopback hosts, so that a debug token never crosses a network in the clear.
//
// Threads: the setting may be read and written from any thread; an exchange
// runs on the thread that calls ExchangeDebugToken (the debug provider's
// scheduler thread) and blocks it until the transfer has ended.
#ifndef QUILLMERE_APP_CHECK_TOKEN_EXCHANGE_H_
#define QUILLMERE_APP_CHECK_TOKEN_EXCHANGE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app_check/app_check.h"
#include "rest/request_json.h"
#include "rest/response_json.h"
#include "rest/service_url.h"
#include "schemas/app_check_debug_token_request_generated.h"
#include "schemas/app_check_token_response_generated.h"

namespace firebase {
namespace app_check {
namespace internal {

inline constexpr char kDefaultTokenExchangeBaseUrl[] = "https://firebaseappcheck.googleapis.com";
inline constexpr char kTokenExchangeHostVariable[] = "QUILLMERE_APP_CHECK_HOST";
inline constexpr char kEmulatorHostVariable[] = "QUILLMERE_EMULATOR";
// An exchange is one small request and answer. Bounded on its own rather
// than by the transport's default, so that a service (or a host setting)
// that accepts and never answers holds the provider's thread, and the
// teardown that joins it, for this long at most.
inline constexpr int64_t kTokenExchangeTimeLimitMs = 30000;

// Replaces the base URL ("https://host[:port]", no path). Empty restores the
// environment's choice (read again at the next use).
void SetTokenExchangeBaseUrl(std::string base_url);
// The base URL in use, without a trailing slash.
std::string GetTokenExchangeBaseUrl();
// The same, marked configured unless it is the built-in public host.
rest::ServiceHost GetTokenExchangeHost();
// Empty when `base_url` may carry debug tokens; otherwise why not.
std::string CheckTokenExchangeBaseUrl(std::string_view base_url);

// base + "/v1/projects/" + project + "/apps/" + app + ":exchangeDebugToken",
// with both identifiers percent-encoded so that they stay one path segment.
std::string TokenExchangeUrl(std::string_view base_url, std::string_view project_id,
                             std::string_view app_id);

// The leading decimal digits of a lifetime such as "3600s" (3600); 0 when
// there are none. Values beyond what fits saturate.
int64_t ParseTtlSeconds(std::string_view ttl);
// (server time + ttl) in milliseconds, saturating instead of overflowing.
int64_t ExpiryMillis(int64_t server_time_seconds, int64_t ttl_seconds);

// Carries its own time limit, kTokenExchangeTimeLimitMs.
class DebugTokenRequest
    : public rest::RequestJson<fbs::DebugTokenRequest, fbs::DebugTokenRequestT> {
 public:
  DebugTokenRequest(const std::string& url, const std::string& api_key,
                    const std::string& debug_token, bool limited_use);
};

class TokenResponse : public rest::ResponseJson<fbs::TokenResponse, fbs::TokenResponseT> {
 public:
  TokenResponse();
};

struct ExchangeResult {
  AppCheckToken token;
  int error = kAppCheckErrorNone;
  std::string message;
};

// What a finished transfer means: a token (status 200 with a readable body
// holding one), kAppCheckErrorServerUnreachable when the transfer failed,
// else kAppCheckErrorUnknown with a message naming the status and body or
// the reason the body was refused.
ExchangeResult ReadTokenResponse(TokenResponse& response);

struct ExchangeParams {
  std::string base_url;
  // base_url came from a setting (see rest::ServiceHost).
  bool configured_host = false;
  std::string project_id;
  std::string app_id;
  std::string api_key;
  std::string debug_token;
  bool limited_use = false;
  // The owner's, to end the exchange when it shuts down; null for none.
  std::shared_ptr<rest::CancelToken> cancel;
};

// Runs one exchange through rest::MakeTransport and reads its answer. The
// caller holds a transfer-worker reference.
ExchangeResult ExchangeDebugToken(const ExchangeParams& params);

}  // namespace internal
}  // namespace app_check
}  // namespace firebase

#endif  // QUILLMERE_APP_CHECK_TOKEN_EXCHANGE_H_
