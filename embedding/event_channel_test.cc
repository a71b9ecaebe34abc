// The event-channel protocol as the application sees it on the wire.
#include "embedding/event_channel.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "embedding/flutter_engine.h"
#include "embedding/standard_codec.h"
#include "embedding/testing/hex.h"

namespace flutter {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One name serves the fixture's EventChannel, every Call/SendRaw and the prefix of each recorded
// event.
constexpr char kChannel[] = "plugins.example/events";

// A string value's bytes, written out for expectations: type, one-byte size,
// UTF-8.
std::string StringHex(const std::string& text) {
  // Builds a type byte 0x07, the length as a single byte, then the raw characters; only texts
  // under 256 bytes get their true size. For example, StringHex("ok") gives "07 02 6f 6b".
  std::vector<uint8_t> bytes = {0x07, static_cast<uint8_t>(text.size())};
  bytes.insert(bytes.end(), text.begin(), text.end());
  return testing::ToHex(bytes);
}

// The reply to a successful listen or cancel: what EncodeSuccessEnvelope() produces with no value.
const std::string kSuccessNull = "00 00";
// The error envelope EventChannel builds for a cancel with no stream: 01, the code "error", the
// message, then 00 for absent details, the same tail cancel_error ends with.
const std::string kNoActiveStream = "01 " + StringHex("error") + " " + StringHex("No active stream to cancel") + " 00";

// A stream handler with switches: it logs calls, keeps the latest sink, and
// fails listen or cancel on request.
class FakeStreamHandler : public StreamHandler<EncodableValue> {
 public:
  // Shared through a shared_ptr because the handler itself moves into the messenger once the
  // fixture's channel is gone; the test can only reach it through this state.
  struct State {
    std::vector<std::string> calls;
    // A shared_ptr, so tests can copy the sink into threads and keep it after the engine is reset.
    std::shared_ptr<EventSink<EncodableValue>> sink;
    bool fail_listen = false;
    bool fail_cancel = false;
  };

  explicit FakeStreamHandler(std::shared_ptr<State> state) : state_(std::move(state)) {}

 protected:
  std::unique_ptr<StreamHandlerError<EncodableValue>> OnListenInternal(
      const EncodableValue* arguments, std::unique_ptr<EventSink<EncodableValue>>&& events) override {
    // Describe tells a null pointer ("none") from a null value ("null"), which lets the
    // expectations see which path called the handler.
    state_->calls.push_back("listen " + Describe(arguments));
    if (state_->fail_listen) {
      // On failure the sink is not stored; `events` is destroyed on return, and State::sink keeps
      // whatever an earlier listen left there.
      return std::make_unique<StreamHandlerError<EncodableValue>>("denied", "no listening",
                                                                   std::make_unique<EncodableValue>(7));
    }
    state_->sink = std::move(events);
    return nullptr;
  }

  std::unique_ptr<StreamHandlerError<EncodableValue>> OnCancelInternal(const EncodableValue* arguments) override {
    state_->calls.push_back("cancel " + Describe(arguments));
    // An empty message and no details; per cancel_error this is encoded as "01 <stuck> 00 00".
    if (state_->fail_cancel) return std::make_unique<StreamHandlerError<EncodableValue>>("stuck", "", nullptr);
    return nullptr;
  }

 private:
  static std::string Describe(const EncodableValue* arguments) {
    // EventChannel passes nullptr only when a second listen cancels the old stream, which gives
    // "cancel none". Call always sends a value, so its calls log "null" when no arguments are
    // given.
    if (arguments == nullptr) return "none";
    if (arguments->IsNull()) return "null";
    if (const auto* text = std::get_if<std::string>(arguments)) return *text;
    return "other";
  }

  std::shared_ptr<State> state_;
};

class EventChannelTest : public ::testing::Test {
 protected:
  // Run comes first, then the receiver, then the channel, so every event a test produces is
  // recorded.
  EventChannelTest() : engine_(std::make_unique<FlutterEngine>(DartProject(L"data"))) {
    engine_->Run();
    // Records each message from native code to the application as "channel: hex". It takes the
    // mutex because sinks may send from worker threads.
    engine_->SetApplicationReceiver([this](const std::string& channel, std::vector<uint8_t> message, ApplicationAnswer) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(channel + ": " + testing::ToHex(message));
    });
    // The channel is local to the constructor. Every test depends on its handler staying installed
    // after the object is destroyed.
    EventChannel<> channel(engine_->messenger(), kChannel, &StandardMethodCodec::GetInstance());
    channel.SetStreamHandler(std::make_unique<FakeStreamHandler>(state_));
    // The channel object goes out of scope here; its handler must stay.
  }

  // Sends a method call as the application would and returns the reply's hex.
  std::string Call(const std::string& method, EncodableValue arguments = EncodableValue()) {
    // The default EncodableValue() is a null value, so Call("listen") hands the handler "null",
    // not "none".
    MethodCall<EncodableValue> call(method, std::make_unique<EncodableValue>(std::move(arguments)));
    return SendRaw(*StandardMethodCodec::GetInstance().EncodeMethodCall(call));
  }

  std::string SendRaw(const std::vector<uint8_t>& message) {
    std::string reply = "(no reply)";
    // The messenger delivers on this thread, and the channel handler replies before returning, so
    // `reply` is filled in before SendRaw returns. Capturing it by reference depends on that.
    engine_->SendFromApplication(kChannel, message, [&reply](std::vector<uint8_t> bytes, bool handled) {
      // "(unhandled)" means no handler is installed; a handler's empty reply shows as "".
      reply = handled ? testing::ToHex(bytes) : "(unhandled)";
    });
    return reply;
  }

  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock, so callers never read events_ while a sender thread
    // appends to it.
    return events_;
  }

  std::shared_ptr<FakeStreamHandler::State> state_ = std::make_shared<FakeStreamHandler::State>();
  std::mutex mutex_;
  std::vector<std::string> events_;
  // Last, so it goes first: nothing the engine holds outlives what it records into.
  std::unique_ptr<FlutterEngine> engine_;
};

TEST_F(EventChannelTest, ListenStreamsEventsUntilCancel) {
  EXPECT_EQ(Call("listen", EncodableValue("args")), kSuccessNull);
  ASSERT_NE(state_->sink, nullptr);

  // Each sink call goes straight to the receiver on this thread, so events() is complete right
  // after these calls.
  state_->sink->Success(EncodableValue(int32_t{1}));
  state_->sink->Success();
  state_->sink->Error("code", "msg", EncodableValue(true));
  state_->sink->Error("code");
  state_->sink->EndOfStream();
  std::string prefix = std::string(kChannel) + ": ";
  // Error("code") uses the default empty message, which the codec writes as 00 (null) rather than
  // an empty string. The end of the stream is an empty message, so its entry is the bare prefix.
  EXPECT_THAT(events(), ElementsAre(prefix + "00 03 01 00 00 00",                                   // success
                                    prefix + "00 00",                                               // no value
                                    prefix + "01 " + StringHex("code") + " " + StringHex("msg") + " 01",  // error
                                    prefix + "01 " + StringHex("code") + " 00 00",  // empty message is null
                                    prefix));                                       // end of stream: empty

  // The cancel's arguments reach OnCancel unchanged ("cancel bye").
  EXPECT_EQ(Call("cancel", EncodableValue("bye")), kSuccessNull);
  EXPECT_THAT(state_->calls, ElementsAre("listen args", "cancel bye"));
}

TEST_F(EventChannelTest, CancelWithoutAnActiveStream) {
  // No listen has happened yet, so the channel answers with its own error without calling the
  // handler.
  EXPECT_EQ(Call("cancel"), kNoActiveStream);
  EXPECT_EQ(Call("listen"), kSuccessNull);
  EXPECT_EQ(Call("cancel"), kSuccessNull);
  // The earlier cancel cleared the listening flag, so this cancel finds no stream again.
  EXPECT_EQ(Call("cancel"), kNoActiveStream);
  // The handler saw only the cancel that had a stream.
  EXPECT_THAT(state_->calls, ElementsAre("listen null", "cancel null"));
}

TEST_F(EventChannelTest, ListenWhileListeningCancelsTheOldStreamFirst) {
  EXPECT_EQ(Call("listen", EncodableValue("first")), kSuccessNull);
  // The channel first calls OnCancel(nullptr) on the running stream, then OnListen; the caller
  // sees only one success.
  EXPECT_EQ(Call("listen", EncodableValue("second")), kSuccessNull);
  EXPECT_THAT(state_->calls, ElementsAre("listen first", "cancel none", "listen second"));
  EXPECT_EQ(Call("cancel"), kSuccessNull);
}

TEST_F(EventChannelTest, FailuresOfTheHandlerAreErrorEnvelopes) {
  struct Case {
    const char* name;
    bool fail_listen;
    bool fail_cancel;
    std::string listen_reply;
    std::string cancel_reply;
  };
  // The error details (7) follow the code and the message.
  const std::string listen_error = "01 " + StringHex("denied") + " " + StringHex("no listening") + " 03 07 00 00 00";
  const std::string cancel_error = "01 " + StringHex("stuck") + " 00 00";
  // Both cases run on one fixture, in turn; the final cancel check in each round shows it leaves
  // no stream for the next.
  const Case cases[] = {
      // A failed listen leaves no stream to cancel.
      {"listen fails", true, false, listen_error, kNoActiveStream},
      {"cancel fails", false, true, kSuccessNull, cancel_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_->fail_listen = c.fail_listen;
    state_->fail_cancel = c.fail_cancel;
    // A failed listen never sets the listening flag, so the following cancel gets kNoActiveStream.
    EXPECT_EQ(Call("listen"), c.listen_reply);
    // The channel clears the flag before calling OnCancel, so even a failed cancel ends the
    // stream.
    EXPECT_EQ(Call("cancel"), c.cancel_reply);
    // Either way the stream is over afterwards.
    EXPECT_EQ(Call("cancel"), kNoActiveStream);
  }
}

TEST_F(EventChannelTest, UndecodableAndUnknownCallsAreAnsweredEmpty) {
  struct Case {
    const char* name;
    std::vector<uint8_t> message;
    std::string stderr_text;
  };
  const std::string undecodable =
      std::string("Unable to construct method call from message on channel: ") + kChannel + "\n";
  const Case cases[] = {
      {"empty", {}, undecodable},
      {"name is not a string", testing::FromHex("01 00"), undecodable},
      {"truncated", testing::FromHex("07 06 6c 69"), undecodable},
      {"unknown method", *StandardMethodCodec::GetInstance().EncodeMethodCall(
                             MethodCall<EncodableValue>("pause", nullptr)),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    // The reply is "" and not "(unhandled)": a handler exists and answers empty, so the
    // application is not left waiting.
    EXPECT_EQ(SendRaw(c.message), "");
    // Decode failures print one line; an unknown method is answered empty with no output.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
  }
  // None of these messages reached the stream handler.
  EXPECT_THAT(state_->calls, IsEmpty());
}

TEST_F(EventChannelTest, SinkWorksFromAnotherThread) {
  ASSERT_EQ(Call("listen"), kSuccessNull);
  std::shared_ptr<EventSink<EncodableValue>> sink = state_->sink;
  std::thread producer([sink] {
    // The sink sends through the retained messenger on the worker thread; the receiver's mutex
    // protects events_.
    for (int32_t i = 0; i < 3; ++i) sink->Success(EncodableValue(i));
  });
  // Joining before the check makes sure all three events are recorded.
  producer.join();
  std::string prefix = std::string(kChannel) + ": ";
  EXPECT_THAT(events(), ElementsAre(prefix + "00 03 00 00 00 00", prefix + "00 03 01 00 00 00",
                                    prefix + "00 03 02 00 00 00"));
}

TEST_F(EventChannelTest, SinkIsInertAfterShutDownAndOutlivesTheEngine) {
  ASSERT_EQ(Call("listen"), kSuccessNull);
  std::shared_ptr<EventSink<EncodableValue>> sink = state_->sink;
  // ShutDown silences the messenger, so the sink's later sends are dropped instead of delivered.
  engine_->ShutDown();
  sink->Success(EncodableValue(1));
  sink->EndOfStream();
  EXPECT_THAT(events(), IsEmpty());
  // The engine's messenger handler (and the stream handler's state) go with the
  // engine; the sink still holds what it needs.
  engine_.reset();
  // The sink keeps its own shared reference to the messenger, so calling it after engine_.reset(),
  // even from another thread, is valid and simply does nothing.
  std::thread late([sink] { sink->Error("late"); });
  late.join();
  EXPECT_THAT(events(), IsEmpty());
}

TEST_F(EventChannelTest, ClearingTheStreamHandlerUnhooksTheChannel) {
  // A second channel object on the same messenger and name; setting a null handler removes the
  // messenger handler the fixture installed.
  EventChannel<> channel(engine_->messenger(), kChannel, &StandardMethodCodec::GetInstance());
  channel.SetStreamHandler(nullptr);
  // With no handler on the name, the messenger reports the message as not handled.
  EXPECT_EQ(Call("listen"), "(unhandled)");
  EXPECT_THAT(state_->calls, IsEmpty());
}

TEST_F(EventChannelTest, StreamHandlerFunctionsForwardToTheLambdas) {
  std::vector<std::string> calls;
  std::unique_ptr<EventSink<EncodableValue>> kept;
  // A separate channel name leaves the fixture's handler alone; events from this sink carry the
  // "lambdas" prefix.
  EventChannel<> channel(engine_->messenger(), "lambdas", &StandardMethodCodec::GetInstance());
  channel.SetStreamHandler(std::make_unique<StreamHandlerFunctions<EncodableValue>>(
      [&](const EncodableValue* arguments, std::unique_ptr<EventSink<EncodableValue>>&& events)
          -> std::unique_ptr<StreamHandlerError<EncodableValue>> {
        calls.push_back("listen");
        kept = std::move(events);
        return nullptr;
      },
      [&](const EncodableValue* arguments) -> std::unique_ptr<StreamHandlerError<EncodableValue>> {
        calls.push_back("cancel");
        return std::make_unique<StreamHandlerError<EncodableValue>>("c", "m", nullptr);
      }));
  std::string reply;
  // `reply` is shared across calls and set synchronously; a missing reply would show the previous
  // call's value.
  auto call = [&](const char* method) {
    std::vector<uint8_t> bytes =
        *StandardMethodCodec::GetInstance().EncodeMethodCall(MethodCall<EncodableValue>(method, nullptr));
    engine_->SendFromApplication("lambdas", bytes, [&](std::vector<uint8_t> r, bool) { reply = testing::ToHex(r); });
    return reply;
  };
  EXPECT_EQ(call("listen"), kSuccessNull);
  ASSERT_NE(kept, nullptr);
  kept->Success(EncodableValue("e"));
  // The cancel lambda's error has null details, so the envelope ends in 00.
  EXPECT_EQ(call("cancel"), "01 " + StringHex("c") + " " + StringHex("m") + " 00");
  EXPECT_THAT(calls, ElementsAre("listen", "cancel"));
  // Only the one event from `kept` was sent; the fixture's sink was never created.
  EXPECT_THAT(events(), ElementsAre("lambdas: 00 " + StringHex("e")));
}

}  // namespace
}  // namespace flutter
