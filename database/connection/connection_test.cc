/*
 * Drives Connection through fake WebSocket clients whose open, message, close and error events the
 * test delivers by hand. A recording handler turns each handler call into one text line, so
 * expectations compare transcripts. The scheduler runs on a fake tick clock, so keep-alive frames
 * and the handshake deadline fire only when a test advances time. The fixture builds a Connection,
 * optionally opens it and delivers the server handshake, then inspects what the fake socket sent
 * and how often it was closed.
 */
#include "database/connection/connection.h"

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/connection/testing/fake_web_socket_client.h"
#include "database/connection/testing/text_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "runtime/log.h"
#include "runtime/scheduler.h"
#include "runtime/semaphore.h"
#include "runtime/testing/fake_tick_clock.h"
#include "runtime/testing/scoped_log_capture.h"
#include "runtime/variant_json.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {
namespace {

using testing::FakeSocket;
using testing::FakeWebSocketClients;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::IsPrefixRunSuffix;

// Writes every handler call as one line, so a test compares transcripts.
class RecordingHandler : public ConnectionEventHandler {
 public:
  // Runs after each call is recorded, with its line; a test uses it to act
  // from inside a call (as the persistent connection does).
  std::function<void(const std::string&)> after_event;

  // Returns a copy taken under the lock, because handler calls can arrive on the scheduler thread
  // while the test thread reads.
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  void OnCacheHost(const std::string& host) override { Record("cache_host " + host); }
  void OnReady(int64_t timestamp_ms, const std::string& session_id) override {
    Record("ready " + std::to_string(timestamp_ms) + " " + session_id);
  }
  void OnDataMessage(const Variant& message) override { Record("data " + VariantToJson(message)); }
  void OnDisconnect(DisconnectReason reason) override { Record("disconnect " + std::to_string(reason)); }
  void OnKill(const std::string& reason) override { Record("kill " + reason); }

 private:
  // The lock is released before after_event runs, so the callback can destroy the Connection or
  // read events() without deadlocking on the non-recursive mutex.
  void Record(const std::string& line) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(line);
    }
    if (after_event) after_event(line);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// A control message of type "h" carrying a timestamp, a host and a session id; it yields
// "cache_host db-2.example.com" and then "ready 1700000000000 sess-1".
constexpr char kHandshake[] = R"({"t":"c","d":{"t":"h","d":{"ts":1700000000000,"h":"db-2.example.com","s":"sess-1"}}})";

class ConnectionTest : public ::testing::Test {
 protected:
  // Each call replaces connection_, destroying the previous one. It then takes the socket the fake
  // factory made last, which is the new Connection's socket.
  void Make(const std::string& last_session_id = "", const std::string& app_check_token = "") {
    connection_ = std::make_unique<Connection>(&scheduler_, HostInfo("db.example.com", "quill", true, true),
                                               last_session_id, &handler_, &logger_, app_check_token,
                                               sockets_.factory());
    socket_ = sockets_.Last();
  }
  // Opened and past the server's handshake, with the transcript cleared.
  void MakeConnected() {
    Make();
    connection_->Open();
    socket_->DeliverOpen();
    socket_->DeliverMessage(kHandshake);
    ASSERT_EQ(connection_->state(), Connection::kStateConnected);
  }
  // Returns once everything due on the scheduler now has run.
  void Drain() {
    Semaphore done;
    scheduler_.Schedule([&done]() { done.Post(); });
    done.Wait();
  }
  // Moves the fake clock first and then drains, so timers due by the new time have fired before
  // the test checks anything.
  void Advance(int64_t ms) {
    clock_.AdvanceMs(ms);
    Drain();
  }
  std::vector<std::string> Events() const { return handler_.events(); }

  firebase::testing::FakeTickClock clock_;
  // Timers on this scheduler only come due as the fake clock is advanced.
  scheduler::Scheduler scheduler_{&clock_};
  // Verbose level lets the Connection's debug lines, such as "Sending data", reach the log
  // captures.
  Logger logger_{&SystemLogger::Get(), kLogLevelVerbose};
  RecordingHandler handler_;
  FakeWebSocketClients sockets_;
  std::unique_ptr<Connection> connection_;
  std::shared_ptr<FakeSocket> socket_;
};

TEST_F(ConnectionTest, MakesItsSocketFromTheHostAndOpensOnce) {
  Make("last-7", "attest-token");
  EXPECT_EQ(socket_->options().url, "wss://db.example.com/.ws?ns=quill&v=5&ls=last-7");
  EXPECT_EQ(socket_->options().app_check_token, "attest-token");
  EXPECT_TRUE(socket_->options().configured_host);
  EXPECT_EQ(socket_->options().user_agent, HostInfo("h", "n", true).web_socket_user_agent());
  EXPECT_EQ(connection_->state(), Connection::kStateCreated);
  EXPECT_THAT(connection_->log_id(), IsPrefixRunSuffix("[conn_", "0123456789", "]"));

  firebase::testing::ScopedLogCapture log;
  connection_->Open();
  // The second Open is refused: only one connect is made, carrying the connect timeout, and one
  // error is logged.
  connection_->Open();
  EXPECT_EQ(connection_->state(), Connection::kStateConnecting);
  EXPECT_THAT(socket_->connects(), ElementsAre(Connection::kConnectTimeoutMs));
  EXPECT_THAT(log.At(kLogLevelError),
              ElementsAre(connection_->log_id() + " Cannot open. Connection has be opened before"));
}

TEST_F(ConnectionTest, LogIdsCountConnections) {
  Make();
  const std::string first = connection_->log_id();
  Make();
  // substr(6) skips the six characters "[conn_", and stoi stops at "]". For example, "[conn_12]"
  // gives 12, so the next Connection must be "[conn_13]".
  const int n = std::stoi(first.substr(6));
  EXPECT_EQ(connection_->log_id(), "[conn_" + std::to_string(n + 1) + "]");
}

// The wrapper {"d":<text>,"t":"d"} adds 16 bytes to a string's text.
std::string TextOfWireLength(size_t length) { return std::string(length - 16, 'a'); }

TEST_F(ConnectionTest, SplitsLongMessagesIntoCountedFrames) {
  struct Case {
    size_t length;
    std::vector<size_t> frame_sizes;  // after the count frame, if any
    const char* count_frame;          // "" when none
  };
  // Frames are 16384 bytes at most, and a count frame precedes them only when there is more than
  // one. For example, 32769 bytes become 16384 + 16384 + 1, announced by "3"; exactly 16384 bytes
  // stays a single frame.
  const Case cases[] = {
      {100, {100}, ""},
      {16384, {16384}, ""},
      {16385, {16384, 1}, "2"},
      {32768, {16384, 16384}, "2"},
      {32769, {16384, 16384, 1}, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // A fresh Connection and socket each time means sent() holds only this message; no keep-alive
    // interferes because the clock never moves.
    MakeConnected();
    const std::string text = TextOfWireLength(c.length);
    ASSERT_TRUE(connection_->Send(Variant(text), false));
    std::vector<std::string> frames = socket_->sent();
    std::string joined;
    if (*c.count_frame != '\0') {
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(frames.front(), c.count_frame);
      frames.erase(frames.begin());
    }
    ASSERT_EQ(frames.size(), c.frame_sizes.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].size(), c.frame_sizes[i]);
      joined += frames[i];
    }
    // The joined frames must equal the exact serialisation, with key "d" written before "t".
    EXPECT_EQ(joined, R"({"d":")" + text + R"(","t":"d"})");
  }
}

// Send is refused before Open, after the socket opens but before the handshake, and after Close.
// Each refusal logs one error, three in all.
TEST_F(ConnectionTest, SendsOnlyWhileConnected) {
  firebase::testing::ScopedLogCapture log;
  Make();
  EXPECT_FALSE(connection_->Send(Variant("early"), false));
  connection_->Open();
  socket_->DeliverOpen();
  EXPECT_FALSE(connection_->Send(Variant("before handshake"), false));
  socket_->DeliverMessage(kHandshake);
  EXPECT_TRUE(connection_->Send(Variant("now"), false));
  connection_->Close(kDisconnectReasonManual);
  EXPECT_FALSE(connection_->Send(Variant("late"), false));
  EXPECT_THAT(socket_->sent(), ElementsAre(R"({"d":"now","t":"d"})"));
  EXPECT_EQ(log.At(kLogLevelError).size(), 3u);
}

TEST_F(ConnectionTest, HidesSensitiveMessagesInTheLog) {
  MakeConnected();
  firebase::testing::ScopedLogCapture log(kLogLevelDebug);
  ASSERT_TRUE(connection_->Send(Variant("secret-token-value"), true));
  EXPECT_TRUE(log.Contains("Sending data: (contents hidden)"));
  EXPECT_FALSE(log.Contains("secret-token-value"));
  ASSERT_TRUE(connection_->Send(Variant("plain"), false));
  EXPECT_TRUE(log.Contains(R"(Sending data: {"d":"plain","t":"d"})"));
}

TEST_F(ConnectionTest, SendsStrictAsciiJsonOrNothing) {
  MakeConnected();
  std::map<Variant, Variant> nested_blob;
  nested_blob[Variant("b")] = Variant::FromMutableBlob("xy", 2);
  struct Case {
    const char* name;
    Variant message;
    const char* expected;  // null: refused
  };
  const Case cases[] = {
      {"non-ASCII text as \\u escapes", Variant(std::string("h\xC3\xA9 \xF0\x9F\x98\x80")),
       R"({"d":"h\u00E9 \uD83D\uDE00","t":"d"})"},
      {"text that is not UTF-8", Variant(std::string("a\xFF")), nullptr},
      {"a key that is not UTF-8",
       Variant(std::map<Variant, Variant>{{Variant(std::string("k\xC3")), Variant(1)}}), nullptr},
      {"a blob inside", Variant(nested_blob), nullptr},
      {"not a number", Variant(std::nan("")), nullptr},
      {"infinity", Variant(-HUGE_VAL), nullptr},
      {"large double with an exponent", Variant(1e300), R"({"d":1.0000000000000001e+300,"t":"d"})"},
      {"backslash before x in text", Variant("\\x41"), R"({"d":"\\x41","t":"d"})"},
      {"words inside text", Variant("nan inf"), R"({"d":"nan inf","t":"d"})"},
      {"literals", Variant(std::vector<Variant>{Variant(true), Variant(false), Variant()}),
       R"({"d":[true,false,null],"t":"d"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    firebase::testing::ScopedLogCapture log;
    const size_t before = socket_->sent().size();
    const bool sent = connection_->Send(c.message, false);
    const std::vector<std::string> frames = socket_->sent();
    if (c.expected == nullptr) {
      EXPECT_FALSE(sent);
      EXPECT_EQ(frames.size(), before);
      // Every refusal logs the same message text, also for NaN or bad UTF-8.
      EXPECT_TRUE(log.Contains("Cannot send a message holding a blob"));
    } else {
      EXPECT_TRUE(sent);
      ASSERT_EQ(frames.size(), before + 1);
      EXPECT_EQ(frames.back(), c.expected);
    }
  }
  // Refusing a message never closes the connection.
  EXPECT_EQ(connection_->state(), Connection::kStateConnected);
}

// A first frame of up to six characters whose leading number is a positive count starts a join of
// that many following frames. Anything else is parsed as a whole message; a JSON number is not an
// object, so it closes the connection with reason 1.
TEST_F(ConnectionTest, JoinsCountedFramesAndTellsCountsFromMessages) {
  struct Case {
    const char* name;
    std::vector<std::string> frames;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"three pieces", {"3", R"({"t":"d",)", R"("d":{"a")", R"(:1}})"}, {R"(data {"a":1})"}},
      {"one piece", {"1", R"({"t":"d","d":2})"}, {"data 2"}},
      {"a count of six characters", {"000001", R"({"t":"d","d":3})"}, {"data 3"}},
      {"leading number then text", {"2x", R"({"t":"d",)", R"("d":4})"}, {"data 4"}},
      {"pieces, then a whole message", {"2", R"({"t":"d",)", R"("d":5})", R"({"t":"d","d":6})"},
       {"data 5", "data 6"}},
      // Not counts: each is taken as a message, and none is an object.
      {"seven characters", {"0000001"}, {"disconnect 1"}},
      {"zero", {"0"}, {"disconnect 1"}},
      {"negative", {"-2"}, {"disconnect 1"}},
      {"no number", {"x"}, {"disconnect 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeConnected();
    const size_t before = Events().size();
    for (const std::string& frame : c.frames) socket_->DeliverMessage(frame);
    std::vector<std::string> events = Events();
    events.erase(events.begin(), events.begin() + before);
    EXPECT_EQ(events, c.expected);
  }
}

// Data messages pass on their payload. A missing payload, an unknown type, an "e" control or an
// unknown control is ignored. A missing or non-string type, or a non-object payload, closes the
// connection with reason 1. Shutdown reports kill and then disconnect 5, with "unknown" as the
// default reason. Reset caches the host (empty when "d" is not a string) and then reports
// disconnect 6. A second handshake only caches the host; ready is not reported again.
TEST_F(ConnectionTest, ServerMessagesAndControlMessages) {
  struct Case {
    const char* name;
    std::string message;
    std::vector<std::string> expected;
    Connection::State state;
  };
  const Case cases[] = {
      {"data", R"({"t":"d","d":{"r":1,"b":{"s":"ok"}}})", {R"(data {"b":{"s":"ok"},"r":1})"},
       Connection::kStateConnected},
      {"data without payload", R"({"t":"d"})", {}, Connection::kStateConnected},
      {"unknown message type", R"({"t":"z","d":1})", {}, Connection::kStateConnected},
      {"control without payload", R"({"t":"c"})", {}, Connection::kStateConnected},
      {"no type", R"({"d":1})", {"disconnect 1"}, Connection::kStateDisconnected},
      {"type not a string", R"({"t":5,"d":1})", {"disconnect 1"}, Connection::kStateDisconnected},
      {"not JSON", R"({"t":"d",)", {"disconnect 1"}, Connection::kStateDisconnected},
      {"a JSON array", R"([{"t":"d","d":1}])", {"disconnect 1"}, Connection::kStateDisconnected},
      {"shutdown", R"({"t":"c","d":{"t":"s","d":"quota"}})", {"kill quota", "disconnect 5"},
       Connection::kStateDisconnected},
      {"shutdown without reason", R"({"t":"c","d":{"t":"s"}})", {"kill unknown", "disconnect 5"},
       Connection::kStateDisconnected},
      {"reset", R"({"t":"c","d":{"t":"r","d":"db-9.example.com"}})",
       {"cache_host db-9.example.com", "disconnect 6"}, Connection::kStateDisconnected},
      {"reset without host", R"({"t":"c","d":{"t":"r","d":7}})", {"cache_host ", "disconnect 6"},
       Connection::kStateDisconnected},
      {"error control", R"({"t":"c","d":{"t":"e","d":"overloaded"}})", {}, Connection::kStateConnected},
      {"unknown control", R"({"t":"c","d":{"t":"q"}})", {}, Connection::kStateConnected},
      {"control without type", R"({"t":"c","d":{"d":1}})", {"disconnect 1"}, Connection::kStateDisconnected},
      {"control type not a string", R"({"t":"c","d":{"t":[]}})", {"disconnect 1"},
       Connection::kStateDisconnected},
      {"control payload not an object", R"({"t":"c","d":"h"})", {"disconnect 1"},
       Connection::kStateDisconnected},
      {"second handshake", kHandshake, {"cache_host db-2.example.com"}, Connection::kStateConnected},
  };
  firebase::testing::ScopedLogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeConnected();
    const size_t before = Events().size();
    socket_->DeliverMessage(c.message);
    std::vector<std::string> events = Events();
    events.erase(events.begin(), events.begin() + before);
    EXPECT_EQ(events, c.expected);
    EXPECT_EQ(connection_->state(), c.state);
    // The socket is closed exactly once when, and only when, the case ends disconnected.
    EXPECT_EQ(socket_->closes(), c.state == Connection::kStateDisconnected ? 1 : 0);
  }
}

// A missing "ts" gives 0, and a double timestamp is converted, so 1.5e12 becomes 1500000000000. A
// missing payload gives an empty host and session. cache_host always comes before ready.
TEST_F(ConnectionTest, HandshakeMakesTheConnectionReady) {
  struct Case {
    const char* name;
    std::string message;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"complete", kHandshake, {"cache_host db-2.example.com", "ready 1700000000000 sess-1"}},
      {"no timestamp", R"({"t":"c","d":{"t":"h","d":{"h":"h1","s":"s1"}}})", {"cache_host h1", "ready 0 s1"}},
      {"timestamp as a double", R"({"t":"c","d":{"t":"h","d":{"ts":1.5e12,"h":"h1","s":"s1"}}})",
       {"cache_host h1", "ready 1500000000000 s1"}},
      {"no data", R"({"t":"c","d":{"t":"h"}})", {"cache_host ", "ready 0 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    connection_->Open();
    socket_->DeliverOpen();
    const size_t before = Events().size();
    socket_->DeliverMessage(c.message);
    std::vector<std::string> events = Events();
    events.erase(events.begin(), events.begin() + before);
    EXPECT_EQ(events, c.expected);
    EXPECT_EQ(connection_->state(), Connection::kStateConnected);
  }
}

// The reason depends only on whether the socket had opened and whether it failed or closed.
TEST_F(ConnectionTest, SocketEventsBecomeDisconnectReasons) {
  struct Case {
    const char* name;
    bool opened;
    bool error;
    DisconnectReason expected;
  };
  const Case cases[] = {
      {"closed before it opened", false, false, kDisconnectReasonFailToOpen},
      {"failed before it opened", false, true, kDisconnectReasonFailToOpen},
      {"closed after it opened", true, false, kDisconnectReasonOtherSideClose},
      {"failed after it opened", true, true, kDisconnectReasonOtherSideError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    connection_->Open();
    const size_t before = Events().size();
    if (c.opened) socket_->DeliverOpen();
    if (c.error) {
      socket_->DeliverError();
    } else {
      socket_->DeliverClose();
    }
    // What the socket reports after the end changes nothing.
    socket_->DeliverClose();
    socket_->DeliverError();
    std::vector<std::string> events = Events();
    events.erase(events.begin(), events.begin() + before);
    EXPECT_THAT(events, ElementsAre("disconnect " + std::to_string(c.expected)));
    EXPECT_EQ(connection_->state(), Connection::kStateDisconnected);
  }
}

// The second Close logs an error and does nothing. The socket's later close adds no event, and the
// socket is closed only once.
TEST_F(ConnectionTest, ClosesOnce) {
  MakeConnected();
  firebase::testing::ScopedLogCapture log;
  connection_->Close(kDisconnectReasonManual);
  connection_->Close(kDisconnectReasonManual);
  socket_->DeliverClose();
  EXPECT_THAT(Events(), ElementsAre("cache_host db-2.example.com", "ready 1700000000000 sess-1", "disconnect 0"));
  EXPECT_EQ(socket_->closes(), 1);
  EXPECT_THAT(log.At(kLogLevelError),
              ElementsAre(connection_->log_id() + " Cannot close. Connection has been closed."));
  // Frames that still arrive are dropped.
  socket_->DeliverMessage(R"({"t":"d","d":1})");
  EXPECT_EQ(Events().size(), 3u);
}

// The socket opens at t=0 and the handshake arrives at 29999. Advancing 15000 reaches 44999 with
// nothing sent; at 45000 the first "0" goes out, and the next at 90000. After Close, 135000 more
// milliseconds send nothing.
TEST_F(ConnectionTest, KeepAliveOnlyWhileConnected) {
  Make();
  connection_->Open();
  socket_->DeliverOpen();
  Advance(Connection::kConnectTimeoutMs - 1);
  socket_->DeliverMessage(kHandshake);
  // Counted from the socket's opening.
  Advance(Connection::kKeepAliveMs - Connection::kConnectTimeoutMs);
  EXPECT_THAT(socket_->sent(), IsEmpty());
  Advance(1);
  EXPECT_THAT(socket_->sent(), ElementsAre("0"));
  Advance(Connection::kKeepAliveMs);
  EXPECT_THAT(socket_->sent(), ElementsAre("0", "0"));

  connection_->Close(kDisconnectReasonManual);
  Advance(Connection::kKeepAliveMs * 3);
  EXPECT_THAT(socket_->sent(), ElementsAre("0", "0"));
}

// The deadline runs from Open: at 29999 the Connection is still connecting, and at 30000 it
// reports disconnect 4 and closes the socket once.
TEST_F(ConnectionTest, GivesUpWhenTheServerSendsNoHandshake) {
  Make();
  connection_->Open();
  socket_->DeliverOpen();
  Advance(Connection::kConnectTimeoutMs - 1);
  EXPECT_EQ(connection_->state(), Connection::kStateConnecting);
  Advance(1);
  EXPECT_THAT(Events(), ElementsAre("disconnect 4"));
  EXPECT_EQ(socket_->closes(), 1);
  // Once closed, the keep-alive never fires.
  Advance(Connection::kKeepAliveMs);
  EXPECT_THAT(socket_->sent(), IsEmpty()) << "no keep-alive once closed";

  // In time, the deadline does nothing.
  MakeConnected();
  Advance(Connection::kConnectTimeoutMs * 2);
  EXPECT_EQ(connection_->state(), Connection::kStateConnected);
  // Three events: "disconnect 4" from the first Connection plus the second one's cache_host and
  // ready. The deadline added nothing.
  EXPECT_EQ(Events().size(), 3u);
}

TEST_F(ConnectionTest, KeepAliveStopsWithTheConnection) {
  MakeConnected();
  // The test's copy keeps the fake socket alive after the Connection is destroyed, so it can still
  // be inspected.
  std::shared_ptr<FakeSocket> socket = socket_;
  connection_.reset();
  EXPECT_TRUE(socket->destroyed());
  Advance(Connection::kKeepAliveMs * 2);
  EXPECT_THAT(socket->sent(), IsEmpty());
}

// The persistent connection drops its Connection from inside these calls
// (a server kill, a disconnect); the rest of the event must not touch it.
TEST_F(ConnectionTest, OwnerMayDestroyTheConnectionFromInsideItsCalls) {
  // Each case destroys the Connection on the first event line with the given prefix. Later calls
  // of that event must not happen: "kill gone" is not followed by disconnect 5, and "cache_host
  // db-9" is not followed by disconnect 6. "pieces joined" sends count frame "2" and then two
  // pieces.
  struct Case {
    const char* name;
    const char* destroy_on;  // prefix of the event line
    std::string message;     // delivered after the handshake; empty: a socket close
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"server kill", "kill", R"({"t":"c","d":{"t":"s","d":"gone"}})", {"kill gone"}},
      {"host reset", "cache_host db-9", R"({"t":"c","d":{"t":"r","d":"db-9"}})", {"cache_host db-9"}},
      {"invalid message", "disconnect", R"({"t":5})", {"disconnect 1"}},
      {"socket closed", "disconnect", "", {"disconnect 3"}},
      {"data", "data", R"({"t":"d","d":1})", {"data 1"}},
      {"pieces joined", "data", "2", {"data 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeConnected();
    std::shared_ptr<FakeSocket> socket = socket_;
    const std::string prefix = c.destroy_on;
    handler_.after_event = [this, prefix](const std::string& line) {
      // rfind with position 0 matches only at the start, so this tests whether the line starts
      // with the prefix.
      if (line.rfind(prefix, 0) == 0) connection_.reset();
    };
    const size_t before = Events().size();
    if (c.message.empty()) {
      socket->DeliverClose();
    } else if (c.message == "2") {
      socket->DeliverMessage("2");
      socket->DeliverMessage(R"({"t":"d",)");
      socket->DeliverMessage(R"("d":2})");
    } else {
      socket->DeliverMessage(c.message);
    }
    // Cleared so that the next iteration's handshake calls cannot trigger a reset.
    handler_.after_event = nullptr;
    std::vector<std::string> events = Events();
    events.erase(events.begin(), events.begin() + before);
    EXPECT_EQ(events, c.expected);
    EXPECT_EQ(connection_, nullptr);
    EXPECT_TRUE(socket->destroyed());
    // Nothing reaches the handler once its Connection is gone.
    socket->DeliverMessage(kHandshake);
    EXPECT_EQ(Events().size(), before + c.expected.size());
  }
}

TEST_F(ConnectionTest, OwnerMayDestroyTheConnectionFromInsideItsOwnClose) {
  MakeConnected();
  handler_.after_event = [this](const std::string& line) {
    if (line.rfind("disconnect", 0) == 0) connection_.reset();
  };
  // Close is called through a raw pointer because the callback nulls connection_ while the call is
  // still running.
  Connection* connection = connection_.get();
  connection->Close(kDisconnectReasonManual);
  handler_.after_event = nullptr;
  EXPECT_EQ(connection_, nullptr);
  EXPECT_EQ(Events().back(), "disconnect 0");
}

// Events come from the scheduler while the owner works on another thread.
TEST_F(ConnectionTest, EventsOnTheSchedulerWhileTheOwnerSendsAndCloses) {
  // One scheduled task delivers 200 data messages while the test thread sends 200; the
  // Connection's lock serialises both. The transcript is 2 handshake lines, 200 data lines in
  // delivery order (indices 2 to 201) and "disconnect 0", 203 in all.
  MakeConnected();
  std::shared_ptr<FakeSocket> socket = socket_;
  Semaphore delivered;
  scheduler_.Schedule([socket, &delivered]() {
    for (int i = 0; i < 200; ++i) socket->DeliverMessage(R"({"t":"d","d":)" + std::to_string(i) + "}");
    delivered.Post();
  });
  for (int i = 0; i < 200; ++i) connection_->Send(Variant(i), false);
  // Waiting here ensures every message is delivered before Close, so none is dropped as arriving
  // after the end.
  delivered.Wait();
  connection_->Close(kDisconnectReasonManual);
  // Each small message fits one frame, and the clock never moves, so no keep-alive frames are
  // mixed in.
  EXPECT_EQ(socket->sent().size(), 200u);
  std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 2u + 200u + 1u);
  EXPECT_EQ(events[2], "data 0");
  EXPECT_EQ(events[201], "data 199");
  EXPECT_EQ(events.back(), "disconnect 0");
}

}  // namespace
}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase
