// A messenger for bridge tests: it keeps the handlers a bridge installs,
// runs them on the calling thread, and records what the native side sends.
// Replies and sends may come from any thread (a client's scheduler).
#ifndef QUILLMERE_EMBEDDING_TESTING_RECORDING_MESSENGER_H_
#define QUILLMERE_EMBEDDING_TESTING_RECORDING_MESSENGER_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"
#include "embedding/standard_codec.h"

namespace flutter::testing {

class RecordingMessenger : public BinaryMessenger {
 public:
  using ReplySlot = std::shared_ptr<std::optional<std::vector<uint8_t>>>;

  void Send(const std::string& channel, const uint8_t* message, size_t size, BinaryReply) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back({channel, std::vector<uint8_t>(message, message + size)});
    changed_.notify_all();
  }

  void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
    // A replaced handler is destroyed outside the lock, as the engine does.
    BinaryMessageHandler old;
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(handlers_[channel]);
    handlers_[channel] = std::move(handler);
    if (!handlers_[channel]) handlers_.erase(channel);
  }

  // Delivers `bytes` on `channel` and returns the slot its reply lands in
  // (it stays empty when no handler listens there).
  ReplySlot Deliver(const std::string& channel, const std::vector<uint8_t>& bytes) {
    auto slot = std::make_shared<std::optional<std::vector<uint8_t>>>();
    BinaryMessageHandler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = handlers_.find(channel);
      if (it == handlers_.end()) return slot;
      handler = it->second;
    }
    handler(bytes.data(), bytes.size(), [this, slot](const uint8_t* reply, size_t size) {
      std::lock_guard<std::mutex> lock(mutex_);
      *slot = std::vector<uint8_t>(reply, reply + size);
      changed_.notify_all();
    });
    return slot;
  }

  std::vector<uint8_t> WaitFor(const ReplySlot& slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return slot->has_value(); });
    return **slot;
  }

  // Deliver and wait for the reply; empty when no handler listens there.
  std::vector<uint8_t> Call(const std::string& channel, const std::vector<uint8_t>& bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (handlers_.count(channel) == 0) return {};
    }
    return WaitFor(Deliver(channel, bytes));
  }

  std::vector<std::pair<std::string, std::vector<uint8_t>>> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

  // The events sent on `channel` so far, decoded from their success
  // envelopes.
  std::vector<EncodableValue> Events(const std::string& channel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<EncodableValue> events;
    for (const auto& [name, bytes] : sent_) {
      if (name != channel) continue;
      std::unique_ptr<EncodableValue> event;
      if (!bytes.empty() && bytes[0] == 0) {
        event = StandardMessageCodec::GetInstance().DecodeMessage(bytes.data() + 1, bytes.size() - 1);
      }
      events.push_back(event ? *event : EncodableValue("<not a success envelope>"));
    }
    return events;
  }

  // Drops every handler (outside the lock, as SetMessageHandler does).
  void ClearHandlers() {
    std::map<std::string, BinaryMessageHandler> old;
    std::lock_guard<std::mutex> lock(mutex_);
    old.swap(handlers_);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, BinaryMessageHandler> handlers_;
  mutable std::vector<std::pair<std::string, std::vector<uint8_t>>> sent_;
};

}  // namespace flutter::testing

#endif  // QUILLMERE_EMBEDDING_TESTING_RECORDING_MESSENGER_H_
