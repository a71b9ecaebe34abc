/*
 * Sends a debug token to the attestation service and turns its answer into a token or an error.
 * The base URL comes from GetTokenExchangeHost, which reads the environment once and caches the
 * result under a mutex until SetTokenExchangeBaseUrl replaces or clears it. ExchangeDebugToken
 * builds the URL with TokenExchangeUrl and wraps the token in a DebugTokenRequest. It then runs
 * one transfer and hands the response to ReadTokenResponse, which converts the lifetime with
 * ParseTtlSeconds and ExpiryMillis.
 */
#include "app_check/token_exchange.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "rest/service_url.h"
#include "rest/transport.h"
#include "schemas/app_check_debug_token_request_schema.h"
#include "schemas/app_check_token_response_schema.h"

namespace firebase {
namespace app_check {
namespace internal {
namespace {

// Messages are cut to this many characters, so that a large error page does
// not travel through every layer up to the application.
constexpr size_t kMaxMessageLength = 999;

std::mutex g_base_url_mutex;
std::optional<rest::ServiceHost> g_host;  // guarded by g_base_url_mutex; unset: not read yet

// The first variable with a non-empty value wins, so an empty QUILLMERE_APP_CHECK_HOST falls
// through to the emulator variable; a found value is marked configured, while the built-in default
// is not.
rest::ServiceHost HostFromEnvironment() {
  for (const char* variable : {kTokenExchangeHostVariable, kEmulatorHostVariable}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return {rest::TrimTrailingSlashes(value), true};
  }
  return {kDefaultTokenExchangeBaseUrl, false};
}

std::string Truncate(std::string text) {
  if (text.size() > kMaxMessageLength) text.resize(kMaxMessageLength);
  return text;
}

}  // namespace

void SetTokenExchangeBaseUrl(std::string base_url) {
  std::lock_guard<std::mutex> lock(g_base_url_mutex);
  if (base_url.empty()) {
    g_host.reset();
  } else {
    g_host = rest::ServiceHost{rest::TrimTrailingSlashes(std::move(base_url)), true};
  }
}

std::string GetTokenExchangeBaseUrl() { return GetTokenExchangeHost().base_url; }

rest::ServiceHost GetTokenExchangeHost() {
  std::lock_guard<std::mutex> lock(g_base_url_mutex);
  // The environment is read only on the first call after start or after a reset; later changes to
  // the variables go unseen until SetTokenExchangeBaseUrl("") clears the cache.
  if (!g_host) g_host = HostFromEnvironment();
  return *g_host;
}

std::string CheckTokenExchangeBaseUrl(std::string_view base_url) {
  return rest::CheckServiceBaseUrl("App Check", base_url);
}

std::string TokenExchangeUrl(std::string_view base_url, std::string_view project_id,
                             std::string_view app_id) {
  return std::string(base_url) + "/v1/projects/" + rest::PercentEncode(project_id, ":") + "/apps/" +
         rest::PercentEncode(app_id, ":") + ":exchangeDebugToken";
}

int64_t ParseTtlSeconds(std::string_view ttl) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t seconds = 0;
  for (char c : ttl) {
    if (c < '0' || c > '9') break;
    int digit = c - '0';
    // Checks before multiplying that seconds*10+digit fits: with seconds 922337203685477580 and
    // digit 7 the bound is exactly 922337203685477580, so kMax itself is still reached, while one
    // more digit saturates.
    if (seconds > (kMax - digit) / 10) return kMax;
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

int64_t ExpiryMillis(int64_t server_time_seconds, int64_t ttl_seconds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t seconds = 0;
  // Two values can only overflow when both have the same sign, so the sign of ttl_seconds picks
  // which end to saturate to.
  if (__builtin_add_overflow(server_time_seconds, ttl_seconds, &seconds)) {
    return ttl_seconds > 0 ? kMax : kMin;
  }
  int64_t millis = 0;
  if (__builtin_mul_overflow(seconds, int64_t{1000}, &millis)) return seconds > 0 ? kMax : kMin;
  return millis;
}

DebugTokenRequest::DebugTokenRequest(const std::string& url, const std::string& api_key,
                                     const std::string& debug_token, bool limited_use)
    : RequestJson(kAppCheckDebugTokenRequestSchema) {
  SetUrl(url);
  set_time_limit_ms(kTokenExchangeTimeLimitMs);
  AddHeader("X-Goog-Api-Key", api_key);
  application_data().debug_token = debug_token;
  application_data().limited_use = limited_use;
  // The body is built from application_data, so both fields must be set before this call or they
  // would be missing from the JSON.
  RegenerateBody();
}

TokenResponse::TokenResponse() : ResponseJson(kAppCheckTokenResponseSchema) {}

ExchangeResult ReadTokenResponse(TokenResponse& response) {
  ExchangeResult result;
  result.error = kAppCheckErrorUnknown;
  // A failed transfer is judged before the status, so even a 200 status line read before the
  // failure is not taken as an answer.
  if (!response.completed()) {
    const std::string& reason = response.error_message();
    result.error = kAppCheckErrorServerUnreachable;
    result.message = Truncate("Could not reach the App Check service: " +
                              (reason.empty() ? std::string("the transfer failed") : reason));
    return result;
  }
  if (response.status() != 200) {
    char message[kMaxMessageLength + 1];
    std::snprintf(message, sizeof(message),
                  "The server responded with an error.\nHTTP status code: %d \nResponse body: %s\n",
                  response.status(), response.BodyText());
    result.message = message;
    return result;
  }
  if (!response.body_valid()) {
    result.message = Truncate("The server's token response could not be read (" + response.parse_error() +
                              ").\nResponse body: " + response.BodyText() + "\n");
    return result;
  }
  const fbs::TokenResponseT* data = response.application_data();
  if (data == nullptr || data->token.empty()) {
    result.message = "The server's token response holds no token.";
    return result;
  }
  result.error = kAppCheckErrorNone;
  result.token.token = data->token;
  // The expiry is relative to the server's time, not the local clock; a missing ttl parses to 0
  // and the token expires at that very time.
  result.token.expire_time_millis = ExpiryMillis(response.server_time(), ParseTtlSeconds(data->ttl));
  return result;
}

ExchangeResult ExchangeDebugToken(const ExchangeParams& params) {
  DebugTokenRequest request(TokenExchangeUrl(params.base_url, params.project_id, params.app_id),
                            params.api_key, params.debug_token, params.limited_use);
  request.set_configured_host(params.configured_host);
  request.set_cancel_token(params.cancel);
  if (!request.build_error().empty()) {
    // The debug token may come from the environment or the application as
    // any bytes; one that is not text fails this exchange only.
    ExchangeResult result;
    result.error = kAppCheckErrorInvalidConfiguration;
    result.message = "Cannot exchange the debug token: " + request.build_error() + ".";
    return result;
  }
  TokenResponse response;
  std::unique_ptr<rest::Transport> transport = rest::MakeTransport();
  transport->RunTransfer(&request, &response);
  return ReadTokenResponse(response);
}

}  // namespace internal
}  // namespace app_check
}  // namespace firebase
