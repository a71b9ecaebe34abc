// FakeTransport: swaps the network for a script while it lives. Every
// transport that MakeTransport makes records what it is asked to send and
// answers with the next queued answer (by default 200 with "{}").
//
//   rest::testing::FakeTransport fake;
//   fake.Enqueue({.status = 400, .body = R"({"error":{"message":"EMAIL_EXISTS"}})"});
//   ... code under test runs requests ...
//   EXPECT_EQ(fake.sent()[0].url, "https://...");
//
// Thread rules: one FakeTransport at a time per process; its members and the
// transports it makes may be used from any thread.
#ifndef QUILLMERE_REST_TESTING_FAKE_TRANSPORT_H_
#define QUILLMERE_REST_TESTING_FAKE_TRANSPORT_H_

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rest/request.h"
#include "rest/response.h"
#include "rest/transport.h"

namespace firebase {
namespace rest {
namespace testing {

class FakeTransport {
 public:
  struct Sent {
    std::string url;
    std::string method;
    std::map<std::string, std::string> headers;
    std::string body;
  };
  struct Answer {
    int status = 200;
    // "Name: value" lines, without line endings.
    std::vector<std::string> headers;
    std::string body = "{}";
    // The transfer fails without an answer (a refused connection).
    bool fail = false;
  };

  FakeTransport() {
    current_ = this;
    InstallTransportMaker(&Make);
  }
  ~FakeTransport() {
    InstallTransportMaker(nullptr);
    current_ = nullptr;
  }
  FakeTransport(const FakeTransport&) = delete;
  FakeTransport& operator=(const FakeTransport&) = delete;

  void Enqueue(Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  std::vector<Sent> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  class Transport : public rest::Transport {
   public:
    explicit Transport(FakeTransport* owner) : owner_(owner) {}
    void RunTransfer(Request* request, Response* response, std::unique_ptr<Controller>*) override {
      owner_->Run(request, response);
    }

   private:
    FakeTransport* owner_;
  };

  static std::unique_ptr<rest::Transport> Make() { return std::make_unique<Transport>(current_); }

  void Run(Request* request, Response* response) {
    Answer answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Sent sent{request->url(), request->method(), request->headers(), std::string()};
      request->set_read_position(0);
      request->CopyBodyToText(&sent.body);
      sent_.push_back(std::move(sent));
      if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    if (answer.fail) {
      response->SetError(TransferError::kTransport, 7, "Couldn't connect to server");
      request->SetFailed();
      response->SetFailed();
      return;
    }
    std::string status_line = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\n";
    response->TakeHeaderLine(status_line.data(), status_line.size());
    for (std::string line : answer.headers) {
      line += "\r\n";
      response->TakeHeaderLine(line.data(), line.size());
    }
    response->TakeHeaderLine("\r\n", 2);
    if (!answer.body.empty()) response->TakeBodyChunk(answer.body.data(), answer.body.size());
    request->SetCompleted();
    response->SetCompleted();
  }

  static inline FakeTransport* current_ = nullptr;
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<Sent> sent_;
};

}  // namespace testing
}  // namespace rest
}  // namespace firebase

#endif  // QUILLMERE_REST_TESTING_FAKE_TRANSPORT_H_
