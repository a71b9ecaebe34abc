#include "database/connection/connection.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <utility>

#include "runtime/log.h"
#include "runtime/mutex.h"
#include "runtime/scheduler.h"
#include "runtime/thread_annotations.h"
#include "runtime/variant_json.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {

ConnectionEventHandler::~ConnectionEventHandler() = default;

namespace {

std::atomic<uint64_t> g_next_connection_id{0};

// Wire message keys and types.
constexpr char kType[] = "t";
constexpr char kData[] = "d";
constexpr char kTypeData[] = "d";
constexpr char kTypeControl[] = "c";
constexpr char kControlShutdown[] = "s";
constexpr char kControlReset[] = "r";
constexpr char kControlHandshake[] = "h";
constexpr char kControlError[] = "e";
constexpr char kHandshakeTimestamp[] = "ts";
constexpr char kHandshakeHost[] = "h";
constexpr char kHandshakeSessionId[] = "s";
constexpr char kKeepAliveFrame[] = "0";
// A frame count has at most this many characters.
constexpr size_t kMaxFrameCountLength = 6;

// The entry `key` of a map, or null when `map` is not a map or lacks it.
const Variant* Find(const Variant& map, const char* key) {
  if (!map.is_map()) return nullptr;
  auto it = map.map().find(Variant(key));
  return it == map.map().end() ? nullptr : &it->second;
}

bool IsWordChar(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// VariantToJson writes what strict JSON cannot carry in its own way: bytes
// that are not UTF-8 as \x escapes, non-finite doubles as nan/inf, and
// nothing at all for blobs. The server would refuse such text or read
// something else than was meant, so it is not sent. The writer's output is
// ASCII (everything else is \u-escaped), which keeps this scan simple.
bool IsStrictJson(const std::string& json) {
  if (json.empty()) return false;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (in_string) {
      if (c == '\\') {
        if (i + 1 >= json.size() || json[i + 1] == 'x') return false;
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (IsWordChar(c)) {
      size_t end = i;
      while (end < json.size() && IsWordChar(json[end])) ++end;
      const std::string_view word(json.data() + i, end - i);
      // Exponents ("1e+20") are the only letters inside numbers.
      const bool exponent = word == "e" && i > 0 && std::isdigit(static_cast<unsigned char>(json[i - 1]));
      if (word != "true" && word != "false" && word != "null" && !exponent) return false;
      i = end - 1;
    }
  }
  return !in_string;
}

}  // namespace

// The state of a Connection. Shared so that an event that is running when
// the owner destroys its Connection keeps it until the event has returned
// (see connection.h); the socket client is owned here and goes with it.
class Connection::Core : public WebSocketClientEventHandler, public std::enable_shared_from_this<Core> {
 public:
  Core(scheduler::Scheduler* scheduler, const HostInfo& host_info, ConnectionEventHandler* handler,
       const LoggerBase* logger)
      : log_id_("[conn_" + std::to_string(g_next_connection_id.fetch_add(1)) + "]"),
        host_info_(host_info),
        scheduler_(scheduler),
        logger_(logger),
        handler_(handler) {}

  ~Core() override {
    // Stops the socket's thread before anything it might report to goes.
    std::unique_ptr<WebSocketClientInterface> client;
    scheduler::RequestHandle keep_alive;
    {
      MutexLock lock(mutex_);
      client = std::move(client_);
      keep_alive = keep_alive_;
    }
    client.reset();
    keep_alive.Cancel();
  }

  // Called once, right after construction (the client needs `this`).
  void CreateClient(const WebSocketClientFactory& factory, const std::string& url,
                    const std::string& app_check_token) {
    WebSocketClientOptions options;
    options.url = url;
    options.user_agent = host_info_.web_socket_user_agent();
    options.app_check_token = app_check_token;
    options.configured_host = host_info_.configured_host();
    std::unique_ptr<WebSocketClientInterface> client =
        (factory ? factory : GetDefaultWebSocketClientFactory())(options, this, scheduler_, logger_);
    MutexLock lock(mutex_);
    client_ = std::move(client);
  }

  // The owner is gone: no handler call from now on. Waits for an event
  // running on another thread.
  void Detach() {
    scheduler::RequestHandle keep_alive;
    scheduler::RequestHandle handshake_deadline;
    {
      MutexLock lock(mutex_);
      detached_ = true;
      handler_ = nullptr;
      keep_alive = keep_alive_;
      handshake_deadline = handshake_deadline_;
    }
    // Outside the lock: a run waiting for it would never end.
    keep_alive.Cancel();
    handshake_deadline.Cancel();
  }

  void Open() {
    MutexLock lock(mutex_);
    if (state_ != kStateCreated) {
      logger_->LogError("%s Cannot open. Connection has be opened before", log_id_.c_str());
      return;
    }
    logger_->LogDebug("%s Opening a connection", log_id_.c_str());
    state_ = kStateConnecting;
    // A server that opens the socket but never sends its handshake would
    // leave the owner waiting for ever: give up on it as on a socket that
    // never opened.
    std::weak_ptr<Core> weak = shared_from_this();
    handshake_deadline_ = scheduler_->Schedule(
        [weak]() {
          if (std::shared_ptr<Core> core = weak.lock()) core->OnHandshakeDeadline();
        },
        kConnectTimeoutMs);
    if (client_) client_->Connect(kConnectTimeoutMs);
  }

  bool Send(const Variant& message, bool sensitive) {
    MutexLock lock(mutex_);
    if (state_ != kStateConnected) {
      logger_->LogError("%s Tried to send on an unconnected connection", log_id_.c_str());
      return false;
    }
    if (!client_) {
      return false;
    }
    std::map<Variant, Variant> wrapper;
    wrapper.emplace(Variant(kType), Variant(kTypeData));
    wrapper.emplace(Variant(kData), message);
    const std::string json = VariantToJson(Variant(std::move(wrapper)));
    if (!IsStrictJson(json)) {
      logger_->LogError(
          "%s Cannot send a message holding a blob, a non-finite number or a string that is not UTF-8",
          log_id_.c_str());
      return false;
    }
    logger_->LogDebug("%s Sending data: %s", log_id_.c_str(), sensitive ? "(contents hidden)" : json.c_str());
    if (json.size() <= kMaxFrameSize) {
      client_->Send(json);
      return true;
    }
    const size_t pieces = (json.size() + kMaxFrameSize - 1) / kMaxFrameSize;
    logger_->LogDebug("%s Split data into %d frames (size: %d)", log_id_.c_str(), static_cast<int>(pieces),
                      static_cast<int>(json.size()));
    client_->Send(std::to_string(pieces));
    for (size_t offset = 0; offset < json.size(); offset += kMaxFrameSize) {
      client_->Send(json.substr(offset, kMaxFrameSize));
    }
    return true;
  }

  void Close(DisconnectReason reason) {
    MutexLock lock(mutex_);
    CloseLocked(reason);
  }

  void CloseLocked(DisconnectReason reason) QM_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    if (state_ == kStateDisconnected) {
      logger_->LogError("%s Cannot close. Connection has been closed.", log_id_.c_str());
      return;
    }
    logger_->LogDebug("%s Closing connection. Reason: %d", log_id_.c_str(), static_cast<int>(reason));
    state_ = kStateDisconnected;
    if (client_) client_->Close();
    // Cancel waits for a run on another thread, which waits for our lock:
    // the keep-alive checks the state instead, so only stop it from here
    // when it cannot be running elsewhere.
    scheduler::RequestHandle keep_alive = std::exchange(keep_alive_, scheduler::RequestHandle());
    if (keep_alive.IsValid()) {
      scheduler_->Schedule([keep_alive]() mutable { keep_alive.Cancel(); });
    }
    if (handler_ != nullptr) handler_->OnDisconnect(reason);
  }

  State state() const {
    MutexLock lock(mutex_);
    return state_;
  }

  const std::string& log_id() const { return log_id_; }

  // --- WebSocketClientEventHandler ---

  void OnOpen() override {
    std::shared_ptr<Core> self = Enter();
    if (!self) return;
    MutexLock lock(mutex_);
    logger_->LogDebug("%s websocket opened", log_id_.c_str());
    socket_opened_ = true;
    if (state_ == kStateDisconnected) return;
    std::weak_ptr<Core> weak = self;
    keep_alive_ = scheduler_->Schedule(
        [weak]() {
          if (std::shared_ptr<Core> core = weak.lock()) core->SendKeepAlive();
        },
        kKeepAliveMs, kKeepAliveMs);
  }

  void OnMessage(const std::string& message) override {
    std::shared_ptr<Core> self = Enter();
    if (!self) return;
    MutexLock lock(mutex_);
    logger_->LogDebug("%s websocket message received", log_id_.c_str());
    ReceiveFrame(message);
  }

  void OnClose() override {
    std::shared_ptr<Core> self = Enter();
    if (!self) return;
    MutexLock lock(mutex_);
    logger_->LogDebug("%s websocket closed", log_id_.c_str());
    if (state_ == kStateDisconnected) return;
    CloseLocked(socket_opened_ ? kDisconnectReasonOtherSideClose : kDisconnectReasonFailToOpen);
  }

  void OnError(const std::string& url) override {
    std::shared_ptr<Core> self = Enter();
    if (!self) return;
    MutexLock lock(mutex_);
    logger_->LogDebug("%s websocket error occurred.  Uri: %s", log_id_.c_str(), url.c_str());
    // Events arrive on the scheduler, never inside a call of ours into the
    // client, so the close can run at once.
    if (state_ == kStateDisconnected) return;
    CloseLocked(socket_opened_ ? kDisconnectReasonOtherSideError : kDisconnectReasonFailToOpen);
  }

 private:
  // Keeps this Core alive for the rest of an event, or null when the owner
  // has gone (then the event is dropped). Declared before the event's lock,
  // so that the lock is released before a last reference frees the Core.
  std::shared_ptr<Core> Enter() {
    MutexLock lock(mutex_);
    if (detached_) return nullptr;
    // The owner's Connection holds a reference until Detach, so this
    // cannot fail here.
    return shared_from_this();
  }

  void OnHandshakeDeadline() {
    MutexLock lock(mutex_);
    if (detached_ || state_ != kStateConnecting) return;
    logger_->LogDebug("%s No handshake from the server within %d ms", log_id_.c_str(), kConnectTimeoutMs);
    CloseLocked(kDisconnectReasonFailToOpen);
  }

  void SendKeepAlive() {
    MutexLock lock(mutex_);
    if (detached_ || state_ != kStateConnected || !client_) return;
    client_->Send(kKeepAliveFrame);
  }

  void ReceiveFrame(const std::string& frame) QM_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    if (state_ == kStateDisconnected) return;
    if (expected_frames_ > 0) {
      if (buffer_.size() + frame.size() > kMaxJoinedMessageSize) {
        logger_->LogError("%s A message of %d frames grew past %d bytes", log_id_.c_str(),
                          static_cast<int>(expected_frames_), static_cast<int>(kMaxJoinedMessageSize));
        expected_frames_ = 0;
        buffer_.clear();
        CloseLocked(kDisconnectReasonServerMessageInvalid);
        return;
      }
      buffer_ += frame;
      --expected_frames_;
      logger_->LogDebug("%s Received a frame (length: %d), %d more to come", log_id_.c_str(),
                        static_cast<int>(frame.size()), static_cast<int>(expected_frames_));
      if (expected_frames_ == 0) {
        std::string message = std::move(buffer_);
        buffer_.clear();
        ProcessMessage(message);
      }
      return;
    }
    if (frame.size() <= kMaxFrameCountLength) {
      const long count = std::strtol(frame.c_str(), nullptr, 10);
      if (count > 0) {
        logger_->LogDebug("%s Received a frame count. Expecting %d frames later", log_id_.c_str(),
                          static_cast<int>(count));
        buffer_.clear();
        expected_frames_ = static_cast<size_t>(count);
        return;
      }
    }
    ProcessMessage(frame);
  }

  void ProcessMessage(const std::string& text) QM_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    logger_->LogDebug("%s ProcessMessage (length: %d)", log_id_.c_str(), static_cast<int>(text.size()));
    Variant message;
    if (!JsonToVariant(text.c_str(), &message) || !message.is_map()) {
      logger_->LogDebug("%s Failed to parse server message: not a JSON object: %s", log_id_.c_str(), text.c_str());
      CloseLocked(kDisconnectReasonServerMessageInvalid);
      return;
    }
    const Variant* type = Find(message, kType);
    if (type == nullptr) {
      logger_->LogDebug("%s Failed to parse server message: missing message type: %s", log_id_.c_str(),
                        text.c_str());
      CloseLocked(kDisconnectReasonServerMessageInvalid);
      return;
    }
    if (!type->is_string()) {
      logger_->LogDebug("%s Fail to parse server message: %s", log_id_.c_str(), text.c_str());
      CloseLocked(kDisconnectReasonServerMessageInvalid);
      return;
    }
    const std::string_view type_text = type->string_view_value();
    const Variant* data = Find(message, kData);
    if (type_text == kTypeData) {
      if (data == nullptr) return;
      logger_->LogDebug("%s received data message", log_id_.c_str());
      if (handler_ != nullptr) handler_->OnDataMessage(*data);
    } else if (type_text == kTypeControl) {
      if (data != nullptr) ProcessControlMessage(*data);
    } else {
      logger_->LogDebug("%s Ignore unknown server message type: %s", log_id_.c_str(), text.c_str());
    }
  }

  void ProcessControlMessage(const Variant& control) QM_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    const std::string json = VariantToJson(control);
    logger_->LogDebug("%s received control message: %s", log_id_.c_str(), json.c_str());
    const Variant* type = Find(control, kType);
    if (type == nullptr) {
      logger_->LogDebug("%s Got invalid control message: %s", log_id_.c_str(), json.c_str());
      CloseLocked(kDisconnectReasonServerMessageInvalid);
      return;
    }
    if (!type->is_string()) {
      logger_->LogDebug("%s Fail to parse control message: %s", log_id_.c_str(), json.c_str());
      CloseLocked(kDisconnectReasonServerMessageInvalid);
      return;
    }
    const std::string_view type_text = type->string_view_value();
    const Variant* data = Find(control, kData);
    if (type_text == kControlShutdown) {
      std::string reason;
      if (data != nullptr && data->is_string()) {
        reason = std::string(data->string_view_value());
      } else {
        logger_->LogDebug("%s Shut down connection for unknown reasons", log_id_.c_str());
        reason = "unknown";
      }
      logger_->LogDebug("%s Connection shutdown command received. Shutting down...", log_id_.c_str());
      // The owner may destroy the Connection in here; Close then finishes on
      // this Core without calling it again.
      if (handler_ != nullptr) handler_->OnKill(reason);
      CloseLocked(kDisconnectReasonShutdown);
    } else if (type_text == kControlReset) {
      std::string host;
      if (data != nullptr && data->is_string()) {
        host = std::string(data->string_view_value());
      } else {
        logger_->LogDebug("%s Reset connection with unknown host: %s", log_id_.c_str(), json.c_str());
      }
      logger_->LogDebug("%s Got a reset; killing connection to %s; Updateing internalHost to %s", log_id_.c_str(),
                        host_info_.host().c_str(), host.c_str());
      if (handler_ != nullptr) handler_->OnCacheHost(host);
      CloseLocked(kDisconnectReasonHostChange);
    } else if (type_text == kControlHandshake) {
      OnHandshake(data, json);
    } else if (type_text == kControlError) {
      if (data != nullptr && data->is_string()) {
        logger_->LogError("%s Error control message: %s", log_id_.c_str(), std::string(data->string_view_value()).c_str());
      } else {
        logger_->LogError("%s Error control message with no data", log_id_.c_str());
      }
    } else {
      logger_->LogDebug("%s Ignore unknown control message type: %s", log_id_.c_str(), json.c_str());
    }
  }

  void OnHandshake(const Variant* data, const std::string& control_json) QM_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    Variant handshake;
    if (data != nullptr) {
      handshake = *data;
    } else {
      logger_->LogDebug("%s Handshake received with no data: %s", log_id_.c_str(), control_json.c_str());
    }
    int64_t timestamp = 0;
    const Variant* ts = Find(handshake, kHandshakeTimestamp);
    if (ts != nullptr && ts->is_int64()) {
      timestamp = ts->int64_value();
    } else if (ts != nullptr && ts->is_double() && ts->double_value() >= -9.2e18 && ts->double_value() <= 9.2e18) {
      timestamp = static_cast<int64_t>(ts->double_value());
    } else {
      logger_->LogDebug("%s No timestamp from handshake message", log_id_.c_str());
    }
    std::string host;
    const Variant* h = Find(handshake, kHandshakeHost);
    if (h != nullptr && h->is_string()) {
      host = std::string(h->string_view_value());
    } else {
      logger_->LogDebug("%s No host uri from handshake message", log_id_.c_str());
    }
    std::string session_id;
    const Variant* s = Find(handshake, kHandshakeSessionId);
    if (s != nullptr && s->is_string()) {
      session_id = std::string(s->string_view_value());
    } else {
      logger_->LogDebug("%s No session id from handshake message", log_id_.c_str());
    }
    if (handler_ != nullptr) handler_->OnCacheHost(host);
    if (state_ == kStateConnecting) {
      logger_->LogDebug("%s Connection established", log_id_.c_str());
      state_ = kStateConnected;
      if (handler_ != nullptr) handler_->OnReady(timestamp, session_id);
    }
  }

  const std::string log_id_;
  const HostInfo host_info_;
  scheduler::Scheduler* const scheduler_;
  const LoggerBase* const logger_;

  // Recursive: the handler may call Send or Close from inside an event.
  mutable Mutex mutex_{Mutex::kModeRecursive};
  ConnectionEventHandler* handler_ QM_GUARDED_BY(mutex_);
  bool detached_ QM_GUARDED_BY(mutex_) = false;
  std::unique_ptr<WebSocketClientInterface> client_ QM_GUARDED_BY(mutex_);
  State state_ QM_GUARDED_BY(mutex_) = kStateCreated;
  bool socket_opened_ QM_GUARDED_BY(mutex_) = false;
  scheduler::RequestHandle keep_alive_ QM_GUARDED_BY(mutex_);
  scheduler::RequestHandle handshake_deadline_ QM_GUARDED_BY(mutex_);
  std::string buffer_ QM_GUARDED_BY(mutex_);
  size_t expected_frames_ QM_GUARDED_BY(mutex_) = 0;
};

Connection::Connection(scheduler::Scheduler* scheduler, const HostInfo& host_info,
                       const std::string& last_session_id, ConnectionEventHandler* handler,
                       const LoggerBase* logger, const std::string& app_check_token, WebSocketClientFactory factory)
    : core_(std::make_shared<Core>(scheduler, host_info, handler, logger)) {
  core_->CreateClient(factory, host_info.GetConnectionUrl(last_session_id), app_check_token);
}

Connection::~Connection() {
  core_->Detach();
  // Frees the Core and its socket now, or, when an event of this Connection
  // is running on this thread, when that event returns.
  core_.reset();
}

void Connection::Open() { core_->Open(); }

bool Connection::Send(const Variant& message, bool sensitive) { return core_->Send(message, sensitive); }

void Connection::Close(DisconnectReason reason) {
  // The owner may destroy this Connection from OnDisconnect: the Core, whose
  // lock Close still holds then, must outlive the call.
  std::shared_ptr<Core> core = core_;
  core->Close(reason);
}

Connection::State Connection::state() const { return core_->state(); }

const std::string& Connection::log_id() const { return core_->log_id(); }

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase
