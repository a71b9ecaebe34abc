// The transfer worker: one thread, one libcurl multi handle, every transfer
// of the process.
//
// The thread waits in curl_multi_poll on libcurl's sockets plus a wake-up
// pipe that callers write to after queueing a command, so a new request is
// picked up at once and a running one is driven as soon as its socket is
// ready. While transfers run the wait is never longer than 33 ms.
//
// Easy handles are created, reset and freed here only. A finished transfer's
// handle is reset (dropping its header list, post fields, method and every
// other option) before it goes back to a small pool; connections stay in the
// multi handle's cache, so sequential requests to one server reuse them.
#include "rest/curl_worker.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "rest/service_url.h"
#include "rest/transport_curl.h"
#include "runtime/log.h"

namespace firebase {
namespace rest {
namespace internal {
namespace {

constexpr int kBusyWaitMs = 33;
constexpr int kIdleWaitMs = 60000;
constexpr size_t kMaxIdleEasyHandles = 8;

thread_local bool t_is_worker_thread = false;

// Wakes the worker out of curl_multi_poll from any thread without a libcurl
// call: a non-blocking pipe whose read end is one of the polled descriptors.
// (Windows polls sockets only; there the worker falls back on
// curl_multi_wakeup, the one libcurl call meant for other threads.)
class Waker {
 public:
  Waker() {
#if !defined(_WIN32)
    int fds[2];
    if (pipe(fds) == 0) {
      read_fd_ = fds[0];
      write_fd_ = fds[1];
      for (int fd : fds) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
#endif
  }
  ~Waker() {
#if !defined(_WIN32)
    if (read_fd_ >= 0) close(read_fd_);
    if (write_fd_ >= 0) close(write_fd_);
#endif
  }
  bool ok() const {
#if defined(_WIN32)
    return true;
#else
    return read_fd_ >= 0;
#endif
  }
  void Wake(CURLM* multi) {
#if defined(_WIN32)
    curl_multi_wakeup(multi);
#else
    char byte = 1;
    // A full pipe already holds a wake-up; nothing is lost.
    ssize_t written = write(write_fd_, &byte, 1);
    (void)written;
#endif
  }
  // Fills `wait` with the descriptor to poll; false when there is none.
  bool Descriptor(curl_waitfd* wait) const {
#if defined(_WIN32)
    return false;
#else
    wait->fd = read_fd_;
    wait->events = CURL_WAIT_POLLIN;
    wait->revents = 0;
    return true;
#endif
  }
  void Drain() {
#if !defined(_WIN32)
    char bytes[64];
    // A short read emptied the pipe; only a full one may have left more.
    while (read(read_fd_, bytes, sizeof(bytes)) == static_cast<ssize_t>(sizeof(bytes))) {
    }
#endif
  }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

// One running transfer; created when its start command is taken from the
// queue and deleted on the worker thread when it ends.
struct CurlTransfer {
  uint64_t transfer_id = 0;
  CURL* easy = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURLcode option_error = CURLE_OK;
  curl_slist* header_list = nullptr;
  Request* request = nullptr;
  Response* response = nullptr;
  TransportCurl* transport = nullptr;
  std::shared_ptr<TransferControl> control;
  TransferWaiter* waiter = nullptr;
  bool in_multi = false;
  // libcurl refused an option, or no easy handle could be made.
  bool option_failed = false;
  // Why the transport would not send the request; empty when it would.
  std::string refusal;
  bool canceled = false;
  bool timed_out = false;
  CURLcode result = CURLE_OK;
};

size_t HeaderCallback(char* buffer, size_t size, size_t count, void* userdata) {
  if (userdata == nullptr) {
    LogAssert("userdata != nullptr");
    return 0;
  }
  size_t length = size * count;
  return static_cast<Response*>(userdata)->TakeHeaderLine(buffer, length) ? length : 0;
}

size_t BodyWriteCallback(char* buffer, size_t size, size_t count, void* userdata) {
  if (userdata == nullptr) {
    LogAssert("userdata != nullptr");
    return 0;
  }
  size_t length = size * count;
  return static_cast<Response*>(userdata)->TakeBodyChunk(buffer, length) ? length : 0;
}

size_t BodyReadCallback(char* buffer, size_t size, size_t count, void* userdata) {
  if (userdata == nullptr) {
    LogAssert("userdata != nullptr");
    return 0;
  }
  bool abort = false;
  size_t pulled = static_cast<Request*>(userdata)->PullBody(buffer, size * count, &abort);
  return abort ? CURL_READFUNC_ABORT : pulled;
}

bool IsHeaderNameCharacter(char c) {
  // RFC 9110 token characters.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Why the request must not go out as it stands; empty when it may. Headers
// often carry values from outside (an API key from the application's
// options): a line break in one would add headers or a second request. The
// URL is read with libcurl's own parser and the flags libcurl itself reads
// CURLOPT_URL with, so that the host checked here is the host it connects
// to. Sets *loopback when that host is this machine.
std::string CheckRequest(const Request& request, bool* loopback) {
  *loopback = false;
  if (!request.build_error().empty()) return request.build_error();
  for (const auto& [name, value] : request.headers()) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsHeaderNameCharacter)) {
      return "a header name is not a valid token";
    }
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return "the value of header \"" + name + "\" holds a line break or NUL byte";
    }
  }
  const std::string& url = request.url();
  if (url.find('\0') != std::string::npos) return "the URL holds a NUL byte";
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return "the URL could not be read: out of memory";
  CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return std::string("the URL could not be read: ") + curl_url_strerror(code);
  auto part = [&](CURLUPart which) {
    char* text = nullptr;
    std::string value;
    if (curl_url_get(parsed.get(), which, &text, 0) == CURLUE_OK && text != nullptr) value = text;
    curl_free(text);
    return value;
  };
  std::string host = part(CURLUPART_HOST);
  *loopback = IsLoopbackHost(host);
  // The URL builders refuse such hosts too; this holds for every request,
  // however its URL was made: keys and tokens never cross a network in clear.
  if (part(CURLUPART_SCHEME) == "http" && !*loopback) {
    return "plain http is sent to loopback hosts only, not to \"" + host + "\"";
  }
  return "";
}

std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Ends a transfer for its caller: marks request and response, detaches the
// controller, then wakes the transport and the waiting caller. After the
// waiter is signalled nothing of the transfer may be touched: the caller
// frees request, response and transport as soon as it returns.
void MarkAndSignal(const WorkerCommand& parts, TransferError error, int code, std::string message) {
  if (parts.control) {
    std::lock_guard<std::mutex> lock(parts.control->mutex);
    // Cancel went first: the caller was told the transfer is cancelled.
    if (parts.control->bound && !parts.control->active && error == TransferError::kNone) {
      error = TransferError::kCanceled;
      code = CURLE_ABORTED_BY_CALLBACK;
      message = "transfer cancelled";
    }
    parts.control->bound = false;
    parts.control->active = false;
  }
  Response* response = parts.response;
  Request* request = parts.request;
  if (error == TransferError::kNone) {
    request->SetCompleted();
    response->SetCompleted();
  } else {
    // Cancelled transfers, and those libcurl refused to set up, read 204;
    // timed-out ones 408; any other failure 0, as if no server answered.
    int status = 0;
    if (error == TransferError::kCanceled || error == TransferError::kOption) {
      status = 204;
    } else if (error == TransferError::kTimedOut) {
      status = 408;
    }
    response->set_status(status);
    response->ClearBody();
    response->SetError(error, code, std::move(message));
    request->SetFailed();
    response->SetFailed();
  }
  parts.transport->SignalTransferEnded();
  if (parts.waiter != nullptr) parts.waiter->Signal();
}

class CurlWorker {
 public:
  CurlWorker() = default;
  ~CurlWorker() = default;

  // Starts the thread and waits until it has set libcurl up.
  bool Start() {
    if (!waker_.ok()) {
      LogError("transfer worker: no wake-up pipe");
      return false;
    }
    thread_ = std::thread([this] { Run(); });
    StartState state;
    {
      MutexLock lock(mutex_);
      while (start_state_ == StartState::kStarting) started_.wait(mutex_);
      state = start_state_;
    }
    if (state == StartState::kFailed) {
      thread_.join();
      return false;
    }
    return true;
  }

  // Cancels everything, lets the thread finish and joins it.
  void Stop() {
    WorkerCommand quit;
    quit.kind = CommandKind::kQuit;
    Push(quit);
    thread_.join();
  }

  void Push(const WorkerCommand& command) {
    {
      MutexLock lock(mutex_);
      queue_.push_back(command);
      pending_.fetch_add(1);
    }
    WakeIfPolling();
  }

  bool Purge(uint64_t transfer_id) {
    std::vector<WorkerCommand> unstarted;
    {
      MutexLock lock(mutex_);
      for (auto it = queue_.begin(); it != queue_.end();) {
        if (it->kind != CommandKind::kQuit && it->transfer_id == transfer_id) {
          if (it->kind == CommandKind::kStart) unstarted.push_back(*it);
          it = queue_.erase(it);
          pending_.fetch_sub(1);
        } else {
          ++it;
        }
      }
      if (transfers_.count(transfer_id) != 0) {
        WorkerCommand cancel;
        cancel.kind = CommandKind::kCancel;
        cancel.transfer_id = transfer_id;
        queue_.push_back(cancel);
        pending_.fetch_add(1);
      }
    }
    WakeIfPolling();
    // Ended here, on the cancelling thread: the worker never saw them.
    for (const WorkerCommand& command : unstarted) {
      EndUnstartedTransfer(command, TransferError::kCanceled, "transfer cancelled before it started");
    }
    return true;
  }

 private:
  enum class StartState { kStarting, kRunning, kFailed };

  // Pairs with Wait: the pusher raises pending_ before it reads polling_,
  // the worker raises polling_ before it reads pending_ (both sequentially
  // consistent), so either the worker sees the command or the pusher sees
  // the worker polling and writes the pipe.
  void WakeIfPolling() {
    if (polling_.load()) waker_.Wake(multi_);
  }

  // Waits for a command, a socket or libcurl's next timeout, at most
  // `wait_ms`; not at all when a command is already queued.
  void Wait(int wait_ms) {
    polling_.store(true);
    if (pending_.load() == 0) {
      curl_waitfd wake;
      bool has_wake = waker_.Descriptor(&wake);
      curl_multi_poll(multi_, has_wake ? &wake : nullptr, has_wake ? 1 : 0, wait_ms, nullptr);
      if (has_wake && (wake.revents & CURL_WAIT_POLLIN) != 0) waker_.Drain();
    }
    polling_.store(false);
  }

  void Run() {
    t_is_worker_thread = true;
    bool ready = SetUp();
    {
      MutexLock lock(mutex_);
      start_state_ = ready ? StartState::kRunning : StartState::kFailed;
      started_.notify_all();
    }
    if (!ready) return;

    bool quit = false;
    while (!quit || !transfers_.empty()) {
      Wait(!transfers_.empty() ? kBusyWaitMs : (quit ? 0 : kIdleWaitMs));
      if (DrainCommands()) {
        quit = true;
        CancelAll();
      }
      UpdateProgress();
      int still_running = 0;
      curl_multi_perform(multi_, &still_running);
      CollectFinished();
    }
    TearDown();
  }

  bool SetUp() {
    CURLcode init = curl_global_init(CURL_GLOBAL_ALL);
    if (init != CURLE_OK) {
      // StartTransferWorker reports it; every transfer then fails with
      // kNoWorker instead of the process ending.
      LogError("global_init_code == CURLE_OK: curl global init failed with code %d", static_cast<int>(init));
      return false;
    }
    multi_ = curl_multi_init();
    if (multi_ == nullptr) {
      LogError("curl_multi != nullptr: curl multi handle failed to initialize");
      curl_global_cleanup();
      return false;
    }
    return true;
  }

  void TearDown() {
    for (CURL* easy : idle_easy_) curl_easy_cleanup(easy);
    idle_easy_.clear();
    curl_multi_cleanup(multi_);
    curl_global_cleanup();
  }

  // Handles every queued command; returns true when one was kQuit.
  bool DrainCommands() {
    bool quit = false;
    for (;;) {
      WorkerCommand command;
      CurlTransfer* started = nullptr;
      {
        MutexLock lock(mutex_);
        if (queue_.empty()) break;
        command = std::move(queue_.front());
        queue_.pop_front();
        pending_.fetch_sub(1);
        // Entered in the map while still under the lock, so that a Purge
        // always finds the transfer either queued or running.
        if (command.kind == CommandKind::kStart && responses_in_use_.insert(command.response).second) {
          auto inserted = transfers_.try_emplace(command.transfer_id, std::make_unique<CurlTransfer>());
          started = inserted.first->second.get();
          started->transfer_id = command.transfer_id;
          started->response = command.response;
        }
      }
      switch (command.kind) {
        case CommandKind::kStart:
          if (started == nullptr) {
            // The response is in use by a running transfer; marking it would
            // corrupt that one. A caller's mistake, but no reason to end the
            // process: the second transfer returns unmarked.
            LogError("a response is already in a running transfer; the second transfer is not started");
            command.transport->SignalTransferEnded();
            command.waiter->Signal();
          } else {
            StartTransfer(command, started);
          }
          break;
        case CommandKind::kCancel:
          if (std::unique_ptr<CurlTransfer> transfer = Take(command.transfer_id)) {
            transfer->canceled = true;
            Finish(std::move(transfer));
          }
          break;
        case CommandKind::kPause:
        case CommandKind::kResume: {
          CURL* easy = nullptr;
          {
            MutexLock lock(mutex_);
            auto found = transfers_.find(command.transfer_id);
            if (found != transfers_.end() && found->second->in_multi) easy = found->second->easy;
          }
          // Outside the lock: resuming may deliver held-back data to the
          // response's callbacks at once.
          if (easy != nullptr) {
            curl_easy_pause(easy, command.kind == CommandKind::kPause ? CURLPAUSE_ALL : CURLPAUSE_CONT);
          }
          break;
        }
        case CommandKind::kQuit:
          quit = true;
          break;
      }
    }
    return quit;
  }

  void StartTransfer(const WorkerCommand& command, CurlTransfer* transfer) {
    transfer->request = command.request;
    transfer->response = command.response;
    transfer->transport = command.transport;
    transfer->control = command.control;
    transfer->waiter = command.waiter;
    if (transfer->control) {
      std::lock_guard<std::mutex> lock(transfer->control->mutex);
      // Cancelled between being handed out and being queued.
      transfer->canceled = !transfer->control->active;
    }
    if (transfer->canceled) {
      Finish(Take(command.transfer_id));
      return;
    }
    if (!idle_easy_.empty()) {
      transfer->easy = idle_easy_.back();
      idle_easy_.pop_back();
    } else {
      transfer->easy = curl_easy_init();
    }
    if (transfer->easy == nullptr) {
      // Out of memory or sockets: this transfer fails, the process lives.
      LogError("curl_ != nullptr: failed to start a curl easy session");
      transfer->option_error = CURLE_FAILED_INIT;
      transfer->option_failed = true;
      transfer->response->set_option_error(CURLE_FAILED_INIT);
      Finish(Take(command.transfer_id));
      return;
    }
    if (!ConfigureTransfer(transfer)) Finish(Take(command.transfer_id));
  }

  // Logs and remembers the first failure of the options below.
  void SetOption(CurlTransfer* transfer, CURLcode code, const char* description) {
    if (code == CURLE_OK) return;
    LogError("failed to %s with error code (%d) %s", description, static_cast<int>(code),
             transfer->error_buffer);
    if (transfer->option_error == CURLE_OK) transfer->option_error = code;
  }

  bool ConfigureTransfer(CurlTransfer* transfer) {
    CURL* easy = transfer->easy;
    Request* request = transfer->request;
    Response* response = transfer->response;
    bool loopback = false;
    transfer->refusal = CheckRequest(*request, &loopback);
    if (!transfer->refusal.empty()) return false;
    // A clean handle: nothing of the previous transfer (header list, post
    // fields, custom method, CA file) may carry over.
    curl_easy_reset(easy);

    SetOption(transfer, curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer), "set error buffer");
    SetOption(transfer, curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"), "set valid protocols");
    SetOption(transfer, curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L), "verify peer");
    SetOption(transfer, curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L), "verify host");
    SetOption(transfer, curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HeaderCallback), "set http header callback");
    SetOption(transfer, curl_easy_setopt(easy, CURLOPT_HEADERDATA, response), "set http header callback data");
    SetOption(transfer, curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &BodyWriteCallback),
              "set http body write callback");
    SetOption(transfer, curl_easy_setopt(easy, CURLOPT_WRITEDATA, response), "set http body write callback data");
    SetOption(transfer, curl_easy_setopt(easy, CURLOPT_READFUNCTION, &BodyReadCallback), "set http body read callback");
    SetOption(transfer, curl_easy_setopt(easy, CURLOPT_READDATA, request), "set http body read callback data");
    SetOption(transfer,
              curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                               static_cast<long>(ClampTimeLimitMs(request->time_limit_ms(),
                                                                  std::numeric_limits<long>::max()))),
              "set http timeout milliseconds");
    SetOption(transfer, curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)),
              "set http version to http1");
    // Refuses at once a body whose announced length is past the limit;
    // TakeBodyChunk catches the others (chunked, or a lying length).
    SetOption(transfer,
              curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                               static_cast<curl_off_t>(std::min<size_t>(
                                   response->max_body_size(),
                                   static_cast<size_t>(std::numeric_limits<curl_off_t>::max())))),
              "set the largest body");
    // Signals cannot reach the right thread in a threaded process.
    SetOption(transfer, curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L), "disable signals");
    // A refused option (out of memory, a libcurl built without a feature)
    // fails this transfer below; it never ends the process.

    std::string ca_file = request->configured_host() ? GetTrustedCaFile() : std::string();
    if (!ca_file.empty()) {
      // Adds to the system's trust: the built-in CA directory stays in use.
      SetOption(transfer, curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str()), "set trusted ca file");
    }
    if (loopback) {
      // A proxy from the environment (http_proxy, ALL_PROXY) would see the
      // keys and tokens of a plain-http emulator transfer, and could not
      // reach this machine's loopback anyway. Other hosts keep the system's
      // proxy settings.
      SetOption(transfer, curl_easy_setopt(easy, CURLOPT_NOPROXY, "*"), "bypass proxies for a loopback host");
    }
    if (request->verbose()) curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);

    for (const auto& [name, value] : request->headers()) {
      // "name:" would tell libcurl to drop the header; "name;" sends it empty.
      std::string line = value.empty() ? name + ";" : name + ":" + value;
      transfer->header_list = curl_slist_append(transfer->header_list, line.c_str());
    }

    std::string method = UpperCase(request->method());
    int64_t transfer_size = -1;
    if (method == "POST" && request->streamed_body()) {
      request->set_read_position(0);
      if (request->BodyLength() == Request::kUnknownLength) {
        transfer->header_list = curl_slist_append(transfer->header_list, "Transfer-Encoding: chunked");
      } else {
        SetOption(transfer,
                  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                   static_cast<curl_off_t>(request->BodyLength())),
                  "set http post fields");
        transfer_size = static_cast<int64_t>(request->BodyLength());
      }
    }
    if (!request->streamed_body() && request->headers().count("Expect") == 0) {
      // libcurl would otherwise ask large bodies to wait for "100 Continue",
      // which servers need not send: a second's stall.
      transfer->header_list = curl_slist_append(transfer->header_list, "Expect:");
    }
    if (transfer->header_list != nullptr) {
      SetOption(transfer, curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list), "set http header");
    }
    SetOption(transfer, curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer), "set private pointer");
    SetOption(transfer, curl_easy_setopt(easy, CURLOPT_URL, request->url().c_str()), "set http url");

    if (method == "GET") {
      SetOption(transfer, curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L), "set http method");
    } else if (method == "POST") {
      SetOption(transfer, curl_easy_setopt(easy, CURLOPT_POST, 1L), "set http method");
    } else {
      SetOption(transfer, curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()), "set http method");
    }

    if (!request->streamed_body()) {
      // Always the whole body, also when this request was sent before.
      request->set_read_position(0);
      std::string body;
      if (request->CopyBodyToText(&body)) {
        request->SetBodyText(body.data(), body.size());
        const std::string& stored = request->body_text();
        SetOption(transfer, curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(stored.size())),
                  "set http post fields");
        SetOption(transfer, curl_easy_setopt(easy, CURLOPT_POSTFIELDS, stored.data()), "set http post fields");
        transfer_size = static_cast<int64_t>(stored.size());
      } else if (method == "POST") {
        // Without post fields libcurl would read the body through the read
        // callback and send it chunked; an empty POST is Content-Length: 0.
        SetOption(transfer, curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0)),
                  "set http post fields");
        SetOption(transfer, curl_easy_setopt(easy, CURLOPT_POSTFIELDS, ""), "set http post fields");
      }
      request->set_read_position(0);
    }
    if (transfer->control && transfer_size >= 0) {
      std::lock_guard<std::mutex> lock(transfer->control->mutex);
      transfer->control->transfer_size = std::max(transfer->control->transfer_size, transfer_size);
    }

    if (transfer->option_error != CURLE_OK) {
      response->set_option_error(static_cast<int>(transfer->option_error));
      transfer->option_failed = true;
      return false;
    }
    CURLMcode added = curl_multi_add_handle(multi_, easy);
    if (added != CURLM_OK) {
      LogError("failed to add a transfer to the multi handle: %s", curl_multi_strerror(added));
      transfer->option_error = CURLE_FAILED_INIT;
      transfer->option_failed = true;
      response->set_option_error(static_cast<int>(CURLE_FAILED_INIT));
      return false;
    }
    transfer->in_multi = true;
    return true;
  }

  void UpdateProgress() {
    for (auto& [transfer_id, transfer] : transfers_) {
      if (!transfer->control || !transfer->in_multi) continue;
      curl_off_t size = -1;
      curl_off_t done = -1;
      if (transfer->control->direction == 1) {
        curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
        curl_easy_getinfo(transfer->easy, CURLINFO_SIZE_DOWNLOAD_T, &done);
      } else {
        curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &size);
        curl_easy_getinfo(transfer->easy, CURLINFO_SIZE_UPLOAD_T, &done);
      }
      std::lock_guard<std::mutex> lock(transfer->control->mutex);
      transfer->control->transfer_size = std::max<int64_t>(transfer->control->transfer_size, size);
      transfer->control->bytes_transferred = std::max<int64_t>(transfer->control->bytes_transferred, done);
    }
  }

  void CollectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURLcode result = message->data.result;
      CurlTransfer* done = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &done);
      if (done == nullptr) continue;
      std::unique_ptr<CurlTransfer> transfer = Take(done->transfer_id);
      if (!transfer) continue;
      transfer->result = result;
      if (result == CURLE_OPERATION_TIMEDOUT) transfer->timed_out = true;
      Finish(std::move(transfer));
    }
  }

  void CancelAll() {
    std::vector<uint64_t> running;
    for (auto& [transfer_id, transfer] : transfers_) running.push_back(transfer_id);
    for (uint64_t transfer_id : running) {
      std::unique_ptr<CurlTransfer> transfer = Take(transfer_id);
      transfer->canceled = true;
      Finish(std::move(transfer));
    }
  }

  std::unique_ptr<CurlTransfer> Take(uint64_t transfer_id) {
    MutexLock lock(mutex_);
    auto found = transfers_.find(transfer_id);
    if (found == transfers_.end()) return nullptr;
    std::unique_ptr<CurlTransfer> transfer = std::move(found->second);
    transfers_.erase(found);
    responses_in_use_.erase(transfer->response);
    return transfer;
  }

  void Finish(std::unique_ptr<CurlTransfer> transfer) {
    if (transfer->in_multi) curl_multi_remove_handle(multi_, transfer->easy);
    std::string error_text = transfer->error_buffer;
    if (transfer->easy != nullptr) {
      // Reset before the header list is freed, so that the handle never
      // points at freed memory.
      curl_easy_reset(transfer->easy);
      if (idle_easy_.size() < kMaxIdleEasyHandles) {
        idle_easy_.push_back(transfer->easy);
      } else {
        curl_easy_cleanup(transfer->easy);
      }
      transfer->easy = nullptr;
    }
    curl_slist_free_all(transfer->header_list);
    transfer->header_list = nullptr;

    TransferError error = TransferError::kNone;
    int code = CURLE_OK;
    if (transfer->canceled) {
      error = TransferError::kCanceled;
      code = CURLE_ABORTED_BY_CALLBACK;
      error_text = "transfer cancelled";
    } else if (!transfer->refusal.empty()) {
      error = TransferError::kRefused;
      code = CURLE_OK;
      error_text = "request refused: " + transfer->refusal;
      LogError("%s", error_text.c_str());
    } else if (transfer->option_failed) {
      error = TransferError::kOption;
      code = transfer->option_error;
      if (error_text.empty()) error_text = curl_easy_strerror(transfer->option_error);
    } else if (transfer->response->body_too_large() || transfer->result == CURLE_FILESIZE_EXCEEDED) {
      error = TransferError::kTooLarge;
      code = transfer->result;
      error_text = "the response body is larger than the limit of " +
                   std::to_string(transfer->response->max_body_size()) + " bytes";
    } else if (transfer->timed_out) {
      error = TransferError::kTimedOut;
      code = CURLE_OPERATION_TIMEDOUT;
    } else if (transfer->result != CURLE_OK) {
      error = TransferError::kTransport;
      code = transfer->result;
      if (error_text.empty()) error_text = curl_easy_strerror(transfer->result);
    }
    MarkAndSignal(Parts(*transfer), error, code, std::move(error_text));
  }

  static WorkerCommand Parts(const CurlTransfer& transfer) {
    WorkerCommand parts;
    parts.transport = transfer.transport;
    parts.request = transfer.request;
    parts.response = transfer.response;
    parts.control = transfer.control;
    parts.waiter = transfer.waiter;
    return parts;
  }

  std::thread thread_;
  Waker waker_;
  // Set before the thread starts and cleared after it ends; other threads
  // only pass it to the wake-up.
  CURLM* multi_ = nullptr;

  Mutex mutex_{Mutex::kModeNonRecursive};
  std::condition_variable_any started_;
  StartState start_state_ QM_GUARDED_BY(mutex_) = StartState::kStarting;
  std::deque<WorkerCommand> queue_ QM_GUARDED_BY(mutex_);
  // Commands in queue_; read without the lock to decide whether to wake.
  std::atomic<int> pending_{0};
  // The worker is in, or about to enter, curl_multi_poll.
  std::atomic<bool> polling_{false};
  // Written under mutex_ by the worker thread only, so the worker reads it
  // without the lock.
  // Keyed by transfer id, never by response address: a stack address comes
  // back with the next transfer, and a stale controller's command must not
  // find that one.
  std::map<uint64_t, std::unique_ptr<CurlTransfer>> transfers_;
  // The responses of the transfers in transfers_ (guarded by mutex_).
  std::set<Response*> responses_in_use_;

  // Worker thread only.
  std::vector<CURL*> idle_easy_;
};

Mutex g_worker_mutex{Mutex::kModeNonRecursive};
CurlWorker* g_worker QM_GUARDED_BY(g_worker_mutex) = nullptr;
int g_worker_references QM_GUARDED_BY(g_worker_mutex) = 0;

}  // namespace

bool QueueWorkerCommand(const WorkerCommand& command) {
  MutexLock lock(g_worker_mutex);
  if (g_worker == nullptr) return false;
  g_worker->Push(command);
  return true;
}

bool PurgeTransfer(uint64_t transfer_id) {
  MutexLock lock(g_worker_mutex);
  if (g_worker == nullptr) return false;
  return g_worker->Purge(transfer_id);
}

bool IsWorkerThread() { return t_is_worker_thread; }

uint64_t NextTransferId() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}

int64_t ClampTimeLimitMs(int64_t limit_ms, int64_t max) {
  if (limit_ms < 0) return 1;
  return limit_ms > max ? max : limit_ms;
}

void EndUnstartedTransfer(const WorkerCommand& command, TransferError error, std::string message) {
  int code = error == TransferError::kCanceled ? CURLE_ABORTED_BY_CALLBACK : CURLE_FAILED_INIT;
  MarkAndSignal(command, error, code, std::move(message));
}

bool StartWorker() {
  MutexLock lock(g_worker_mutex);
  if (g_worker_references == 0) {
    auto worker = std::make_unique<CurlWorker>();
    if (!worker->Start()) return false;
    g_worker = worker.release();
  }
  ++g_worker_references;
  return true;
}

void StopWorker() {
  MutexLock lock(g_worker_mutex);
  if (g_worker_references == 0) {
    LogError("StopTransferWorker without a matching StartTransferWorker");
    return;
  }
  if (--g_worker_references > 0) return;
  g_worker->Stop();
  delete g_worker;
  g_worker = nullptr;
}

}  // namespace internal
}  // namespace rest
}  // namespace firebase
