// How a bridge's message classes travel on its channels: each as a custom
// value, written as its type code followed by its fields as a standard list.
//
// A bridge names its classes and their codes once; the rest is shared:
//
//   class PigeonInternalCodecSerializer
//       : public firebase_bridges::MessageClassSerializer<PigeonInternalCodecSerializer> {
//    public:
//     static constexpr uint8_t kSettingsType = 129;
//     using MessageClasses =
//         firebase_bridges::MessageClassList<firebase_bridges::MessageClass<Settings, kSettingsType>>;
//   };
//
// A message class T offers `flutter::EncodableList ToEncodableList() const`
// and `static T FromEncodableList(const flutter::EncodableList&)`, which throws
// on a short list or a wrong alternative. That exception leaves the codec, so
// a channel handler's guard answers it (see host_api.h).
//
// Thread rules: serializers hold no state; any thread may use one at any time.
#ifndef QUILLMERE_BRIDGES_FRAME_MESSAGE_CLASS_SERIALIZER_H_
#define QUILLMERE_BRIDGES_FRAME_MESSAGE_CLASS_SERIALIZER_H_

#include <any>
#include <array>
#include <cstdint>
#include <typeinfo>
#include <variant>

#include "embedding/byte_streams.h"
#include "embedding/encodable_value.h"
#include "embedding/standard_codec.h"

namespace firebase_bridges {

// Binds message class T to its type code. Codes below 128 belong to the
// standard codec.
template <typename T, uint8_t kTypeCode>
struct MessageClass {
  static_assert(kTypeCode >= 128, "type codes below 128 are the standard codec's");
  using Type = T;
  static constexpr uint8_t kType = kTypeCode;
};

template <typename... Classes>
constexpr bool HaveDistinctTypeCodes() {
  std::array<uint8_t, sizeof...(Classes)> codes{Classes::kType...};
  for (size_t i = 0; i < codes.size(); ++i) {
    for (size_t j = i + 1; j < codes.size(); ++j) {
      if (codes[i] == codes[j]) return false;
    }
  }
  return true;
}

// The message classes one serializer knows, each a MessageClass<T, code>.
template <typename... Classes>
struct MessageClassList {
  static_assert(HaveDistinctTypeCodes<Classes...>(), "two message classes share a type code");
};

// When `custom` holds Class::Type, writes Class::kType and then the class's
// field list through `serializer` (so message classes among the fields are
// written too) and returns true; otherwise writes nothing and returns false.
template <typename Class>
bool WriteMessageClass(const flutter::StandardCodecSerializer& serializer, const flutter::CustomEncodableValue& custom,
                       flutter::ByteStreamWriter* stream) {
  using T = typename Class::Type;
  if (custom.type() != typeid(T)) return false;
  stream->WriteByte(Class::kType);
  const T& message = std::any_cast<const T&>(static_cast<const std::any&>(custom));
  serializer.WriteValue(flutter::EncodableValue(message.ToEncodableList()), stream);
  return true;
}

// Reads a T from the list that follows its type code. Throws when the next
// value is not a list or T rejects the list.
template <typename T>
flutter::EncodableValue ReadMessageClass(const flutter::StandardCodecSerializer& serializer,
                                         flutter::ByteStreamReader* stream) {
  return flutter::CustomEncodableValue(
      T::FromEncodableList(std::get<flutter::EncodableList>(serializer.ReadValue(stream))));
}

// The standard serializer extended by Derived::MessageClasses (a
// MessageClassList). Custom values of other classes and unknown type codes go
// to the standard serializer, which refuses them.
template <typename Derived>
class MessageClassSerializer : public flutter::StandardCodecSerializer {
 public:
  // One per process and never destroyed: codecs keep pointers to it.
  static const Derived& GetInstance() {
    static const Derived* const instance = new Derived();
    return *instance;
  }

  // The message codec that uses GetInstance().
  static const flutter::StandardMessageCodec& Codec() {
    return flutter::StandardMessageCodec::GetInstance(&GetInstance());
  }

  void WriteValue(const flutter::EncodableValue& value, flutter::ByteStreamWriter* stream) const override {
    const auto* custom = std::get_if<flutter::CustomEncodableValue>(&value);
    if (custom == nullptr || !WriteKnown(*custom, stream, typename Derived::MessageClasses())) {
      StandardCodecSerializer::WriteValue(value, stream);
    }
  }

 protected:
  flutter::EncodableValue ReadValueOfType(uint8_t type, flutter::ByteStreamReader* stream) const override {
    return ReadKnown(type, stream, typename Derived::MessageClasses());
  }

 private:
  template <typename... Classes>
  bool WriteKnown(const flutter::CustomEncodableValue& custom, flutter::ByteStreamWriter* stream,
                  MessageClassList<Classes...>) const {
    return (WriteMessageClass<Classes>(*this, custom, stream) || ...);
  }

  template <typename... Classes>
  flutter::EncodableValue ReadKnown(uint8_t type, flutter::ByteStreamReader* stream,
                                    MessageClassList<Classes...>) const {
    using Reader = flutter::EncodableValue (*)(const StandardCodecSerializer&, flutter::ByteStreamReader*);
    struct Entry {
      uint8_t type;
      Reader read;
    };
    static constexpr std::array<Entry, sizeof...(Classes)> kReaders{
        {{Classes::kType, &ReadMessageClass<typename Classes::Type>}...}};
    for (const Entry& entry : kReaders) {
      if (entry.type == type) return entry.read(*this, stream);
    }
    return StandardCodecSerializer::ReadValueOfType(type, stream);
  }
};

}  // namespace firebase_bridges

#endif  // QUILLMERE_BRIDGES_FRAME_MESSAGE_CLASS_SERIALIZER_H_
