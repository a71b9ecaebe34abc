// The persistent connection over real WebSockets against the local
// emulator's database: what it sends after a dropped socket (read back from
// the emulator's frame log), what happens to writes in flight when the socket
// drops or the server kills it, listen refusals and revocations, and an auth
// revocation that forces a token refresh.
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/connection/host_info.h"
#include "database/connection/persistent_connection.h"
#include "database/connection/wire_protocol.h"
#include "emulator/testing/emulator_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "runtime/app.h"
#include "runtime/reference_counted_future_impl.h"
#include "runtime/scheduler.h"
#include "runtime/testing/scoped_log_capture.h"
#include "runtime/testing/test_apps.h"
#include "runtime/variant_json.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const ::testing::Environment* const kDataHome =
    ::testing::AddGlobalTestEnvironment(new firebase::testing::DataHomeEnvironment("qm_pconn_e2e"));

// Long enough for a loaded machine; a failure, not a pace.
constexpr auto kPatience = std::chrono::seconds(60);

// The authentication client as the registry shows it: the current token
// (entry 0) and token fetches (entry 3), recording whether each was forced.
class TokenSource {
 public:
  TokenSource() { instance_ = this; }
  ~TokenSource() { instance_ = nullptr; }
  void Register(App* app) {
    app->function_registry()->RegisterFunction(kFnAuthGetCurrentToken, &Current);
    app->function_registry()->RegisterFunction(kFnAuthGetTokenAsync, &Fetch);
  }
  void set_token(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = token;
  }
  std::vector<bool> forced() {
    std::lock_guard<std::mutex> lock(mutex_);
    return forced_;
  }

 private:
  static bool Current(App*, void*, void* out) {
    std::lock_guard<std::mutex> lock(instance_->mutex_);
    *static_cast<std::string*>(out) = instance_->token_;
    return true;
  }
  static bool Fetch(App*, void* args, void* out) {
    TokenSource* self = instance_;
    std::string token;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->forced_.push_back(*static_cast<bool*>(args));
      token = self->token_;
    }
    SafeFutureHandle<std::string> handle = self->futures_.SafeAlloc<std::string>();
    *static_cast<Future<std::string>*>(out) = self->futures_.MakeFuture(handle);
    self->futures_.CompleteWithResult(handle, 0, "", token);
    return true;
  }

  static inline TokenSource* instance_ = nullptr;
  std::mutex mutex_;
  std::string token_;
  std::vector<bool> forced_;
  ReferenceCountedFutureImpl futures_{1};
};

// Counts the event handler's calls and lets the test wait for them.
class Events : public PersistentConnectionEventHandler {
 public:
  void OnConnect() override { Add("connect"); }
  void OnDisconnect() override { Add("disconnect"); }
  void OnAuthStatus(bool authenticated) override { Add(authenticated ? "auth true" : "auth false"); }
  void OnServerInfoUpdate(const std::map<Variant, Variant>&) override {}
  void OnDataUpdate(const Path& path, const Variant& data, bool is_merge,
                    std::optional<int64_t>) override {
    Add(std::string(is_merge ? "merge " : "data ") + path.str() + " " + VariantToJson(data));
  }

  int Count(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_[event];
  }
  // Waits until `event` has happened `times` times in all.
  bool WaitFor(const std::string& event, int times = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return counts_[event] >= times; });
  }

 private:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[event];
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> counts_;
};

// A response the test can wait on.
class Waiter {
 public:
  ResponsePtr response() {
    return std::make_shared<Response>([this](const ResponsePtr& r) {
      std::lock_guard<std::mutex> lock(mutex_);
      codes_.push_back(r->error_code());
      changed_.notify_all();
    });
  }
  // The code of the `n`-th completion (1 first); -100 when it never came.
  int Code(size_t n = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, kPatience, [&] { return codes_.size() >= n; })) return -100;
    return codes_[n - 1];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> codes_;
};

class PersistentConnectionEmulatorTest : public quillmere::testing::EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    AppOptions options;
    options.set_app_id("1:1:web:1");
    options.set_api_key("key");
    options.set_project_id("project");
    app_ = apps_.Create(options, firebase::testing::TestApps::UniqueName("pconn-e2e"));
    ASSERT_NE(app_, nullptr);
    tokens_.Register(app_);
    static int counter = 0;
    namespace_ = "pconn" + std::to_string(++counter);
  }
  void TearDown() override {
    Run([this] { connection_.reset(); });
    scheduler_.CancelAllAndShutdownWorkerThread();
  }

  void Start() {
    PersistentConnection::Options options;
    // Short pauses: these tests are about what is sent, not when.
    options.backoff.initial_ms = 10;
    options.backoff.max_ms = 50;
    connection_ = std::make_unique<PersistentConnection>(
        app_, HostInfo("127.0.0.1:" + std::to_string(emulator_->http_port()), namespace_, false),
        &scheduler_, &logger_, &events_, std::move(options));
    Run([this] { connection_->ScheduleInitialize(); });
  }
  void Run(std::function<void()> work) {
    std::promise<void> done;
    scheduler_.Schedule([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }
  template <typename F>
  void Do(F&& operation) {
    Run([&] { operation(*connection_); });
  }

  // An ID token of a new anonymous account of the emulator's identity
  // service.
  std::string SignUp() {
    quillmere::testing::HttpReply reply =
        emulator_->Call("POST", "/v1/accounts:signUp?key=key", "{\"returnSecureToken\":true}");
    EXPECT_EQ(reply.status, 200) << reply.body;
    Variant body = JsonToVariant(reply.body);
    auto it = body.is_map() ? body.map().find(Variant("idToken")) : body.map().end();
    return body.is_map() && it != body.map().end() && it->second.is_string()
               ? it->second.string_value()
               : "";
  }
  quillmere::testing::HttpReply Control(const std::string& method, const std::string& path,
                                        const std::string& body = "") {
    quillmere::testing::HttpReply reply = emulator_->Call(method, "/control/database/" + path, body);
    EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
    return reply;
  }
  void Fault(const std::string& json) { Control("POST", "faults", json); }
  Variant Data(const std::string& path) {
    return JsonToVariant(Control("GET", "data/" + namespace_ + "/" + path).body);
  }
  // The number of requests the server holds unanswered on its sockets.
  int64_t Held() {
    Variant list = JsonToVariant(Control("GET", "connections").body);
    int64_t held = 0;
    for (const Variant& c : list.map()[Variant("connections")].vector()) {
      auto it = c.map().find(Variant("held"));
      if (it != c.map().end() && it->second.is_int64()) held += it->second.int64_value();
    }
    return held;
  }
  size_t Sockets() {
    Variant list = JsonToVariant(Control("GET", "connections").body);
    return list.map()[Variant("connections")].vector().size();
  }
  // Polls the control API until the server holds `count` answers / has
  // `count` sockets open.
  bool WaitHeld(int64_t count) {
    return Poll([&] { return Held() >= count; });
  }
  bool WaitSockets(size_t count) {
    return Poll([&] { return Sockets() >= count; });
  }
  template <typename F>
  bool Poll(F done) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // "action path" of each request frame the client sent on sockets whose
  // upgrade target holds `target_part`.
  std::vector<std::string> RequestsSent(const std::string& target_part) {
    std::vector<std::string> requests;
    for (const auto& entry : emulator_->RequestLog()) {
      if (entry.method != "FRAME_IN" || entry.target.find(target_part) == std::string::npos) continue;
      Variant frame = JsonToVariant(entry.body);
      if (!frame.is_map()) continue;
      const Variant& d = frame.map()[Variant("d")];
      if (!d.is_map() || d.map().count(Variant("a")) == 0) continue;
      std::string line = d.map().at(Variant("a")).string_value();
      const Variant& b = d.map().count(Variant("b")) ? d.map().at(Variant("b")) : Variant::Null();
      if (b.is_map() && b.map().count(Variant("p"))) line += " " + VariantToJson(b.map().at(Variant("p")));
      requests.push_back(line);
    }
    return requests;
  }

  firebase::testing::ScopedLogCapture log_{kLogLevelVerbose};
  firebase::testing::TestApps apps_;
  TokenSource tokens_;
  App* app_ = nullptr;
  std::string namespace_;
  Logger logger_{&SystemLogger::Get(), kLogLevelVerbose};
  Events events_;
  scheduler::Scheduler scheduler_;
  std::unique_ptr<PersistentConnection> connection_;
};

// After a dropped socket the next one gets, in order: the credential, the
// listens in query order, the unanswered puts in put order, then the
// on-disconnect operations queued meanwhile.
TEST_F(PersistentConnectionEmulatorTest, RestoreOrderAfterADroppedSocket) {
  std::string token = SignUp();
  ASSERT_FALSE(token.empty());
  tokens_.set_token(token);
  Start();
  ASSERT_TRUE(events_.WaitFor("auth true"));
  Waiter listen_b, listen_a, put_x, put_y, put_z, gone;
  Do([&](PersistentConnection& pc) {
    pc.Listen(QuerySpec(Path("b"), OrderByKey(QueryParams())), 5, listen_b.response());
    pc.Listen(QuerySpec(Path("a")), std::nullopt, listen_a.response());
  });
  ASSERT_EQ(listen_a.Code(), kErrorNone);
  ASSERT_EQ(listen_b.Code(), kErrorNone);

  // Two puts go unanswered on the first socket; its successor's handshake
  // waits, so the last put and the on-disconnect operation queue up.
  Fault("{\"kind\":\"hold\",\"action\":\"p\",\"times\":2}");
  Do([&](PersistentConnection& pc) {
    pc.Put(Path("x"), Variant(1), put_x.response());
    pc.Put(Path("y"), Variant(2), put_y.response());
  });
  ASSERT_TRUE(WaitHeld(2));
  Fault("{\"kind\":\"hold\",\"action\":\"h\"}");
  Control("POST", "connections/drop", "{}");
  ASSERT_TRUE(events_.WaitFor("disconnect"));
  Do([&](PersistentConnection& pc) {
    pc.Put(Path("z"), Variant(3), put_z.response());
    pc.OnDisconnectPut(Path("gone"), Variant(true), gone.response());
  });
  ASSERT_TRUE(WaitSockets(1));  // the successor, its handshake held
  Control("POST", "connections/release", "{}");

  EXPECT_EQ(put_x.Code(), kErrorNone);
  EXPECT_EQ(put_y.Code(), kErrorNone);
  EXPECT_EQ(put_z.Code(), kErrorNone);
  EXPECT_EQ(gone.Code(), kErrorNone);
  EXPECT_EQ(VariantToJson(Data("x")), "1");
  EXPECT_EQ(VariantToJson(Data("z")), "3");
  // The second socket names the first one's session.
  EXPECT_THAT(RequestsSent("&ls="), ElementsAre("auth", "q \"a\"", "q \"b\"", "p \"x\"", "p \"y\"",
                                                "p \"z\"", "o \"gone\""));
  EXPECT_EQ(events_.Count("connect"), 2);
  for (const auto& [level, text] : log_.lines()) ASSERT_EQ(text.find(token), std::string::npos) << text;
}

TEST_F(PersistentConnectionEmulatorTest, ADroppedSocketFailsSentComparedPutsAndResendsPlainOnes) {
  Start();
  ASSERT_TRUE(events_.WaitFor("connect"));
  Waiter compared, plain;
  Fault("{\"kind\":\"hold\",\"action\":\"p\",\"times\":2}");
  Do([&](PersistentConnection& pc) {
    pc.CompareAndPut(Path("t"), Variant(1), "any-hash", compared.response());
    pc.Put(Path("u"), Variant(2), plain.response());
  });
  ASSERT_TRUE(WaitHeld(2));
  Control("POST", "connections/drop", "{}");
  EXPECT_EQ(compared.Code(), kErrorDisconnected);
  EXPECT_EQ(plain.Code(), kErrorNone);
  EXPECT_EQ(VariantToJson(Data("u")), "2");
  EXPECT_EQ(VariantToJson(Data("t")), "null");
}

TEST_F(PersistentConnectionEmulatorTest, AfterAKillWritesFailAndTheConnectionStaysDown) {
  Start();
  ASSERT_TRUE(events_.WaitFor("connect"));
  Waiter in_flight, later;
  Fault("{\"kind\":\"hold\",\"action\":\"p\"}");
  Do([&](PersistentConnection& pc) { pc.Put(Path("a"), Variant(1), in_flight.response()); });
  ASSERT_TRUE(WaitHeld(1));
  Control("POST", "connections/kill", "{\"reason\":\"maintenance\"}");
  EXPECT_EQ(in_flight.Code(), kErrorDisconnected);
  ASSERT_TRUE(events_.WaitFor("disconnect"));
  Do([&](PersistentConnection& pc) { pc.Put(Path("b"), Variant(2), later.response()); });
  EXPECT_EQ(later.Code(), kErrorOperationFailed);
  PersistentConnection::State state;
  Run([&] { state = connection_->state(); });
  EXPECT_EQ(state, PersistentConnection::kStateDisconnected);
  EXPECT_EQ(events_.Count("connect"), 1);
  EXPECT_TRUE(log_.Contains("Reason: maintenance"));
}

// Permission is decided per path; a listen the rules stop allowing is
// revoked and forgotten.
TEST_F(PersistentConnectionEmulatorTest, ListenRefusalsAndRevocations) {
  Control("PUT", "rules/" + namespace_,
          "{\"rules\":{\"public\":{\".read\":true},\"open\":{\".read\":true}}}");
  Start();
  ASSERT_TRUE(events_.WaitFor("connect"));
  Waiter secret, open, shared;
  Do([&](PersistentConnection& pc) {
    pc.Listen(QuerySpec(Path("secret")), std::nullopt, secret.response());
    pc.Listen(QuerySpec(Path("public")), std::nullopt, shared.response());
    pc.Listen(QuerySpec(Path("open")), std::nullopt, open.response());
  });
  EXPECT_EQ(secret.Code(), kErrorPermissionDenied);
  EXPECT_EQ(shared.Code(), kErrorNone);
  EXPECT_EQ(open.Code(), kErrorNone);

  Control("PUT", "rules/" + namespace_, "{\"rules\":{\"open\":{\".read\":true}}}");
  EXPECT_EQ(shared.Code(2), kErrorPermissionDenied);

  // Only the listen still allowed comes back after a reconnect.
  Control("POST", "connections/drop", "{}");
  ASSERT_TRUE(events_.WaitFor("connect", 2));
  EXPECT_EQ(open.Code(2), kErrorNone);
  EXPECT_THAT(RequestsSent("&ls="), ElementsAre("q \"open\""));
}

TEST_F(PersistentConnectionEmulatorTest, AnAuthRevocationForcesATokenRefresh) {
  std::string token = SignUp();
  tokens_.set_token(token);
  Start();
  ASSERT_TRUE(events_.WaitFor("auth true"));
  Control("POST", "connections/revoke_auth", "{\"status\":\"expired_token\",\"reason\":\"gone\"}");
  ASSERT_TRUE(events_.WaitFor("auth false"));
  ASSERT_TRUE(events_.WaitFor("auth true", 2));
  std::vector<bool> forced = tokens_.forced();
  ASSERT_EQ(forced.size(), 2u);
  EXPECT_FALSE(forced[0]);
  EXPECT_TRUE(forced[1]);
  for (const auto& [level, text] : log_.lines()) ASSERT_EQ(text.find(token), std::string::npos) << text;
}

}  // namespace
}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase
