#include "rest/transport_curl.h"

#include <cstdlib>
#include <utility>

#include "rest/cancel_token.h"
#include "rest/curl_worker.h"
#include "runtime/log.h"

namespace firebase {
namespace rest {
namespace {

std::mutex g_ca_file_mutex;
bool g_ca_file_read = false;  // guarded by g_ca_file_mutex
std::string g_ca_file;        // guarded by g_ca_file_mutex

}  // namespace

bool StartTransferWorker() { return internal::StartWorker(); }

void StopTransferWorker() { internal::StopWorker(); }

void SetTrustedCaFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_ca_file_mutex);
  g_ca_file_read = true;
  g_ca_file = path;
}

std::string GetTrustedCaFile() {
  std::lock_guard<std::mutex> lock(g_ca_file_mutex);
  if (!g_ca_file_read) {
    g_ca_file_read = true;
    const char* from_environment = std::getenv("QUILLMERE_CA_FILE");
    if (from_environment != nullptr) g_ca_file = from_environment;
  }
  return g_ca_file;
}

TransportCurl::TransportCurl() = default;

TransportCurl::~TransportCurl() {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait(lock, [this] { return running_ == 0; });
}

void TransportCurl::RunTransfer(Request* request, Response* response,
                                std::unique_ptr<Controller>* controller_out) {
  FIREBASE_ASSERT_RETURN_VOID(request != nullptr && response != nullptr);
  internal::WorkerCommand start;
  start.kind = internal::CommandKind::kStart;
  start.transfer_id = internal::NextTransferId();
  start.transport = this;
  start.request = request;
  start.response = response;
  const std::shared_ptr<CancelToken>& token = request->cancel_token();
  if (controller_out != nullptr || token) {
    start.control =
        std::make_shared<internal::TransferControl>(start.transfer_id, request->method() == "GET" ? 1 : 0);
  }
  if (controller_out != nullptr) {
    // Handed out before the transfer is queued, so that another thread that
    // learns of the transfer from the worker finds the controller in place.
    *controller_out = std::make_unique<ControllerCurl>(start.control);
  }
  // Bound before the transfer is queued: from here on a cancel through the
  // token finds it queued, running or ended, never in between.
  uint64_t binding = 0;
  if (token) {
    binding = token->Bind([control = start.control] { ControllerCurl(control).Cancel(); });
  }
  internal::TransferWaiter waiter;
  start.waiter = &waiter;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
  }
  if (token && binding == 0) {
    // Cancelled before it started: nothing is sent.
    internal::EndUnstartedTransfer(start, TransferError::kCanceled, "transfer cancelled before it started");
  } else if (internal::IsWorkerThread()) {
    // The worker would wait for itself.
    LogError("a transfer was started on the transfer worker thread");
    internal::EndUnstartedTransfer(start, TransferError::kNoWorker, "started on the transfer worker thread");
  } else if (!internal::QueueWorkerCommand(start)) {
    LogError("a transfer was started without a running transfer worker");
    internal::EndUnstartedTransfer(start, TransferError::kNoWorker, "the transfer worker is not running");
  }
  waiter.Wait();
  if (binding != 0) token->Unbind(binding);
}

void TransportCurl::SignalTransferEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_ > 0) --running_;
  ended_.notify_all();
}

ControllerCurl::ControllerCurl(std::shared_ptr<internal::TransferControl> control) : control_(std::move(control)) {}

ControllerCurl::~ControllerCurl() = default;

ControllerCurl::ControllerCurl(ControllerCurl&&) noexcept = default;

ControllerCurl& ControllerCurl::operator=(ControllerCurl&&) noexcept = default;

bool ControllerCurl::Pause() {
  if (!control_) return false;
  {
    std::lock_guard<std::mutex> lock(control_->mutex);
    if (!control_->bound || !control_->active || control_->paused) return false;
    control_->paused = true;
  }
  internal::WorkerCommand pause;
  pause.kind = internal::CommandKind::kPause;
  pause.transfer_id = control_->transfer_id;
  return internal::QueueWorkerCommand(pause);
}

bool ControllerCurl::Resume() {
  if (!control_) return false;
  {
    std::lock_guard<std::mutex> lock(control_->mutex);
    if (!control_->bound || !control_->active || !control_->paused) return false;
    control_->paused = false;
  }
  internal::WorkerCommand resume;
  resume.kind = internal::CommandKind::kResume;
  resume.transfer_id = control_->transfer_id;
  return internal::QueueWorkerCommand(resume);
}

bool ControllerCurl::IsPaused() {
  if (!control_) return false;
  std::lock_guard<std::mutex> lock(control_->mutex);
  return control_->bound && control_->paused;
}

bool ControllerCurl::Cancel() {
  if (!control_) return false;
  {
    std::lock_guard<std::mutex> lock(control_->mutex);
    if (!control_->bound || !control_->active) return false;
    // From here on the transfer ends as cancelled, even if libcurl finishes
    // it before the cancel command arrives.
    control_->active = false;
  }
  // By id: the transfer may end and the next one, perhaps with the same
  // transport and response addresses, start before the worker sees this.
  internal::PurgeTransfer(control_->transfer_id);
  return true;
}

float ControllerCurl::Progress() {
  if (!control_) return 0;
  std::lock_guard<std::mutex> lock(control_->mutex);
  if (control_->transfer_size <= 0) return 0;
  return static_cast<float>(control_->bytes_transferred) / static_cast<float>(control_->transfer_size);
}

int64_t ControllerCurl::TransferSize() {
  if (!control_) return 0;
  std::lock_guard<std::mutex> lock(control_->mutex);
  return control_->transfer_size;
}

int64_t ControllerCurl::BytesTransferred() {
  if (!control_) return 0;
  std::lock_guard<std::mutex> lock(control_->mutex);
  return control_->bytes_transferred;
}

int ControllerCurl::direction() const { return control_ ? control_->direction : 0; }

uint64_t ControllerCurl::transfer_id() const { return control_ ? control_->transfer_id : 0; }

}  // namespace rest
}  // namespace firebase
