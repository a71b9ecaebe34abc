// FakeWebSocketClients: a scripted socket for tests of the message layer and
// of what sits on it. Its factory makes clients that record what they are
// asked to do into a FakeSocket, which outlives the client, and the test
// plays the server through that FakeSocket's event calls.
//
//   FakeWebSocketClients sockets;
//   Connection connection(&scheduler, host, "", &handler, &logger, "", sockets.factory());
//   connection.Open();
//   auto socket = sockets.Last();
//   socket->DeliverOpen();
//   socket->DeliverMessage(R"({"t":"c","d":{"t":"h","d":{"ts":1,"s":"id"}}})");
//   EXPECT_EQ(socket->sent(), ...);
//
// Code that makes its Connections itself (the persistent connection) is
// reached through InstallAsDefault, which makes this factory the default one
// while `sockets` lives.
//
// Thread rules: every member may be called from any thread. Deliver* call the
// handler on the calling thread (the test plays the socket's thread and the
// scheduler at once), never after the client was destroyed; a handler may
// destroy the client from inside such a call.
#ifndef QUILLMERE_DATABASE_CONNECTION_TESTING_FAKE_WEB_SOCKET_CLIENT_H_
#define QUILLMERE_DATABASE_CONNECTION_TESTING_FAKE_WEB_SOCKET_CLIENT_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/connection/web_socket_client_interface.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {
namespace testing {

// What one client was made with and asked to do.
class FakeSocket {
 public:
  explicit FakeSocket(const WebSocketClientOptions& options, WebSocketClientEventHandler* handler)
      : options_(options), handler_(handler) {}

  const WebSocketClientOptions& options() const { return options_; }

  // Connect time-outs, in call order.
  std::vector<int> connects() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connects_;
  }
  int closes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closes_;
  }
  // Frames sent, in order.
  std::vector<std::string> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  bool destroyed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return destroyed_;
  }

  // The socket's events; each is dropped once the client is gone.
  void DeliverOpen() {
    Deliver([](WebSocketClientEventHandler* handler) { handler->OnOpen(); });
  }
  void DeliverMessage(const std::string& message) {
    Deliver([&message](WebSocketClientEventHandler* handler) { handler->OnMessage(message); });
  }
  void DeliverClose() {
    Deliver([](WebSocketClientEventHandler* handler) { handler->OnClose(); });
  }
  void DeliverError() {
    Deliver([this](WebSocketClientEventHandler* handler) { handler->OnError(options_.url); });
  }

 private:
  friend class FakeClient;

  template <typename Event>
  void Deliver(Event event) {
    // Held across the call so the client cannot go on another thread
    // meanwhile; recursive because the handler may destroy it from inside.
    // Not the recording lock: the handler sends from inside events.
    std::lock_guard<std::recursive_mutex> delivery(delivery_mutex_);
    if (destroyed()) return;
    event(handler_);
  }

  const WebSocketClientOptions options_;
  WebSocketClientEventHandler* const handler_;
  std::recursive_mutex delivery_mutex_;
  mutable std::mutex mutex_;
  std::vector<int> connects_;
  int closes_ = 0;
  std::vector<std::string> sent_;
  bool destroyed_ = false;
};

class FakeClient : public WebSocketClientInterface {
 public:
  explicit FakeClient(std::shared_ptr<FakeSocket> socket) : socket_(std::move(socket)) {}
  ~FakeClient() override {
    std::lock_guard<std::recursive_mutex> delivery(socket_->delivery_mutex_);
    std::lock_guard<std::mutex> lock(socket_->mutex_);
    socket_->destroyed_ = true;
  }
  void Connect(int timeout_ms) override {
    std::lock_guard<std::mutex> lock(socket_->mutex_);
    socket_->connects_.push_back(timeout_ms);
  }
  void Close() override {
    std::lock_guard<std::mutex> lock(socket_->mutex_);
    ++socket_->closes_;
  }
  void Send(const std::string& message) override {
    std::lock_guard<std::mutex> lock(socket_->mutex_);
    socket_->sent_.push_back(message);
  }

 private:
  std::shared_ptr<FakeSocket> socket_;
};

class FakeWebSocketClients {
 public:
  FakeWebSocketClients() : state_(std::make_shared<State>()) {}
  ~FakeWebSocketClients() {
    if (installed_) InstallWebSocketClientFactory(nullptr);
  }
  FakeWebSocketClients(const FakeWebSocketClients&) = delete;
  FakeWebSocketClients& operator=(const FakeWebSocketClients&) = delete;

  // Makes FakeClients recording here; may outlive this object.
  WebSocketClientFactory factory() const {
    std::shared_ptr<State> state = state_;
    return [state](const WebSocketClientOptions& options, WebSocketClientEventHandler* handler,
                   scheduler::Scheduler*, const LoggerBase*) -> std::unique_ptr<WebSocketClientInterface> {
      auto socket = std::make_shared<FakeSocket>(options, handler);
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->sockets.push_back(socket);
      }
      return std::make_unique<FakeClient>(socket);
    };
  }

  void InstallAsDefault() {
    InstallWebSocketClientFactory(factory());
    installed_ = true;
  }

  // Every client made so far, oldest first.
  std::vector<std::shared_ptr<FakeSocket>> sockets() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->sockets;
  }
  // The newest one, or null.
  std::shared_ptr<FakeSocket> Last() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->sockets.empty() ? nullptr : state_->sockets.back();
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeSocket>> sockets;
  };
  std::shared_ptr<State> state_;
  bool installed_ = false;
};

}  // namespace testing
}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CONNECTION_TESTING_FAKE_WEB_SOCKET_CLIENT_H_
