// The application's end of the engine's messaging: what the code running on
// the engine would see. The channel console and tests play the application
// through FlutterEngine::SendFromApplication and SetApplicationReceiver.
//
// Callbacks into the application run while the engine's messenger is locked,
// so that none starts after ShutDown returns and output keeps the order in
// which the native side produced it. They may call back into the engine from
// the same thread, but must not wait for another thread that uses the engine.
#ifndef QUILLMERE_EMBEDDING_APPLICATION_ENDPOINT_H_
#define QUILLMERE_EMBEDDING_APPLICATION_ENDPOINT_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace flutter {

// The native side's answer to one message the application sent. `reply` is the
// answer's bytes (empty for an empty answer). `handled` is false when no
// handler was set on the channel; the engine then answers empty itself. A
// handler that drops its reply object without answering also yields an empty
// answer (handled stays true), so the application never waits forever.
// Runs on the thread that answered.
using ApplicationReplyCallback = std::function<void(std::vector<uint8_t> reply, bool handled)>;

// Answers one message the native side sent expecting an answer. Call at most
// once, from any thread; the native reply handler runs on the calling thread.
// Dropping it unanswered answers empty. After shutdown it does nothing.
using ApplicationAnswer = std::function<void(std::span<const uint8_t> answer)>;

// Receives every message the native side sends to the application, on the
// sending thread. `answer` is null when the sender expects no answer.
using ApplicationReceiver =
    std::function<void(const std::string& channel, std::vector<uint8_t> message, ApplicationAnswer answer)>;

}  // namespace flutter

#endif  // QUILLMERE_EMBEDDING_APPLICATION_ENDPOINT_H_
