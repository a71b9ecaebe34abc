// Base URLs of the REST services: every service host is a setting, so the
// clients share one check of what a configured host may be, and one way to
// put identifiers into a URL.
#ifndef QUILLMERE_REST_SERVICE_URL_H_
#define QUILLMERE_REST_SERVICE_URL_H_

#include <string>
#include <string_view>

namespace firebase::rest {

// A service's base URL ("https://host[:port]", no trailing slash) and
// whether a setting named it. Requests built on a configured host carry that
// mark (Request::set_configured_host), which is what lets them trust the
// extra CA file; the built-in public hosts never do.
struct ServiceHost {
  std::string base_url;
  bool configured = false;
};

// "https://host/" -> "https://host".
std::string TrimTrailingSlashes(std::string url);

// Escapes every byte but the unreserved characters and those in `keep`, so an
// identifier cannot end a path segment or start a query.
std::string PercentEncode(std::string_view text, std::string_view keep = {});

// Empty when `base_url` may carry `service`'s requests; otherwise why not:
// it must be http(s) with a host and no user part, and plain http is taken
// only for loopback hosts, so keys and tokens never cross a network in the
// clear.
std::string CheckServiceBaseUrl(std::string_view service, std::string_view base_url);

// Whether `host` (as a URL names it: "127.0.0.1", "localhost", "[::1]") is
// this machine. Loopback hosts may be reached over plain http and are never
// reached through a proxy.
bool IsLoopbackHost(std::string_view host);

}  // namespace firebase::rest

#endif  // QUILLMERE_REST_SERVICE_URL_H_
