// One fetch from the configuration service: where it goes, what it sends,
// how the answer reads, and what it does to the fetched layer and the fetch
// record. Also the throttle that decides whether a fetch goes out at all.
//
// The service host is a setting: SetFetchBaseUrl, else the environment
// variable QUILLMERE_REMOTE_CONFIG_HOST, else QUILLMERE_EMULATOR (a local
// emulator), else the public service. Plain HTTP is accepted only for
// loopback hosts, so that the project's API key never crosses a network in
// the clear.
//
// Threads: the setting may be read and written from any thread. RunFetch
// blocks the calling thread (the client's scheduler thread) until the
// transfer has ended; the caller holds a transfer-worker reference.
#ifndef QUILLMERE_REMOTE_CONFIG_FETCH_REQUEST_H_
#define QUILLMERE_REMOTE_CONFIG_FETCH_REQUEST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "remote_config/config_data.h"
#include "rest/request_json.h"
#include "rest/response_json.h"
#include "rest/service_url.h"
#include "schemas/remote_config_fetch_request_generated.h"
#include "schemas/remote_config_fetch_response_generated.h"

namespace firebase {
namespace remote_config {
namespace internal {

inline constexpr char kDefaultFetchBaseUrl[] = "https://firebaseremoteconfig.googleapis.com";
inline constexpr char kFetchHostVariable[] = "QUILLMERE_REMOTE_CONFIG_HOST";
inline constexpr char kEmulatorHostVariable[] = "QUILLMERE_EMULATOR";

// What the request says about this client.
inline constexpr char kPlatformVersion[] = "2";
inline constexpr char kSdkVersion[] = "10300";

// How long a fetch is refused after the service answered 429 without a
// usable Retry-After, and the longest back-off honoured.
inline constexpr uint64_t kDefaultThrottleMs = 60 * 1000;
inline constexpr uint64_t kMaxThrottleMs = 24 * 60 * 60 * 1000;

// Replaces the base URL ("https://host[:port]", no path); empty restores the
// environment's choice.
void SetFetchBaseUrl(std::string base_url);
// The base URL in use, without a trailing slash.
std::string GetFetchBaseUrl();
// The same, marked configured unless it is the built-in public host.
rest::ServiceHost GetFetchHost();
// Empty when `base_url` may carry the API key; otherwise why not.
std::string CheckFetchBaseUrl(std::string_view base_url);

// base + "/v1/projects/" + project + "/namespaces/firebase:fetch?key=" + key,
// with project and key percent-encoded so that neither can change the path
// or add query parameters.
std::string FetchUrl(std::string_view base_url, std::string_view project_id, std::string_view api_key);

// A fresh installation identifier: 16 random bytes folded to 8, the first
// byte's top four bits set to 0111, in web-safe Base64 without padding (11
// characters).
std::string MakeInstanceId();

// Whether a fetch asked for now goes out.
enum class FetchDecision {
  kFetch,
  // Fetched values are young enough: answer at once, without a request.
  kUseCached,
  // The service asked to back off until a time not yet reached.
  kThrottled,
};

// `cache_expiration_seconds` 0 always fetches (unless throttled). A fetched
// layer never written (timestamp 0), or one stamped after `now_ms` (the
// clock was set back), never counts as young. A back-off ending further
// ahead than kMaxThrottleMs can only come from a clock set back, and is
// ignored.
FetchDecision DecideFetch(uint64_t now_ms, uint64_t cache_expiration_seconds, uint64_t fetched_timestamp_ms,
                          uint64_t throttled_end_time_ms);

struct FetchParams {
  std::string base_url;
  // base_url came from a setting (see rest::ServiceHost).
  bool configured_host = false;
  std::string project_id;
  std::string api_key;
  std::string app_id;
  std::string package_name;
  // The client identification string (the "x-firebase-client" header).
  std::string client_header;
  std::string instance_id;
  std::string instance_id_token;
  std::string language_code;
  std::string time_zone;
  uint64_t timeout_ms = 30000;
  // The client's, to end the fetch when it is deleted; null for none.
  std::shared_ptr<rest::CancelToken> cancel;
};

class RemoteConfigRequest : public rest::RequestJson<fbs::Request, fbs::RequestT> {
 public:
  explicit RemoteConfigRequest(const FetchParams& params);
};

class RemoteConfigResponse : public rest::ResponseJson<fbs::Response, fbs::ResponseT> {
 public:
  RemoteConfigResponse();
};

// What a finished fetch means.
struct FetchResult {
  enum class Kind {
    // A readable 200 answer.
    kSuccess,
    // 429: the service asks to back off for `throttle_ms`.
    kThrottled,
    // Anything else; `message` says what.
    kFailed,
  };
  Kind kind = Kind::kFailed;
  std::string message;
  // kSuccess: the template's state and, for "UPDATE", its values.
  std::string state;
  NamespaceConfig entries;
  uint64_t throttle_ms = 0;
  // kFailed because the owner cancelled it: says nothing about the service.
  bool cancelled = false;
};

// Reads a finished response. Success needs status 200 and a body that
// parses as a fetch response; an empty body, an unparsable one and an
// "UPDATE" whose entries are not a map of texts are failures.
FetchResult ReadFetchResponse(RemoteConfigResponse& response);

// Records `result` at `now_ms`. Success: the fetched layer becomes its
// current values changed by the state ("UPDATE" replaces the namespace,
// "NO_TEMPLATE" removes it, "EMPTY_CONFIG" empties it, anything else keeps
// it) stamped `now_ms`, and the fetch is recorded as a success (the last
// failure reason and back-off stay). Throttled or failed: only the record
// changes (status failure, the reason, a back-off end); the fetched layer and
// its timestamp stay, so the cache age still counts from the last success.
void ApplyFetchResult(const FetchResult& result, uint64_t now_ms, ConfigLayer* fetched, FetchInfo* info);

// Sends one fetch through rest::MakeTransport and reads its answer.
FetchResult RunFetch(const FetchParams& params);

}  // namespace internal
}  // namespace remote_config
}  // namespace firebase

#endif  // QUILLMERE_REMOTE_CONFIG_FETCH_REQUEST_H_
