// The native end of an application event stream, speaking the standard
// event-channel protocol over a method codec:
//   "listen" (arguments)  -> success envelope null, or the handler's error;
//                            a listen while a stream is active cancels it first;
//   "cancel" (arguments)  -> success envelope null, the handler's error, or
//                            error "error" / "No active stream to cancel";
//   events                -> success envelopes, errors as error envelopes, and
//                            an empty message for the end of the stream.
#ifndef QUILLMERE_EMBEDDING_EVENT_CHANNEL_H_
#define QUILLMERE_EMBEDDING_EVENT_CHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"
#include "embedding/event_sink.h"
#include "embedding/internal/retained_messenger.h"
#include "embedding/method_codec.h"
#include "embedding/stream_handler.h"

namespace flutter {

namespace internal {

// Sends events as envelopes on one channel. Holds the messenger, so it may be
// kept (and used from any thread) after the channel and the engine are gone.
template <typename T>
class EventChannelSink final : public EventSink<T> {
 public:
  EventChannelSink(std::shared_ptr<BinaryMessenger> messenger, std::string name, const MethodCodec<T>* codec)
      : messenger_(std::move(messenger)), name_(std::move(name)), codec_(codec) {}

 protected:
  void SuccessInternal(const T* event) override { Send(codec_->EncodeSuccessEnvelope(event)); }

  void ErrorInternal(const std::string& error_code, const std::string& error_message,
                     const T* error_details) override {
    Send(codec_->EncodeErrorEnvelope(error_code, error_message, error_details));
  }

  void EndOfStreamInternal() override { messenger_->Send(name_, nullptr, 0); }

 private:
  void Send(const std::unique_ptr<std::vector<uint8_t>>& envelope) {
    if (!envelope) {
      std::cerr << "Unable to encode event on channel " << name_ << std::endl;
      return;
    }
    messenger_->Send(name_, envelope->data(), envelope->size());
  }

  std::shared_ptr<BinaryMessenger> messenger_;
  std::string name_;
  const MethodCodec<T>* codec_;
};

}  // namespace internal

// The channel object only installs the handler; it may be destroyed while the
// handler stays installed. The stream handler is called on the platform
// thread. The codec must outlive every sink (the standard codecs live for the
// process).
template <typename T = EncodableValue>
class EventChannel {
 public:
  EventChannel(BinaryMessenger* messenger, const std::string& name, const MethodCodec<T>* codec)
      : messenger_(messenger), name_(name), codec_(codec) {}
  ~EventChannel() = default;

  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // Installs `handler` for this channel, replacing any previous one (without
  // cancelling its stream); null removes it. The messenger keeps the handler.
  void SetStreamHandler(std::unique_ptr<StreamHandler<T>>&& handler) {
    if (!handler) {
      messenger_->SetMessageHandler(name_, nullptr);
      return;
    }
    std::shared_ptr<StreamHandler<T>> stream_handler(std::move(handler));
    // Touched only on the platform thread, where messages arrive.
    auto listening = std::make_shared<bool>(false);
    std::shared_ptr<BinaryMessenger> messenger = internal::RetainMessenger(messenger_);
    const MethodCodec<T>* codec = codec_;
    std::string name = name_;
    BinaryMessageHandler binary_handler = [stream_handler, listening, messenger, codec, name](
                                              const uint8_t* message, size_t message_size, BinaryReply reply) {
      std::unique_ptr<MethodCall<T>> call = codec->DecodeMethodCall(message, message_size);
      if (!call) {
        std::cerr << "Unable to construct method call from message on channel: " << name << std::endl;
        // Answer anyway so the application is not left waiting.
        reply(nullptr, 0);
        return;
      }
      std::unique_ptr<std::vector<uint8_t>> response;
      const std::string& method = call->method_name();
      if (method == "listen") {
        if (*listening) {
          std::unique_ptr<StreamHandlerError<T>> error = stream_handler->OnCancel(nullptr);
          *listening = false;
          if (error) {
            std::cerr << "Failed to cancel existing stream: " << error->error_code << ", " << error->error_message
                      << std::endl;
          }
        }
        auto sink = std::make_unique<internal::EventChannelSink<T>>(messenger, name, codec);
        std::unique_ptr<StreamHandlerError<T>> error = stream_handler->OnListen(call->arguments(), std::move(sink));
        if (error) {
          response = codec->EncodeErrorEnvelope(error->error_code, error->error_message, error->error_details.get());
        } else {
          *listening = true;
          response = codec->EncodeSuccessEnvelope();
        }
      } else if (method == "cancel") {
        if (*listening) {
          *listening = false;
          std::unique_ptr<StreamHandlerError<T>> error = stream_handler->OnCancel(call->arguments());
          response = error ? codec->EncodeErrorEnvelope(error->error_code, error->error_message,
                                                        error->error_details.get())
                           : codec->EncodeSuccessEnvelope();
        } else {
          response = codec->EncodeErrorEnvelope("error", "No active stream to cancel");
        }
      } else {
        // Unknown methods are not implemented: an empty answer.
        reply(nullptr, 0);
        return;
      }
      if (response) {
        reply(response->data(), response->size());
      } else {
        std::cerr << "Unable to encode reply on channel " << name << std::endl;
        reply(nullptr, 0);
      }
    };
    messenger_->SetMessageHandler(name_, std::move(binary_handler));
  }

 private:
  BinaryMessenger* messenger_;
  std::string name_;
  const MethodCodec<T>* codec_;
};

}  // namespace flutter

#endif  // QUILLMERE_EMBEDDING_EVENT_CHANNEL_H_
