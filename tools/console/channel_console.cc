/*
 * Carries out the console's line commands against the engine's application endpoint and prints
 * what comes back. HandleLine splits each line into tokens and passes it to Send, Answer, a sleep
 * or WaitForReply. Send counts each send under state_mutex_, both in total and per tag; its reply
 * callback prints the reply line first, then counts down and notifies drained_, which both
 * WaitForReply and Drain wait on. Receive files each call that expects an answer under a rising
 * numeric ID in answers_, and Answer later removes that entry and hands it the parsed bytes.
 * ParsePayload and FormatPayload use hex or the JSON codec depending on whether json_ is set.
 */
#include "tools/console/channel_console.h"

#include <charconv>
#include <thread>
#include <utility>

namespace quillmere {

namespace {

// Splits off the first space-separated token of *rest.
std::string_view NextToken(std::string_view* rest) {
  // Leading spaces are skipped; an empty or all-space rest yields an empty token and clears *rest,
  // so every later call also returns empty.
  size_t start = rest->find_first_not_of(' ');
  if (start == std::string_view::npos) {
    *rest = {};
    return {};
  }
  rest->remove_prefix(start);
  size_t end = rest->find(' ');
  std::string_view token = rest->substr(0, end);
  // With no further space the token runs to the end and rest becomes empty; otherwise rest keeps
  // the separating space, which the next call skips: "ab cd" yields "ab" and leaves " cd".
  rest->remove_prefix(end == std::string_view::npos ? rest->size() : end);
  return token;
}

std::string_view Trim(std::string_view text) {
  size_t start = text.find_first_not_of(' ');
  // Only spaces are stripped, not tabs; all-space input gives an empty view.
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(' ');
  // For "  x y " start is 2 and end is 4, so the result is the three characters "x y".
  return text.substr(start, end - start + 1);
}

// Digits in either case map to their value; anything else gives -1, which FromHex turns into
// failure.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ToHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // Each byte becomes two lower-case digits, high nibble first: 0x3c gives "3c".
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xf]);
  }
  return hex;
}

std::optional<std::vector<uint8_t>> FromHex(std::string_view hex) {
  // Odd length is rejected up front, so hex[i + 1] is always in range; empty input yields an empty
  // vector, which is an empty message.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = HexDigit(hex[i]);
    int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "A0" gives high 10 and low 0, so the byte is 160.
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

ChannelConsole::ChannelConsole(flutter::FlutterEngine* engine, std::ostream* out)
    : ChannelConsole(engine, out, nullptr) {}

ChannelConsole::ChannelConsole(flutter::FlutterEngine* engine, std::ostream* out, const JsonPayloads* json)
    : engine_(engine), out_(out), json_(json) {
  // The receiver captures this, which is why the destructor clears it before the console goes
  // away.
  engine_->SetApplicationReceiver(
      [this](const std::string& channel, std::vector<uint8_t> message, flutter::ApplicationAnswer answer) {
        Receive(channel, std::move(message), std::move(answer));
      });
}

ChannelConsole::~ChannelConsole() {
  // Clearing the receiver first stops new calls from being added to answers_ while it is emptied.
  engine_->SetApplicationReceiver(nullptr);
  // Unanswered calls from the native side are answered empty as they go.
  std::map<uint64_t, PendingAnswer> answers;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Swapping under the lock and letting the local map die afterwards keeps the destruction of
    // each pending answer outside state_mutex_.
    answers.swap(answers_);
  }
}

void ChannelConsole::WriteLine(const std::string& line) {
  // Holding one lock across the write and the flush keeps lines from different threads from
  // interleaving.
  std::lock_guard<std::mutex> lock(out_mutex_);
  *out_ << line << '\n';
  out_->flush();
}

bool ChannelConsole::HandleLine(std::string_view line) {
  // A trailing carriage return from CRLF input is dropped so it does not stick to the last token.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view rest = line;
  std::string_view command = NextToken(&rest);
  // Blank lines and lines whose first token starts with # are skipped and reading goes on.
  if (command.empty() || command.front() == '#') return true;
  if (command == "quit") return false;
  if (command == "send") {
    std::string_view tag = NextToken(&rest);
    std::string_view channel = NextToken(&rest);
    // In JSON mode the payload is the rest of the line, spaces included; in hex mode it is one
    // token, and any further token is a usage error.
    std::string_view payload = json_ != nullptr ? Trim(rest) : NextToken(&rest);
    if (tag.empty() || channel.empty() || (json_ == nullptr && !NextToken(&rest).empty())) {
      WriteLine(json_ != nullptr ? "error usage: send TAG CHANNEL JSON" : "error usage: send TAG CHANNEL HEX");
      return true;
    }
    Send(tag, channel, payload);
    return true;
  }
  if (command == "answer") {
    std::string_view id = NextToken(&rest);
    std::string_view payload = json_ != nullptr ? Trim(rest) : NextToken(&rest);
    if (id.empty() || (json_ == nullptr && !NextToken(&rest).empty())) {
      WriteLine("error usage: answer ID PAYLOAD");
      return true;
    }
    Answer(id, payload);
    return true;
  }
  if (command == "sleep") {
    std::string_view text = NextToken(&rest);
    unsigned ms = 0;
    // The end check rejects trailing text such as "10ms"; values too large for unsigned fail
    // through ec.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      WriteLine("error usage: sleep MS");
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  }
  if (command == "wait") {
    std::string_view tag = NextToken(&rest);
    std::string_view text = NextToken(&rest);
    // Without MS the default 30000 applies; a bad MS clears tag so the single usage check below
    // reports it.
    auto ms = static_cast<uint32_t>(kDefaultWaitLimit.count());
    if (!text.empty()) {
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
      if (ec != std::errc() || end != text.data() + text.size()) tag = {};
    }
    if (tag.empty() || !NextToken(&rest).empty()) {
      WriteLine("error usage: wait TAG [MS]");
      return true;
    }
    WaitForReply(tag, std::chrono::milliseconds(ms));
    return true;
  }
  WriteLine("error unknown command: " + std::string(command));
  return true;
}

std::optional<std::vector<uint8_t>> ChannelConsole::ParsePayload(std::string_view channel, std::string_view text,
                                                                 std::string* error) const {
  if (json_ != nullptr) {
    // An empty JSON payload is an empty message, matching empty hex in raw mode.
    if (text.empty()) return std::vector<uint8_t>();
    return json_->Encode(channel, text, error);
  }
  std::optional<std::vector<uint8_t>> bytes = FromHex(text);
  if (!bytes) *error = "bad hex";
  return bytes;
}

std::string ChannelConsole::FormatPayload(std::string_view channel, std::span<const uint8_t> bytes) const {
  return json_ != nullptr ? json_->Decode(channel, bytes) : ToHex(bytes);
}

void ChannelConsole::Send(std::string_view tag, std::string_view channel, std::string_view payload) {
  std::string error;
  std::optional<std::vector<uint8_t>> message = ParsePayload(channel, payload, &error);
  if (!message) {
    WriteLine("error " + error + " in send " + std::string(tag));
    return;
  }
  {
    // Both counts rise before the message reaches the engine, so a reply arriving at once on
    // another thread cannot take them below zero, and a wait issued next finds the tag.
    std::lock_guard<std::mutex> lock(state_mutex_);
    ++outstanding_sends_;
    ++unanswered_by_tag_[std::string(tag)];
  }
  engine_->SendFromApplication(std::string(channel), *message,
                               [this, tag = std::string(tag), channel = std::string(channel)](
                                   std::vector<uint8_t> reply, bool /*handled*/) {
                                 // Counted down only once the line is out, so
                                 // that a wait ends after its reply is printed.
                                 WriteLine("reply " + tag + " " + FormatPayload(channel, reply));
                                 std::lock_guard<std::mutex> lock(state_mutex_);
                                 --outstanding_sends_;
                                 --unanswered_by_tag_[tag];
                                 drained_.notify_all();
                               });
}

void ChannelConsole::Answer(std::string_view id_text, std::string_view payload) {
  uint64_t id = 0;
  // IDs are decimal; trailing text or overflow gives the usage error without touching answers_.
  auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
  if (ec != std::errc() || end != id_text.data() + id_text.size()) {
    WriteLine("error usage: answer ID PAYLOAD");
    return;
  }
  PendingAnswer pending;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    auto it = answers_.find(id);
    if (it == answers_.end()) {
      WriteLine("error no call waits for answer " + std::string(id_text));
      return;
    }
    // The entry leaves the map before parsing, so while the lock is released no other answer can
    // take the same call.
    pending = std::move(it->second);
    answers_.erase(it);
  }
  std::string error;
  std::optional<std::vector<uint8_t>> bytes = ParsePayload(pending.channel, payload, &error);
  if (!bytes) {
    // The call still waits: put it back so a corrected answer can follow.
    WriteLine("error " + error + " in answer " + std::string(id_text));
    std::lock_guard<std::mutex> lock(state_mutex_);
    answers_.emplace(id, std::move(pending));
    return;
  }
  // Each pending call is answered at most once; a second answer with the same ID finds no entry.
  pending.answer(*bytes);
}

void ChannelConsole::Receive(const std::string& channel, std::vector<uint8_t> message,
                             flutter::ApplicationAnswer answer) {
  // Calls without an answer callback get no ID and print as "-", so they can never be answered.
  std::string id = "-";
  if (answer) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // IDs start at 1 and only grow, so none is reused while the console lives.
    uint64_t n = next_receive_id_++;
    answers_.emplace(n, PendingAnswer{channel, std::move(answer)});
    id = std::to_string(n);
  }
  WriteLine("recv " + id + " " + channel + " " + FormatPayload(channel, message));
}

void ChannelConsole::WaitForReply(std::string_view tag, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(state_mutex_);
  // Lookup by string_view works because the map's comparator is std::less<>.
  auto it = unanswered_by_tag_.find(tag);
  if (it == unanswered_by_tag_.end()) {
    // Input is read in order, so a send with this tag cannot come while we wait.
    lock.unlock();
    WriteLine("error wait " + std::string(tag) + ": nothing was sent with this tag");
    return;
  }
  const int& unanswered = it->second;  // Map nodes stay put while others are added.
  // The predicate reads the count through the reference under the same mutex the reply callbacks
  // use; a tag already at 0 returns at once.
  if (drained_.wait_for(lock, limit, [&unanswered] { return unanswered == 0; })) return;
  lock.unlock();
  WriteLine("error wait " + std::string(tag) + ": no reply within " + std::to_string(limit.count()) + " ms");
}

bool ChannelConsole::Drain(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_mutex_);
  // Counts sends of every tag, not one; returns false when some are still unanswered after the
  // timeout.
  return drained_.wait_for(lock, timeout, [this] { return outstanding_sends_ == 0; });
}

}  // namespace quillmere
