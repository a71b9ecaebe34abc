/*
 * Builds the shared part of every identity and token request and checks it before it is sent. The
 * constructor picks the base URL from the context's emulator address, or else the environment,
 * appends the path and the percent-encoded API key, and then adds the heartbeat and attestation
 * headers. Any refusal along the way, whether a rejected base URL, a missing API key or text that
 * is not UTF-8, is kept in send_error_, and the first reason recorded is never overwritten.
 * RegenerateBody checks every text member before the JSON writer runs, so a bad value leaves the
 * request with no body instead of a broken one.
 */
#include "auth/auth_request.h"

#include <cstdlib>
#include <vector>

#include <flatbuffers/util.h>

#include "rest/service_url.h"
#include "runtime/app_internal.h"
#include "runtime/function_registry.h"
#include "runtime/future.h"
#include "runtime/log.h"
#include "schemas/auth_request_schema.h"

namespace firebase {
namespace auth {
namespace {

// The attestation token for `app`, or empty when the App offers no getter,
// the getter fails, or it has not answered within `wait_ms`.
std::string AppCheckToken(App* app, int wait_ms) {
  // A null registry means no getter can be reached, so there is no attestation header.
  FunctionRegistry* registry = app->function_registry();
  if (registry == nullptr) return std::string();
  Future<std::string> future;
  // CallFunction returns false when the App has no attestation getter registered; `future` then
  // stays untouched.
  if (!registry->CallFunction(kFnAppCheckGetTokenAsync, app, nullptr, &future)) return std::string();
  // A negative wait is clamped to 0, which only checks once whether the token is already there. An
  // invalid status means the getter never set the future.
  if (future.status() == kFutureStatusInvalid || !future.Wait(wait_ms < 0 ? 0 : wait_ms)) return std::string();
  // A future that completed with an error or without a result is treated the same as no token.
  if (future.status() != kFutureStatusComplete || future.error() != 0 || future.result() == nullptr) {
    return std::string();
  }
  return *future.result();
}

// Checks a string without converting it.
bool IsValidUtf8(const std::string& text) {
  const char* next = text.data();
  const char* end = next + text.size();
  while (next < end) {
    // A byte below 0x80 is a complete ASCII character, so the loop steps over it without decoding.
    if ((*next & 0x80) == 0) {
      ++next;
    } else if (flatbuffers::FromUTF8(&next) < 0) {
      return false;
    }
  }
  return true;
}

bool IsValidUtf8(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (!IsValidUtf8(text)) return false;
  }
  return true;
}

// Every text member of the request schema.
bool IsValidUtf8(const fbs::RequestT& data) {
  // The vector members, deleteAttribute and deleteProvider, are checked after this loop.
  for (const std::string* text :
       {&data.email, &data.password, &data.displayName, &data.identifier, &data.continueUri, &data.localId,
        &data.accessToken, &data.idToken, &data.requestUri, &data.postBody, &data.providerId, &data.oAuthSecret,
        &data.requestType, &data.oobCode, &data.newPassword, &data.appToken, &data.token, &data.grantType,
        &data.code, &data.refreshToken, &data.photoUrl, &data.nonce, &data.newEmail}) {
    if (!IsValidUtf8(*text)) return false;
  }
  return IsValidUtf8(data.deleteAttribute) && IsValidUtf8(data.deleteProvider);
}

}  // namespace

const char* GetEnvironment(const char* name) { return std::getenv(name); }

RequestContext RequestContext::ForApp(App* app) {
  RequestContext context;
  context.app = app;
  if (app != nullptr) {
    // GetAppInternal may give null; the heartbeat then stays null and the constructor adds no
    // heartbeat headers.
    if (firebase::internal::AppInternal* app_internal = firebase::internal::GetAppInternal(app)) {
      context.heartbeat = app_internal->heartbeat_controller;
    }
  }
  return context;
}

std::string RelyingPartyPath(std::string_view method) {
  // For example, "getAccountInfo" becomes "/identitytoolkit/v3/relyingparty/getAccountInfo".
  return "/identitytoolkit/v3/relyingparty/" + std::string(method);
}

AuthRequest::AuthRequest(const RequestContext& context, IdentityService service, std::string_view path,
                         bool heartbeat_headers)
    : RequestJson(internal::kAuthRequestSchema) {
  App* app = context.app;
  std::string emulator_address = context.emulator_address;
  // An emulator address set on the Auth object wins; only when it is empty does the environment
  // decide.
  if (emulator_address.empty()) emulator_address = EmulatorAddressFromEnvironment(context.environment);
  // ServiceBaseUrl records a refused base URL in send_error_.
  std::string base = ServiceBaseUrl(service, emulator_address, context.environment, &send_error_);
  const char* api_key = app == nullptr ? "" : app->options().api_key();
  // A null key is treated like an empty one. The URL error, if there was one, stays the reported
  // reason.
  if (api_key == nullptr || *api_key == '\0') {
    LogAssert("api_key");
    if (send_error_.empty()) send_error_ = "the App has no API key";
  }
  // No URL is set once an error is recorded, so PerformRequest never has a URL to send to.
  if (send_error_.empty()) {
    SetUrl(base + std::string(path) + "?key=" + rest::PercentEncode(api_key));
    // Only a host a setting named (the emulator, a host variable) may be
    // verified with the extra CA file; the public hosts use the system's
    // trust store alone.
    set_configured_host(base.rfind(std::string("https://") + PublicHost(service), 0) != 0);
  }
  // Without an App there is no payload source, no application id and no registry, so no headers
  // are added.
  if (app == nullptr) return;

  if (heartbeat_headers && context.heartbeat != nullptr) {
    std::string payload = context.heartbeat->TakeStoredUsagePayload();
    // An empty payload adds neither header, not even the application id.
    if (!payload.empty()) {
      AddHeader("x-firebase-client", payload);
      const char* app_id = app->options().app_id();
      AddHeader("X-Firebase-GMPID", app_id == nullptr ? "" : app_id);
    }
  }
  // This blocks the calling thread for up to app_check_wait_ms.
  std::string app_check_token = AppCheckToken(app, context.app_check_wait_ms);
  if (!app_check_token.empty()) AddHeader("X-Firebase-AppCheck", app_check_token);
}

AuthRequest::~AuthRequest() = default;

bool AuthRequest::RegenerateBody() {
  // The check runs before the JSON writer. The body is cleared so that no earlier body can be sent
  // with a bad value.
  if (!IsValidUtf8(application_data())) {
    if (send_error_.empty()) send_error_ = "a request value is not valid UTF-8";
    SetBodyText(nullptr, 0);
    set_build_error(send_error_);
    return false;
  }
  if (RequestJson::RegenerateBody()) return true;
  // An earlier reason, such as a refused URL, is kept; only a request without one takes the
  // writer's build error.
  if (send_error_.empty()) send_error_ = build_error();
  return false;
}

void AuthRequest::AddLocaleHeader(const RequestContext& context) {
  if (!context.language_code.empty()) AddHeader("X-Firebase-Locale", context.language_code);
}

void AuthRequest::RequireValue(std::string_view value, const char* missing) {
  // Only logs; the value is still sent and the service reports its own error.
  if (value.empty()) LogError("%s", missing);
}

}  // namespace auth
}  // namespace firebase
