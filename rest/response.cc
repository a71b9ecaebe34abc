#include "rest/response.h"

#include <curl/curl.h>

#include <ctime>
#include <string_view>
#include <utility>

namespace firebase {
namespace rest {
namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";

std::string_view Trim(std::string_view text) {
  size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kBlanks);
  return text.substr(begin, end - begin + 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the status of "HTTP/<major>.<minor> <status>[ <reason>]". Returns
// false, leaving *status alone, for anything else. The version must have a
// minor number (HTTP/1.1, HTTP/1.0): transfers are pinned to HTTP/1.1.
bool ParseStatusLine(std::string_view line, int* status) {
  constexpr std::string_view kPrefix = "HTTP/";
  if (line.substr(0, kPrefix.size()) != kPrefix) return false;
  size_t i = kPrefix.size();
  auto skip_digits = [&] {
    size_t start = i;
    while (i < line.size() && IsDigit(line[i])) ++i;
    return i > start;
  };
  if (!skip_digits()) return false;
  if (i >= line.size() || line[i] != '.') return false;
  ++i;
  if (!skip_digits()) return false;
  size_t blanks = i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i == blanks) return false;
  // Statuses are three digits; nine keep any longer run within an int.
  int value = 0;
  size_t digits = 0;
  while (i < line.size() && IsDigit(line[i]) && digits < 9) {
    value = value * 10 + (line[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0) return false;
  *status = value;
  return true;
}

}  // namespace

Response::Response() = default;

Response::~Response() = default;

void Response::SetCompleted() {
  if (server_time_ < 1) server_time_ = static_cast<int64_t>(std::time(nullptr));
  headers_done_ = true;
  body_done_ = true;
}

void Response::SetFailed() {
  headers_done_ = false;
  body_done_ = false;
}

bool Response::TakeHeaderLine(const char* buffer, size_t length) {
  std::string_view line(buffer, length);
  // A status line first: its reason phrase may hold a colon, while a header
  // name may not hold the slash of "HTTP/".
  if (ParseStatusLine(line, &status_)) return true;
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view name = Trim(line.substr(0, colon));
    std::string_view value = Trim(line.substr(colon + 1));
    auto [it, inserted] = headers_.try_emplace(std::string(name), value);
    if (inserted && name == "Date") {
      server_time_ = static_cast<int64_t>(curl_getdate(it->second.c_str(), nullptr));
    }
    return true;
  }
  if (line == "\r\n") headers_done_ = true;
  return true;
}

bool Response::TakeBodyChunk(const char* buffer, size_t length) {
  if (length > max_body_size_ || body_.size() > max_body_size_ - length) {
    body_too_large_ = true;
    return false;
  }
  body_.append(buffer, length);
  return true;
}

void Response::BodyText(const char** data, size_t* size) {
  *data = body_.data();
  *size = body_.size();
}

const char* Response::BodyText() { return body_.c_str(); }

const char* Response::HeaderValue(const std::string& name) const {
  auto found = headers_.find(name);
  return found == headers_.end() ? nullptr : found->second.c_str();
}

void Response::SetError(TransferError error, int code, std::string message) {
  error_ = error;
  error_code_ = code;
  error_message_ = std::move(message);
}

void Response::ClearBody() {
  // Frees the memory too: a refused body may have been large.
  std::string().swap(body_);
}

}  // namespace rest
}  // namespace firebase
