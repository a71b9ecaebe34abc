/*
 * Tests PersistentConnection by running it on a real scheduler driven by a fake tick clock,
 * against fake sockets (FakeConnections) and a fake token source registered in the App's function
 * registry. Every call into the connection goes through Run, which executes work on the scheduler
 * thread and waits for it. Settle and Advance then let follow-up work run out. Tests feed server
 * messages into the most recent socket and read its sent requests back, often condensed by Summary
 * into "action path" lines. RecordingHandler turns event-handler callbacks into strings, and
 * Outcome with Track records how each response callback completed.
 */
#include "database/connection/persistent_connection.h"

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/connection/testing/fake_connection.h"
#include "database/connection/wire_protocol.h"
#include "database/core/testing/variant_printer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "runtime/app.h"
#include "runtime/reference_counted_future_impl.h"
#include "runtime/testing/fake_tick_clock.h"
#include "runtime/testing/fake_wall_clock.h"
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
using testing::FakeConnections;

// AddGlobalTestEnvironment runs in this initializer during static initialization, so the
// environment is registered before any test runs; gtest takes ownership of it.
const ::testing::Environment* const kDataHome =
    ::testing::AddGlobalTestEnvironment(new firebase::testing::DataHomeEnvironment("qm_pconn"));

// Three distinct token values; tests compare sent bodies against them and search every captured
// log line for them.
constexpr char kToken[] = "secret-id-token-4711";
constexpr char kOtherToken[] = "secret-id-token-0815";
constexpr char kAppCheckToken[] = "secret-attestation-9000";

// The authentication and attestation clients as the App's function registry
// shows them: the current token (entry 0), token fetches (entry 3) and
// attestation tokens (entry 7). Registry entries are plain functions, so the
// one live instance is reached through a global.
class FakeTokenSource {
 public:
  // Publishes this object through the static instance_ so the plain registry functions can reach
  // it; only one FakeTokenSource may be alive at a time, and the destructor clears the pointer.
  FakeTokenSource() { instance_ = this; }
  ~FakeTokenSource() { instance_ = nullptr; }

  // Start calls this before it constructs the connection; the attestation fetcher is registered
  // only on request, so other tests run without one.
  void Register(App* app, bool with_app_check) {
    app->function_registry()->RegisterFunction(kFnAuthGetCurrentToken, &CurrentToken);
    app->function_registry()->RegisterFunction(kFnAuthGetTokenAsync, &FetchToken);
    if (with_app_check) {
      app->function_registry()->RegisterFunction(kFnAppCheckGetTokenAsync, &FetchAppCheck);
    }
  }

  // Guarded because the scheduler thread reads token_ during fetches while the test thread changes
  // it.
  void set_token(std::string token) {
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = std::move(token);
  }
  // Fetches fail with this code (0: they succeed).
  void set_fetch_error(int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    fetch_error_ = error;
  }
  // Fetches stay pending until CompleteHeld.
  void set_hold(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
  }
  // Swaps the held handles out under the lock and completes them outside it, so a completion
  // callback that calls FetchToken again does not block on mutex_. Held fetches always complete
  // with code 0 and the token current at this call, whatever fetch_error_ says.
  void CompleteHeld() {
    std::vector<SafeFutureHandle<std::string>> held;
    std::string token;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held.swap(held_);
      token = token_;
    }
    for (const auto& handle : held) futures_.CompleteWithResult(handle, 0, "", token);
  }

  // The force flag of every auth fetch, in order.
  std::vector<bool> forced() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return forced_;
  }
  // The scheduler clock's time of every auth fetch.
  std::vector<int64_t> fetch_times() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fetch_times_;
  }
  // Not locked, so it is set in SetUp before the scheduler runs any work.
  void set_clock(const TickClock* clock) { clock_ = clock; }

 private:
  // Writes the current token into out, read as a std::string, and always reports success; an empty
  // token_ means no credential.
  static bool CurrentToken(App*, void*, void* out) {
    std::lock_guard<std::mutex> lock(instance_->mutex_);
    *static_cast<std::string*>(out) = instance_->token_;
    return true;
  }
  // args is read as the bool force flag and out as the Future to return. The future is handed out
  // before the lock is taken, and the flag and time are recorded first even when the fetch is
  // held. A held fetch returns without completing; otherwise it completes at once with
  // fetch_error_ as its code and "no network" as the message when that code is nonzero.
  static bool FetchToken(App*, void* args, void* out) {
    FakeTokenSource* self = instance_;
    SafeFutureHandle<std::string> handle = self->futures_.SafeAlloc<std::string>();
    *static_cast<Future<std::string>*>(out) = self->futures_.MakeFuture(handle);
    std::string token;
    int error;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->forced_.push_back(*static_cast<bool*>(args));
      self->fetch_times_.push_back(self->clock_ != nullptr ? self->clock_->NowMs() : 0);
      if (self->hold_) {
        self->held_.push_back(handle);
        return true;
      }
      token = self->token_;
      error = self->fetch_error_;
    }
    self->futures_.CompleteWithResult(handle, error, error ? "no network" : "", token);
    return true;
  }
  // Always completes at once with kAppCheckToken; set_token, set_hold and set_fetch_error have no
  // effect on it.
  static bool FetchAppCheck(App*, void*, void* out) {
    FakeTokenSource* self = instance_;
    SafeFutureHandle<std::string> handle = self->futures_.SafeAlloc<std::string>();
    *static_cast<Future<std::string>*>(out) = self->futures_.MakeFuture(handle);
    self->futures_.CompleteWithResult(handle, 0, "", std::string(kAppCheckToken));
    return true;
  }

  // C++17 inline static, so no out-of-class definition is needed.
  static inline FakeTokenSource* instance_ = nullptr;
  mutable std::mutex mutex_;
  std::string token_;
  int fetch_error_ = 0;
  bool hold_ = false;
  std::vector<bool> forced_;
  std::vector<int64_t> fetch_times_;
  // Handles of fetches parked while hold_ is set, in arrival order.
  std::vector<SafeFutureHandle<std::string>> held_;
  const TickClock* clock_ = nullptr;
  ReferenceCountedFutureImpl futures_{1};
};

// Records every call of the connection's event handler as one line.
class RecordingHandler : public PersistentConnectionEventHandler {
 public:
  void OnConnect() override { Add("connect"); }
  void OnDisconnect() override { Add("disconnect"); }
  // Authentication status is recorded as "auth true" or "auth false".
  void OnAuthStatus(bool authenticated) override {
    Add(authenticated ? "auth true" : "auth false");
  }
  // The whole update map becomes one JSON line, for example "info {\"serverTimeOffset\":2500}".
  void OnServerInfoUpdate(const std::map<Variant, Variant>& updates) override {
    Add("info " + VariantToJson(Variant(updates)));
  }
  // Formats as "data a null tag 5" or "merge a {\"y\":2} tag 6"; the tag suffix appears only when
  // a tag is present.
  void OnDataUpdate(const Path& path, const Variant& data, bool is_merge,
                    std::optional<int64_t> tag) override {
    Add(std::string(is_merge ? "merge " : "data ") + path.str() + " " + VariantToJson(data) +
        (tag ? " tag " + std::to_string(*tag) : ""));
  }

  // Returns everything recorded since the last Take and empties the list, so each check sees only
  // new events; the lock is needed because the connection calls the handler on the scheduler
  // thread.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// A response that remembers how it completed.
struct Outcome {
  // calls counts completions so a test can catch a second one; code keeps -100 until the first
  // completion overwrites it.
  int calls = 0;
  int code = -100;
  std::string message;
};
// The callback captures the shared_ptr, so the Outcome stays alive as long as the connection holds
// the response. Each completion overwrites code and message with the latest values.
ResponsePtr Track(std::shared_ptr<Outcome> outcome) {
  return std::make_shared<Response>([outcome](const ResponsePtr& response) {
    ++outcome->calls;
    outcome->code = response->error_code();
    outcome->message = response->error_message();
  });
}

Variant Json(const char* text) { return JsonToVariant(text); }

// Returns nullptr for a non-map or a missing key; the pointer refers into map and is valid only
// while map lives.
const Variant* Field(const Variant& map, const char* key) {
  if (!map.is_map()) return nullptr;
  auto it = map.map().find(Variant(key));
  return it == map.map().end() ? nullptr : &it->second;
}

// "?" stands for a missing or non-string action, so a malformed request still gets a summary line.
std::string ActionOf(const FakeConnections::Sent& sent) {
  const Variant* action = Field(sent.message, "a");
  return action != nullptr && action->is_string() ? action->string_value() : "?";
}
// Both dereference without a check, so they may only be used on messages that carry "r" and "b"
// respectively.
int64_t NumberOf(const FakeConnections::Sent& sent) { return Field(sent.message, "r")->int64_value(); }
const Variant& BodyOf(const FakeConnections::Sent& sent) { return *Field(sent.message, "b"); }

// "a path" per request: the action and, when the body has one, the path.
std::vector<std::string> Summary(const std::vector<FakeConnections::Sent>& sent, size_t from = 0) {
  // Produces lines such as "q a", "p x" or "s". A body with no "p" yields the action alone, and
  // `from` skips requests already checked.
  std::vector<std::string> lines;
  for (size_t i = from; i < sent.size(); ++i) {
    std::string line = ActionOf(sent[i]);
    if (const Variant* path = Field(BodyOf(sent[i]), "p")) line += std::string(" ") + path->string_value();
    lines.push_back(line);
  }
  return lines;
}

class PersistentConnectionTest : public ::testing::Test {
 protected:
  // A unique app name keeps tests from colliding in the shared app registry; giving the token
  // source the fake clock makes fetch times scheduler-clock times.
  void SetUp() override {
    AppOptions options;
    options.set_app_id("1:1:web:1");
    options.set_api_key("key");
    options.set_project_id("project");
    app_ = apps_.Create(options, firebase::testing::TestApps::UniqueName("pconn"));
    ASSERT_NE(app_, nullptr);
    tokens_.set_clock(&clock_);
  }
  void TearDown() override {
    // The connection is destroyed on the scheduler thread, where it is used; this must come before
    // the shutdown, because Run would wait forever on a stopped worker.
    Run([this] { connection_.reset(); });
    scheduler_.CancelAllAndShutdownWorkerThread();
  }

  // Creates the connection and starts it.
  void Start(bool with_app_check = false, bool stable_jitter = true) {
    tokens_.Register(app_, with_app_check);
    PersistentConnection::Options options;
    options.connection_factory = sockets_.factory();
    options.clock = &clock_;
    // The longest delay of each step, so the pacing is exact.
    if (stable_jitter) options.jitter = [] { return 1.0; };
    // The scheduler, logger and handler are passed by pointer, so those members must outlive the
    // connection; connection_ is declared last and is therefore destroyed first.
    connection_ = std::make_unique<PersistentConnection>(
        app_, HostInfo("127.0.0.1:9000", "ns", false), &scheduler_, &logger_, &handler_,
        std::move(options));
    // Initialization is scheduled on the scheduler thread, and Settle lets the token fetch and
    // socket opening finish. When neither is failing nor held, a socket exists by the time Start
    // returns.
    Run([this] { connection_->ScheduleInitialize(); });
    Settle();
  }

  // Runs `work` on the scheduler thread and waits for it.
  void Run(std::function<void()> work) {
    // Both the promise and work are captured by reference, which is sound only because this call
    // blocks until the task has run.
    std::promise<void> done;
    scheduler_.Schedule([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }
  // Lets every chain of zero-delay work that is due now run out.
  void Settle() {
    // Each empty task queues behind whatever is already due, so up to sixteen successive hops of
    // zero-delay rescheduling run out. Work with a delay stays pending until Advance moves the
    // clock.
    for (int i = 0; i < 16; ++i) Run([] {});
  }
  void Advance(int64_t ms) {
    // The clock moves first so that timers due at the new time fire during the Settle that
    // follows.
    clock_.AdvanceMs(ms);
    Settle();
  }
  // Past the longest pause between attempts.
  void Reconnect() { Advance(60 * 1000); }

  // Earlier attempts stay in sockets_, and every helper below acts only on the newest one.
  std::shared_ptr<FakeConnections::Attempt> Socket() { return sockets_.last(); }
  std::vector<FakeConnections::Sent> Sent() {
    std::vector<FakeConnections::Sent> sent;
    // Copied on the scheduler thread, because that is where the socket's sent list is appended.
    Run([&] { sent = Socket()->sent; });
    return sent;
  }
  // The server's answer to request `number`.
  void Answer(int64_t number, const std::string& status, const Variant& data = Variant()) {
    // Builds {"r":number,"b":{"s":status,"d":data}}, leaving out "d" for a null data. Example:
    // Answer(12, "ok") delivers {"r":12,"b":{"s":"ok"}}.
    Variant body = Variant(std::map<Variant, Variant>{{"s", status}});
    if (!data.is_null()) body.map()[Variant("d")] = data;
    Deliver(Variant(std::map<Variant, Variant>{{"r", number}, {"b", body}}));
  }
  void AnswerLast(const std::string& status, const Variant& data = Variant()) {
    // Answers whatever request went out last on the current socket.
    Answer(NumberOf(Sent().back()), status, data);
  }
  void Deliver(const Variant& message) {
    // The message is delivered on the scheduler thread, and Settle then runs whatever the
    // connection queued in response.
    Run([&] { Socket()->Deliver(message); });
    Settle();
  }
  void Push(const char* json) { Deliver(Json(json)); }
  // The default imitates the server closing; kDisconnectReasonFailToOpen imitates an attempt that
  // never opened.
  void Drop(DisconnectReason reason = kDisconnectReasonOtherSideClose) {
    Run([&] { Socket()->Drop(reason); });
    Settle();
  }
  // The handshake, and with a token the successful authentication.
  void Handshake(const std::string& session = "session") {
    // Ready with server time 0 completes the handshake. The loop then answers "ok" to the first
    // auth request carrying "cred". Without a token there is either no auth request or one with no
    // credential, and nothing is answered.
    Run([&] { Socket()->Ready(0, session); });
    Settle();
    std::vector<FakeConnections::Sent> sent = Sent();
    for (const auto& request : sent) {
      if (ActionOf(request) == "auth" && Field(BodyOf(request), "cred") != nullptr) {
        Answer(NumberOf(request), "ok");
        break;
      }
    }
  }
  template <typename F>
  void Do(F&& operation) {
    // The operation runs on the scheduler thread with the live connection; Settle then flushes the
    // sends it triggers.
    Run([&] { operation(*connection_); });
    Settle();
  }
  PersistentConnection::State State() {
    PersistentConnection::State state;
    Run([&] { state = connection_->state(); });
    return state;
  }

  // Verbose capture lets tests search lines below warning level as well.
  firebase::testing::ScopedLogCapture log_{kLogLevelVerbose};
  firebase::testing::FakeTickClock clock_;
  firebase::testing::FakeWallClock wall_clock_;
  firebase::testing::TestApps apps_{&wall_clock_};
  FakeTokenSource tokens_;
  App* app_ = nullptr;
  Logger logger_{&SystemLogger::Get(), kLogLevelVerbose};
  RecordingHandler handler_;
  FakeConnections sockets_;
  // The scheduler keeps time by the fake clock, so delayed work fires only through Advance.
  // Declaring clock_ earlier keeps it alive until the scheduler and connection are gone.
  scheduler::Scheduler scheduler_{&clock_};
  std::unique_ptr<PersistentConnection> connection_;
};

TEST_F(PersistentConnectionTest, HandshakeWithoutTokenReportsAndSendsStatsFirst) {
  Start();
  ASSERT_EQ(sockets_.count(), 1u);
  EXPECT_TRUE(Socket()->opened);
  EXPECT_EQ(State(), PersistentConnection::kStateConnecting);
  // With no token, the connection reports "auth false" before any socket is ready.
  EXPECT_THAT(handler_.Take(), ElementsAre("auth false"));

  // The offset is server time minus the fake wall clock's time: kStartMs + 2500 yields 2500.
  int64_t server_time = firebase::testing::FakeWallClock::kStartMs + 2500;
  Run([&] { Socket()->Ready(server_time, "s1"); });
  EXPECT_EQ(State(), PersistentConnection::kStateConnected);
  EXPECT_THAT(handler_.Take(), ElementsAre("info {\"serverTimeOffset\":2500}", "connect"));
  std::vector<FakeConnections::Sent> sent = Sent();
  // The stats request is the only request and is numbered 1, with the user agent as a key under
  // "c".
  ASSERT_EQ(sent.size(), 1u);
  std::string agent = HostInfo("127.0.0.1:9000", "ns", false).user_agent();
  EXPECT_THAT(agent, ::testing::StartsWith("sdk."));
  EXPECT_EQ(VariantToJson(sent[0].message),
            "{\"a\":\"s\",\"b\":{\"c\":{\"" + agent + "\":1}},\"r\":1}");

  // Stats go only with the first handshake of the connection object.
  Drop();
  Reconnect();
  Handshake();
  // After the reconnect nothing is sent at all: no stats again, and no auth because there is no
  // token.
  EXPECT_THAT(Summary(Sent()), IsEmpty());
}

// Everything issued while offline goes out after authentication in a fixed
// order, and again (what is left of it) after a dropped socket.
TEST_F(PersistentConnectionTest, RestoresInOrderAfterEveryReconnect) {
  tokens_.set_token(kToken);
  Start();
  QuerySpec tagged(Path("b"), OrderByKey(QueryParams()));
  QuerySpec plain(Path("a"));
  auto put1 = std::make_shared<Outcome>(), put2 = std::make_shared<Outcome>(),
       cas = std::make_shared<Outcome>(), od = std::make_shared<Outcome>();
  // Issued before the handshake, so everything is queued; the tagged listen on b is issued before
  // the plain listen on a.
  Do([&](PersistentConnection& c) {
    c.Put(Path("x"), Variant(1), Track(put1));
    c.Listen(tagged, 7, nullptr);
    c.CompareAndPut(Path("y"), Variant(2), "hash-y", Track(cas));
    c.Listen(plain, std::nullopt, nullptr);
    c.OnDisconnectPut(Path("gone"), Variant(true), Track(od));
    c.Merge(Path("z"), Json("{\"k\":3}"), Track(put2));
  });
  EXPECT_THAT(Summary(Sent()), IsEmpty());

  Run([&] { Socket()->Ready(0, "first-session"); });
  Settle();
  std::vector<FakeConnections::Sent> sent = Sent();
  // Queued work waits for authentication: only stats and the credential go out first.
  ASSERT_THAT(Summary(sent), ElementsAre("s", "auth"));
  EXPECT_TRUE(sent[1].hidden);
  EXPECT_EQ(VariantToJson(BodyOf(sent[1])), std::string("{\"cred\":\"") + kToken + "\"}");
  EXPECT_EQ(State(), PersistentConnection::kStateAuthenticating);

  Answer(NumberOf(sent[1]), "ok");
  sent = Sent();
  // Listens come before writes, "q a" ahead of the earlier-issued "q b". Puts and the merge keep
  // their issue order, and the on-disconnect operation comes last. Numbers run from 1 to 8 without
  // gaps.
  EXPECT_THAT(Summary(sent, 2), ElementsAre("q a", "q b", "p x", "p y", "m z", "o gone"));
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(NumberOf(sent[i]), int64_t(i + 1));
  // A tag (and the query with it) only for the tagged listen; a hash only on
  // the compare-and-put.
  EXPECT_EQ(VariantToJson(BodyOf(sent[2])), "{\"p\":\"a\"}");
  EXPECT_EQ(VariantToJson(BodyOf(sent[3])), "{\"p\":\"b\",\"q\":{\"i\":\".key\"},\"t\":7}");
  EXPECT_EQ(VariantToJson(BodyOf(sent[4])), "{\"d\":1,\"p\":\"x\"}");
  EXPECT_EQ(VariantToJson(BodyOf(sent[5])), "{\"d\":2,\"h\":\"hash-y\",\"p\":\"y\"}");
  EXPECT_EQ(VariantToJson(BodyOf(sent[6])), "{\"d\":{\"k\":3},\"p\":\"z\"}");
  EXPECT_EQ(VariantToJson(BodyOf(sent[7])), "{\"d\":true,\"p\":\"gone\"}");
  // Server time 0 gives an offset equal to minus the wall clock's start time.
  EXPECT_THAT(handler_.Take(), ElementsAre("info {\"serverTimeOffset\":-1700000000000}", "connect",
                                           "auth true"));

  // The merge is answered; the rest is lost with the socket.
  Answer(NumberOf(sent[6]), "ok");
  EXPECT_EQ(put2->code, kErrorNone);
  Drop();
  Reconnect();
  EXPECT_EQ(State(), PersistentConnection::kStateConnecting);
  ASSERT_EQ(sockets_.count(), 2u);
  // The new socket carries the session id of the previous one.
  EXPECT_EQ(Socket()->last_session_id, "first-session");
  // The sent compare-and-put must be rerun by its transaction; the sent
  // on-disconnect operation may or may not be on the server: both fail.
  EXPECT_EQ(cas->code, kErrorDisconnected);
  EXPECT_EQ(od->code, kErrorDisconnected);
  EXPECT_EQ(od->message, GetErrorMessage(kErrorDisconnected));
  // put1 was sent but not answered; it is kept for resending, not failed.
  EXPECT_EQ(put1->calls, 0);

  Handshake("second-session");
  sent = Sent();
  EXPECT_THAT(Summary(sent), ElementsAre("auth", "q a", "q b", "p x"));
  // Numbers keep growing across sockets.
  EXPECT_EQ(NumberOf(sent[0]), 9);
  EXPECT_EQ(NumberOf(sent.back()), 12);
  Answer(12, "ok");
  EXPECT_EQ(put1->calls, 1);
  EXPECT_EQ(put1->code, kErrorNone);
}

TEST_F(PersistentConnectionTest, WritesWhileConnectedGoOutAtOnceAndCompleteWithTheMappedStatus) {
  Start();
  Handshake();
  struct Case {
    const char* status;
    const char* data;
    int code;
    std::string message;
  };
  // Maps server status to code and message. "failure" takes its message from a string payload;
  // "expired_token" gets a map payload's JSON text; an unrecognised status becomes the unknown
  // error with its standard message.
  const Case cases[] = {
      {"ok", nullptr, kErrorNone, ""},
      {"datastale", nullptr, kErrorDataStale, ""},
      {"permission_denied", nullptr, kErrorPermissionDenied,
       GetErrorMessage(kErrorPermissionDenied)},
      {"failure", "\"rules say no\"", kErrorOperationFailed, "rules say no"},
      {"expired_token", "{\"why\":1}", kErrorExpiredToken, "{\"why\":1}"},
      {"something new", nullptr, kErrorUnknownError, GetErrorMessage(kErrorUnknownError)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    auto outcome = std::make_shared<Outcome>();
    Do([&](PersistentConnection& pc) {
      pc.CompareAndPut(Path("t"), Variant(1), "h", Track(outcome));
    });
    // Connected writes are sent immediately, and a compare-and-put goes out with action "p".
    EXPECT_EQ(ActionOf(Sent().back()), "p");
    AnswerLast(c.status, c.data ? Json(c.data) : Variant());
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_EQ(outcome->code, c.code);
    EXPECT_EQ(outcome->message, c.message);
  }

  // On-disconnect operations: sent at once, answered like puts.
  auto od = std::make_shared<Outcome>();
  Do([&](PersistentConnection& pc) { pc.OnDisconnectCancel(Path("q"), Track(od)); });
  // Position 1 means the action is the first key right after the opening brace, with the body
  // holding a null "d" and the path.
  EXPECT_EQ(VariantToJson(Sent().back().message).find("\"a\":\"oc\",\"b\":{\"d\":null,\"p\":\"q\"}"),
            1u);
  AnswerLast("ok");
  EXPECT_EQ(od->code, kErrorNone);

  // A second answer to the same request number changes nothing.
  auto once = std::make_shared<Outcome>();
  Do([&](PersistentConnection& pc) { pc.Put(Path("p"), Variant(1), Track(once)); });
  int64_t number = NumberOf(Sent().back());
  Answer(number, "ok");
  // The first answer completes the request and removes it, so the "failure" that follows finds
  // nothing.
  Answer(number, "failure");
  EXPECT_EQ(once->calls, 1);
  EXPECT_EQ(once->code, kErrorNone);
}

// Data the socket cannot write (a blob has no JSON form) fails at once
// instead of waiting for an answer that never comes, on every socket.
TEST_F(PersistentConnectionTest, UnwritableDataFailsInsteadOfWaiting) {
  Start();
  // A blob Variant has no JSON form, so any request containing it cannot be written.
  Variant blob = Variant::FromMutableBlob("ab", 2);
  auto queued = std::make_shared<Outcome>(), live = std::make_shared<Outcome>(),
       od = std::make_shared<Outcome>(), listen = std::make_shared<Outcome>(),
       fine = std::make_shared<Outcome>();
  QueryParams blob_params;
  blob_params.start_value = blob;
  // Queued while connecting: a blob put, a listen whose start value is the blob, and an ordinary
  // put.
  Do([&](PersistentConnection& pc) {
    pc.Put(Path("a"), blob, Track(queued));
    pc.Listen(QuerySpec(Path("l"), blob_params), 1, Track(listen));
    pc.Put(Path("b"), Variant(1), Track(fine));
  });
  Handshake();
  // Queued requests with blobs fail when the restore tries to send them; the plain put still goes
  // out.
  EXPECT_EQ(queued->code, kErrorInvalidVariantType);
  EXPECT_EQ(listen->code, kErrorInvalidVariantType);
  Do([&](PersistentConnection& pc) {
    pc.Merge(Path("c"), Variant(std::map<Variant, Variant>{{"k", blob}}), Track(live));
    pc.OnDisconnectPut(Path("d"), blob, Track(od));
  });
  // Once connected, the same data fails during the call itself.
  EXPECT_EQ(live->code, kErrorInvalidVariantType);
  EXPECT_EQ(od->code, kErrorInvalidVariantType);
  // Only stats and "p b" reach the socket; no auth appears because there is no token.
  EXPECT_THAT(Summary(Sent()), ElementsAre("s", "p b"));
  Drop();
  Reconnect();
  Handshake();
  // On the next socket only the unanswered "p b" is resent, and each failed request has completed
  // exactly once.
  EXPECT_THAT(Summary(Sent()), ElementsAre("p b"));
  for (const auto& outcome : {queued, live, od, listen}) EXPECT_EQ(outcome->calls, 1);
}

TEST_F(PersistentConnectionTest, AfterAKillWritesFailAndNothingReconnects) {
  Start();
  Handshake();
  auto sent_put = std::make_shared<Outcome>();
  auto sent_od = std::make_shared<Outcome>();
  Do([&](PersistentConnection& pc) {
    pc.Put(Path("a"), Variant(1), Track(sent_put));
    pc.OnDisconnectPut(Path("b"), Variant(1), Track(sent_od));
  });

  log_.Clear();
  // A server kill fails every sent write and on-disconnect operation and leaves the connection
  // disconnected.
  Run([&] { Socket()->Kill("over quota"); });
  Settle();
  EXPECT_EQ(sent_put->code, kErrorDisconnected);
  EXPECT_EQ(sent_od->code, kErrorDisconnected);
  EXPECT_EQ(State(), PersistentConnection::kStateDisconnected);
  // The socket closed itself once, for the shutdown; nothing complained.
  EXPECT_EQ(Socket()->close_reason, kDisconnectReasonShutdown);
  EXPECT_THAT(log_.AtLeast(kLogLevelWarning), IsEmpty());
  // The kill reason is logged below warning level only.
  EXPECT_TRUE(log_.Contains("Reason: over quota"));

  auto late_put = std::make_shared<Outcome>();
  auto late_merge = std::make_shared<Outcome>();
  auto late_od = std::make_shared<Outcome>();
  Do([&](PersistentConnection& pc) {
    pc.Put(Path("b"), Variant(2), Track(late_put));
    pc.Merge(Path("c"), Json("{\"x\":1}"), Track(late_merge));
    pc.OnDisconnectPut(Path("d"), Variant(3), Track(late_od));
  });
  // After a kill, new writes fail at once with kErrorOperationFailed rather than being queued.
  for (const auto& outcome : {late_put, late_merge, late_od}) {
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_EQ(outcome->code, kErrorOperationFailed);
  }
  // Going online again does not lift the server's verdict.
  Do([](PersistentConnection& pc) {
    pc.Interrupt(PersistentConnection::kInterruptOffline);
    pc.Resume(PersistentConnection::kInterruptOffline);
  });
  // Ten minutes of clock time bring no new socket, and the killed one is destroyed.
  Advance(10 * 60 * 1000);
  EXPECT_EQ(sockets_.count(), 1u);
  EXPECT_TRUE(Socket()->destroyed);
}

TEST_F(PersistentConnectionTest, ListenAnswersAndRevocationsRemoveListens) {
  Start();
  Handshake();
  QuerySpec denied(Path("secret"));
  QuerySpec denied_ordered(Path("secret"), OrderByValue(QueryParams()));
  QuerySpec open(Path("public"));
  auto denied_outcome = std::make_shared<Outcome>();
  auto ordered_outcome = std::make_shared<Outcome>();
  auto open_outcome = std::make_shared<Outcome>();
  // Three listens: a denied path, an open path, and an ordered query on the denied path.
  Do([&](PersistentConnection& pc) { pc.Listen(denied, std::nullopt, Track(denied_outcome)); });
  int64_t denied_number = NumberOf(Sent().back());
  Do([&](PersistentConnection& pc) { pc.Listen(open, std::nullopt, Track(open_outcome)); });
  int64_t open_number = NumberOf(Sent().back());
  Do([&](PersistentConnection& pc) { pc.Listen(denied_ordered, 3, Track(ordered_outcome)); });

  // Permission is per path: one refusal leaves the other listens alone.
  Answer(denied_number, "permission_denied");
  Answer(open_number, "ok", Json("{\"w\":[\"no_index\"]}"));
  EXPECT_EQ(denied_outcome->code, kErrorPermissionDenied);
  EXPECT_EQ(denied_outcome->message, GetErrorMessage(kErrorPermissionDenied));
  EXPECT_EQ(open_outcome->code, kErrorNone);
  // A "no_index" warning in a listen answer is logged as an index hint naming the path.
  EXPECT_TRUE(log_.Contains("'\".indexOn\": \"NULL\"' at public"));
  EXPECT_EQ(ordered_outcome->calls, 0);

  // A revocation takes every listen at its path.
  Push("{\"a\":\"c\",\"b\":{\"p\":\"secret\"}}");
  EXPECT_EQ(ordered_outcome->code, kErrorPermissionDenied);

  // Removed listens are neither unlistened nor restored; the open one is.
  Do([&](PersistentConnection& pc) { pc.Unlisten(denied_ordered); });
  // The last request is still the third listen's "q", so no "n" went out for the removed one.
  EXPECT_EQ(ActionOf(Sent().back()), "q");
  Drop();
  Reconnect();
  Handshake();
  EXPECT_THAT(Summary(Sent()), ElementsAre("q public"));
  // A late answer for a removed listen is ignored.
  Answer(denied_number, "ok");
  EXPECT_EQ(denied_outcome->calls, 1);

  Do([&](PersistentConnection& pc) { pc.Unlisten(open); });
  // Unlistening a live listen sends "n" with its path as the body's only field.
  EXPECT_EQ(VariantToJson(Sent().back().message).find("\"a\":\"n\",\"b\":{\"p\":\"public\"}"), 1u);
}

TEST_F(PersistentConnectionTest, TokenChangesAreSentBeforeTheNextOperation) {
  tokens_.set_token(kToken);
  Start();
  Handshake();
  size_t before = Sent().size();

  // An unchanged token sends the operation alone.
  Do([&](PersistentConnection& pc) { pc.Put(Path("a"), Variant(1), nullptr); });
  EXPECT_THAT(Summary(Sent(), before), ElementsAre("p a"));

  tokens_.set_token(kOtherToken);
  Do([&](PersistentConnection& pc) { pc.Put(Path("b"), Variant(1), nullptr); });
  std::vector<FakeConnections::Sent> sent = Sent();
  // A new token goes out as a hidden auth request just ahead of the next operation.
  EXPECT_THAT(Summary(sent, before + 1), ElementsAre("auth", "p b"));
  EXPECT_TRUE(sent[before + 1].hidden);

  tokens_.set_token("");
  Do([&](PersistentConnection& pc) { pc.Listen(QuerySpec(Path("c")), std::nullopt, nullptr); });
  sent = Sent();
  // An empty token sends "unauth" with an empty body ahead of the listen.
  EXPECT_THAT(Summary(sent, before + 3), ElementsAre("unauth", "q c"));
  EXPECT_EQ(VariantToJson(BodyOf(sent[before + 3])), "{}");
}

TEST_F(PersistentConnectionTest, AuthFailuresAndRevocationForceARefreshAndWarnOnTheThird) {
  tokens_.set_token(kToken);
  Start();
  // Each round refuses the credential: the socket closes, and only the third consecutive failure
  // logs a warning.
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    Run([&] { Socket()->Ready(0, "s"); });
    Settle();
    AnswerLast("invalid_token", Variant(std::string("bad token ") + kToken));
    EXPECT_TRUE(Socket()->closed);
    EXPECT_EQ(log_.AtLeast(kLogLevelWarning).size(), i < 3 ? 0u : 1u);
    Reconnect();
  }
  // Four fetches: the first unforced, then one forced fetch after each of the three refusals.
  EXPECT_THAT(tokens_.forced(), ElementsAre(false, true, true, true));

  // A successful authentication stops forcing.
  Handshake();
  Drop();
  Reconnect();
  // After a successful authentication the next fetch is no longer forced.
  EXPECT_EQ(tokens_.forced().back(), false);

  // A revocation by the server closes the socket and forces a refresh too.
  Handshake();
  handler_.Take();
  // An "ac" push drops authentication and the socket, and the fetch after it is forced.
  Push("{\"a\":\"ac\",\"b\":{\"s\":\"expired_token\",\"d\":\"token expired\"}}");
  EXPECT_TRUE(Socket()->closed);
  EXPECT_THAT(handler_.Take(), ElementsAre("auth false", "disconnect"));
  Reconnect();
  EXPECT_EQ(tokens_.forced().back(), true);
}

TEST_F(PersistentConnectionTest, NoTokenReachesTheLog) {
  tokens_.set_token(kToken);
  Start(/*with_app_check=*/true);
  // With attestation registered, the socket is given the attestation token when it opens.
  EXPECT_EQ(Socket()->app_check_token, kAppCheckToken);
  Run([&] { Socket()->Ready(0, "s"); });
  Settle();
  // A server that echoes the credential it refused.
  AnswerLast("invalid_token", Variant(std::string("refused ") + kToken));
  Reconnect();
  Handshake();
  Push((std::string("{\"a\":\"ac\",\"b\":{\"s\":\"invalid_token\",\"d\":\"") + kToken + "\"}}").c_str());
  Reconnect();
  Handshake();
  Run([&] { connection_->AppCheckTokenChanged(kOtherToken); });
  Settle();
  EXPECT_EQ(ActionOf(Sent().back()), "appcheck");
  EXPECT_TRUE(Sent().back().hidden);
  AnswerLast("invalid", Variant(std::string("bad ") + kOtherToken));
  tokens_.set_token(kOtherToken);
  Do([&](PersistentConnection& pc) { pc.Put(Path("a"), Variant(1), nullptr); });

  std::vector<firebase::testing::ScopedLogCapture::Line> lines = log_.lines();
  // Asserted non-empty so the scan below cannot pass vacuously.
  ASSERT_FALSE(lines.empty());
  for (const auto& [level, text] : lines) {
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
    EXPECT_EQ(text.find(kOtherToken), std::string::npos) << text;
    EXPECT_EQ(text.find(kAppCheckToken), std::string::npos) << text;
  }
  // The echoed credential is replaced by "(hidden)" in the failure line.
  EXPECT_TRUE(log_.Contains("Authentication failed: invalid_token (refused (hidden))"));
}

TEST_F(PersistentConnectionTest, ServerPushesReachTheHandlerAndMalformedOnesAreDropped) {
  Start();
  Handshake();
  handler_.Take();
  struct Case {
    const char* message;
    const char* event;  // null: no event
  };
  // Three well-formed pushes produce events. The rest are malformed: an empty or non-map merge,
  // unknown or non-string actions, a missing or non-string path, missing data, non-map or missing
  // bodies, a bad or unknown request number, and non-object messages.
  const Case cases[] = {
      {"{\"a\":\"d\",\"b\":{\"p\":\"a/b\",\"d\":{\"x\":1}}}", "data a/b {\"x\":1}"},
      {"{\"a\":\"d\",\"b\":{\"p\":\"a\",\"d\":null,\"t\":5}}", "data a null tag 5"},
      {"{\"a\":\"m\",\"b\":{\"p\":\"a\",\"d\":{\"y\":2},\"t\":6}}", "merge a {\"y\":2} tag 6"},
      {"{\"a\":\"m\",\"b\":{\"p\":\"a\",\"d\":{}}}", nullptr},
      {"{\"a\":\"m\",\"b\":{\"p\":\"a\",\"d\":3}}", nullptr},
      {"{\"a\":\"rm\",\"b\":{\"p\":\"a\",\"d\":[]}}", nullptr},
      {"{\"a\":\"sd\",\"b\":{\"msg\":\"hello\"}}", nullptr},
      {"{\"a\":\"zz\",\"b\":{}}", nullptr},
      {"{\"a\":\"d\",\"b\":{\"d\":1}}", nullptr},
      {"{\"a\":\"d\",\"b\":{\"p\":7,\"d\":1}}", nullptr},
      {"{\"a\":\"d\",\"b\":{\"p\":\"a\"}}", nullptr},
      {"{\"a\":\"d\",\"b\":[1]}", nullptr},
      {"{\"a\":\"c\",\"b\":{}}", nullptr},
      {"{\"a\":\"ac\",\"b\":7}", nullptr},
      {"{\"a\":5,\"b\":{}}", nullptr},
      {"{\"a\":\"d\"}", nullptr},
      {"{\"r\":\"1\",\"b\":{}}", nullptr},
      {"{\"r\":-4,\"b\":{}}", nullptr},
      {"{\"r\":999,\"b\":{\"s\":\"ok\"}}", nullptr},
      {"{\"error\":\"bad\"}", nullptr},
      {"[1,2]", nullptr},
      {"\"text\"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Push(c.message);
    std::vector<std::string> events = handler_.Take();
    // The auth revocation with a malformed body still ends the socket.
    if (std::string(c.message).find("\"ac\"") != std::string::npos) {
      EXPECT_THAT(events, ElementsAre("auth false", "disconnect"));
      Reconnect();
      Handshake();
      handler_.Take();
      continue;
    }
    if (c.event != nullptr) {
      EXPECT_THAT(events, ElementsAre(c.event));
    } else {
      EXPECT_THAT(events, IsEmpty());
    }
  }
  // An empty merge is dropped with a log line, not passed to the handler.
  EXPECT_TRUE(log_.Contains("ignoring empty merge for path a"));
  // Malformed pushes leave the socket connected.
  EXPECT_EQ(State(), PersistentConnection::kStateConnected);
}

TEST_F(PersistentConnectionTest, GoingOfflineClosesAndOnlyResumeReconnects) {
  Start();
  Handshake();
  // Going offline closes the socket with the manual reason, and no timer brings it back.
  Do([](PersistentConnection& pc) { pc.Interrupt(PersistentConnection::kInterruptOffline); });
  EXPECT_TRUE(Socket()->closed);
  EXPECT_EQ(Socket()->close_reason, kDisconnectReasonManual);
  Advance(10 * 60 * 1000);
  EXPECT_EQ(sockets_.count(), 1u);

  // Writes wait for the way back.
  auto outcome = std::make_shared<Outcome>();
  Do([&](PersistentConnection& pc) {
    pc.Put(Path("a"), Variant(1), Track(outcome));
    pc.Resume(PersistentConnection::kInterruptOffline);
  });
  // Resume opens a new socket at once, without waiting for backoff.
  ASSERT_EQ(sockets_.count(), 2u);
  Handshake();
  EXPECT_THAT(Summary(Sent()), ElementsAre("p a"));
  // A second Resume while online opens no further socket.
  Do([](PersistentConnection& pc) { pc.Resume(PersistentConnection::kInterruptOffline); });
  EXPECT_EQ(sockets_.count(), 2u);
  EXPECT_EQ(State(), PersistentConnection::kStateConnected);
}

TEST_F(PersistentConnectionTest, PurgeCancelsEveryPendingWrite) {
  Start();
  auto put = std::make_shared<Outcome>(), od = std::make_shared<Outcome>();
  Do([&](PersistentConnection& pc) {
    pc.Put(Path("a"), Variant(1), Track(put));
    pc.OnDisconnectMerge(Path("b"), Json("{\"c\":1}"), Track(od));
    // Purging while still connecting cancels both queued requests with kErrorWriteCanceled.
    pc.PurgeOutstandingWrites();
  });
  EXPECT_EQ(put->code, kErrorWriteCanceled);
  EXPECT_EQ(od->code, kErrorWriteCanceled);
  Handshake();
  // Nothing cancelled is restored; only stats go out.
  EXPECT_THAT(Summary(Sent()), ElementsAre("s"));
}

// Failed attempts back off exponentially; a healthy connection or the user
// going online starts the schedule again.
TEST_F(PersistentConnectionTest, ReconnectsBackOffOnTheSchedulerClock) {
  // A failing fetch ends every attempt before a socket opens, so attempts are counted through
  // fetch_times.
  tokens_.set_fetch_error(1);
  Start();
  const int64_t expected[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (int64_t delay : expected) {
    SCOPED_TRACE(delay);
    size_t fetches = tokens_.fetch_times().size();
    // Each attempt fires exactly at its delay and never 1 ms earlier; delays double from 1000 to a
    // 30000 cap.
    Advance(delay - 1);
    EXPECT_EQ(tokens_.fetch_times().size(), fetches);
    Advance(1);
    EXPECT_EQ(tokens_.fetch_times().size(), fetches + 1);
  }
  EXPECT_EQ(sockets_.count(), 0u);

  // Sockets refused before the handshake are paced the same way.
  tokens_.set_fetch_error(0);
  Advance(30000);
  ASSERT_EQ(sockets_.count(), 1u);
  // A socket that fails to open keeps the capped 30000 pace.
  Drop(kDisconnectReasonFailToOpen);
  Advance(29999);
  EXPECT_EQ(sockets_.count(), 1u);
  Advance(1);
  EXPECT_EQ(sockets_.count(), 2u);

  // A connection that lasted resets the schedule: the next attempt is
  // immediate, the one after it waits a second.
  Handshake();
  Advance(30000);
  // After 30 s connected, a drop reconnects immediately and the next failure waits 1000.
  Drop();
  EXPECT_EQ(sockets_.count(), 3u);
  Drop(kDisconnectReasonFailToOpen);
  Advance(999);
  EXPECT_EQ(sockets_.count(), 3u);
  Advance(1);
  EXPECT_EQ(sockets_.count(), 4u);

  // A connection that dropped soon after its handshake does not.
  Handshake();
  Advance(100);
  // A drop 100 ms after the handshake keeps backing off: the delay doubles from 1000 to 2000.
  Drop();
  Advance(1999);
  EXPECT_EQ(sockets_.count(), 4u);
  Advance(1);
  EXPECT_EQ(sockets_.count(), 5u);

  // Going offline cancels a waiting attempt; going online tries at once.
  Drop(kDisconnectReasonFailToOpen);
  // Offline cancels the pending attempt; Resume then opens socket six with no delay.
  Do([](PersistentConnection& pc) { pc.Interrupt(PersistentConnection::kInterruptOffline); });
  Advance(60000);
  EXPECT_EQ(sockets_.count(), 5u);
  Do([](PersistentConnection& pc) { pc.Resume(PersistentConnection::kInterruptOffline); });
  EXPECT_EQ(sockets_.count(), 6u);
}

// Token fetches complete on another thread while the attestation token
// changes from several threads; the connection opens exactly once.
TEST_F(PersistentConnectionTest, TokenCompletionsFromOtherThreads) {
  tokens_.set_token(kToken);
  tokens_.set_hold(true);
  Start();
  EXPECT_EQ(State(), PersistentConnection::kStateGettingToken);
  // The held fetch completes off the scheduler thread while four threads call AppCheckTokenChanged
  // directly, 80 calls in all, without Run.
  std::thread completer([this] { tokens_.CompleteHeld(); });
  std::vector<std::thread> changers;
  for (int i = 0; i < 4; ++i) {
    changers.emplace_back([this, i] {
      for (int j = 0; j < 20; ++j) connection_->AppCheckTokenChanged("ac-" + std::to_string(i * 100 + j));
    });
  }
  completer.join();
  for (std::thread& thread : changers) thread.join();
  Settle();
  // Exactly one socket results, and none of the 80 changes was sent as its own request.
  ASSERT_EQ(sockets_.count(), 1u);
  EXPECT_EQ(State(), PersistentConnection::kStateConnecting);
  Handshake();
  EXPECT_EQ(State(), PersistentConnection::kStateConnected);

  // Once connected a change is sent, hidden; the same token again is not.
  Run([&] { connection_->AppCheckTokenChanged("fresh"); });
  Settle();
  Run([&] { connection_->AppCheckTokenChanged("fresh"); });
  Settle();
  std::vector<FakeConnections::Sent> sent = Sent();
  // Only the first "fresh" is sent; repeating an unchanged token sends nothing.
  EXPECT_THAT(Summary(sent), ElementsAre("s", "auth", "appcheck"));
  EXPECT_EQ(VariantToJson(BodyOf(sent.back())), "{\"token\":\"fresh\"}");
}

}  // namespace
}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase
