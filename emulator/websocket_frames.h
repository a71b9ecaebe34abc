// The database protocol's framing on top of WebSocket text frames: a message
// longer than kMaxFrameBytes goes as a frame holding only the number of
// pieces in decimal, followed by the pieces. Shared by the database service
// (both directions) and the request log, which must see whole messages to
// redact the secrets in them.
#ifndef QUILLMERE_EMULATOR_WEBSOCKET_FRAMES_H_
#define QUILLMERE_EMULATOR_WEBSOCKET_FRAMES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::emulator {

inline constexpr size_t kMaxFrameBytes = 16384;
// A message reassembled from pieces may not grow past this; the count frame
// alone would otherwise let a client make the emulator buffer without end.
inline constexpr size_t kMaxMessageBytes = 16 * 1024 * 1024;

// The frames that carry `message`: the message itself when it fits one
// frame, else the count and the pieces.
std::vector<std::string> SplitIntoFrames(std::string_view message);

// The announced number of pieces when `frame` is a count frame: at most 6
// characters starting with a positive decimal number.
std::optional<int> FrameCount(std::string_view frame);

// Turns frames back into messages. Feed every frame in order; a complete
// message comes back once its last frame is in.
class FrameAssembler {
 public:
  struct Step {
    std::optional<std::string> message;  // complete with this frame
    bool part = false;                   // the frame was a count or a piece
    bool too_large = false;              // the pieces passed kMaxMessageBytes; dropped
  };
  Step Add(std::string frame);
  // Pieces still expected for the message being assembled.
  int pending() const { return expected_; }

 private:
  int expected_ = 0;
  std::string buffer_;
};

}  // namespace quillmere::emulator

#endif  // QUILLMERE_EMULATOR_WEBSOCKET_FRAMES_H_
