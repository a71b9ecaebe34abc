// What every bridge shares on the channel side: channel names, the reply
// envelopes, guarded message handling and argument access.
//
// Thread rules: handlers run on the platform thread. The HostReply a handler
// receives may be called later from any thread (a client's completion), at
// most once; the messenger drops it once the engine is gone.
#ifndef QUILLMERE_BRIDGES_FRAME_HOST_API_H_
#define QUILLMERE_BRIDGES_FRAME_HOST_API_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridges/frame/flutter_error.h"
#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"
#include "embedding/standard_codec.h"

namespace firebase_bridges {

// "dev.flutter.pigeon." + package + "." + api + "." + operation.
std::string HostChannelName(std::string_view package, std::string_view api, std::string_view operation);

// Reply envelopes, always a list.
flutter::EncodableValue WrapSuccess(flutter::EncodableValue value);
flutter::EncodableValue WrapError(const FlutterError& error);
// A failure described only by a text: [text, "Error", null]. The text stands
// in the code position; the application reads it there.
flutter::EncodableValue WrapError(std::string_view text);

// Sends one reply envelope.
using HostReply = std::function<void(const flutter::EncodableValue& envelope)>;
// Handles one decoded message (the argument list, or null for operations
// without arguments).
using HostHandler = std::function<void(const flutter::EncodableValue& message, const HostReply& reply)>;

// Installs `handler` on `channel`, decoding and encoding with `codec`. Decoding
// runs inside the same guard as the handler: any exception (a wrong
// alternative, a short list, a message class of another kind) is answered with
// WrapError(exception text) and the platform thread goes on. A null handler
// clears the channel.
void SetHostHandler(flutter::BinaryMessenger* messenger, const std::string& channel,
                    const flutter::StandardMessageCodec* codec, HostHandler handler);

// The channels of one host API, "dev.flutter.pigeon.<package>.<api>.<operation>",
// all on one codec. A host API's SetUp makes one and sets each operation's
// handler; with `enabled` false (no API object) Set() clears the channel
// instead. Keeps no reference to its arguments but `messenger` and `codec`.
class HostApiChannels {
 public:
  HostApiChannels(flutter::BinaryMessenger* messenger, std::string_view package, std::string_view api,
                  const flutter::StandardMessageCodec* codec, bool enabled)
      : messenger_(messenger), package_(package), api_(api), codec_(codec), enabled_(enabled) {}

  // See SetHostHandler for how `handler` runs.
  void Set(std::string_view operation, HostHandler handler) const;

 private:
  flutter::BinaryMessenger* messenger_;
  std::string package_;
  std::string api_;
  const flutter::StandardMessageCodec* codec_;
  bool enabled_;
};

// Result callbacks of host API operations. Each answers `reply` with the error
// envelope, or with the success envelope holding null (VoidReply), the value
// as a standard value (ValueReply) or the value as a message class, that is a
// custom value (MessageClassReply).
std::function<void(std::optional<FlutterError> error)> VoidReply(HostReply reply);

template <typename T>
std::function<void(ErrorOr<T> output)> ValueReply(HostReply reply) {
  return [reply = std::move(reply)](ErrorOr<T> output) {
    reply(output.has_error() ? WrapError(output.error())
                             : WrapSuccess(flutter::EncodableValue(std::move(output).TakeValue())));
  };
}

template <typename T>
std::function<void(ErrorOr<T> output)> MessageClassReply(HostReply reply) {
  return [reply = std::move(reply)](ErrorOr<T> output) {
    reply(output.has_error() ? WrapError(output.error())
                             : WrapSuccess(flutter::CustomEncodableValue(std::move(output).TakeValue())));
  };
}

// Argument access. All of these throw on a short list or a wrong alternative,
// so the guard above answers with an error envelope; none is undefined
// behaviour.
const flutter::EncodableList& ArgumentList(const flutter::EncodableValue& message);
const flutter::EncodableValue& Argument(const flutter::EncodableList& args, size_t index);

// Thrown when a non-nullable argument is null; its text is the reply.
class NullArgumentError : public std::exception {
 public:
  explicit NullArgumentError(std::string_view name) : text_(std::string(name) + "_arg unexpectedly null.") {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// A non-nullable argument: throws NullArgumentError(name) when null.
const flutter::EncodableValue& RequiredArgument(const flutter::EncodableList& args, size_t index,
                                                std::string_view name);

// 64-bit integer fields and arguments accept a 32-bit value and widen it: the
// engine's codec sends every integer that fits in 32 bits as one.
int64_t GetInt64(const flutter::EncodableValue& value);
std::optional<int64_t> GetOptionalInt64(const flutter::EncodableValue& value);

template <typename T>
std::optional<T> GetOptional(const flutter::EncodableValue& value) {
  if (value.IsNull()) return std::nullopt;
  return std::get<T>(value);
}

// The message class held by a custom value; throws std::bad_any_cast when it
// holds another class.
template <typename T>
const T& GetCustom(const flutter::EncodableValue& value) {
  return std::any_cast<const T&>(static_cast<const std::any&>(std::get<flutter::CustomEncodableValue>(value)));
}

template <typename T>
flutter::EncodableValue OptionalToValue(const std::optional<T>& value) {
  return value ? flutter::EncodableValue(*value) : flutter::EncodableValue();
}

// The argument list of one call, read by position and type:
//
//   Arguments args(message);
//   const std::string& app_name = args.Required<std::string>(0, "app_name");
//   const auto& settings = args.RequiredClass<RemoteConfigPigeonSettings>(1, "settings");
//
// Like the functions above, every reader throws on a short list, a null
// required argument or a wrong type, which the handler guard answers.
class Arguments {
 public:
  explicit Arguments(const flutter::EncodableValue& message) : list_(ArgumentList(message)) {}

  // A non-nullable argument of a standard type (std::string, bool, maps...).
  template <typename T>
  const T& Required(size_t index, std::string_view name) const {
    return std::get<T>(RequiredArgument(list_, index, name));
  }
  // A non-nullable message class.
  template <typename T>
  const T& RequiredClass(size_t index, std::string_view name) const {
    return GetCustom<T>(RequiredArgument(list_, index, name));
  }
  // A nullable argument: null when it is null or of another type.
  template <typename T>
  const T* Optional(size_t index) const {
    return std::get_if<T>(&Argument(list_, index));
  }

  const flutter::EncodableList& list() const { return list_; }

 private:
  const flutter::EncodableList& list_;
};

}  // namespace firebase_bridges

#endif  // QUILLMERE_BRIDGES_FRAME_HOST_API_H_
