// The libcurl transport. Every transfer of the process runs on one transfer
// worker thread that drives one libcurl multi handle; callers hand their
// request over and block until the worker has marked it.
//
// Lifecycle: each client that makes REST calls holds a reference to the
// worker for its lifetime (StartTransferWorker in its constructor,
// StopTransferWorker in its destructor). The first reference starts the
// worker, the last one stops it; stopping cancels what still runs.
//
// Threads: RunTransfer, the controller and the functions below may be called
// from any thread except the transfer worker itself (libcurl callbacks, and
// so Response/Request overrides, run there and must not start transfers).
// Every libcurl call, from global initialisation to cleanup, is made on the
// worker thread.
//
// TLS: peer certificate and host name are always verified, against the
// system's trust store plus, for requests to a configured host
// (Request::configured_host), the CA file below.
#ifndef QUILLMERE_REST_TRANSPORT_CURL_H_
#define QUILLMERE_REST_TRANSPORT_CURL_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "rest/transport.h"

namespace firebase {
namespace rest {

namespace internal {
struct TransferControl;
}  // namespace internal

// Takes a reference to the transfer worker, starting it with the first one.
// Returns false (and logs) if libcurl could not be initialised; no reference
// is taken then.
bool StartTransferWorker();
// Drops a reference; the last one cancels running transfers, waits for the
// worker thread to end and releases libcurl.
void StopTransferWorker();

// A PEM file of certificate authorities trusted in addition to the system's,
// such as a local emulator's generated CA; empty for none. It is trusted only
// for requests whose host came from a setting (Request::configured_host). Starts as the
// environment variable QUILLMERE_CA_FILE. Applies to transfers started after
// the call. There is deliberately no way to switch verification off.
void SetTrustedCaFile(const std::string& path);
std::string GetTrustedCaFile();

class TransportCurl : public Transport {
 public:
  TransportCurl();
  // Blocks until every transfer started through this transport has ended.
  ~TransportCurl() override;

  TransportCurl(const TransportCurl&) = delete;
  TransportCurl& operator=(const TransportCurl&) = delete;

  // Several threads may run transfers through one transport at once.
  void RunTransfer(Request* request, Response* response,
                   std::unique_ptr<Controller>* controller_out = nullptr) override;

  // Called by the worker when one of this transport's transfers has ended.
  void SignalTransferEnded();

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;  // guarded by mutex_
};

// Controls one transfer of a TransportCurl. Movable; the transfer keeps
// reporting to whichever object holds its state.
class ControllerCurl : public Controller {
 public:
  explicit ControllerCurl(std::shared_ptr<internal::TransferControl> control);
  ~ControllerCurl() override;

  ControllerCurl(ControllerCurl&&) noexcept;
  ControllerCurl& operator=(ControllerCurl&&) noexcept;

  bool Pause() override;
  bool Resume() override;
  bool IsPaused() override;
  bool Cancel() override;
  float Progress() override;
  int64_t TransferSize() override;
  int64_t BytesTransferred() override;

  // 1 for a download (method exactly "GET"), 0 for an upload.
  int direction() const;
  // The transfer this controller addresses; unique in the process.
  uint64_t transfer_id() const;

 private:
  std::shared_ptr<internal::TransferControl> control_;
};

}  // namespace rest
}  // namespace firebase

#endif  // QUILLMERE_REST_TRANSPORT_CURL_H_
