// Transport: sends a request and fills its response. Clients get one from
// MakeTransport and call RunTransfer, which blocks until the transfer ended
// (see Response for how to tell success from failure).
//
// Controller: observes and steers one running transfer from any thread
// (pause, resume, cancel, progress). Once the transfer is over every
// operation that would act on it returns false.
#ifndef QUILLMERE_REST_TRANSPORT_H_
#define QUILLMERE_REST_TRANSPORT_H_

#include <cstdint>
#include <memory>

#include "rest/request.h"
#include "rest/response.h"

namespace firebase {
namespace rest {

class Controller {
 public:
  virtual ~Controller();
  // Stops the transfer's data flow; false if it is over or already paused.
  virtual bool Pause() = 0;
  // False if it is over or not paused.
  virtual bool Resume() = 0;
  virtual bool IsPaused() = 0;
  // Ends the transfer: a queued one never starts, a running one is stopped;
  // either way it fails with status 204 and TransferError::kCanceled.
  // False if it is over or was cancelled before.
  virtual bool Cancel() = 0;
  // BytesTransferred() / TransferSize(), 0 while the size is unknown.
  virtual float Progress() = 0;
  virtual int64_t TransferSize() = 0;
  virtual int64_t BytesTransferred() = 0;
};

class Transport {
 public:
  virtual ~Transport();
  // Sends `request` and fills `response`. When `controller_out` is not null
  // it receives, before the transfer starts, a controller for this transfer
  // (replacing what it held). Request and response must stay alive and
  // untouched until the transfer has ended.
  virtual void RunTransfer(Request* request, Response* response,
                           std::unique_ptr<Controller>* controller_out = nullptr) = 0;
};

using TransportMaker = std::unique_ptr<Transport> (*)();

// A transport from the installed maker, else a TransportCurl.
std::unique_ptr<Transport> MakeTransport();
// Replaces how MakeTransport makes transports (null restores the default).
// For tests that swap the network for a fake.
void InstallTransportMaker(TransportMaker maker);

}  // namespace rest
}  // namespace firebase

#endif  // QUILLMERE_REST_TRANSPORT_H_
