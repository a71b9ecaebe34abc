// The engine's messaging as the application sees it: replies at most once,
// from any thread, nothing after shutdown; sends to the application with and
// without an answer.
#include "embedding/flutter_engine.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "embedding/basic_message_channel.h"
#include "embedding/standard_codec.h"
#include "embedding/testing/hex.h"

namespace flutter {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The exact line the messenger writes to standard error for each extra reply. Tests count how many
// times it appears.
constexpr char kDuplicate[] = "Error: Response can be set only once. Ignoring duplicate response.\n";

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) { return std::vector<uint8_t>(bytes); }

// What the application received as replies, in order. Thread-safe: replies
// may arrive on any thread.
class ReplyLog {
 public:
  // Entries read "tag hex", or "tag unhandled hex". An empty reply leaves a trailing space, as in
  // "t1 unhandled ".
  ApplicationReplyCallback Callback(const std::string& tag) {
    return [this, tag](std::vector<uint8_t> reply, bool handled) {
      std::lock_guard<std::mutex> lock(mutex_);
      entries_.push_back(tag + (handled ? " " : " unhandled ") + testing::ToHex(reply));
    };
  }
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  // mutable so that the const entries() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class FlutterEngineTest : public ::testing::Test {
 protected:
  FlutterEngineTest() : engine_(std::make_unique<FlutterEngine>(DartProject(L"data"))) { engine_->Run(); }

  // Installs a handler that keeps every reply object for the test to use.
  void KeepReplies(const std::string& channel) {
    // Keeps the reply without answering so the test can answer later. The handler runs on the
    // sending thread, so kept_replies_ needs no lock here.
    engine_->messenger()->SetMessageHandler(channel, [this](const uint8_t* message, size_t size, BinaryReply reply) {
      kept_replies_.push_back(std::move(reply));
    });
  }

  // The default one-byte message suits tests that care only about the reply.
  void SendFromApp(const std::string& channel, const std::string& tag, std::vector<uint8_t> message = {0}) {
    engine_->SendFromApplication(channel, message, replies_.Callback(tag));
  }

  std::unique_ptr<FlutterEngine> engine_;
  ReplyLog replies_;
  // Declared last, so it is destroyed first: dropping unanswered replies answers them, and those
  // answers land in replies_ while it and the engine still exist.
  std::vector<BinaryReply> kept_replies_;
};

TEST_F(FlutterEngineTest, HandlerGetsTheMessageAndRepliesOnce) {
  std::vector<uint8_t> seen;
  engine_->messenger()->SetMessageHandler("c", [&](const uint8_t* message, size_t size, BinaryReply reply) {
    seen.assign(message, message + size);
    const uint8_t answer[] = {7, 8};
    reply(answer, sizeof(answer));
  });
  SendFromApp("c", "t1", Bytes({1, 2, 3}));
  EXPECT_THAT(seen, ElementsAre(1, 2, 3));
  EXPECT_THAT(replies_.entries(), ElementsAre("t1 07 08"));
}

TEST_F(FlutterEngineTest, ChannelWithoutHandlerIsAnsweredEmptyAndUnhandled) {
  // A channel with no handler is answered with empty bytes and handled false.
  SendFromApp("nobody", "t1");
  engine_->messenger()->SetMessageHandler("c", [](const uint8_t*, size_t, BinaryReply reply) { reply(nullptr, 0); });
  // A null handler removes the one just set, so "c" behaves like a channel that never had a
  // handler.
  engine_->messenger()->SetMessageHandler("c", nullptr);
  SendFromApp("c", "t2");
  EXPECT_THAT(replies_.entries(), ElementsAre("t1 unhandled ", "t2 unhandled "));
}

TEST_F(FlutterEngineTest, ReplacingAHandlerRoutesToTheNewOne) {
  engine_->messenger()->SetMessageHandler("c", [](const uint8_t*, size_t, BinaryReply reply) {
    const uint8_t old_answer = 1;
    reply(&old_answer, 1);
  });
  engine_->messenger()->SetMessageHandler("c", [](const uint8_t*, size_t, BinaryReply reply) {
    const uint8_t new_answer = 2;
    reply(&new_answer, 1);
  });
  SendFromApp("c", "t");
  EXPECT_THAT(replies_.entries(), ElementsAre("t 02"));
}

TEST_F(FlutterEngineTest, SecondReplyIsReportedAndIgnored) {
  KeepReplies("c");
  SendFromApp("c", "t");
  ASSERT_EQ(kept_replies_.size(), 1u);
  // Copying a BinaryReply does not give a fresh reply: whichever copy answers first wins.
  BinaryReply copy = kept_replies_[0];  // copies share the once-only state
  const uint8_t first = 1;
  const uint8_t second = 2;
  ::testing::internal::CaptureStderr();
  kept_replies_[0](&first, 1);
  copy(&second, 1);
  // Even an empty answer after the first counts as a duplicate, so two reports are expected.
  kept_replies_[0](nullptr, 0);
  std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, std::string(kDuplicate) + kDuplicate);
  EXPECT_THAT(replies_.entries(), ElementsAre("t 01"));
}

TEST_F(FlutterEngineTest, RepliesFromOtherThreadsArriveOnceEach) {
  KeepReplies("c");
  constexpr int kMessages = 64;
  for (int i = 0; i < kMessages; ++i) SendFromApp("c", std::to_string(i), Bytes({static_cast<uint8_t>(i)}));
  ASSERT_EQ(kept_replies_.size(), static_cast<size_t>(kMessages));
  // Two threads race to answer every message; only one answer each may pass.
  ::testing::internal::CaptureStderr();
  auto answer_all = [this](uint8_t marker) {
    for (BinaryReply& reply : kept_replies_) {
      // Each thread calls its own copy, so the race is on the shared once-only state, not on a
      // single std::function object.
      BinaryReply mine = reply;  // each thread calls its own copy
      mine(&marker, 1);
    }
  };
  std::thread first(answer_all, 0xaa);
  std::thread second(answer_all, 0xbb);
  first.join();
  second.join();
  std::string errors = ::testing::internal::GetCapturedStderr();

  std::vector<std::string> entries = replies_.entries();
  ASSERT_EQ(entries.size(), static_cast<size_t>(kMessages));
  std::set<std::string> tags;
  for (const std::string& entry : entries) {
    tags.insert(entry.substr(0, entry.find(' ')));
    EXPECT_TRUE(entry.ends_with(" aa") || entry.ends_with(" bb")) << entry;
  }
  // 64 distinct tags with 64 entries means each message was answered exactly once.
  EXPECT_EQ(tags.size(), static_cast<size_t>(kMessages));
  // Every losing answer was reported.
  size_t reported = 0;
  for (size_t at = errors.find(kDuplicate); at != std::string::npos; at = errors.find(kDuplicate, at + 1)) ++reported;
  // There are 64 messages with two answers each and one winner each, so 64 answers lose and each
  // one is reported.
  EXPECT_EQ(reported, static_cast<size_t>(kMessages));
}

TEST_F(FlutterEngineTest, DroppedReplyAnswersEmpty) {
  // The handler drops its reply unused. Destroying the last copy answers empty but handled ("t "),
  // unlike a missing handler.
  engine_->messenger()->SetMessageHandler("c", [](const uint8_t*, size_t, BinaryReply reply) {});
  SendFromApp("c", "t");
  EXPECT_THAT(replies_.entries(), ElementsAre("t "));
}

TEST_F(FlutterEngineTest, ThrowingHandlerIsContainedAndAnsweredEmpty) {
  engine_->messenger()->SetMessageHandler(
      "c", [](const uint8_t*, size_t, BinaryReply reply) { throw std::runtime_error("boom"); });
  ::testing::internal::CaptureStderr();
  SendFromApp("c", "t");
  std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, ::testing::HasSubstr("boom"));
  EXPECT_THAT(replies_.entries(), ElementsAre("t "));
  // The platform thread goes on serving.
  SendFromApp("nobody", "t2");
  EXPECT_THAT(replies_.entries(), ElementsAre("t ", "t2 unhandled "));
}

TEST_F(FlutterEngineTest, AfterShutDownRepliesAndMessagesAreDroppedSilently) {
  KeepReplies("c");
  SendFromApp("c", "t");
  ASSERT_EQ(kept_replies_.size(), 1u);
  engine_->ShutDown();

  ::testing::internal::CaptureStderr();
  const uint8_t answer = 1;
  kept_replies_[0](&answer, 1);
  // After shutdown a second answer is silent too; no duplicate report is printed.
  kept_replies_[0](&answer, 1);  // not even reported as a duplicate
  std::thread from_worker([reply = kept_replies_[0]] {
    const uint8_t late = 2;
    reply(&late, 1);
  });
  from_worker.join();
  SendFromApp("c", "after");
  // A handler installed after shutdown must never run; FAIL() catches any delivery.
  engine_->messenger()->SetMessageHandler("d", [](const uint8_t*, size_t, BinaryReply) { FAIL(); });
  SendFromApp("d", "after2");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_THAT(replies_.entries(), IsEmpty());
}

TEST_F(FlutterEngineTest, ReplyObjectsOutliveTheEngine) {
  KeepReplies("c");
  SendFromApp("c", "t");
  ASSERT_EQ(kept_replies_.size(), 1u);
  BinaryReply reply = kept_replies_[0];
  kept_replies_.clear();
  engine_.reset();
  const uint8_t answer = 1;
  // The engine is gone, but the reply's shared state is still alive.
  reply(&answer, 1);  // must neither crash nor reach the application
  // Releasing the last copy would normally answer empty; after the engine is gone that is harmless
  // too.
  reply = nullptr;
  EXPECT_THAT(replies_.entries(), IsEmpty());
}

// --- Native side to application ---

struct Received {
  std::string channel;
  std::vector<uint8_t> message;
  // Empty when the native sender passed no reply callback.
  ApplicationAnswer answer;
};

class ApplicationReceiverTest : public FlutterEngineTest {
 protected:
  ApplicationReceiverTest() {
    engine_->SetApplicationReceiver(
        [this](const std::string& channel, std::vector<uint8_t> message, ApplicationAnswer answer) {
          std::lock_guard<std::mutex> lock(mutex_);
          received_.push_back({channel, std::move(message), std::move(answer)});
        });
  }

  // Sends from the native side and records the native reply handler's calls.
  void SendToApp(const std::string& channel, std::vector<uint8_t> message, bool wants_answer) {
    // Left empty when no answer is wanted, so the receiver gets an empty ApplicationAnswer.
    BinaryReply on_answer;
    if (wants_answer) {
      on_answer = [this](const uint8_t* bytes, size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        native_answers_.push_back(testing::ToHex(std::vector<uint8_t>(bytes, bytes + size)));
      };
    }
    // Delivery happens on this thread, so received_ is filled before Send returns.
    engine_->messenger()->Send(channel, message.data(), message.size(), std::move(on_answer));
  }

  ~ApplicationReceiverTest() override {
    // Shut down while the records below still exist: shutdown answers what is
    // pending, and releasing unanswered answers would answer too.
    engine_.reset();
    // With the engine gone, destroying the remaining answers can no longer reach native_answers_.
    received_.clear();
  }

  std::mutex mutex_;
  std::vector<Received> received_;
  std::vector<std::string> native_answers_;
};

TEST_F(ApplicationReceiverTest, MessagesWithoutAnswerCarryNoAnswerCallable) {
  SendToApp("events", Bytes({1, 2}), /*wants_answer=*/false);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].channel, "events");
  EXPECT_THAT(received_[0].message, ElementsAre(1, 2));
  EXPECT_FALSE(received_[0].answer);
}

TEST_F(ApplicationReceiverTest, AnswerReachesTheNativeSenderOnce) {
  SendToApp("ask", Bytes({9}), /*wants_answer=*/true);
  ASSERT_EQ(received_.size(), 1u);
  ASSERT_TRUE(received_[0].answer);
  ApplicationAnswer answer = received_[0].answer;
  std::thread application([answer] {
    const uint8_t bytes[] = {4, 5};
    // The answer may come from any thread; the native callback runs on that thread.
    answer(bytes);
  });
  application.join();
  ::testing::internal::CaptureStderr();
  const uint8_t again = 6;
  // The first answer has already gone through, so this one is reported and dropped.
  answer(std::span<const uint8_t>(&again, 1));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kDuplicate);
  EXPECT_THAT(native_answers_, ElementsAre("04 05"));
}

TEST_F(ApplicationReceiverTest, UnansweredSendsGetAnEmptyAnswer) {
  // Dropped by the application.
  SendToApp("ask", Bytes({1}), /*wants_answer=*/true);
  // Clearing destroys the only copy of the answer, which answers the native sender with empty
  // bytes.
  received_.clear();
  EXPECT_THAT(native_answers_, ElementsAre(""));

  // Still pending at shutdown.
  SendToApp("ask", Bytes({2}), /*wants_answer=*/true);
  ASSERT_EQ(received_.size(), 1u);
  // Shutdown answers the pending send with empty bytes.
  engine_->ShutDown();
  EXPECT_THAT(native_answers_, ElementsAre("", ""));
  // A late answer changes nothing and reports nothing.
  ::testing::internal::CaptureStderr();
  // The answer was already given by shutdown, and after shutdown nothing is reported.
  received_[0].answer(std::span<const uint8_t>());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_THAT(native_answers_, ElementsAre("", ""));
}

TEST_F(ApplicationReceiverTest, SendsAfterShutDownOrWithoutReceiverAreNotDelivered) {
  // With no receiver, the asking send gets an empty answer at once and the telling send is
  // dropped.
  engine_->SetApplicationReceiver(nullptr);
  SendToApp("ask", Bytes({1}), /*wants_answer=*/true);
  SendToApp("tell", Bytes({1}), /*wants_answer=*/false);
  EXPECT_THAT(native_answers_, ElementsAre(""));

  engine_->SetApplicationReceiver(
      [this](const std::string& channel, std::vector<uint8_t>, ApplicationAnswer) { received_.push_back({channel, {}, nullptr}); });
  engine_->ShutDown();
  SendToApp("ask", Bytes({1}), /*wants_answer=*/true);
  SendToApp("tell", Bytes({1}), /*wants_answer=*/false);
  EXPECT_THAT(received_, IsEmpty());
  // A sender waiting for an answer is never left hanging.
  EXPECT_THAT(native_answers_, ElementsAre("", ""));
}

TEST_F(ApplicationReceiverTest, ConcurrentSendersAreAllDelivered) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([this, t] {
      // Thread t sends on channel "t<t>" with bytes 0 to 49, which lets each channel's order be
      // checked alone.
      for (int i = 0; i < kPerThread; ++i) SendToApp("t" + std::to_string(t), Bytes({static_cast<uint8_t>(i)}), false);
    });
  }
  for (std::thread& sender : senders) sender.join();
  // The threads have been joined, so received_ can be read without the lock.
  ASSERT_EQ(received_.size(), static_cast<size_t>(kThreads * kPerThread));
  // Each sender's messages arrive in the order it sent them.
  std::map<std::string, int> next;
  for (const Received& r : received_) {
    // The map value starts at 0 for a new channel, so each channel must count 0, 1, 2 and so on.
    EXPECT_EQ(r.message[0], next[r.channel]++) << r.channel;
  }
}

TEST_F(ApplicationReceiverTest, ApplicationMayCallBackInFromItsCallbacks) {
  // The receiver answers at once and sends a new message from inside the
  // callback; the engine's lock must allow both on the same thread.
  engine_->messenger()->SetMessageHandler("echo", [](const uint8_t* message, size_t size, BinaryReply reply) {
    // Answers with the bytes it received, so the nested reply equals the message, 03.
    reply(message, size);
  });
  engine_->SetApplicationReceiver([this](const std::string&, std::vector<uint8_t> message, ApplicationAnswer answer) {
    // The native handler is reentered from inside the receiver on the same thread before the
    // answer is given.
    engine_->SendFromApplication("echo", message, replies_.Callback("nested"));
    if (answer) answer(message);
  });
  SendToApp("ask", Bytes({3}), /*wants_answer=*/true);
  EXPECT_THAT(native_answers_, ElementsAre("03"));
  EXPECT_THAT(replies_.entries(), ElementsAre("nested 03"));
}

// --- Typed channels over the messenger ---

TEST_F(FlutterEngineTest, BasicMessageChannelRoundTrip) {
  const StandardMessageCodec& codec = StandardMessageCodec::GetInstance();
  BasicMessageChannel<> channel(engine_->messenger(), "typed", &codec);
  channel.SetMessageHandler([](const EncodableValue& message, const MessageReply<EncodableValue>& reply) {
    // The reply is a two-element list: the received value, then "ok".
    reply(EncodableValue(EncodableList{message, EncodableValue("ok")}));
  });
  SendFromApp("typed", "t", *codec.EncodeMessage(EncodableValue(int32_t{5})));
  // The reply ends with "ok" encoded as 07 02 6f 6b, the same form StringHex builds.
  EXPECT_THAT(replies_.entries(), ElementsAre("t 0c 02 03 05 00 00 00 07 02 6f 6b"));

  // Bytes that are not a message are reported and answered empty.
  ::testing::internal::CaptureStderr();
  // The handler is not called; the channel prints the decode error and answers empty but handled
  // ("bad ").
  SendFromApp("typed", "bad", Bytes({0x0c, 0x05}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unable to decode message on channel typed\n");
  EXPECT_THAT(replies_.entries(), ElementsAre("t 0c 02 03 05 00 00 00 07 02 6f 6b", "bad "));

  // Clearing the typed handler removes the messenger handler, so the next send is reported
  // unhandled.
  channel.SetMessageHandler(nullptr);
  SendFromApp("typed", "cleared");
  EXPECT_EQ(replies_.entries().back(), "cleared unhandled ");
}

TEST_F(ApplicationReceiverTest, BasicMessageChannelSendWaitsForTheApplication) {
  const StandardMessageCodec& codec = StandardMessageCodec::GetInstance();
  BasicMessageChannel<> channel(engine_->messenger(), "to_app", &codec);
  std::vector<uint8_t> answer_seen;
  // The receiver runs on this thread, so received_ holds the message right after Send.
  channel.Send(EncodableValue("q"), [&](const uint8_t* reply, size_t size) { answer_seen.assign(reply, reply + size); });
  ASSERT_EQ(received_.size(), 1u);
  // "q" is written in the same type-length-bytes form as StringHex("q").
  EXPECT_EQ(testing::ToHex(received_[0].message), "07 01 71");
  std::vector<uint8_t> answer = *codec.EncodeMessage(EncodableValue(true));
  // The native callback gets the answer bytes as the application gave them.
  received_[0].answer(answer);
  EXPECT_THAT(answer_seen, ElementsAre(1));

  // A value the codec cannot write is not sent; the caller still gets an answer.
  bool answered = false;
  ::testing::internal::CaptureStderr();
  // The standard codec cannot write a CustomEncodableValue. Send prints an error (captured and
  // discarded), does not deliver anything, and calls the callback with an empty answer.
  channel.Send(EncodableValue(CustomEncodableValue(1)), [&](const uint8_t*, size_t size) { answered = size == 0; });
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(answered);
  EXPECT_EQ(received_.size(), 1u);
}

}  // namespace
}  // namespace flutter
