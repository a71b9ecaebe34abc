// FakeIdentityService: an in-process stand-in for the identity and token
// services, installed as the REST transport while it lives, for tests that
// need exact control over answers and timing (the emulator tests in tests/
// cover the real wire).
//
// It keeps accounts (anonymous or email/password), issues id tokens
// "id-<uid>-<n>" and refresh tokens "refresh-<uid>-<n>", and answers
// signupNewUser, verifyPassword, getAccountInfo, setAccountInfo,
// deleteAccount and the token exchange. Switches:
//   Override(method, answer)   the next request of `method` gets `answer`;
//   Hold(method)               the next request of `method` waits inside the
//                              transfer until Release(); WaitUntilHeld()
//                              returns once it is waiting;
//   count(method)              requests seen per method.
//
// Thread rules: one per process at a time; members may be called from any
// thread.
#ifndef QUILLMERE_AUTH_TESTING_FAKE_IDENTITY_SERVICE_H_
#define QUILLMERE_AUTH_TESTING_FAKE_IDENTITY_SERVICE_H_

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rest/request.h"
#include "rest/response.h"
#include "rest/transport.h"

namespace firebase {
namespace auth {
namespace testing {

// Serves the identity and token methods from in-memory maps guarded by one mutex, through a static
// current_ that the installed transport forwards to.
class FakeIdentityService {
 public:
  // The default is a 200 with an empty JSON object, which an override may rely on.
  struct Answer {
    int status = 200;
    std::string body = "{}";
  };

  // Error("EMAIL_NOT_FOUND") gives status 400 with body
  // {"error":{"code":400,"message":"EMAIL_NOT_FOUND"}}, the shape the response parser maps by its
  // message.
  static Answer Error(const std::string& message) {
    return Answer{400, nlohmann::json{{"error", {{"code", 400}, {"message", message}}}}.dump()};
  }

  FakeIdentityService() {
    // current_ is set before the maker is installed, so a transport made at once finds this
    // service.
    current_ = this;
    rest::InstallTransportMaker(&Make);
  }
  ~FakeIdentityService() {
    // The maker is removed before current_ is cleared, so no new transport can forward to a
    // destroyed service.
    rest::InstallTransportMaker(nullptr);
    current_ = nullptr;
  }
  FakeIdentityService(const FakeIdentityService&) = delete;
  FakeIdentityService& operator=(const FakeIdentityService&) = delete;

  void Override(const std::string& method, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Answers queue per method and are used first in, first out, so several overrides apply to
    // successive requests of that method.
    overrides_[method].push_back(std::move(answer));
  }
  void Hold(const std::string& method) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only one method can be pending; a second Hold replaces the first until a request takes it.
    hold_method_ = method;
  }
  void WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns once a request has parked inside Run, which sets held_ under the same mutex.
    changed_.wait(lock, [&] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The parked request clears both flags when it wakes, so the next Hold starts fresh.
    released_ = true;
    changed_.notify_all();
  }
  // Counts each request by its method, held and overridden ones included, since Run counts before
  // either is applied.
  int count(const std::string& method) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find(method);
    return it == counts_.end() ? 0 : it->second;
  }
  // Makes an email account directly, as if signed up earlier.
  std::string AddAccount(const std::string& email, const std::string& password) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Goes through the same path as signupNewUser, so the uid continues the shared numbering.
    return NewAccountLocked(email, password);
  }
  // The last id token issued.
  std::string last_id_token() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_id_token_;
  }

 private:
  struct Account {
    std::string email;
    std::string password;
    std::string display_name;
  };

  // Ignores the controller and completes each transfer synchronously on the calling thread.
  class Transport : public rest::Transport {
   public:
    void RunTransfer(rest::Request* request, rest::Response* response,
                     std::unique_ptr<rest::Controller>*) override {
      current_->Run(request, response);
    }
  };
  static std::unique_ptr<rest::Transport> Make() { return std::make_unique<Transport>(); }

  // The last path segment before any query: ".../relyingparty/verifyPassword?key=k" gives
  // "verifyPassword", and ".../v1/token?key=k" gives "token".
  static std::string MethodOf(const std::string& url) {
    std::string path = url.substr(0, url.find('?'));
    return path.substr(path.rfind('/') + 1);
  }

  std::string NewAccountLocked(const std::string& email, const std::string& password) {
    // The counter is pre-incremented, so the first account is "uid-1".
    std::string uid = "uid-" + std::to_string(++next_uid_);
    accounts_[uid] = Account{email, password, ""};
    return uid;
  }

  nlohmann::json TokensLocked(const std::string& uid) {
    // Both tokens share one counter value: the first pair for uid-1 is "id-uid-1-1" and
    // "refresh-uid-1-1".
    const std::string id_token = "id-" + uid + "-" + std::to_string(++next_token_);
    const std::string refresh_token = "refresh-" + uid + "-" + std::to_string(next_token_);
    // Earlier tokens stay in the maps, so an older id or refresh token is still accepted.
    id_tokens_[id_token] = uid;
    refresh_tokens_[refresh_token] = uid;
    last_id_token_ = id_token;
    return {{"localId", uid}, {"idToken", id_token}, {"refreshToken", refresh_token}, {"expiresIn", "3600"}};
  }

  Answer HandleLocked(const std::string& method, const nlohmann::json& body) {
    // An absent member reads as "", so a request without email or password is treated as having
    // empty ones.
    auto text = [&](const char* name) { return body.contains(name) ? body[name].get<std::string>() : std::string(); };
    auto user_of_id_token = [&]() -> std::string {
      auto it = id_tokens_.find(text("idToken"));
      // Empty unless the id token is known and its account still exists, so tokens of a deleted
      // account get INVALID_ID_TOKEN.
      return it == id_tokens_.end() || accounts_.count(it->second) == 0 ? std::string() : it->second;
    };
    if (method == "signupNewUser") {
      std::string uid = NewAccountLocked(text("email"), text("password"));
      nlohmann::json answer = TokensLocked(uid);
      answer["email"] = text("email");
      return Answer{200, answer.dump()};
    }
    if (method == "verifyPassword") {
      // Accounts without an email, the anonymous ones, never match. The map walks uids as strings,
      // so "uid-10" is tried before "uid-2".
      for (const auto& [uid, account] : accounts_) {
        if (!account.email.empty() && account.email == text("email")) {
          if (account.password != text("password")) return Error("INVALID_PASSWORD");
          nlohmann::json answer = TokensLocked(uid);
          answer["email"] = account.email;
          return Answer{200, answer.dump()};
        }
      }
      return Error("EMAIL_NOT_FOUND");
    }
    if (method == "getAccountInfo") {
      const std::string uid = user_of_id_token();
      if (uid.empty()) return Error("INVALID_ID_TOKEN");
      const Account& account = accounts_[uid];
      nlohmann::json user = {{"localId", uid}, {"email", account.email}, {"displayName", account.display_name}};
      // A password hash is sent only for accounts with a password, which is what lets the client
      // tell it has one.
      if (!account.password.empty()) user["passwordHash"] = "UkVEQUNURUQ=";
      return Answer{200, nlohmann::json{{"users", {user}}}.dump()};
    }
    if (method == "setAccountInfo") {
      const std::string uid = user_of_id_token();
      if (uid.empty()) return Error("INVALID_ID_TOKEN");
      Account& account = accounts_[uid];
      if (body.contains("displayName")) account.display_name = text("displayName");
      nlohmann::json answer = {{"localId", uid}, {"email", account.email}, {"displayName", account.display_name}};
      // New tokens are issued only when the password changes; a display name change keeps the
      // current ones.
      if (body.contains("password")) {
        account.password = text("password");
        answer.update(TokensLocked(uid));
      }
      return Answer{200, answer.dump()};
    }
    if (method == "deleteAccount") {
      const std::string uid = user_of_id_token();
      if (uid.empty()) return Error("INVALID_ID_TOKEN");
      // Only the account is erased; its tokens stay in the maps, but the account checks reject
      // them afterwards.
      accounts_.erase(uid);
      return Answer{200, "{}"};
    }
    if (method == "token") {
      auto it = refresh_tokens_.find(text("refreshToken"));
      if (it == refresh_tokens_.end()) return Error("INVALID_REFRESH_TOKEN");
      // A refresh token outliving its account is told apart from an unknown one.
      if (accounts_.count(it->second) == 0) return Error("USER_NOT_FOUND");
      nlohmann::json tokens = TokensLocked(it->second);
      // The exchange answers in snake_case, and access_token carries the same value as id_token.
      return Answer{200, nlohmann::json{{"id_token", tokens["idToken"]},
                                        {"access_token", tokens["idToken"]},
                                        {"refresh_token", tokens["refreshToken"]},
                                        {"expires_in", "3600"}}
                             .dump()};
    }
    return Error("UNKNOWN_METHOD");
  }

  void Run(rest::Request* request, rest::Response* response) {
    std::string body;
    // Rewound first, so the whole body is copied even if the transfer already read part of it.
    request->set_read_position(0);
    request->CopyBodyToText(&body);
    const std::string method = MethodOf(request->url());
    Answer answer;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Counted under the lock before the hold, so count() already includes a request that is
      // waiting.
      ++counts_[method];
      if (hold_method_ == method) {
        hold_method_.clear();
        held_ = true;
        changed_.notify_all();
        // wait releases the mutex, so WaitUntilHeld, Release and other requests can proceed while
        // this one is parked.
        changed_.wait(lock, [&] { return released_; });
        held_ = false;
        released_ = false;
      }
      auto it = overrides_.find(method);
      // An override takes precedence and leaves accounts and tokens untouched, since HandleLocked
      // is not called.
      if (it != overrides_.end() && !it->second.empty()) {
        answer = it->second.front();
        it->second.pop_front();
      } else {
        // Parsed without exceptions, so a body that is not JSON reaches the handler as a discarded
        // value instead of throwing.
        answer = HandleLocked(method, nlohmann::json::parse(body, nullptr, false));
      }
    }
    // The answer is built after the lock is released. The reason phrase "X" is arbitrary, since
    // only the status number is given.
    std::string status_line = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\n";
    response->TakeHeaderLine(status_line.data(), status_line.size());
    // 32 is the length of "Content-Type: application/json\r\n": 30 characters of text plus CR and
    // LF.
    response->TakeHeaderLine("Content-Type: application/json\r\n", 32);
    // The blank line ends the headers before any body chunk is given.
    response->TakeHeaderLine("\r\n", 2);
    // An empty body is never passed as a chunk, so it reaches the response as no body at all.
    if (!answer.body.empty()) response->TakeBodyChunk(answer.body.data(), answer.body.size());
    request->SetCompleted();
    response->SetCompleted();
  }

  // The transport made by Make has no pointer of its own, so it finds the live service through
  // this static.
  static inline FakeIdentityService* current_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::deque<Answer>> overrides_;
  std::string hold_method_;
  // held_ and released_ hand a single parked request back and forth between Run and the test
  // thread.
  bool held_ = false;
  bool released_ = false;
  std::map<std::string, int> counts_;
  std::map<std::string, Account> accounts_;
  // Both token maps point to uids, so tokens are checked against accounts_ when used, not when the
  // account is deleted.
  std::map<std::string, std::string> id_tokens_;
  std::map<std::string, std::string> refresh_tokens_;
  std::string last_id_token_;
  int next_uid_ = 0;
  int next_token_ = 0;
};

}  // namespace testing
}  // namespace auth
}  // namespace firebase

#endif  // QUILLMERE_AUTH_TESTING_FAKE_IDENTITY_SERVICE_H_
