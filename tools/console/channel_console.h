// The channel console: plays the application against the native side through
// the engine's application endpoint, one command per line.
//
//   in : send TAG CHANNEL HEX   the application sends HEX on CHANNEL
//   out: reply TAG HEX          the native side's answer to that send
//   out: recv ID CHANNEL HEX    the native side sent HEX to the application;
//                               ID is "-" when it expects no answer
//   in : answer ID HEX          the application's answer to recv ID
//   in : sleep MS               wait, then read on
//   in : wait TAG [MS]          wait until the reply to every send tagged TAG
//                               so far has been printed (at most MS, default
//                               30000); past the limit print an error and
//                               read on
//   in : quit                   stop reading (end of input does the same)
//   out: error TEXT             a line the console could not take; it goes on
//
// Payloads are lower-case hex of the codec bytes; empty hex is an empty
// message.
//
// Thread rules: HandleLine runs on the platform thread. Replies and messages
// from the native side may arrive on any thread; each output line is written
// whole under one lock, in the order the native side produced them.
#ifndef QUILLMERE_TOOLS_CONSOLE_CHANNEL_CONSOLE_H_
#define QUILLMERE_TOOLS_CONSOLE_CHANNEL_CONSOLE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "embedding/application_endpoint.h"
#include "embedding/flutter_engine.h"
#include "tools/console/json_values.h"

namespace quillmere {

std::string ToHex(std::span<const uint8_t> bytes);
// Lower- or upper-case digits, even length; nothing for anything else.
std::optional<std::vector<uint8_t>> FromHex(std::string_view hex);

class ChannelConsole {
 public:
  // Installs itself as the engine's application receiver. `out` receives the
  // protocol lines; both must outlive the console.
  ChannelConsole(flutter::FlutterEngine* engine, std::ostream* out);
  // In JSON mode payloads are readable JSON (see json_values.h) instead of
  // hex, in and out; `json` must outlive the console.
  ChannelConsole(flutter::FlutterEngine* engine, std::ostream* out, const JsonPayloads* json);
  ~ChannelConsole();

  ChannelConsole(const ChannelConsole&) = delete;
  ChannelConsole& operator=(const ChannelConsole&) = delete;

  // Writes "> " + line, in order with the other output (for transcripts).
  void Echo(std::string_view line) { WriteLine("> " + std::string(line)); }

  // Carries out one input line. Returns false for "quit".
  bool HandleLine(std::string_view line);

  // The limit of "wait TAG" without MS.
  static constexpr std::chrono::milliseconds kDefaultWaitLimit{30000};

  // Waits until every send has been answered or `timeout` has passed.
  // Returns true when nothing is outstanding.
  bool Drain(std::chrono::milliseconds timeout);

 private:
  void WriteLine(const std::string& line);
  void Send(std::string_view tag, std::string_view channel, std::string_view payload);
  void Answer(std::string_view id, std::string_view payload);
  // "wait TAG [MS]": blocks this (the input) thread until the replies to
  // TAG are out; writes an error line when they are not within the limit or
  // when nothing was sent with TAG.
  void WaitForReply(std::string_view tag, std::chrono::milliseconds limit);
  // Payload text of this mode <-> bytes.
  std::optional<std::vector<uint8_t>> ParsePayload(std::string_view channel, std::string_view text,
                                                   std::string* error) const;
  std::string FormatPayload(std::string_view channel, std::span<const uint8_t> bytes) const;
  void Receive(const std::string& channel, std::vector<uint8_t> message, flutter::ApplicationAnswer answer);

  flutter::FlutterEngine* engine_;
  std::ostream* out_;
  const JsonPayloads* json_;  // Null in raw (hex) mode.

  std::mutex out_mutex_;  // Guards writes to *out_.

  std::mutex state_mutex_;
  std::condition_variable drained_;
  int outstanding_sends_ = 0;                                // Guarded by state_mutex_.
  // Sends without a printed reply, by tag; a tag stays (at 0) once used, so
  // that "wait" can tell a finished tag from one never sent.
  std::map<std::string, int, std::less<>> unanswered_by_tag_;  // Guarded by state_mutex_.
  uint64_t next_receive_id_ = 1;                             // Guarded by state_mutex_.
  struct PendingAnswer {
    std::string channel;
    flutter::ApplicationAnswer answer;
  };
  std::map<uint64_t, PendingAnswer> answers_;  // Guarded by state_mutex_.
};

}  // namespace quillmere

#endif  // QUILLMERE_TOOLS_CONSOLE_CHANNEL_CONSOLE_H_
