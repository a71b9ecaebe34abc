// What a plugin supplies to an event channel: start and stop a stream.
#ifndef QUILLMERE_EMBEDDING_STREAM_HANDLER_H_
#define QUILLMERE_EMBEDDING_STREAM_HANDLER_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "embedding/event_sink.h"

namespace flutter {

// A failed listen or cancel, answered to the application as an error envelope.
template <typename T>
struct StreamHandlerError {
  const std::string error_code;
  const std::string error_message;
  const std::unique_ptr<T> error_details;

  StreamHandlerError(const std::string& code, const std::string& message, std::unique_ptr<T>&& details)
      : error_code(code), error_message(message), error_details(std::move(details)) {}
};

// Called on the platform thread by the event channel. A listen while a stream
// is active is preceded by a cancel of the old stream.
template <typename T>
class StreamHandler {
 public:
  StreamHandler() = default;
  virtual ~StreamHandler() = default;
  StreamHandler(const StreamHandler&) = delete;
  StreamHandler& operator=(const StreamHandler&) = delete;

  // Starts a stream. `arguments` is what the application passed (may be null);
  // the handler owns `events` from here on. Returns null on success.
  std::unique_ptr<StreamHandlerError<T>> OnListen(const T* arguments, std::unique_ptr<EventSink<T>>&& events) {
    return OnListenInternal(arguments, std::move(events));
  }

  // Stops the stream. Returns null on success.
  std::unique_ptr<StreamHandlerError<T>> OnCancel(const T* arguments) { return OnCancelInternal(arguments); }

 protected:
  virtual std::unique_ptr<StreamHandlerError<T>> OnListenInternal(const T* arguments,
                                                                  std::unique_ptr<EventSink<T>>&& events) = 0;
  virtual std::unique_ptr<StreamHandlerError<T>> OnCancelInternal(const T* arguments) = 0;
};

template <typename T>
using StreamHandlerListen =
    std::function<std::unique_ptr<StreamHandlerError<T>>(const T* arguments, std::unique_ptr<EventSink<T>>&& events)>;
template <typename T>
using StreamHandlerCancel = std::function<std::unique_ptr<StreamHandlerError<T>>(const T* arguments)>;

// A StreamHandler built from functions; a null function succeeds and does
// nothing.
template <typename T>
class StreamHandlerFunctions : public StreamHandler<T> {
 public:
  StreamHandlerFunctions(StreamHandlerListen<T> on_listen, StreamHandlerCancel<T> on_cancel)
      : on_listen_(std::move(on_listen)), on_cancel_(std::move(on_cancel)) {}

 protected:
  std::unique_ptr<StreamHandlerError<T>> OnListenInternal(const T* arguments,
                                                          std::unique_ptr<EventSink<T>>&& events) override {
    if (on_listen_) return on_listen_(arguments, std::move(events));
    return nullptr;
  }
  std::unique_ptr<StreamHandlerError<T>> OnCancelInternal(const T* arguments) override {
    if (on_cancel_) return on_cancel_(arguments);
    return nullptr;
  }

 private:
  StreamHandlerListen<T> on_listen_;
  StreamHandlerCancel<T> on_cancel_;
};

}  // namespace flutter

#endif  // QUILLMERE_EMBEDDING_STREAM_HANDLER_H_
