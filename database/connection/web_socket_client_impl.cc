// The only file of the database client that includes Asio and Beast: they take
// minutes and gigabytes to compile, so everything else reaches the socket
// through web_socket_client_impl.h.
#include "database/connection/web_socket_client_impl.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "database/connection/system_roots.h"
#include "rest/service_url.h"
#include "rest/transport_curl.h"
#include "runtime/app.h"
#include "runtime/log.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace {

// How long the destructor waits for the server to answer our close frame.
constexpr std::chrono::seconds kCloseGrace{1};

struct ParsedUrl {
  bool secure = false;
  std::string host;       // without brackets for IPv6
  std::string port;       // decimal
  std::string authority;  // host[:port] as written, for the Host header
  std::string target;     // path and query
  bool host_is_ip = false;
};

// Printable ASCII without spaces: what a URL or header value may hold here,
// so nothing can end the request line or a header early.
bool IsPrintableWithoutSpace(std::string_view text) {
  for (char c : text) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

bool IsHeaderValue(std::string_view text) {
  for (char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Returns an empty text on success, else why the URL is unusable.
std::string ParseUrl(const std::string& url, ParsedUrl* out) {
  if (!IsPrintableWithoutSpace(url)) return "it holds spaces or characters outside printable ASCII";
  std::string_view rest(url);
  if (rest.substr(0, 6) == "wss://") {
    out->secure = true;
    rest.remove_prefix(6);
  } else if (rest.substr(0, 5) == "ws://") {
    rest.remove_prefix(5);
  } else {
    return "it is not a ws:// or wss:// URL";
  }
  const size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  std::string_view target = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return "it names no host";
  if (!target.empty() && target.front() != '/') target = "/";
  if (target.find('#') != std::string_view::npos) target = target.substr(0, target.find('#'));
  std::string_view host = authority;
  std::string_view port;
  if (host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return "its IPv6 address has no closing bracket";
    std::string_view after = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!after.empty()) {
      if (after.front() != ':') return "its port is malformed";
      port = after.substr(1);
    }
  } else {
    const size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
  }
  if (host.empty()) return "it names no host";
  if (!port.empty()) {
    if (port.size() > 5) return "its port is malformed";
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return "its port is malformed";
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return "its port is out of range";
  }
  out->host = std::string(host);
  out->port = port.empty() ? (out->secure ? "443" : "80") : std::string(port);
  out->authority = std::string(authority);
  out->target = std::string(target);
  boost::system::error_code ec;
  asio::ip::make_address(out->host, ec);
  out->host_is_ip = !ec;
  return std::string();
}

// Whether an error after the socket opened is the connection going away
// (reported as a close) rather than a failure on it.
bool IsConnectionEnd(const boost::system::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted || ec == asio::error::broken_pipe ||
         ec == asio::error::operation_aborted || ec == ssl::error::stream_truncated;
}

}  // namespace

// The I/O thread's side of a client. Shared between the client and work that
// may outlive it (the connect deadline on the scheduler); everything below
// but the constructor's arguments is touched on the I/O thread only.
class WebSocketClientImpl::Loop : public std::enable_shared_from_this<Loop> {
 public:
  Loop(const WebSocketClientOptions& options, SafeReference<WebSocketClientImpl> client,
       WebSocketClientEventHandler* handler, scheduler::Scheduler* scheduler, const LoggerBase* logger)
      : options_(options), client_(std::move(client)), handler_(handler), scheduler_(scheduler), logger_(logger) {}

  void Run() {
    logger_->LogDebug("WebSocket event loop start: %s", options_.url.c_str());
    io_.run();
    logger_->LogDebug("WebSocket event loop end: %s", options_.url.c_str());
  }

  asio::io_context& io() { return io_; }

  // --- Commands, posted to the I/O thread ---

  void DoConnect(int timeout_ms);
  void DoClose();
  void DoSend(std::string message);
  void DoDeadline();
  // The client is going: close the socket and let the loop end.
  void DoShutdown();

  // --- For the sessions ---

  const WebSocketClientOptions& options() const { return options_; }
  const LoggerBase* logger() const { return logger_; }
  asio::io_context& context() { return io_; }
  bool shutting_down() const { return shutting_down_; }

  // Hands an event to the scheduler; it is dropped there if the client has
  // gone by then.
  void Emit(std::function<void(WebSocketClientEventHandler*)> event) {
    SafeReference<WebSocketClientImpl> client = client_;
    WebSocketClientEventHandler* handler = handler_;
    scheduler_->Schedule([client, handler, event = std::move(event)]() {
      SafeReferenceLock<WebSocketClientImpl> lock(&client);
      if (lock.GetReference() == nullptr) return;
      event(handler);
    });
  }

  class Session;

 private:
  const WebSocketClientOptions options_;
  const SafeReference<WebSocketClientImpl> client_;
  WebSocketClientEventHandler* const handler_;
  scheduler::Scheduler* const scheduler_;
  const LoggerBase* const logger_;

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::shared_ptr<Session> session_;
  bool shutting_down_ = false;
};

// One connection attempt and, once open, the socket. Plain and TLS streams
// share the logic through Ops, which knows the stream type.
class WebSocketClientImpl::Loop::Session : public std::enable_shared_from_this<Session> {
 public:
  enum class Phase { kConnecting, kOpen, kClosing, kDone };

  Session(Loop* loop, ParsedUrl url) : loop_(loop), url_(std::move(url)), resolver_(loop->context()) {}
  virtual ~Session() = default;

  virtual void Start() = 0;
  virtual void Send(std::string message) = 0;
  // Graceful close (code 1000) once open; before that the attempt is
  // abandoned and reported as closed.
  virtual void Close() = 0;
  // Closes the TCP socket at once; pending operations end with errors that
  // find the session done.
  virtual void Abort() = 0;

  Phase phase() const { return phase_; }

  void OnDeadline() {
    if (phase_ != Phase::kConnecting) return;
    loop_->logger()->LogDebug("Connecting to %s timed out", loop_->options().url.c_str());
    Fail(asio::error::timed_out, "connect");
  }

 protected:
  // Reports the end of the socket once: before it opened as an error (or as
  // a close when we asked for it), after as a close or an error.
  void Fail(const boost::system::error_code& ec, const char* stage) {
    if (phase_ == Phase::kDone) return;
    const bool was_open = phase_ == Phase::kOpen || phase_ == Phase::kClosing;
    const bool closing = phase_ == Phase::kClosing || close_requested_;
    phase_ = Phase::kDone;
    Abort();
    const std::string url = loop_->options().url;
    if (!was_open) {
      loop_->logger()->LogDebug("Error occurred while establishing connection to %s (%s: %s)", url.c_str(), stage,
                                ec.message().c_str());
      if (close_requested_) {
        loop_->Emit([](WebSocketClientEventHandler* handler) { handler->OnClose(); });
      } else {
        loop_->Emit([url](WebSocketClientEventHandler* handler) { handler->OnError(url); });
      }
      return;
    }
    if (closing || IsConnectionEnd(ec)) {
      loop_->logger()->LogDebug("WebSocket to %s closed (%s)", url.c_str(), ec.message().c_str());
      loop_->Emit([](WebSocketClientEventHandler* handler) { handler->OnClose(); });
    } else {
      loop_->logger()->LogDebug("WebSocket to %s failed (%s: %s)", url.c_str(), stage, ec.message().c_str());
      loop_->Emit([url](WebSocketClientEventHandler* handler) { handler->OnError(url); });
    }
  }

  Loop* const loop_;
  const ParsedUrl url_;
  tcp::resolver resolver_;
  Phase phase_ = Phase::kConnecting;
  bool close_requested_ = false;
  std::deque<std::string> outbox_;
  bool writing_ = false;
  beast::flat_buffer read_buffer_;
};

namespace {

template <bool kSecure>
using WsStream = std::conditional_t<kSecure, websocket::stream<beast::ssl_stream<beast::tcp_stream>>,
                                    websocket::stream<beast::tcp_stream>>;

}  // namespace

template <bool kSecure>
class SessionOf : public WebSocketClientImpl::Loop::Session {
 public:
  using Base = WebSocketClientImpl::Loop::Session;

  SessionOf(WebSocketClientImpl::Loop* loop, ParsedUrl url, std::unique_ptr<ssl::context> tls)
      : Base(loop, std::move(url)), tls_(std::move(tls)), close_timer_(loop->context()) {
    if constexpr (kSecure) {
      ws_.emplace(loop->context(), *tls_);
    } else {
      ws_.emplace(loop->context());
    }
  }

  void Start() override {
    resolver_.async_resolve(url_.host, url_.port, tcp::resolver::numeric_service,
                            [self = Self()](const boost::system::error_code& ec, tcp::resolver::results_type results) {
                              self->OnResolved(ec, std::move(results));
                            });
  }

  void Send(std::string message) override {
    if (phase_ != Phase::kOpen) {
      loop_->logger()->LogWarning("Cannot send message.  websocket is not available");
      return;
    }
    outbox_.push_back(std::move(message));
    if (!writing_) WriteNext();
  }

  void Close() override {
    if (phase_ == Phase::kConnecting) {
      close_requested_ = true;
      Fail(asio::error::operation_aborted, "close");
      return;
    }
    if (phase_ != Phase::kOpen) return;
    phase_ = Phase::kClosing;
    // Bounded: a server that never answers the close frame is cut off.
    close_timer_.expires_after(loop_->shutting_down() ? kCloseGrace : std::chrono::seconds(30));
    close_timer_.async_wait([self = Self()](const boost::system::error_code& ec) {
      if (!ec) self->Abort();
    });
    ws_->async_close(websocket::close_code::normal, [self = Self()](const boost::system::error_code&) {
      // The pending read sees the end and reports it.
    });
  }

  void Abort() override {
    boost::system::error_code ignored;
    resolver_.cancel();
    close_timer_.cancel();
    beast::get_lowest_layer(*ws_).socket().close(ignored);
  }

 private:
  std::shared_ptr<SessionOf> Self() { return std::static_pointer_cast<SessionOf>(shared_from_this()); }

  void OnResolved(const boost::system::error_code& ec, tcp::resolver::results_type results) {
    if (phase_ != Phase::kConnecting) return;
    if (ec) return Fail(ec, "resolve");
    beast::get_lowest_layer(*ws_).async_connect(
        results, [self = Self()](const boost::system::error_code& ec, const tcp::endpoint&) { self->OnConnected(ec); });
  }

  void OnConnected(const boost::system::error_code& ec) {
    if (phase_ != Phase::kConnecting) return;
    if (ec) return Fail(ec, "connect");
    if constexpr (kSecure) {
      SSL* native = ws_->next_layer().native_handle();
      X509_VERIFY_PARAM* param = SSL_get0_param(native);
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      bool named = false;
      if (url_.host_is_ip) {
        named = X509_VERIFY_PARAM_set1_ip_asc(param, url_.host.c_str()) == 1;
      } else {
        // SNI carries names only, never addresses.
        named = X509_VERIFY_PARAM_set1_host(param, url_.host.c_str(), url_.host.size()) == 1 &&
                SSL_set_tlsext_host_name(native, url_.host.c_str()) == 1;
      }
      if (!named) return Fail(asio::error::invalid_argument, "tls host name");
      ws_->next_layer().async_handshake(ssl::stream_base::client, [self = Self()](const boost::system::error_code& ec) {
        self->OnTlsHandshake(ec);
      });
    } else {
      OnTlsHandshake(ec);
    }
  }

  void OnTlsHandshake(const boost::system::error_code& ec) {
    if (phase_ != Phase::kConnecting) return;
    if (ec) return Fail(ec, "tls handshake");
    const WebSocketClientOptions& options = loop_->options();
    const std::string client_id = App::GetUserAgent();
    const std::string user_agent = options.user_agent;
    std::string app_check_token = options.app_check_token;
    if (!IsHeaderValue(app_check_token)) {
      loop_->logger()->LogWarning("Not sending an App Check token that is not a valid header value");
      app_check_token.clear();
    }
    const bool send_client_id = IsHeaderValue(client_id);
    const bool send_user_agent = IsHeaderValue(user_agent);
    ws_->set_option(websocket::stream_base::decorator([=](websocket::request_type& request) {
      if (send_user_agent) request.set(http::field::user_agent, user_agent);
      if (send_client_id) request.set("x-firebase-client", client_id);
      if (!app_check_token.empty()) request.set("X-Firebase-AppCheck", app_check_token);
    }));
    // Beast's own time-outs stay off: they run on the real clock and keep
    // the loop alive after a failure; the connect deadline and the close
    // timer bound every wait instead.
    ws_->read_message_max(WebSocketClientImpl::kMaxMessageSize);
    ws_->async_handshake(response_, url_.authority, url_.target,
                         [self = Self()](const boost::system::error_code& ec) { self->OnHandshake(ec); });
  }

  void OnHandshake(const boost::system::error_code& ec) {
    if (phase_ != Phase::kConnecting) return;
    if (ec) {
      if (response_.result_int() != 0) {
        loop_->logger()->LogDebug("The server answered the WebSocket upgrade with HTTP %u",
                                  response_.result_int());
      }
      return Fail(ec, "websocket handshake");
    }
    phase_ = Phase::kOpen;
    ws_->text(true);
    loop_->Emit([](WebSocketClientEventHandler* handler) { handler->OnOpen(); });
    ReadNext();
    if (loop_->shutting_down()) Close();
  }

  void ReadNext() {
    ws_->async_read(read_buffer_, [self = Self()](const boost::system::error_code& ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(const boost::system::error_code& ec) {
    if (phase_ == Phase::kDone) return;
    if (ec) return Fail(ec, "read");
    std::string message = beast::buffers_to_string(read_buffer_.data());
    read_buffer_.consume(read_buffer_.size());
    loop_->Emit([message = std::move(message)](WebSocketClientEventHandler* handler) { handler->OnMessage(message); });
    ReadNext();
  }

  void WriteNext() {
    if (outbox_.empty() || phase_ != Phase::kOpen) {
      writing_ = false;
      return;
    }
    writing_ = true;
    ws_->async_write(asio::buffer(outbox_.front()), [self = Self()](const boost::system::error_code& ec, size_t) {
      self->OnWritten(ec);
    });
  }

  void OnWritten(const boost::system::error_code& ec) {
    writing_ = false;
    if (!outbox_.empty()) outbox_.pop_front();
    if (phase_ == Phase::kDone) return;
    if (ec) return Fail(ec, "write");
    WriteNext();
  }

  // Declared before the stream, which refers to it.
  std::unique_ptr<ssl::context> tls_;
  std::optional<WsStream<kSecure>> ws_;
  websocket::response_type response_;
  asio::steady_timer close_timer_;
};

void WebSocketClientImpl::Loop::DoConnect(int timeout_ms) {
  (void)timeout_ms;  // The deadline runs on the scheduler (Connect).
  if (session_) {
    logger_->LogWarning("websocket has already been connected to %s", options_.url.c_str());
    return;
  }
  auto fail_early = [this](const std::string& why) {
    logger_->LogError("Cannot connect to %s: %s", options_.url.c_str(), why.c_str());
    const std::string url = options_.url;
    Emit([url](WebSocketClientEventHandler* handler) { handler->OnError(url); });
  };
  ParsedUrl url;
  std::string problem = ParseUrl(options_.url, &url);
  if (!problem.empty()) return fail_early(problem);
  if (!url.secure && !rest::IsLoopbackHost(url.host)) {
    return fail_early("plain ws:// is accepted for loopback hosts only");
  }
  std::unique_ptr<ssl::context> tls;
  if (url.secure) {
    tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    boost::system::error_code ec;
    tls->set_verify_mode(ssl::verify_peer, ec);
    if (!ec) SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
    if (ec) return fail_early("TLS set-up failed: " + ec.message());
    std::string roots_error;
    if (!TrustSystemRoots(tls->native_handle(), &roots_error)) return fail_early("TLS set-up failed: " + roots_error);
    const std::string ca_file = options_.configured_host ? rest::GetTrustedCaFile() : std::string();
    if (!ca_file.empty()) {
      tls->load_verify_file(ca_file, ec);
      if (ec) return fail_early("the trusted CA file " + ca_file + " cannot be read: " + ec.message());
    }
    session_ = std::make_shared<SessionOf<true>>(this, std::move(url), std::move(tls));
  } else {
    session_ = std::make_shared<SessionOf<false>>(this, std::move(url), nullptr);
  }
  session_->Start();
}

void WebSocketClientImpl::Loop::DoClose() {
  if (session_) session_->Close();
}

void WebSocketClientImpl::Loop::DoSend(std::string message) {
  if (!session_) {
    logger_->LogWarning("Cannot send message.  websocket is not available");
    return;
  }
  session_->Send(std::move(message));
}

void WebSocketClientImpl::Loop::DoDeadline() {
  if (session_) session_->OnDeadline();
}

void WebSocketClientImpl::Loop::DoShutdown() {
  shutting_down_ = true;
  if (session_) {
    switch (session_->phase()) {
      case Session::Phase::kOpen:
        session_->Close();
        break;
      case Session::Phase::kConnecting:
      case Session::Phase::kClosing:
        // Nobody is told any more; a close already under way ends now.
        session_->Abort();
        break;
      case Session::Phase::kDone:
        break;
    }
  }
  // Run returns once the close (or the abort) has finished.
  work_.reset();
}

WebSocketClientImpl::WebSocketClientImpl(const WebSocketClientOptions& options, WebSocketClientEventHandler* handler,
                                         scheduler::Scheduler* scheduler, const LoggerBase* logger)
    : safe_this_(this),
      scheduler_(scheduler),
      loop_(std::make_shared<Loop>(options, safe_this_, handler, scheduler, logger)),
      thread_([loop = loop_.get()]() { loop->Run(); }) {}

WebSocketClientImpl::~WebSocketClientImpl() {
  // From here on events find nothing; one that is running finishes first.
  safe_this_.ClearReference();
  deadline_.Cancel();
  asio::post(loop_->io(), [loop = loop_.get()]() { loop->DoShutdown(); });
  thread_.join();
}

void WebSocketClientImpl::Connect(int timeout_ms) {
  std::weak_ptr<Loop> weak = loop_;
  // On the scheduler's clock, so that tests drive it.
  deadline_ = scheduler_->Schedule(
      [weak]() {
        if (std::shared_ptr<Loop> loop = weak.lock()) {
          asio::post(loop->io(), [weak]() {
            if (std::shared_ptr<Loop> loop = weak.lock()) loop->DoDeadline();
          });
        }
      },
      timeout_ms);
  asio::post(loop_->io(), [loop = loop_.get(), timeout_ms]() { loop->DoConnect(timeout_ms); });
}

void WebSocketClientImpl::Close() {
  asio::post(loop_->io(), [loop = loop_.get()]() { loop->DoClose(); });
}

void WebSocketClientImpl::Send(const std::string& message) {
  asio::post(loop_->io(), [loop = loop_.get(), message]() { loop->DoSend(message); });
}

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase
