// Every use of Asio and Beast in the emulator lives in this file: they take
// minutes and gigabytes to compile, so nothing else may include them.
//
// Structure: one io_context run by Run() on one thread; a Listener per port
// accepts connections and starts a Session<kTls> for each. A session reads a
// request header, answers "100 Continue" when asked, reads the body, passes
// the request to RequestHandler::Accept, waits the planned delay on a timer
// and writes the response, then reads the next request on the same
// connection until either side closes it.
//
// WebSocket endpoints (the realtime database) branch off at OnHeader: an
// upgrade request goes to WebSocketHandler::AcceptWebSocket, and when that
// hands back a peer, the session's stream moves into a WsSession, which
// accepts the upgrade and relays text frames between the socket and the peer
// (websocket_handler.h). Both listeners share the templates, so WS and WSS
// come together.

#include "emulator/server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <atomic>
#include <deque>
#include <set>
#include <csignal>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace quillmere::emulator {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// A keep-alive connection may sit idle this long before the server closes it.
constexpr auto kIdleTimeout = std::chrono::seconds(300);
// Bound on each read of a started request, each write and the TLS handshake.
constexpr auto kIoTimeout = std::chrono::seconds(60);
constexpr uint64_t kBodyLimit = 64 * 1024 * 1024;
// The largest WebSocket message taken in; the database clients accept as
// much from the server.
constexpr size_t kWebSocketMessageLimit = 16 * 1024 * 1024;

// Reads one request into HttpRequest directly. Beast's own message type
// groups repeated header fields together; the request log promises the
// order the client sent, so the fields are taken here as the parser sees them.
class RequestReader : public http::basic_parser<true> {
 public:
  explicit RequestReader(const char* scheme) { request_.scheme = scheme; }

  HttpRequest& request() { return request_; }
  int version() const { return version_; }

 private:
  void on_request_impl(http::verb, beast::string_view method, beast::string_view target, int version,
                       error_code&) override {
    request_.method = std::string(method);
    request_.target = std::string(target);
    size_t question = request_.target.find('?');
    request_.path = request_.target.substr(0, question);
    if (question != std::string::npos) request_.query = request_.target.substr(question + 1);
    version_ = version;
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  void on_field_impl(http::field, beast::string_view name, beast::string_view value, error_code&) override {
    request_.headers.emplace_back(std::string(name), std::string(value));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<uint64_t>& length, error_code&) override {
    if (length) request_.body.reserve(static_cast<size_t>(*length));
  }
  size_t on_body_impl(beast::string_view body, error_code&) override {
    request_.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(uint64_t, beast::string_view, error_code&) override {}
  size_t on_chunk_body_impl(uint64_t, beast::string_view body, error_code&) override {
    request_.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  HttpRequest request_;
  int version_ = 11;
};

http::response<http::string_body> ToMessage(HttpResponse&& response, unsigned version, bool keep_alive,
                                            bool head) {
  http::response<http::string_body> message;
  message.version(version);
  message.result(static_cast<unsigned>(response.status));
  if (message.reason().empty() || message.reason() == "<unknown-status>") message.reason("Status");
  for (auto& [name, value] : response.headers) message.insert(name, value);
  message.keep_alive(keep_alive);
  // These statuses carry no body by definition; a length would mislead.
  bool bodyless = response.status == 204 || response.status == 304;
  if (!bodyless) message.body() = std::move(response.body);
  if (response.chunked && !bodyless && !head) {
    message.chunked(true);
  } else if (!bodyless) {
    message.content_length(message.body().size());
  }
  // A HEAD answer announces the length a GET would get, and sends nothing.
  if (head) message.body().clear();
  return message;
}

// What every connection shares: the handlers and the TLS setup.
struct ServerCore {
  RequestHandler& handler;
  WebSocketHandler* websocket;  // may be null: no WebSocket endpoints
  asio::ssl::context& tls;
};

template <bool kTls>
using SessionStream = std::conditional_t<kTls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

// One accepted WebSocket: relays text frames between the socket and the
// service's peer. Everything runs on the I/O thread; the WebSocketConnection
// calls post there, so they are safe from anywhere. Frames queued by Send go
// out one at a time, in order.
template <bool kTls>
class WsSession : public WebSocketConnection, public std::enable_shared_from_this<WsSession<kTls>> {
 public:
  WsSession(SessionStream<kTls>&& stream, std::shared_ptr<WebSocketPeer> peer)
      : ws_(std::move(stream)), peer_(std::move(peer)) {}

  void Start(http::request<http::empty_body> request) {
    request_ = std::move(request);
    // The WebSocket layer keeps its own time-outs (handshake, idle with pings).
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kWebSocketMessageLimit);
    ws_.async_accept(request_, [self = this->shared_from_this()](error_code ec) {
      if (ec) return self->Drop();
      self->opened_ = true;
      self->Guard([&] { self->peer_->OnOpen(self); });
      self->Read();
    });
  }

  void Send(std::string text) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), text = std::move(text)]() mutable {
      if (self->ended_ || self->close_requested_) return;
      self->outbox_.push_back(std::move(text));
      if (!self->writing_) self->WriteNext();
    });
  }

  void Close() override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      if (self->ended_ || self->close_requested_) return;
      self->close_requested_ = true;
      if (!self->writing_) self->CloseNow();
    });
  }

  void Drop() override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->DropNow(); });
  }

  void After(std::chrono::milliseconds delay, std::function<void()> task) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), delay, task = std::move(task)]() mutable {
      if (self->ended_) return;
      auto timer = std::make_shared<asio::steady_timer>(self->ws_.get_executor(), delay);
      self->timers_.insert(timer);
      timer->async_wait([self, timer, task = std::move(task)](error_code ec) {
        self->timers_.erase(timer);
        if (ec || self->ended_) return;
        self->Guard(task);
      });
    });
  }

 private:
  void Read() {
    if (ended_) return;
    ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, size_t) {
      if (ec) return self->DropNow();
      std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      // The protocol is text only; a binary message carries nothing a
      // service would read.
      if (self->ws_.got_text() && self->peer_) self->Guard([&] { self->peer_->OnMessage(std::move(text)); });
      self->Read();
    });
  }

  void WriteNext() {
    if (ended_) return;
    if (outbox_.empty()) {
      writing_ = false;
      if (close_requested_) CloseNow();
      return;
    }
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(outbox_.front()), [self = this->shared_from_this()](error_code ec, size_t) {
      if (ec) return self->DropNow();
      if (!self->outbox_.empty()) self->outbox_.pop_front();
      self->WriteNext();
    });
  }

  void CloseNow() {
    if (ended_ || closing_) return;
    closing_ = true;
    // The pending read sees the client's answer to the close frame and ends
    // the session; a client that never answers runs into the time-out.
    ws_.async_close(websocket::close_code::normal, [self = this->shared_from_this()](error_code ec) {
      if (ec) self->DropNow();
    });
  }

  // Ends the session: closes the socket (cancelling every pending operation)
  // and tells the peer, once.
  void DropNow() {
    if (ended_) return;
    ended_ = true;
    outbox_.clear();
    for (const auto& timer : timers_) timer->cancel();
    timers_.clear();
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    std::shared_ptr<WebSocketPeer> peer = std::move(peer_);
    if (opened_ && peer) Guard([&] { peer->OnClose(); });
  }

  // One bad exchange ends its own connection, never the server.
  template <typename F>
  void Guard(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      std::cerr << "emulator: websocket handler failed: " << e.what() << std::endl;
      DropNow();
    } catch (...) {
      std::cerr << "emulator: websocket handler failed" << std::endl;
      DropNow();
    }
  }

  websocket::stream<SessionStream<kTls>> ws_;
  std::shared_ptr<WebSocketPeer> peer_;
  http::request<http::empty_body> request_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  std::set<std::shared_ptr<asio::steady_timer>> timers_;
  bool opened_ = false;
  bool writing_ = false;
  bool close_requested_ = false;
  bool closing_ = false;
  bool ended_ = false;
};

template <bool kTls>
class Session : public std::enable_shared_from_this<Session<kTls>> {
 public:
  using Stream = SessionStream<kTls>;

  Session(tcp::socket socket, ServerCore& core)
      : stream_(MakeStream(std::move(socket), core)), core_(core), timer_(stream_.get_executor()) {}

  void Start() {
    if constexpr (kTls) {
      Lowest().expires_after(kIoTimeout);
      stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](error_code ec) {
        if (ec) return self->Close();
        self->ReadHeader();
      });
    } else {
      ReadHeader();
    }
  }

 private:
  static Stream MakeStream(tcp::socket socket, ServerCore& core) {
    if constexpr (kTls) {
      return Stream(std::move(socket), core.tls);
    } else {
      return Stream(std::move(socket));
    }
  }

  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

  void ReadHeader() {
    parser_.emplace(kTls ? "https" : "http");
    parser_->body_limit(kBodyLimit);
    Lowest().expires_after(kIdleTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(error_code ec) {
    if (ec) return OnReadError(ec);
    std::optional<std::string> upgrade = parser_->request().Header("Upgrade");
    if (core_.websocket && parser_->upgrade() && upgrade && beast::iequals(*upgrade, "websocket")) {
      return OnUpgrade();
    }
    std::optional<std::string> expect = parser_->request().Header("Expect");
    if (expect && beast::iequals(*expect, "100-continue")) {
      auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, parser_->version());
      Lowest().expires_after(kIoTimeout);
      http::async_write(stream_, *go_on, [self = this->shared_from_this(), go_on](error_code ec, size_t) {
        if (ec) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void OnUpgrade() {
    WebSocketPlan plan;
    try {
      plan = core_.websocket->AcceptWebSocket(parser_->request());
    } catch (const std::exception& e) {
      std::cerr << "emulator: websocket handler failed: " << e.what() << std::endl;
      plan.refusal = HttpResponse::Error(500, e.what());
    }
    if (plan.peer) {
      const HttpRequest& header = parser_->request();
      http::request<http::empty_body> request;
      request.method_string(header.method);
      request.target(header.target);
      request.version(parser_->version());
      for (const auto& [name, value] : header.headers) request.insert(name, value);
      auto session = std::make_shared<WsSession<kTls>>(std::move(stream_), std::move(plan.peer));
      session->Start(std::move(request));
      return;  // this session is done; the WebSocket owns the stream now
    }
    if (plan.refusal) {
      version_ = static_cast<unsigned>(parser_->version());
      head_ = false;
      keep_alive_ = false;  // the client wanted a different protocol; close after the answer
      respond_ = [refusal = std::move(*plan.refusal)]() mutable { return std::move(refusal); };
      return Respond();
    }
    ReadBody();
  }

  void ReadBody() {
    Lowest().expires_after(kIoTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](error_code ec, size_t) { self->OnRequest(ec); });
  }

  void OnReadError(error_code ec) {
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
      return Close();
    }
    if (ec.category() == make_error_code(http::error::bad_method).category()) {
      // The request could not be parsed; answer once and give up the
      // connection, since where the next request starts is unknown.
      raw_ = ec == http::error::body_limit
                 ? "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                 : "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      return WriteRawThenClose();
    }
    Close();
  }

  void OnRequest(error_code ec) {
    if (ec) return OnReadError(ec);
    version_ = static_cast<unsigned>(parser_->version());
    head_ = parser_->request().method == "HEAD";
    keep_alive_ = parser_->keep_alive();
    RequestHandler::Plan plan;
    try {
      plan = core_.handler.Accept(std::move(parser_->request()));
    } catch (const std::exception& e) {
      std::cerr << "emulator: handler failed: " << e.what() << std::endl;
      plan.respond = [message = std::string(e.what())] { return HttpResponse::Error(500, message); };
    }
    respond_ = std::move(plan.respond);
    if (plan.delay.count() <= 0) return Respond();
    timer_.expires_after(plan.delay);
    timer_.async_wait([self = this->shared_from_this()](error_code ec) {
      if (!ec) self->Respond();
    });
    if (plan.on_delay) {
      // The delay this function may end: not a later one of the same
      // connection, nor one that already ran out.
      plan.on_delay([weak = this->weak_from_this(), delay = ++delays_]() {
        std::shared_ptr<Session> self = weak.lock();
        if (!self) return;
        asio::post(self->stream_.get_executor(), [self, delay]() {
          // Cancelling the wait keeps its handler from answering a second time.
          if (self->delays_ == delay && self->timer_.cancel() > 0) self->Respond();
        });
      });
    }
  }

  void Respond() {
    HttpResponse response;
    try {
      response = respond_ ? respond_() : HttpResponse::Error(500, "no response planned");
    } catch (const std::exception& e) {
      std::cerr << "emulator: handler failed: " << e.what() << std::endl;
      response = HttpResponse::Error(500, e.what());
    }
    respond_ = nullptr;
    switch (response.delivery) {
      case HttpResponse::Delivery::kDrop:
        return Close();
      case HttpResponse::Delivery::kRawThenClose:
        raw_ = std::move(response.raw);
        return WriteRawThenClose();
      case HttpResponse::Delivery::kNormal:
        break;
    }
    try {
      response_.emplace(ToMessage(std::move(response), version_, keep_alive_, head_));
    } catch (const std::exception& e) {
      // A route answered with something the writer refuses (a field too
      // long, say); the client gets a plain 500 and the server goes on.
      std::cerr << "emulator: response refused: " << e.what() << std::endl;
      response_.emplace(ToMessage(HttpResponse::Error(500, "the emulator built an invalid response"), version_,
                                  keep_alive_, head_));
    }
    Lowest().expires_after(kIoTimeout);
    http::async_write(stream_, *response_, [self = this->shared_from_this()](error_code ec, size_t) {
      bool keep_alive = self->response_->keep_alive();
      self->response_.reset();
      if (ec) return self->Close();
      if (!keep_alive) return self->Shutdown();
      self->ReadHeader();
    });
  }

  void WriteRawThenClose() {
    Lowest().expires_after(kIoTimeout);
    asio::async_write(stream_, asio::buffer(raw_),
                      [self = this->shared_from_this()](error_code, size_t) { self->Close(); });
  }

  // An orderly end: TLS close_notify where there is TLS, then FIN.
  void Shutdown() {
    if constexpr (kTls) {
      Lowest().expires_after(kIoTimeout);
      stream_.async_shutdown([self = this->shared_from_this()](error_code) { self->Close(); });
    } else {
      error_code ignored;
      Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
      Close();
    }
  }

  // Closes the socket at once. Without TLS close_notify, which is how a
  // connection cut by the network looks to a TLS client too.
  void Close() {
    timer_.cancel();
    Lowest().close();
  }

  Stream stream_;
  ServerCore& core_;
  asio::steady_timer timer_;
  uint64_t delays_ = 0;  // delays begun on this connection
  beast::flat_buffer buffer_;
  std::optional<RequestReader> parser_;
  std::optional<http::response<http::string_body>> response_;
  std::function<HttpResponse()> respond_;
  std::string raw_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool head_ = false;
};

template <bool kTls>
class Listener : public std::enable_shared_from_this<Listener<kTls>> {
 public:
  Listener(asio::io_context& io, uint16_t port, ServerCore& core) : acceptor_(io), core_(core) {
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    }
    port_ = acceptor_.local_endpoint().port();
  }

  uint16_t port() const { return port_; }

  void Accept() {
    acceptor_.async_accept([self = this->shared_from_this()](error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) std::make_shared<Session<kTls>>(std::move(socket), self->core_)->Start();
      self->Accept();
    });
  }

 private:
  tcp::acceptor acceptor_;
  ServerCore& core_;
  uint16_t port_ = 0;
};

class BeastServer : public Server {
 public:
  BeastServer(const ServerOptions& options, RequestHandler& handler, WebSocketHandler* websocket)
      : tls_(asio::ssl::context::tls_server),
        core_{handler, websocket, tls_},
        signals_(io_, SIGINT, SIGTERM),
        ttl_timer_(io_),
        ttl_(options.ttl) {
    SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_2_VERSION);
    try {
      tls_.use_certificate_chain(asio::buffer(options.certificate_chain_pem));
      tls_.use_private_key(asio::buffer(options.private_key_pem), asio::ssl::context::pem);
    } catch (const boost::system::system_error& e) {
      throw std::runtime_error(std::string("unusable TLS key material: ") + e.what());
    }
    http_ = std::make_shared<Listener<false>>(io_, options.http_port, core_);
    https_ = std::make_shared<Listener<true>>(io_, options.https_port, core_);
  }

  ~BeastServer() override {
    // Destroying the io_context destroys the handlers that own the sessions;
    // do it while the listeners and the TLS context still exist.
    io_.stop();
  }

  uint16_t http_port() const override { return http_->port(); }
  uint16_t https_port() const override { return https_->port(); }

  StopReason Run() override {
    signals_.async_wait([this](error_code ec, int) {
      if (!ec) StopWith(StopReason::kSignal);
    });
    if (ttl_.count() > 0) {
      ttl_timer_.expires_after(ttl_);
      ttl_timer_.async_wait([this](error_code ec) {
        if (!ec) StopWith(StopReason::kTtl);
      });
    }
    http_->Accept();
    https_->Accept();
    // The last guard: whatever a session lets escape ends that session only
    // (its handlers are dropped with the exception), never the process.
    while (!stopping_.load()) {
      try {
        io_.run();
        break;
      } catch (const std::exception& e) {
        std::cerr << "emulator: request failed: " << e.what() << std::endl;
      } catch (...) {
        std::cerr << "emulator: request failed" << std::endl;
      }
    }
    return reason_.load();
  }

  void Stop() override { StopWith(StopReason::kStopCalled); }

 private:
  void StopWith(StopReason reason) {
    // The first reason wins.
    if (!stopping_.exchange(true)) reason_.store(reason);
    io_.stop();
  }

  asio::ssl::context tls_;
  ServerCore core_;
  asio::io_context io_{1};
  asio::signal_set signals_;
  asio::steady_timer ttl_timer_;
  std::chrono::seconds ttl_;
  std::shared_ptr<Listener<false>> http_;
  std::shared_ptr<Listener<true>> https_;
  std::atomic<bool> stopping_{false};
  std::atomic<StopReason> reason_{StopReason::kStopCalled};
};

}  // namespace

std::unique_ptr<Server> Server::Create(const ServerOptions& options, RequestHandler& handler,
                                       WebSocketHandler* websocket) {
  return std::make_unique<BeastServer>(options, handler, websocket);
}

}  // namespace quillmere::emulator
