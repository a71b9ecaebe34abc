/*
 * Holds the channel plumbing that every bridge uses. It builds channel names and list reply
 * envelopes, and it installs message handlers that decode each message, call the bridge's handler
 * and turn any exception into an error envelope. HostApiChannels::Set sends its handler through
 * SetHostHandler, so a disabled API clears its channels. The argument helpers throw on bad input
 * and rely on that guard to answer.
 */
#include "bridges/frame/host_api.h"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace firebase_bridges {

using flutter::EncodableList;
using flutter::EncodableValue;

// For example ("pkg", "Api", "op") gives "dev.flutter.pigeon.pkg.Api.op".
std::string HostChannelName(std::string_view package, std::string_view api, std::string_view operation) {
  std::string name = "dev.flutter.pigeon.";
  name.append(package).append(".").append(api).append(".").append(operation);
  return name;
}

EncodableValue WrapSuccess(EncodableValue value) { return EncodableValue(EncodableList{std::move(value)}); }

EncodableValue WrapError(const FlutterError& error) {
  // The details go through unchanged, and they are null when the FlutterError was built without
  // them.
  return EncodableValue(EncodableList{EncodableValue(error.code()), EncodableValue(error.message()), error.details()});
}

EncodableValue WrapError(std::string_view text) {
  return EncodableValue(EncodableList{EncodableValue(std::string(text)), EncodableValue("Error"), EncodableValue()});
}

void HostApiChannels::Set(std::string_view operation, HostHandler handler) const {
  // With enabled_ false the handler is dropped, and SetHostHandler then removes whatever the
  // channel held.
  SetHostHandler(messenger_, HostChannelName(package_, api_, operation), codec_,
                 enabled_ ? std::move(handler) : nullptr);
}

std::function<void(std::optional<FlutterError> error)> VoidReply(HostReply reply) {
  return [reply = std::move(reply)](std::optional<FlutterError> error) {
    // A success with no value is the one-element list [null].
    reply(error ? WrapError(*error) : WrapSuccess(EncodableValue()));
  };
}

void SetHostHandler(flutter::BinaryMessenger* messenger, const std::string& channel,
                    const flutter::StandardMessageCodec* codec, HostHandler handler) {
  if (!handler) {
    messenger->SetMessageHandler(channel, nullptr);
    return;
  }
  messenger->SetMessageHandler(channel, [codec, handler = std::move(handler)](
                                            const uint8_t* message, size_t size, flutter::BinaryReply reply) {
    // Captures the codec and the binary reply by value, because a handler may call send after it
    // has returned.
    HostReply send = [codec, reply](const EncodableValue& envelope) {
      std::unique_ptr<std::vector<uint8_t>> bytes = codec->EncodeMessage(envelope);
      if (bytes) {
        reply(bytes->data(), bytes->size());
      } else {
        // Only a value outside what this bridge's codec knows gets here: a
        // programming error, but the application must still get an answer.
        std::unique_ptr<std::vector<uint8_t>> fallback = codec->EncodeMessage(WrapError("Unable to encode reply"));
        reply(fallback->data(), fallback->size());
      }
    };
    try {
      // Decoding sits inside the try, so a malformed message is answered with an error and does
      // not reach the platform thread.
      std::unique_ptr<EncodableValue> decoded = codec->DecodeMessage(message, size);
      if (!decoded) {
        send(WrapError("Unable to decode message"));
        return;
      }
      handler(*decoded, send);
    } catch (const std::exception& error) {
      // The exception text fills the code position, with "Error" as the message and null details.
      send(WrapError(error.what()));
    } catch (...) {
      send(WrapError("Unknown error"));
    }
  });
}

// Throws std::bad_variant_access when the message is not a list.
const EncodableList& ArgumentList(const EncodableValue& message) { return std::get<EncodableList>(message); }

// at() throws std::out_of_range past the end of a short list.
const EncodableValue& Argument(const EncodableList& args, size_t index) { return args.at(index); }

const EncodableValue& RequiredArgument(const EncodableList& args, size_t index, std::string_view name) {
  const EncodableValue& value = args.at(index);
  // The null check comes before any type read, so a missing required value gets the named
  // NullArgumentError and not a variant error.
  if (value.IsNull()) throw NullArgumentError(name);
  return value;
}

// LongValue widens an int32 and throws for a non-integer, as the double case in the tests shows.
int64_t GetInt64(const EncodableValue& value) { return value.LongValue(); }

std::optional<int64_t> GetOptionalInt64(const EncodableValue& value) {
  if (value.IsNull()) return std::nullopt;
  return value.LongValue();
}

}  // namespace firebase_bridges
