// The one seam between the network server and everything the emulator
// serves. The server (server.cc) parses the wire and calls this interface;
// implementations never see the network library.
#ifndef QUILLMERE_EMULATOR_REQUEST_HANDLER_H_
#define QUILLMERE_EMULATOR_REQUEST_HANDLER_H_

#include <chrono>
#include <functional>

#include "emulator/http_message.h"

namespace quillmere::emulator {

class RequestHandler {
 public:
  // How to answer one request: wait `delay` (without holding up other
  // connections), then call `respond` and put its result on the wire.
  // `on_delay`, when set, is called as the delay begins with a function that
  // ends it early (the answer then goes out at once); that function may be
  // called on the I/O thread at any later time, and does nothing once the
  // delay is over.
  struct Plan {
    std::chrono::milliseconds delay{0};
    std::function<HttpResponse()> respond;
    std::function<void(std::function<void()> end_delay)> on_delay;
  };

  virtual ~RequestHandler() = default;

  // Called on the server's single I/O thread, one request at a time, for every
  // request read in full; `respond` is later called on that same thread. So
  // neither needs locks for state that only the server thread touches.
  virtual Plan Accept(HttpRequest request) = 0;
};

}  // namespace quillmere::emulator

#endif  // QUILLMERE_EMULATOR_REQUEST_HANDLER_H_
