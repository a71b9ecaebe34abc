/*
 * Turns each request or WebSocket frame into a log entry whose secrets show only as their length,
 * and keeps a bounded queue of such entries. Add and AddFrame copy the scheme, method, redacted
 * target and raw body into a LoggedRequest, and Add also redacts secret header values. Both hand
 * the entry to Push, which numbers it, redacts the body by its apparent kind (JSON, form or
 * other), cuts it to kMaxBodyBytes and evicts the oldest entries until the count and byte bounds
 * hold. The running total bytes_ is the sum of Bytes() over the kept entries, so every push and
 * every eviction adjusts it.
 */
#include "emulator/request_log.h"

#include <cctype>

namespace quillmere::emulator {
namespace {

// The whitespace characters JSON allows between tokens.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Redacts the secret fields of "a=1&b=2" text.
std::string RedactForm(std::string_view form) {
  // Splits on '&' and percent-decodes only the field name before matching it. The value is
  // redacted as sent, so its length counts encoded bytes. Pairs without '=' and all separators are
  // copied as they are: "a=1&key=xy" becomes "a=1&key=<redacted len=2>". Empty input gives empty
  // output.
  std::string out;
  out.reserve(form.size());
  while (true) {
    size_t amp = form.find('&');
    std::string_view pair = form.substr(0, amp);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && IsSecretName(PercentDecode(pair.substr(0, eq), true))) {
      out.append(pair.substr(0, eq + 1));
      out.append(Redacted(pair.substr(eq + 1)));
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    out.push_back('&');
    form = form.substr(amp + 1);
  }
  return out;
}

// The index of the quote that closes the string opening at `open`, or npos.
size_t StringEnd(std::string_view text, size_t open) {
  // A backslash skips the next character, so in "a\"b" the escaped quote does not close the
  // string. A backslash as the last character steps past the end, which yields npos.
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return std::string_view::npos;
}

// Walks the JSON text token by token without building it: every string
// followed by ':' is a member name, and a string value right after a secret
// name is replaced. Text that is not quite JSON passes through the same way.
std::string RedactJson(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Bytes outside strings are copied unchanged, which keeps the client's layout.
    if (text[i] != '"') {
      out.push_back(text[i++]);
      continue;
    }
    size_t end = StringEnd(text, i);
    // An unclosed string copies the rest unchanged, so cut JSON such as {"password":"abc stays as
    // it is.
    if (end == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    std::string_view name = text.substr(i + 1, end - i - 1);
    // The string is copied with its quotes before anything is decided, so a member name itself is
    // never redacted.
    out.append(text.substr(i, end + 1 - i));
    i = end + 1;
    size_t colon = i;
    while (colon < text.size() && IsBlank(text[colon])) ++colon;
    // A string not followed by ':' is a value or an array element, as in ["token"], and stays as
    // already copied.
    if (colon >= text.size() || text[colon] != ':') continue;
    size_t value = colon + 1;
    while (value < text.size() && IsBlank(text[value])) ++value;
    // Only string values are replaced. With {"token":5}, or with an object value, the loop goes on
    // into the value, so members nested inside it are still examined.
    if (value >= text.size() || text[value] != '"') continue;
    bool secret = IsSecretName(name);
    bool form = name == "postBody";
    // postBody carries a form, so its value goes through RedactForm field by field instead of
    // being hidden whole.
    if (!secret && !form) continue;
    size_t value_end = StringEnd(text, value);
    if (value_end == std::string_view::npos) continue;
    std::string_view content = text.substr(value + 1, value_end - value - 1);
    // Copies the blanks, the colon and the opening quote between name and value, then the
    // replacement and a closing quote, and moves i past the original value. For example, "idToken"
    // : "eyJ.x.y" becomes "idToken" : "<redacted len=7>".
    out.append(text.substr(i, value + 1 - i));
    out.append(secret ? Redacted(content) : RedactForm(content));
    out.push_back('"');
    i = value_end + 1;
  }
  return out;
}

// A form has an '=' and no control bytes, spaces, quotes or braces. "hello = world" fails on its
// spaces and a body containing a NUL byte fails too, so both are left unchanged.
bool LooksLikeForm(std::string_view body) {
  if (body.find('=') == std::string_view::npos) return false;
  for (char c : body) {
    if (static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == '"' || c == '{') return false;
  }
  return true;
}

}  // namespace

std::string Redacted(std::string_view secret) { return "<redacted len=" + std::to_string(secret.size()) + ">"; }

// Names must match whole, so "keys" and "monkey" stay visible. "cred" and both spellings such as
// "api_key" and "apiKey" are listed separately.
bool IsSecretName(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "key",          "api_key", "apiKey",      "auth",         "password",           "newPassword",
      "oldPassword",  "idToken", "id_token",    "refreshToken", "refresh_token",      "accessToken",
      "access_token", "token",   "debug_token", "debugToken",   "oauth_token_secret", "oAuthSecret",
      "appToken",     "oobCode", "customToken", "secret",       "client_secret",      "pendingToken",
      "cred",  // the database's "auth" request
  };
  for (std::string_view secret : kNames) {
    if (EqualsIgnoreCase(name, secret)) return true;
  }
  return false;
}

// The test logs a lowercase "authorization" header as redacted, so names here match regardless of
// case.
bool IsSecretHeader(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "Authorization",   "Proxy-Authorization",      "Cookie", "X-Goog-Api-Key", "X-Firebase-AppCheck",
      "X-Firebase-Auth", "X-Goog-Firebase-AppCheck",
  };
  for (std::string_view secret : kNames) {
    if (EqualsIgnoreCase(name, secret)) return true;
  }
  return false;
}

// Only the part after the first '?' is treated as a form; a target without '?' is returned
// unchanged.
std::string RedactTarget(std::string_view target) {
  size_t question = target.find('?');
  if (question == std::string_view::npos) return std::string(target);
  return std::string(target.substr(0, question + 1)) + RedactForm(target.substr(question + 1));
}

// Leading blanks are skipped only to choose the kind of body; the returned text keeps them.
std::string RedactBody(std::string_view body) {
  size_t first = 0;
  while (first < body.size() && IsBlank(body[first])) ++first;
  if (first < body.size() && (body[first] == '{' || body[first] == '[')) return RedactJson(body);
  if (LooksLikeForm(body)) return RedactForm(body);
  return std::string(body);
}

// truncated and body_size appear only for bodies that were cut, so the JSON of a small entry has
// no body_size member.
nlohmann::json LoggedRequest::ToJson() const {
  nlohmann::json entry = {{"seq", seq},       {"scheme", scheme},   {"method", method},
                          {"target", target}, {"headers", headers}, {"body", body}};
  if (truncated) {
    entry["truncated"] = true;
    entry["body_size"] = body_size;
  }
  return entry;
}

// An estimate of the entry's memory: the struct size, plus the string contents, plus one string
// object per header. bytes_ adds this at push and subtracts it at eviction, and the two agree
// because entries in the deque are not modified after Push.
size_t LoggedRequest::Bytes() const {
  size_t bytes = sizeof(LoggedRequest) + scheme.size() + method.size() + target.size() + body.size();
  for (const std::string &header : headers) bytes += header.size() + sizeof(std::string);
  return bytes;
}

void RequestLog::Add(const HttpRequest &request) {
  LoggedRequest entry;
  entry.scheme = request.scheme;
  entry.method = request.method;
  entry.target = RedactTarget(request.target);
  entry.headers.reserve(request.headers.size());
  for (const auto &[name, value] : request.headers) {
    // Stored as "name:value" with no space after the colon.
    entry.headers.push_back(name + ":" + (IsSecretHeader(name) ? Redacted(value) : value));
  }
  entry.body_size = request.body.size();
  // The whole body is copied here; redaction and cutting happen in Push.
  entry.body = request.body;
  Push(std::move(entry));
}

void RequestLog::AddFrame(std::string_view scheme, std::string_view target, std::string_view method,
                          std::string_view text) {
  LoggedRequest entry;
  entry.scheme = std::string(scheme);
  entry.method = std::string(method);
  entry.target = RedactTarget(target);
  entry.body_size = text.size();
  entry.body = std::string(text);
  Push(std::move(entry));
}

void RequestLog::Push(LoggedRequest entry) {
  // The number is taken even if the entry is evicted at once, so seq values only increase and are
  // never reused.
  entry.seq = next_seq_++;
  // A cut body could end inside a secret or lose its name; redact first.
  entry.body = RedactBody(entry.body);
  // The cap applies to the redacted body, so the kept size can differ from body_size even when
  // nothing was cut.
  if (entry.body.size() > kMaxBodyBytes) {
    entry.body.resize(kMaxBodyBytes);
    entry.truncated = true;
  }
  bytes_ += entry.Bytes();
  entries_.push_back(std::move(entry));
  // Evicts the oldest entries first. The byte bound never evicts the last remaining entry, so the
  // newest entry is always kept.
  while (entries_.size() > kCapacity || (bytes_ > kMaxBytes && entries_.size() > 1)) {
    bytes_ -= entries_.front().Bytes();
    entries_.pop_front();
  }
}

std::vector<LoggedRequest> RequestLog::Entries(std::string_view path_prefix) const {
  std::vector<LoggedRequest> out;
  for (const LoggedRequest &entry : entries_) {
    // Matches the start of the full target, query included; an empty prefix matches every entry,
    // and a target shorter than the prefix never matches.
    if (entry.target.compare(0, path_prefix.size(), path_prefix) == 0) out.push_back(entry);
  }
  return out;
}

}  // namespace quillmere::emulator
