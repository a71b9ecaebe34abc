// The native end of an event stream: what a stream handler sends the
// application after a listen.
#ifndef QUILLMERE_EMBEDDING_EVENT_SINK_H_
#define QUILLMERE_EMBEDDING_EVENT_SINK_H_

#include <string>

namespace flutter {

// Every call may come from any thread and goes straight to the messenger; after
// the engine is shut down the calls do nothing. Events sent after a cancel
// still reach the application, which ignores them.
template <typename T>
class EventSink {
 public:
  EventSink() = default;
  virtual ~EventSink() = default;
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  void Success(const T& event) { SuccessInternal(&event); }
  void Success() { SuccessInternal(nullptr); }

  void Error(const std::string& error_code, const std::string& error_message, const T& error_details) {
    ErrorInternal(error_code, error_message, &error_details);
  }
  void Error(const std::string& error_code, const std::string& error_message = "") {
    ErrorInternal(error_code, error_message, nullptr);
  }

  // Tells the application the stream has ended.
  void EndOfStream() { EndOfStreamInternal(); }

 protected:
  virtual void SuccessInternal(const T* event = nullptr) = 0;
  virtual void ErrorInternal(const std::string& error_code, const std::string& error_message,
                             const T* error_details) = 0;
  virtual void EndOfStreamInternal() = 0;
};

}  // namespace flutter

#endif  // QUILLMERE_EMBEDDING_EVENT_SINK_H_
