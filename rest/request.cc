/*
 * Implements Request's body handling. The body is read through a pointer and size that point
 * either at the caller's bytes (from the two-argument constructor) or at body_text_ after
 * SetBodyText. read_position_ marks how far PullBody has read. CopyBodyToText moves that same
 * position, so ToString saves it and restores it.
 */
#include "rest/request.h"

#include <algorithm>
#include <cstring>

namespace firebase {
namespace rest {

Transfer::~Transfer() = default;

Request::Request() = default;

Request::Request(const char* data, size_t size) : read_buffer_(data), read_buffer_size_(size) {}

Request::~Request() = default;

void Request::SetCompleted() { completed_ = true; }

void Request::SetFailed() { completed_ = false; }

void Request::SetUrl(std::string_view url) { url_.assign(url); }

void Request::SetMethod(std::string_view method) { method_.assign(method); }

void Request::SetBodyText(const char* text) { SetBodyText(text, text == nullptr ? 0 : std::strlen(text)); }

void Request::SetBodyText(const char* data, size_t size) {
  // A size of zero never reads data, so a null pointer with zero size is accepted and empties the
  // body.
  if (size == 0) {
    body_text_.clear();
  } else {
    body_text_.assign(data, size);
  }
  // The reader now points at the copy and starts again at zero, which replaces any body the
  // constructor pointed at.
  read_buffer_ = body_text_.data();
  read_buffer_size_ = body_text_.size();
  read_position_ = 0;
}

size_t Request::BodyLength() const { return read_buffer_size_; }

void Request::AddHeader(std::string_view name, std::string_view value) {
  // try_emplace leaves an existing header with the same name untouched.
  headers_.try_emplace(std::string(name), value);
}

void Request::SetVerbose(bool verbose) { verbose_ = verbose; }

size_t Request::PullBody(char* buffer, size_t length, bool* abort) {
  *abort = false;
  // Returns 0, meaning end of body, when there is no buffer or the position has reached the end;
  // this version never sets *abort.
  if (read_buffer_ == nullptr || read_position_ >= read_buffer_size_) return 0;
  size_t count = std::min(length, read_buffer_size_ - read_position_);
  std::memcpy(buffer, read_buffer_ + read_position_, count);
  read_position_ += count;
  return count;
}

bool Request::CopyBodyToText(std::string* output) {
  if (BodyLength() == 0) return false;
  // Appending the body to its own storage would read what it writes.
  if (!body_text_.empty() && output == &body_text_) return true;
  char piece[64];
  // Reads in 64-byte pieces until PullBody returns 0, so an override of PullBody is read through
  // the same loop.
  for (;;) {
    bool abort = false;
    size_t count = PullBody(piece, sizeof(piece), &abort);
    if (abort) return false;
    if (count == 0) return true;
    output->append(piece, count);
  }
}

std::string Request::ToString() {
  size_t position = read_position_;
  std::string text = url_ + "\n";
  std::string body;
  // An empty body counts as success with nothing appended. The saved position is restored
  // afterwards, so a later transfer still reads from where it was.
  if (BodyLength() == 0 || CopyBodyToText(&body)) {
    text += body;
  } else {
    text += "*** aborted ***\n";
  }
  text += "\n";
  read_position_ = position;
  return text;
}

}  // namespace rest
}  // namespace firebase
