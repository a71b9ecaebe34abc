/*
 * Holds the helpers behind HttpRequest and HttpResponse: HTTP dates, case-insensitive name
 * comparison, header name and value checks, percent-decoding, query parsing and response builders.
 * Query lookups split and decode the stored query string on every call. Json and Error both go
 * through Text, which sets a single Content-Type header.
 */
#include "emulator/http_message.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <ctime>

namespace quillmere::emulator {
namespace {

// -1 marks a character that is not a hex digit, which makes PercentDecode keep the escape as
// written.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HttpDate(int64_t seconds_since_epoch) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = static_cast<std::time_t>(seconds_since_epoch);
  std::tm utc{};
  // gmtime_r fills UTC fields into the caller's struct, and the fixed English tables keep the text
  // free of locale.
  gmtime_r(&now, &utc);
  // The formatted date is 29 characters for four-digit years, well inside 64.
  char text[64];
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool IsValidHeaderName(std::string_view name) {
  if (name.empty() || name.size() > kMaxHeaderNameBytes) return false;
  for (char c : name) {
    // Letters, digits and the listed symbols are token characters; a space, a colon or a control
    // byte fails the name.
    bool token = std::isalnum(static_cast<unsigned char>(c)) ||
                 std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

bool IsValidHeaderValue(std::string_view value) {
  // The explicit length 3 puts NUL in the set; a plain literal would end before it.
  return value.size() <= kMaxHeaderValueBytes &&
         value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An escape needs two characters after '%'. "a%41" yields "aA", while a trailing "%4" or a
    // "%zz" is copied as written.
    if (c == '%' && i + 2 < text.size()) {
      int high = HexValue(text[i + 1]);
      int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    // '+' becomes a space only when asked. A decoded escape skips this step, so "%2B" stays '+'.
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::optional<std::string> HttpRequest::Header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (EqualsIgnoreCase(field, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> HttpRequest::QueryParams() const {
  std::vector<std::pair<std::string, std::string>> params;
  std::string_view rest = query;
  while (!rest.empty()) {
    // Each '&' ends a pair. Empty pairs from "a&&b" or a trailing '&' are skipped, and a pair
    // without '=' gets an empty value, so "a=1&b" gives (a, 1) and (b, "").
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    params.emplace_back(PercentDecode(name, true), PercentDecode(value, true));
  }
  return params;
}

std::optional<std::string> HttpRequest::QueryParam(std::string_view name) const {
  // The first match wins, so for "x=1&x=2" the value is "1".
  for (auto& [param, value] : QueryParams()) {
    if (param == name) return value;
  }
  return std::nullopt;
}

HttpResponse HttpResponse::Json(int status, std::string json_text) {
  return Text(status, std::move(json_text), "application/json; charset=UTF-8");
}

HttpResponse HttpResponse::Text(int status, std::string text, std::string content_type) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", std::move(content_type));
  response.body = std::move(text);
  return response;
}

HttpResponse HttpResponse::Error(int status, std::string_view message) {
  nlohmann::json body = {{"error", {{"code", status}, {"message", std::string(message)}}}};
  // The replace handler stops invalid UTF-8 in the message from making dump throw.
  return Json(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace quillmere::emulator
