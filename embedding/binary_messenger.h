// Raw channel messaging between the native side and the application code on
// the engine.
//
// Thread rules: handlers run on the platform thread, where the engine delivers
// messages. Send and every BinaryReply may be called from any thread. Once the
// engine is shut down, sends and replies are dropped without error.
#ifndef QUILLMERE_EMBEDDING_BINARY_MESSENGER_H_
#define QUILLMERE_EMBEDDING_BINARY_MESSENGER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace flutter {

// Answers one message. `reply` may be null with `reply_size` 0 for an empty
// answer. Call it at most once, from any thread; a second call is reported on
// standard error and ignored. The bytes are copied before it returns.
using BinaryReply = std::function<void(const uint8_t* reply, size_t reply_size)>;

// Receives one message on a channel. `message` is valid only during the call;
// `reply` may be kept and called later from another thread.
using BinaryMessageHandler = std::function<void(const uint8_t* message, size_t message_size, BinaryReply reply)>;

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends a message to the application on `channel`. With a `reply` handler,
  // it is called once with the application's answer (empty when the
  // application has no handler for the channel), on the thread that delivers
  // it. The bytes are copied before Send returns.
  virtual void Send(const std::string& channel, const uint8_t* message, size_t message_size,
                    BinaryReply reply = nullptr) const = 0;

  // Installs `handler` for messages from the application on `channel`,
  // replacing any previous one; a null handler removes it. Messages arriving
  // on a channel without a handler are answered empty.
  virtual void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace flutter

#endif  // QUILLMERE_EMBEDDING_BINARY_MESSENGER_H_
