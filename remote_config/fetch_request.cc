/*
 * Builds, sends and reads one Remote Config fetch over the rest layer, and decides beforehand
 * whether a fetch is needed at all. The host comes from SetFetchBaseUrl, else from two environment
 * variables, else the built-in default. RunFetch checks that URL, builds a RemoteConfigRequest
 * from FetchParams, runs it through a transport and turns the response into a FetchResult.
 * ApplyFetchResult then writes that result into the fetched layer and FetchInfo, whose fetch_time
 * and throttled_end_time feed later DecideFetch calls. The base URL override is the only shared
 * state, guarded by a mutex.
 */
#include "remote_config/fetch_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

#include "rest/service_url.h"
#include "rest/transport.h"
#include "runtime/log.h"
#include "runtime/variant_flexbuffers.h"
#include "schemas/remote_config_fetch_request_schema.h"
#include "schemas/remote_config_fetch_response_schema.h"

namespace firebase {
namespace remote_config {
namespace internal {
namespace {

// Messages are cut to this many characters, so that a large error page does
// not travel up to the application whole.
constexpr size_t kMaxMessageLength = 999;

// Held only to read or write g_base_url, never across a transfer.
std::mutex g_base_url_mutex;
std::string g_base_url;  // guarded by g_base_url_mutex; empty: from the environment


std::string Truncate(std::string text) {
  // resize counts bytes of the string.
  if (text.size() > kMaxMessageLength) text.resize(kMaxMessageLength);
  return text;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts to unsigned char keep bytes above 127 out of the negative range that
           // std::tolower does not accept.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Retry-After in whole seconds, as milliseconds within the honoured range;
// the default when absent or in another form (an HTTP date).
uint64_t ThrottleFromHeaders(const rest::Response& response) {
  // Only the first Retry-After header is considered: a value that is not a whole number breaks out
  // to the default instead of trying later headers.
  for (const auto& [name, value] : response.headers()) {
    if (!EqualsIgnoreCase(name, "Retry-After")) continue;
    uint64_t seconds = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (value.empty() || error != std::errc() || end != value.data() + value.size()) break;
    // Seconds are capped before multiplying, so seconds * 1000 cannot overflow: "30" gives 30000
    // ms, and any value of kMaxThrottleMs / 1000 or more gives kMaxThrottleMs.
    return seconds >= kMaxThrottleMs / 1000 ? kMaxThrottleMs : seconds * 1000;
  }
  return kDefaultThrottleMs;
}

FetchResult Failure(std::string message) {
  FetchResult result;
  result.kind = FetchResult::Kind::kFailed;
  result.message = Truncate(std::move(message));
  return result;
}

// The "entries" member: a FlexBuffer map from key to text. Absent entries
// read as an empty map.
bool ReadEntries(const std::vector<uint8_t>& bytes, NamespaceConfig* entries) {
  // Cleared first, so entries from an earlier call never mix in; an empty byte vector means no
  // entries member and is accepted.
  entries->clear();
  if (bytes.empty()) return true;
  Variant map = FlexbufferToVariant(bytes);
  if (!map.is_map()) return false;
  for (const auto& [key, value] : map.map()) {
    // A single non-string key or value rejects the whole map.
    if (!key.is_string() || !value.is_string()) return false;
    (*entries)[std::string(key.string_view_value())] = std::string(value.string_view_value());
  }
  return true;
}

}  // namespace

void SetFetchBaseUrl(std::string base_url) {
  std::lock_guard<std::mutex> lock(g_base_url_mutex);
  // Trailing slashes are trimmed so FetchUrl's "/v1/..." never doubles a slash; an empty string
  // removes the override and hands the choice back to the environment.
  g_base_url = rest::TrimTrailingSlashes(std::move(base_url));
}

std::string GetFetchBaseUrl() { return GetFetchHost().base_url; }

rest::ServiceHost GetFetchHost() {
  {
    std::lock_guard<std::mutex> lock(g_base_url_mutex);
    // The flag is true for any host set here or by environment, and false only for
    // kDefaultFetchBaseUrl.
    if (!g_base_url.empty()) return {g_base_url, true};
  }
  // kFetchHostVariable wins over kEmulatorHostVariable; a variable set to an empty string counts
  // as unset.
  for (const char* variable : {kFetchHostVariable, kEmulatorHostVariable}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return {rest::TrimTrailingSlashes(value), true};
  }
  return {kDefaultFetchBaseUrl, false};
}

std::string CheckFetchBaseUrl(std::string_view base_url) {
  return rest::CheckServiceBaseUrl("Remote Config", base_url);
}

std::string FetchUrl(std::string_view base_url, std::string_view project_id, std::string_view api_key) {
  // Project id and API key are percent-encoded, so a '/', '?' or '&' in them cannot change the
  // path or the query.
  return std::string(base_url) + "/v1/projects/" + rest::PercentEncode(project_id) + "/namespaces/" + kDefaultNamespace +
         ":fetch?key=" + rest::PercentEncode(api_key);
}

std::string MakeInstanceId() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  uint8_t guid[16];
  std::random_device device;  // the operating system's random source
  // Sixteen bytes from four 32-bit draws, each word split low byte first.
  for (size_t i = 0; i < sizeof(guid); i += 4) {
    uint32_t word = device();
    for (size_t j = 0; j < 4; ++j) guid[i + j] = static_cast<uint8_t>(word >> (8 * j));
  }
  uint8_t folded[8];
  // The two halves are XORed into 8 bytes; the first byte then has its top four bits set to 0111,
  // keeping its low four.
  for (size_t i = 0; i < 8; ++i) folded[i] = guid[i] ^ guid[i + 8];
  folded[0] = static_cast<uint8_t>(0x70 | (folded[0] & 0x0F));
  std::string id;
  uint32_t bits = 0;
  int bit_count = 0;
  // 64 bits are taken 6 at a time: ten characters use 60 bits, and the remaining 4 are padded with
  // two zero bits into an eleventh, so every id is 11 characters from kAlphabet.
  for (uint8_t byte : folded) {
    bits = (bits << 8) | byte;
    bit_count += 8;
    while (bit_count >= 6) {
      bit_count -= 6;
      id.push_back(kAlphabet[(bits >> bit_count) & 0x3F]);
    }
  }
  if (bit_count > 0) id.push_back(kAlphabet[(bits << (6 - bit_count)) & 0x3F]);
  return id;
}

FetchDecision DecideFetch(uint64_t now_ms, uint64_t cache_expiration_seconds, uint64_t fetched_timestamp_ms,
                          uint64_t throttled_end_time_ms) {
  // Throttled only while the end lies ahead and at most kMaxThrottleMs away; an end farther off is
  // ignored.
  if (throttled_end_time_ms > now_ms && throttled_end_time_ms - now_ms <= kMaxThrottleMs) {
    return FetchDecision::kThrottled;
  }
  // A zero expiration, no fetch yet (timestamp 0) or a timestamp after now all fetch; the last
  // case also keeps the subtraction below from wrapping.
  if (cache_expiration_seconds == 0 || fetched_timestamp_ms == 0 || fetched_timestamp_ms > now_ms) {
    return FetchDecision::kFetch;
  }
  uint64_t expiration_ms = 0;
  // Saturates instead of wrapping. With now 10000 and last fetch 4000, 6000 ms have passed: 5 s of
  // expiry gives kFetch, 6 s gives kUseCached, since equality still counts as fresh.
  if (__builtin_mul_overflow(cache_expiration_seconds, uint64_t{1000}, &expiration_ms)) {
    expiration_ms = UINT64_MAX;
  }
  return now_ms - fetched_timestamp_ms <= expiration_ms ? FetchDecision::kUseCached : FetchDecision::kFetch;
}

RemoteConfigRequest::RemoteConfigRequest(const FetchParams& params)
    : RequestJson(kRemoteConfigFetchRequestSchema) {
  SetUrl(FetchUrl(params.base_url, params.project_id, params.api_key));
  set_configured_host(params.configured_host);
  AddHeader("x-firebase-client", params.client_header);
  AddHeader("Accept", "application/json");
  // timeout_ms is unsigned, so values above INT64_MAX are clamped rather than turning negative in
  // the cast.
  set_time_limit_ms(params.timeout_ms > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                          : static_cast<int64_t>(params.timeout_ms));
  fbs::RequestT& data = application_data();
  data.appInstanceId = params.instance_id;
  data.appInstanceIdToken = params.instance_id_token;
  data.appId = params.app_id;
  data.languageCode = params.language_code;
  data.platformVersion = kPlatformVersion;
  data.timeZone = params.time_zone;
  data.packageName = params.package_name;
  data.sdkVersion = kSdkVersion;
  // Must follow the field assignments, since the body is made from application_data(); RunFetch
  // reads build_error afterwards.
  RegenerateBody();
}

RemoteConfigResponse::RemoteConfigResponse() : ResponseJson(kRemoteConfigFetchResponseSchema) {}

FetchResult ReadFetchResponse(RemoteConfigResponse& response) {
  // The checks run in a fixed order: a transport failure, then 429, then any other non-200 status,
  // then an empty or unreadable body; only a parsed 200 yields kSuccess.
  if (!response.completed()) {
    const std::string& reason = response.error_message();
    return Failure("Could not reach the Remote Config service: " +
                   (reason.empty() ? std::string("the transfer failed") : reason));
  }
  if (response.status() == 429) {
    FetchResult result;
    result.kind = FetchResult::Kind::kThrottled;
    result.throttle_ms = ThrottleFromHeaders(response);
    result.message = "The Remote Config service asked to back off (HTTP 429).";
    return result;
  }
  if (response.status() != 200) {
    // The body text rides along in the message, cut by Failure to kMaxMessageLength.
    return Failure("The Remote Config service answered HTTP " + std::to_string(response.status()) + ": " +
                   response.BodyText());
  }
  if (response.body_state() == rest::JsonBodyState::kEmpty) {
    return Failure("The Remote Config service answered HTTP 200 without a body.");
  }
  if (!response.body_valid()) {
    return Failure("The Remote Config service's answer could not be read (" + response.parse_error() + ").");
  }
  LogDebug("Parsing config response...");
  const fbs::ResponseT* data = response.application_data();
  FetchResult result;
  result.kind = FetchResult::Kind::kSuccess;
  result.state = data->state;
  // Entries are read only for "UPDATE"; every other state leaves result.entries empty.
  if (result.state == "UPDATE" && !ReadEntries(data->entries, &result.entries)) {
    return Failure("The Remote Config service's answer holds entries that are not a map of texts.");
  }
  return result;
}

void ApplyFetchResult(const FetchResult& result, uint64_t now_ms, ConfigLayer* fetched, FetchInfo* info) {
  // Set for every outcome, failures included.
  info->fetch_time = now_ms;
  switch (result.kind) {
    case FetchResult::Kind::kSuccess: {
      const std::string name_space = kDefaultNamespace;
      if (result.state == "NO_CHANGE") {
        LogDebug("No change");
      } else if (result.state == "UPDATE") {
        // UPDATE replaces the namespace's whole map, so keys missing from the answer disappear;
        // NO_TEMPLATE removes the namespace, EMPTY_CONFIG keeps it empty, and NO_CHANGE or any
        // other state leaves values alone.
        NamespaceConfig& values = fetched->config[name_space];
        values = result.entries;
        for (const auto& [key, value] : values) {
          LogDebug("Update: ns=%s kv=(%s, %s)", name_space.c_str(), key.c_str(), value.c_str());
        }
      } else if (result.state == "NO_TEMPLATE") {
        LogDebug("NotAuthorized: ns=%s", name_space.c_str());
        fetched->config.erase(name_space);
      } else if (result.state == "EMPTY_CONFIG") {
        LogDebug("EmptyConfig: ns=%s", name_space.c_str());
        fetched->config[name_space].clear();
      }
      // Every success state, NO_CHANGE included, moves the fetched timestamp, so DecideFetch
      // counts the cache from now.
      fetched->timestamp = now_ms;
      info->last_fetch_status = kLastFetchStatusSuccess;
      return;
    }
    case FetchResult::Kind::kThrottled:
      info->last_fetch_status = kLastFetchStatusFailure;
      info->last_fetch_failure_reason = kFetchFailureReasonThrottled;
      // With now 1000000 and a 30000 ms throttle this gives 1030000, and DecideFetch refuses until
      // then.
      info->throttled_end_time = now_ms + result.throttle_ms;
      LogWarning("Remote Config fetch throttled for %llu ms.", static_cast<unsigned long long>(result.throttle_ms));
      return;
    case FetchResult::Kind::kFailed:
      info->last_fetch_status = kLastFetchStatusFailure;
      info->last_fetch_failure_reason = kFetchFailureReasonError;
      // An end equal to now is not after now, so an ordinary failure does not make DecideFetch
      // throttle the next attempt.
      info->throttled_end_time = now_ms;
      LogError("Remote Config fetch failed: %s", result.message.c_str());
      return;
  }
}

FetchResult RunFetch(const FetchParams& params) {
  // A bad base URL fails here without building a request or touching the network.
  std::string problem = CheckFetchBaseUrl(params.base_url);
  if (!problem.empty()) return Failure("Cannot fetch: " + problem + ".");
  RemoteConfigRequest request(params);
  // Identifiers from the application's options may be any bytes.
  if (!request.build_error().empty()) return Failure("Cannot fetch: " + request.build_error() + ".");
  request.set_cancel_token(params.cancel);
  RemoteConfigResponse response;
  std::unique_ptr<rest::Transport> transport = rest::MakeTransport();
  transport->RunTransfer(&request, &response);
  FetchResult result = ReadFetchResponse(response);
  // Marked only for failures whose transfer error is kCanceled; a success is never marked
  // cancelled.
  result.cancelled = result.kind == FetchResult::Kind::kFailed && response.error() == rest::TransferError::kCanceled;
  // Logs only when the transfer completed and so carries an HTTP status; ApplyFetchResult logs the
  // message itself.
  if (result.kind == FetchResult::Kind::kFailed && response.completed()) {
    LogError("fetching failure: http code %d", response.status());
  }
  return result;
}

}  // namespace internal
}  // namespace remote_config
}  // namespace firebase
