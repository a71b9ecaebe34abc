// The emulator's own view of one HTTP exchange. Route handlers, the fault
// table and the request log see only these plain types, so that none of them
// depends on the network library the server is written with.
#ifndef QUILLMERE_EMULATOR_HTTP_MESSAGE_H_
#define QUILLMERE_EMULATOR_HTTP_MESSAGE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::emulator {

struct HttpRequest {
  std::string scheme;  // "http" or "https"
  std::string method;  // as received, e.g. "GET"
  std::string target;  // as received: path plus "?query"
  std::string path;    // target without the query, not percent-decoded
  std::string query;   // text after '?', without it; empty when absent
  // Header fields in the order received, names with the case the client used,
  // values without surrounding white space. Repeated fields stay separate.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first field with this name (case-insensitive), or nullopt.
  std::optional<std::string> Header(std::string_view name) const;
  // The first query parameter with this name, percent-decoded, or nullopt.
  std::optional<std::string> QueryParam(std::string_view name) const;
  // Every query parameter in order, names and values percent-decoded.
  std::vector<std::pair<std::string, std::string>> QueryParams() const;
};

struct HttpResponse {
  // How the server puts the response on the wire. Anything but kNormal exists
  // to show clients the failures a real network produces.
  enum class Delivery {
    kNormal,    // status line, headers (Content-Length added), body
    kRawThenClose,  // write `raw` exactly as given, then close the connection
    kDrop,      // close the connection without writing anything
  };

  int status = 200;
  // Content-Length and Connection are set by the server; do not add them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Delivery delivery = Delivery::kNormal;
  std::string raw;
  // Send the body with chunked transfer coding instead of Content-Length.
  bool chunked = false;

  static HttpResponse Json(int status, std::string json_text);
  static HttpResponse Text(int status, std::string text, std::string content_type = "text/plain");
  // {"error":{"code":status,"message":message}}, the shape the cloud services
  // use for their errors.
  static HttpResponse Error(int status, std::string_view message);
};

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") in English whatever the
// locale, as clients parse it. Services that issue tokens send it in "Date":
// clients date the tokens' expiry from it.
std::string HttpDate(int64_t seconds_since_epoch);

// ASCII case-insensitive comparison, as HTTP field names compare.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// A field name is an RFC 9110 token of at most kMaxHeaderNameBytes; a value
// holds no CR, LF or NUL and at most kMaxHeaderValueBytes. Anything else put
// on the wire would split the header or be refused by the writer.
inline constexpr size_t kMaxHeaderNameBytes = 256;
inline constexpr size_t kMaxHeaderValueBytes = 8192;
bool IsValidHeaderName(std::string_view name);
bool IsValidHeaderValue(std::string_view value);

// Decodes %XX escapes; with `plus_is_space` also '+' (query strings). Invalid
// escapes are kept as they are.
std::string PercentDecode(std::string_view text, bool plus_is_space);

}  // namespace quillmere::emulator

#endif  // QUILLMERE_EMULATOR_HTTP_MESSAGE_H_
