/*
 * Drives SetHostHandler through a fake messenger that stores handlers by channel and calls them
 * synchronously, then decodes each reply with the standard codec. The tests cover channel naming,
 * the fixed envelope shapes, argument checks answered as error envelopes, clearing channels, the
 * result callbacks and the plugin registry. Replies here arrive before Deliver returns, which is
 * what lets Deliver return the reply.
 */
#include "bridges/frame/host_api.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridges/frame/flutter_firebase_plugin.h"
#include "gtest/gtest.h"
#include "runtime/testing/scoped_undo.h"

namespace firebase_bridges {
namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// Holds installed handlers and delivers one message synchronously.
class FakeMessenger : public flutter::BinaryMessenger {
 public:
  // These tests only receive messages, so outgoing sends are dropped.
  void Send(const std::string&, const uint8_t*, size_t, flutter::BinaryReply) const override {}
  // Erasing on a null handler mirrors clearing, so HasHandler shows whether a channel was cleared.
  void SetMessageHandler(const std::string& channel, flutter::BinaryMessageHandler handler) override {
    if (handler) {
      handlers_[channel] = std::move(handler);
    } else {
      handlers_.erase(channel);
    }
  }

  bool HasHandler(const std::string& channel) const { return handlers_.count(channel) != 0; }

  // Delivers `message` and returns the decoded reply.
  EncodableValue Deliver(const std::string& channel, const std::vector<uint8_t>& message) {
    // Stays empty if the handler never replies, which fails the expectation below and returns "no
    // reply".
    std::optional<EncodableValue> answer;
    // at() throws for a channel without a handler, so a cleared channel cannot be delivered to by
    // mistake.
    handlers_.at(channel)(message.data(), message.size(), [&](const uint8_t* bytes, size_t size) {
      answer = *flutter::StandardMessageCodec::GetInstance().DecodeMessage(bytes, size);
    });
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(EncodableValue("no reply"));
  }
  EncodableValue Deliver(const std::string& channel, const EncodableValue& message) {
    // Encodes the value first, so the message travels through the same decoding path as real
    // bytes.
    return Deliver(channel, *flutter::StandardMessageCodec::GetInstance().EncodeMessage(message));
  }

 private:
  std::map<std::string, flutter::BinaryMessageHandler> handlers_;
};

// Equals HostChannelName("test_package", "TestApi", "op"), which the HostApiChannels test relies
// on.
const char kChannel[] = "dev.flutter.pigeon.test_package.TestApi.op";

// An operation taking (name: String, count: int64, flag: bool?) that answers
// with "name:count:flag".
void InstallTestOperation(FakeMessenger* messenger) {
  // Reads its arguments in order, so the first bad one decides the error text.
  SetHostHandler(messenger, kChannel, &flutter::StandardMessageCodec::GetInstance(),
                 [](const EncodableValue& message, const HostReply& reply) {
                   const EncodableList& args = ArgumentList(message);
                   const auto& name = std::get<std::string>(RequiredArgument(args, 0, "name"));
                   // GetInt64 accepts an int32 or an int64, so a 7 that arrives as int32 still
                   // reads as count 7.
                   int64_t count = GetInt64(RequiredArgument(args, 1, "count"));
                   // A null flag is allowed and prints as "null".
                   std::optional<bool> flag = GetOptional<bool>(Argument(args, 2));
                   // ("a", 7, null) gives "a:7:null".
                   reply(WrapSuccess(EncodableValue(name + ":" + std::to_string(count) + ":" +
                                                    (flag ? (*flag ? "true" : "false") : "null"))));
                 });
}

TEST(HostApiTest, ChannelNameJoinsTheParts) {
  EXPECT_EQ(HostChannelName("firebase_core_platform_interface", "FirebaseCoreHostApi", "initializeCore"),
            "dev.flutter.pigeon.firebase_core_platform_interface.FirebaseCoreHostApi.initializeCore");
}

// A success is a one-element list, and both error forms are three-element lists.
TEST(HostApiTest, EnvelopesHaveTheirFixedShapes) {
  EXPECT_EQ(WrapSuccess(EncodableValue(int32_t{5})), EncodableValue(EncodableList{EncodableValue(int32_t{5})}));
  EXPECT_EQ(WrapSuccess(EncodableValue()), EncodableValue(EncodableList{EncodableValue()}));
  EXPECT_EQ(WrapError(FlutterError("code", "message", EncodableValue(true))),
            EncodableValue(EncodableList{EncodableValue("code"), EncodableValue("message"), EncodableValue(true)}));
  EXPECT_EQ(WrapError("text"),
            EncodableValue(EncodableList{EncodableValue("text"), EncodableValue("Error"), EncodableValue()}));
}

TEST(HostApiTest, ArgumentsAreCheckedAndConverted) {
  struct Case {
    const char* label;
    EncodableValue message;
    std::optional<std::string> success;  // else: the error text expected in code position
    std::string error_contains;
  };
  // In "int64 kept", 1 << 40 is 1099511627776, which only fits as an int64.
  const Case cases[] = {
      {"int32 widened", EncodableList{EncodableValue("a"), EncodableValue(int32_t{7}), EncodableValue()}, "a:7:null",
       ""},
      {"int64 kept", EncodableList{EncodableValue("a"), EncodableValue(int64_t{1} << 40), EncodableValue(true)},
       "a:1099511627776:true", ""},
      {"null first argument", EncodableList{EncodableValue(), EncodableValue(int32_t{1}), EncodableValue()},
       std::nullopt, "name_arg unexpectedly null."},
      {"null second argument", EncodableList{EncodableValue("a"), EncodableValue(), EncodableValue()}, std::nullopt,
       "count_arg unexpectedly null."},
      {"short list", EncodableList{EncodableValue("a"), EncodableValue(int32_t{1})}, std::nullopt, ""},
      {"wrong alternative", EncodableList{EncodableValue(int32_t{1}), EncodableValue(int32_t{1}), EncodableValue()},
       std::nullopt, ""},
      {"double for an integer", EncodableList{EncodableValue("a"), EncodableValue(1.5), EncodableValue()},
       std::nullopt, ""},
      {"not a list", EncodableValue("a"), std::nullopt, ""},
  };
  // One installed handler serves every case, because the guard leaves it in place after an
  // exception.
  FakeMessenger messenger;
  InstallTestOperation(&messenger);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EncodableValue reply = messenger.Deliver(kChannel, c.message);
    // Every reply, success or failure, must be a list.
    const auto& list = std::get<EncodableList>(reply);
    if (c.success) {
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0], EncodableValue(*c.success));
    } else {
      // Every guarded failure has the shape [text, "Error", null].
      ASSERT_EQ(list.size(), 3u);
      const auto& text = std::get<std::string>(list[0]);
      EXPECT_FALSE(text.empty());
      // Only the null-argument cases fix the exact text; the others carry exception text from the
      // library and are only checked to be non-empty.
      if (!c.error_contains.empty()) {
        EXPECT_EQ(text, c.error_contains);
      }
      EXPECT_EQ(list[1], EncodableValue("Error"));
      EXPECT_TRUE(list[2].IsNull());
    }
  }
}

// Whether the codec returns nothing for these bytes or throws on them, the reply is still the
// three-element error.
TEST(HostApiTest, UndecodableBytesAreAnsweredWithAnError) {
  FakeMessenger messenger;
  InstallTestOperation(&messenger);
  // A list of two elements with only one present: truncated.
  EncodableValue reply = messenger.Deliver(kChannel, std::vector<uint8_t>{0x0c, 0x02, 0x00});
  const auto& list = std::get<EncodableList>(reply);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1], EncodableValue("Error"));
}

TEST(HostApiTest, NullHandlerClearsTheChannel) {
  FakeMessenger messenger;
  InstallTestOperation(&messenger);
  ASSERT_TRUE(messenger.HasHandler(kChannel));
  // A null handler goes straight to the messenger as a removal.
  SetHostHandler(&messenger, kChannel, &flutter::StandardMessageCodec::GetInstance(), nullptr);
  EXPECT_FALSE(messenger.HasHandler(kChannel));
}

TEST(HostApiTest, ChannelsOfOneApiAreSetTogetherOrClearedTogether) {
  const std::string channel = kChannel;
  FakeMessenger messenger;
  HostApiChannels installed(&messenger, "test_package", "TestApi", &flutter::StandardMessageCodec::GetInstance(),
                            true);
  // The handler echoes its message, so the reply proves this channel reached it.
  installed.Set("op", [](const EncodableValue& message, const HostReply& reply) { reply(WrapSuccess(message)); });
  ASSERT_TRUE(messenger.HasHandler(channel));
  // Only the operation that was set gets a channel.
  EXPECT_FALSE(messenger.HasHandler("dev.flutter.pigeon.test_package.TestApi.other"));
  EXPECT_EQ(messenger.Deliver(channel, EncodableValue("m")), WrapSuccess(EncodableValue("m")));

  // Without an API object the same calls clear the channel, handler or not.
  HostApiChannels cleared(&messenger, "test_package", "TestApi", &flutter::StandardMessageCodec::GetInstance(),
                          false);
  // The disabled object drops its handler and clears the handler the enabled object installed,
  // because both name the same channel.
  cleared.Set("op", [](const EncodableValue&, const HostReply&) { ADD_FAILURE() << "must not be installed"; });
  EXPECT_FALSE(messenger.HasHandler(channel));
}

// A plain struct, used to check a message class sent as a custom value.
struct Marker {
  int id;
};

TEST(HostApiTest, ResultCallbacksAnswerOnceWithTheirEnvelope) {
  const FlutterError error("code", "message", EncodableValue(int32_t{1}));
  const EncodableValue error_envelope = WrapError(error);
  struct Case {
    const char* label;
    std::function<void(HostReply)> complete;
    // The Marker case can't be written as an expected envelope, so it is checked below by reading
    // the Marker back.
    EncodableValue envelope;  // null: a success holding a Marker
  };
  const Case cases[] = {
      {"void success", [](HostReply r) { VoidReply(r)(std::nullopt); }, WrapSuccess(EncodableValue())},
      {"void error", [&](HostReply r) { VoidReply(r)(error); }, error_envelope},
      {"value success", [](HostReply r) { ValueReply<std::string>(r)(std::string("v")); },
       WrapSuccess(EncodableValue("v"))},
      {"value list", [](HostReply r) { ValueReply<EncodableList>(r)(EncodableList{EncodableValue(true)}); },
       WrapSuccess(EncodableList{EncodableValue(true)})},
      {"value error", [&](HostReply r) { ValueReply<bool>(r)(error); }, error_envelope},
      {"message class error", [&](HostReply r) { MessageClassReply<Marker>(r)(error); }, error_envelope},
      {"message class success", [](HostReply r) { MessageClassReply<Marker>(r)(Marker{7}); }, EncodableValue()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<EncodableValue> sent;
    // Collects every send, so a size of one proves the callback replied exactly once.
    c.complete([&sent](const EncodableValue& envelope) { sent.push_back(envelope); });
    ASSERT_EQ(sent.size(), 1u);
    if (!c.envelope.IsNull()) {
      EXPECT_EQ(sent[0], c.envelope);
      continue;
    }
    const auto& list = std::get<EncodableList>(sent[0]);
    ASSERT_EQ(list.size(), 1u);
    // GetCustom takes the Marker back out of the custom value, and its id of 7 shows it is the one
    // that was sent.
    EXPECT_EQ(GetCustom<Marker>(list[0]).id, 7);
  }
}

class ConstantPlugin : public FlutterFirebasePlugin {
 public:
  explicit ConstantPlugin(int32_t id) : id_(id) {}
  // Each instance answers with its own id, although this test only compares pointers.
  EncodableMap PluginConstantsForApp(firebase::App*) override { return {{EncodableValue("id"), EncodableValue(id_)}}; }
  void OnCoreReinitialized() override {}

 private:
  int32_t id_;
};

// The registry is process-wide, and the second registration under one name replaces the first.
TEST(PluginRegistryTest, SecondRegistrationUnderOneNameWins) {
  ConstantPlugin first(1);
  ConstantPlugin second(2);
  RegisterFlutterFirebasePlugin("test/registry", &first);
  RegisterFlutterFirebasePlugin("test/registry", &second);
  // Removes the name at scope exit, even when an assertion fails, so the registry does not keep
  // pointers to these stack objects.
  firebase::testing::ScopedUndo unregister([] { RegisterFlutterFirebasePlugin("test/registry", nullptr); });
  const auto& plugins = RegisteredFirebasePlugins();
  ASSERT_EQ(plugins.count("test/registry"), 1u);
  // The map keeps one entry per name, holding the last plugin registered.
  EXPECT_EQ(plugins.at("test/registry"), &second);
}

}  // namespace
}  // namespace firebase_bridges
