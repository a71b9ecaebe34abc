/*
 * Splits an outgoing message into a count frame plus pieces of at most kMaxFrameBytes, and
 * rebuilds incoming messages in FrameAssembler, which keeps the number of pieces still expected
 * and the text gathered so far between calls to Add.
 */
#include "emulator/websocket_frames.h"

namespace quillmere::emulator {

std::vector<std::string> SplitIntoFrames(std::string_view message) {
  if (message.size() <= kMaxFrameBytes) return {std::string(message)};
  std::vector<std::string> frames;
  // Ceiling division: a 40000-byte message gives 3 pieces, sent as "3", then 16384, 16384 and 7232
  // bytes.
  size_t pieces = (message.size() + kMaxFrameBytes - 1) / kMaxFrameBytes;
  frames.reserve(pieces + 1);
  frames.push_back(std::to_string(pieces));
  for (size_t at = 0; at < message.size(); at += kMaxFrameBytes) {
    frames.emplace_back(message.substr(at, kMaxFrameBytes));
  }
  return frames;
}

std::optional<int> FrameCount(std::string_view frame) {
  if (frame.empty() || frame.size() > 6) return std::nullopt;
  size_t i = 0;
  while (i < frame.size() && (frame[i] == ' ' || frame[i] == '\t' || frame[i] == '\n' || frame[i] == '\r')) ++i;
  if (i < frame.size() && frame[i] == '+') ++i;
  int count = 0;
  size_t digits = 0;
  while (i < frame.size() && frame[i] >= '0' && frame[i] <= '9') {
    count = count * 10 + (frame[i] - '0');
    ++i;
    ++digits;
  }
  // Characters after the digits are allowed; no digits or a count of 0 means an ordinary message.
  if (digits == 0 || count <= 0) return std::nullopt;
  return count;
}

FrameAssembler::Step FrameAssembler::Add(std::string frame) {
  Step step;
  // While pieces are awaited, every frame is taken as data, even one that looks like a count.
  if (expected_ > 0) {
    step.part = true;
    if (buffer_.size() + frame.size() > kMaxMessageBytes) {
      step.too_large = true;
      expected_ = 0;
      buffer_.clear();
      return step;
    }
    buffer_ += frame;
    if (--expected_ == 0) {
      // Moving leaves buffer_ in an unspecified state, so the clear below makes it empty for the
      // next message.
      step.message = std::move(buffer_);
      buffer_.clear();
    }
    return step;
  }
  if (std::optional<int> count = FrameCount(frame)) {
    step.part = true;
    expected_ = *count;
    buffer_.clear();
    return step;
  }
  step.message = std::move(frame);
  return step;
}

}  // namespace quillmere::emulator
