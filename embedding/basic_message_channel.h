// A channel that carries one value per message through a message codec.
#ifndef QUILLMERE_EMBEDDING_BASIC_MESSAGE_CHANNEL_H_
#define QUILLMERE_EMBEDDING_BASIC_MESSAGE_CHANNEL_H_

#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"
#include "embedding/message_codec.h"

namespace flutter {

// Answers a message with a value; the same rules as BinaryReply (any thread,
// at most once).
template <typename T>
using MessageReply = std::function<void(const T& reply)>;

template <typename T>
using MessageHandler = std::function<void(const T& message, const MessageReply<T>& reply)>;

// The channel object only installs handlers and sends; it may be destroyed
// while its handler stays installed. The messenger and the codec must outlive
// every handler and reply (the standard codecs live for the process).
template <typename T = EncodableValue>
class BasicMessageChannel {
 public:
  BasicMessageChannel(BinaryMessenger* messenger, const std::string& name, const MessageCodec<T>* codec)
      : messenger_(messenger), name_(name), codec_(codec) {}
  ~BasicMessageChannel() = default;

  BasicMessageChannel(const BasicMessageChannel&) = delete;
  BasicMessageChannel& operator=(const BasicMessageChannel&) = delete;

  // Sends to the application without waiting for an answer.
  void Send(const T& message) { Send(message, nullptr); }

  // Sends to the application; `reply` receives its raw answer (see
  // BinaryMessenger::Send). A value the codec cannot encode is not sent and
  // `reply` gets an empty answer, so a waiting caller is not left hanging.
  void Send(const T& message, BinaryReply reply) {
    std::unique_ptr<std::vector<uint8_t>> encoded = codec_->EncodeMessage(message);
    if (!encoded) {
      std::cerr << "Unable to encode message on channel " << name_ << std::endl;
      if (reply) reply(nullptr, 0);
      return;
    }
    messenger_->Send(name_, encoded->data(), encoded->size(), std::move(reply));
  }

  // Installs `handler` for this channel (null removes it). A message the codec
  // cannot decode, or whose decoding throws, is reported on standard error and
  // answered empty without calling the handler; so is a reply value the codec
  // cannot encode.
  void SetMessageHandler(const MessageHandler<T>& handler) const {
    if (!handler) {
      messenger_->SetMessageHandler(name_, nullptr);
      return;
    }
    const MessageCodec<T>* codec = codec_;
    std::string name = name_;
    BinaryMessageHandler binary_handler = [handler, codec, name](const uint8_t* message, size_t message_size,
                                                                 BinaryReply reply) {
      std::unique_ptr<T> value;
      try {
        value = codec->DecodeMessage(message, message_size);
      } catch (const std::exception& error) {
        std::cerr << "Unable to decode message on channel " << name << ": " << error.what() << std::endl;
        reply(nullptr, 0);
        return;
      }
      if (!value) {
        std::cerr << "Unable to decode message on channel " << name << std::endl;
        reply(nullptr, 0);
        return;
      }
      MessageReply<T> typed_reply = [reply, codec, name](const T& response) {
        std::unique_ptr<std::vector<uint8_t>> encoded = codec->EncodeMessage(response);
        if (!encoded) {
          std::cerr << "Unable to encode reply on channel " << name << std::endl;
          reply(nullptr, 0);
          return;
        }
        reply(encoded->data(), encoded->size());
      };
      handler(*value, typed_reply);
    };
    messenger_->SetMessageHandler(name_, std::move(binary_handler));
  }

 private:
  BinaryMessenger* messenger_;
  std::string name_;
  const MessageCodec<T>* codec_;
};

}  // namespace flutter

#endif  // QUILLMERE_EMBEDDING_BASIC_MESSAGE_CHANNEL_H_
