#include "emulator/database_service.h"

#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "emulator/websocket_frames.h"

namespace quillmere::emulator {
namespace {

using nlohmann::json;

std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xf]);
  }
  return out;
}

class DatabaseService;

// One client socket.
class DatabaseSession : public WebSocketPeer, public std::enable_shared_from_this<DatabaseSession> {
 public:
  DatabaseSession(DatabaseService& service, std::string ns, std::string host)
      : service_(service), ns_(std::move(ns)), host_(std::move(host)) {}

  void OnOpen(std::shared_ptr<WebSocketConnection> connection) override;
  void OnMessage(std::string text) override;
  void OnClose() override { connection_.reset(); }

  void SendMessage(const json& message) {
    if (!connection_) return;
    for (std::string& frame : SplitIntoFrames(message.dump())) connection_->Send(std::move(frame));
  }

 private:
  DatabaseService& service_;
  std::string ns_;
  std::string host_;
  std::shared_ptr<WebSocketConnection> connection_;
  FrameAssembler assembler_;
};

class DatabaseService {
 public:
  explicit DatabaseService(DatabaseOptions options) : options_(std::move(options)) {
    if (!options_.now_ms) {
      options_.now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
      };
    }
  }

  WebSocketPlan Accept(const HttpRequest& request) {
    WebSocketPlan plan;
    std::string ns = request.QueryParam("ns").value_or("");
    std::string host = request.Header("Host").value_or("");
    plan.peer = std::make_shared<DatabaseSession>(*this, std::move(ns), std::move(host));
    return plan;
  }

  int64_t NowMs() const { return options_.now_ms(); }

 private:
  DatabaseOptions options_;
};

void DatabaseSession::OnOpen(std::shared_ptr<WebSocketConnection> connection) {
  connection_ = std::move(connection);
  json handshake = {{"t", "c"},
                    {"d", {{"t", "h"}, {"d", {{"ts", service_.NowMs()}, {"v", "5"}, {"h", host_}, {"s", RandomHex(16)}}}}}};
  SendMessage(handshake);
}

void DatabaseSession::OnMessage(std::string text) {
  FrameAssembler::Step step = assembler_.Add(std::move(text));
  (void)step;
}

}  // namespace

void AddDatabaseService(Emulator& emulator, DatabaseOptions options) {
  auto service = std::make_shared<DatabaseService>(std::move(options));
  emulator.AddWebSocketEndpoint("/.ws", [service](const HttpRequest& request) { return service->Accept(request); });
}

}  // namespace quillmere::emulator
