// FakeConnections: a ConnectionFactory for the persistent connection's tests
// that makes sockets which never touch the network. Each attempt is kept as a
// record (what it was made with, every message sent on it, whether it was
// opened and closed) that outlives the socket, and the test plays the
// server's side through it: the handshake, answers, pushes, drops and kills.
//
// Thread rules: the sockets are used on the persistent connection's scheduler
// thread, and so must every call that plays the server (they call into the
// persistent connection). Reading the records from the test thread is safe
// once the scheduler is idle (the test waited for it).
#ifndef QUILLMERE_DATABASE_CONNECTION_TESTING_FAKE_CONNECTION_H_
#define QUILLMERE_DATABASE_CONNECTION_TESTING_FAKE_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/connection/connection_factory.h"
#include "runtime/variant.h"
#include "runtime/variant_json.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {
namespace testing {

class FakeConnections {
 public:
  struct Sent {
    Variant message;
    bool hidden = false;
  };
  struct Attempt {
    std::string last_session_id;
    std::string app_check_token;
    ConnectionEventHandler* handler = nullptr;
    bool opened = false;
    bool closed = false;
    // The reason of the one OnDisconnect reported.
    DisconnectReason close_reason = kDisconnectReasonManual;
    bool destroyed = false;
    std::vector<Sent> sent;

    // Plays the server (scheduler thread only).
    void Ready(int64_t timestamp = 0, const std::string& session_id = "session") {
      handler->OnReady(timestamp, session_id);
    }
    void Deliver(const Variant& message) {
      if (!closed) handler->OnDataMessage(message);
    }
    // The socket ends under the client, as a dropped network does.
    void Drop(DisconnectReason reason = kDisconnectReasonOtherSideClose) {
      if (closed) return;
      closed = true;
      close_reason = reason;
      handler->OnDisconnect(reason);
    }
    // The server's shutdown control message: a kill, then the close.
    void Kill(const std::string& reason) {
      handler->OnKill(reason);
      Drop(kDisconnectReasonShutdown);
    }
  };

  ConnectionFactory factory() {
    return [this](const ConnectionParams& params) -> std::unique_ptr<WireConnection> {
      auto attempt = std::make_shared<Attempt>();
      attempt->last_session_id = params.last_session_id;
      attempt->app_check_token = params.app_check_token;
      attempt->handler = params.handler;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        attempts_.push_back(attempt);
      }
      return std::make_unique<Socket>(attempt);
    };
  }

  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return attempts_.size();
  }
  // The `index`-th attempt (0 first); the last one by default.
  std::shared_ptr<Attempt> at(size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return attempts_.at(index);
  }
  std::shared_ptr<Attempt> last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return attempts_.empty() ? nullptr : attempts_.back();
  }

 private:
  class Socket : public WireConnection {
   public:
    explicit Socket(std::shared_ptr<Attempt> attempt) : attempt_(std::move(attempt)) {}
    ~Socket() override { attempt_->destroyed = true; }
    void Open() override { attempt_->opened = true; }
    // Like the real socket, refuses what has no JSON form (a blob).
    bool Send(const Variant& message, bool hide) override {
      if (attempt_->closed || VariantToJson(message).empty()) return false;
      attempt_->sent.push_back({message, hide});
      return true;
    }
    void Close(DisconnectReason reason) override { attempt_->Drop(reason); }

   private:
    std::shared_ptr<Attempt> attempt_;
  };

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Attempt>> attempts_;
};

}  // namespace testing
}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CONNECTION_TESTING_FAKE_CONNECTION_H_
