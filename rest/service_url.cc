/*
 * Helpers for service URLs: trimming trailing slashes, percent-encoding text, and vetting a
 * configured base URL before requests use it. CheckServiceBaseUrl returns an empty string when the
 * URL is accepted, and otherwise a message that quotes the service and the URL. https to any named
 * host passes, while plain http passes only for a loopback host.
 */
#include "rest/service_url.h"

namespace firebase::rest {

std::string TrimTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

namespace {

bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string PercentEncode(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsUnreserved(c) || keep.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      // The byte is read as unsigned, so that its high and low nibbles index kHex: a space (0x20)
      // becomes "%20", and the byte 0xE9 becomes "%E9".
      unsigned char byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

std::string CheckServiceBaseUrl(std::string_view service, std::string_view base_url) {
  constexpr std::string_view kHttps = "https://";
  constexpr std::string_view kHttp = "http://";
  const std::string quoted = "the " + std::string(service) + " host \"" + std::string(base_url) + "\"";
  std::string_view rest;
  bool secure = false;
  if (base_url.substr(0, kHttps.size()) == kHttps) {
    rest = base_url.substr(kHttps.size());
    secure = true;
  } else if (base_url.substr(0, kHttp.size()) == kHttp) {
    rest = base_url.substr(kHttp.size());
  } else {
    return quoted + " is not an http(s) URL";
  }
  // The authority ends at the first '/', '?' or '#'. An '@' in it means user info, which is
  // refused.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return quoted + " names no host";
  if (secure) return "";
  // Strip the port; an IPv6 literal keeps its brackets.
  std::string_view host = authority;
  if (host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else {
    // Everything from the first colon is dropped, so "localhost:8080" leaves "localhost".
    host = host.substr(0, host.find(':'));
  }
  if (IsLoopbackHost(host)) return "";
  return quoted + " uses plain http, which is accepted for loopback hosts only";
}

bool IsLoopbackHost(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

}  // namespace firebase::rest
