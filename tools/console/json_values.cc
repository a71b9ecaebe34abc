/*
 * Translates channel payloads between the engine's standard codec bytes and the tagged JSON
 * described in json_values.h. JsonPayloads picks a package's message-class descriptors by
 * channel-name prefix. CodecsFor turns that descriptor span into a cached DescribedSerializer with
 * message and method codecs built on it. FromJson and ToJson map between JSON and EncodableValue,
 * with DescribedObject standing in for every message class instance. Encode parses text into a
 * method call or a plain message; Decode tries one value, then a success or error envelope, then a
 * method call, and otherwise prints hex.
 */
#include "tools/console/json_values.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "embedding/byte_streams.h"
#include "embedding/encodable_value.h"
#include "embedding/standard_codec.h"
#include "nlohmann/json.hpp"
#include "tools/console/channel_console.h"

namespace quillmere {

using firebase_bridges::MessageClassDescriptor;
using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using Json = nlohmann::ordered_json;

namespace {

// A message class instance seen through its descriptor only.
struct DescribedObject {
  // Points into the span the serializer or FromJson was given; the descriptors must outlive the
  // object. FromJson fills fields in the descriptor's field order, while reading keeps the list as
  // it came off the wire.
  const MessageClassDescriptor* descriptor;
  EncodableList fields;
};

// Reads and writes the classes of one package without knowing their C++ types.
class DescribedSerializer : public flutter::StandardCodecSerializer {
 public:
  // The span is only viewed, never copied, so the descriptors must outlive the serializer, which
  // CodecsFor keeps for the whole process.
  explicit DescribedSerializer(std::span<const MessageClassDescriptor> classes) : classes_(classes) {}

  std::span<const MessageClassDescriptor> classes() const { return classes_; }

  // A DescribedObject is written as its type code followed by its fields encoded as an ordinary
  // list. Any other value, including a custom value holding some other type, goes to the standard
  // serializer.
  void WriteValue(const EncodableValue& value, flutter::ByteStreamWriter* stream) const override {
    if (const auto* custom = std::get_if<CustomEncodableValue>(&value)) {
      if (const auto* object = std::any_cast<DescribedObject>(&static_cast<const std::any&>(*custom))) {
        stream->WriteByte(object->descriptor->type_code);
        WriteValue(EncodableValue(object->fields), stream);
        return;
      }
    }
    StandardCodecSerializer::WriteValue(value, stream);
  }

 protected:
  // A type byte equal to a descriptor's type_code must be followed by a list value; anything else
  // there throws CodecError, which Decode turns into the hex fallback. Unmatched type bytes are
  // left to the base class.
  EncodableValue ReadValueOfType(uint8_t type, flutter::ByteStreamReader* stream) const override {
    for (const MessageClassDescriptor& descriptor : classes_) {
      if (descriptor.type_code == type) {
        EncodableValue fields = ReadValue(stream);
        const auto* list = std::get_if<EncodableList>(&fields);
        if (list == nullptr) throw flutter::CodecError("message class without a field list");
        return CustomEncodableValue(DescribedObject{&descriptor, *list});
      }
    }
    return StandardCodecSerializer::ReadValueOfType(type, stream);
  }

 private:
  std::span<const MessageClassDescriptor> classes_;
};

// For example, int32 values 1 and 2 under "$int32s" give {"$int32s":[1,2]}.
template <typename T>
Json TypedList(const char* key, const std::vector<T>& values) {
  return Json{{key, values}};
}

// Switches on the variant index of EncodableValue: 0 through 12 in their declared order, with the
// float32 list at 13. A 64-bit integer is always tagged, so {"$int64":1} reads back as 64-bit even
// though 1 would fit in 32 bits.
Json ToJson(const EncodableValue& value) {
  switch (value.index()) {
    case 0: return nullptr;
    case 1: return std::get<bool>(value);
    case 2: return std::get<int32_t>(value);
    case 3: return Json{{"$int64", std::get<int64_t>(value)}};
    case 4: return std::get<double>(value);
    case 5: return std::get<std::string>(value);
    case 6: return Json{{"$bytes", ToHex(std::get<std::vector<uint8_t>>(value))}};
    case 7: return TypedList("$int32s", std::get<std::vector<int32_t>>(value));
    case 8: return TypedList("$int64s", std::get<std::vector<int64_t>>(value));
    case 9: return TypedList("$float64s", std::get<std::vector<double>>(value));
    case 10: {
      Json list = Json::array();
      for (const EncodableValue& element : std::get<EncodableList>(value)) list.push_back(ToJson(element));
      return list;
    }
    // The map prints as a plain object only when every key is a string, so an empty map prints as
    // {}, which FromJson reads back as an empty map. Any other key turns the whole map into "$map"
    // pairs, with keys converted recursively.
    case 11: {
      const auto& map = std::get<EncodableMap>(value);
      bool string_keys = true;
      for (const auto& [key, element] : map) string_keys = string_keys && std::holds_alternative<std::string>(key);
      if (string_keys) {
        Json object = Json::object();
        for (const auto& [key, element] : map) object[std::get<std::string>(key)] = ToJson(element);
        return object;
      }
      Json pairs = Json::array();
      for (const auto& [key, element] : map) pairs.push_back(Json::array({ToJson(key), ToJson(element)}));
      return Json{{"$map", pairs}};
    }
    // A custom value that is not a DescribedObject prints as {"$custom":"unknown"}. Fields beyond
    // the descriptor's names take positional names: with two named fields, a third element prints
    // as "field2".
    case 12: {
      const auto& any = static_cast<const std::any&>(std::get<CustomEncodableValue>(value));
      const auto* object = std::any_cast<DescribedObject>(&any);
      if (object == nullptr) return Json{{"$custom", "unknown"}};
      Json json = Json{{"$class", object->descriptor->name}};
      for (size_t i = 0; i < object->fields.size(); ++i) {
        std::string name = i < object->descriptor->fields.size() ? std::string(object->descriptor->fields[i])
                                                                 : "field" + std::to_string(i);
        json[name] = ToJson(object->fields[i]);
      }
      return json;
    }
    case 13: return TypedList("$float32s", std::get<std::vector<float>>(value));
  }
  // Reached only for an index the switch does not list.
  return nullptr;
}

// Integers become int32 when they fit and int64 otherwise: 7 gives int32 and 4294967296 gives
// int64. Objects are handled after the switch. Every throw here surfaces as Encode's error text.
EncodableValue FromJson(const Json& json, std::span<const MessageClassDescriptor> classes) {
  switch (json.type()) {
    case Json::value_t::null: return EncodableValue();
    case Json::value_t::boolean: return EncodableValue(json.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      int64_t n = json.get<int64_t>();
      if (n >= INT32_MIN && n <= INT32_MAX) return EncodableValue(static_cast<int32_t>(n));
      return EncodableValue(n);
    }
    case Json::value_t::number_float: return EncodableValue(json.get<double>());
    case Json::value_t::string: return EncodableValue(json.get<std::string>());
    case Json::value_t::array: {
      EncodableList list;
      for (const Json& element : json) list.push_back(FromJson(element, classes));
      return EncodableValue(std::move(list));
    }
    case Json::value_t::object: break;
    default: throw std::invalid_argument("unsupported JSON value");
  }
  // Only a one-key object whose key is one of the reserved tags is a typed value. Any other
  // one-key object, such as {"a":1}, falls through to the "$class" check and then becomes a map.
  if (json.size() == 1) {
    auto first = json.begin();
    const std::string& key = first.key();
    const Json& inner = first.value();
    if (key == "$int64") return EncodableValue(inner.get<int64_t>());
    // FromHex rejects strings it cannot read as hex, such as the test's "0".
    if (key == "$bytes") {
      auto bytes = FromHex(inner.get<std::string>());
      if (!bytes) throw std::invalid_argument("$bytes needs hex");
      return EncodableValue(*bytes);
    }
    if (key == "$int32s") return EncodableValue(inner.get<std::vector<int32_t>>());
    if (key == "$int64s") return EncodableValue(inner.get<std::vector<int64_t>>());
    if (key == "$float32s") return EncodableValue(inner.get<std::vector<float>>());
    if (key == "$float64s") return EncodableValue(inner.get<std::vector<double>>());
    if (key == "$map") {
      EncodableMap map;
      // Each pair needs elements 0 and 1, because at() throws otherwise; a repeated key keeps the
      // last value.
      for (const Json& pair : inner) map[FromJson(pair.at(0), classes)] = FromJson(pair.at(1), classes);
      return EncodableValue(std::move(map));
    }
  }
  // The name must match a descriptor in this channel's package, so on a channel with no package
  // every "$class" throws. Fields absent from the JSON become null, and unknown keys throw, which
  // catches misspelt field names.
  if (json.contains("$class")) {
    const std::string name = json["$class"].get<std::string>();
    for (const MessageClassDescriptor& descriptor : classes) {
      if (descriptor.name != name) continue;
      DescribedObject object{&descriptor, {}};
      for (std::string_view field : descriptor.fields) {
        auto it = json.find(std::string(field));
        object.fields.push_back(it == json.end() ? EncodableValue() : FromJson(*it, classes));
      }
      for (const auto& [key, inner] : json.items()) {
        bool known = key == "$class";
        for (std::string_view field : descriptor.fields) known = known || field == key;
        if (!known) throw std::invalid_argument(name + " has no field " + key);
      }
      return CustomEncodableValue(std::move(object));
    }
    throw std::invalid_argument("no message class " + name + " on this channel");
  }
  // Any other object is a map whose keys are all strings.
  EncodableMap map;
  for (const auto& [key, inner] : json.items()) map[EncodableValue(key)] = FromJson(inner, classes);
  return EncodableValue(std::move(map));
}

// Keeps one serializer and its codecs per class list for the process.
struct Codecs {
  // The serializer is declared before both codec references, so it is constructed before its
  // address is handed to GetInstance.
  explicit Codecs(std::span<const MessageClassDescriptor> classes)
      : serializer(classes),
        message(flutter::StandardMessageCodec::GetInstance(&serializer)),
        method(flutter::StandardMethodCodec::GetInstance(&serializer)) {}
  DescribedSerializer serializer;
  const flutter::StandardMessageCodec& message;
  const flutter::StandardMethodCodec& method;
};

// The cache is keyed by the address of the span's first descriptor, not its contents, so a package
// always returns the same Codecs. Every channel without a package passes the same empty span and
// shares one entry. Neither the vector nor its entries are freed, and unique_ptr keeps each Codecs
// at one address as the vector grows, so returned references stay valid until exit.
const Codecs& CodecsFor(std::span<const MessageClassDescriptor> classes) {
  static auto* cache = new std::vector<std::unique_ptr<Codecs>>();
  for (const auto& codecs : *cache) {
    if (codecs->serializer.classes().data() == classes.data()) return *codecs;
  }
  return *cache->emplace_back(std::make_unique<Codecs>(classes));
}

}  // namespace

JsonPayloads::JsonPayloads(std::vector<firebase_bridges::PackageDescriptor> packages)
    : packages_(std::move(packages)) {}

// Returns the classes of the first package whose "dev.flutter.pigeon.<package>." prefix starts the
// channel name. An unmatched channel gets an empty span, so only standard values encode on it.
std::span<const MessageClassDescriptor> JsonPayloads::ClassesFor(std::string_view channel) const {
  for (const auto& package : packages_) {
    std::string prefix = "dev.flutter.pigeon." + std::string(package.package) + ".";
    if (channel.substr(0, prefix.size()) == prefix) return package.classes;
  }
  return {};
}

// An object holding "$call" always becomes a method call, with "arguments" defaulting to null when
// absent, so a plain message can never be such an object. Parse errors and FromJson throws are
// caught and reported through *error, which must not be null.
std::optional<std::vector<uint8_t>> JsonPayloads::Encode(std::string_view channel, std::string_view text,
                                                         std::string* error) const {
  const Codecs& codecs = CodecsFor(ClassesFor(channel));
  try {
    Json json = Json::parse(text);
    std::unique_ptr<std::vector<uint8_t>> bytes;
    if (json.is_object() && json.contains("$call")) {
      flutter::MethodCall<EncodableValue> call(
          json["$call"].get<std::string>(),
          std::make_unique<EncodableValue>(FromJson(json.value("arguments", Json()), codecs.serializer.classes())));
      bytes = codecs.method.EncodeMethodCall(call);
    } else {
      bytes = codecs.message.EncodeMessage(FromJson(json, codecs.serializer.classes()));
    }
    if (!bytes) {
      *error = "cannot encode";
      return std::nullopt;
    }
    return std::move(*bytes);
  } catch (const std::exception& e) {
    *error = e.what();
    return std::nullopt;
  }
}

std::string JsonPayloads::Decode(std::string_view channel, std::span<const uint8_t> bytes) const {
  // An empty payload prints as an empty string rather than as JSON.
  if (bytes.empty()) return "";
  const Codecs& codecs = CodecsFor(ClassesFor(channel));
  try {
    if (auto value = codecs.message.DecodeMessage(bytes.data(), bytes.size())) return ToJson(*value).dump();
    // Not one value: an envelope or a method call.
    flutter::ByteBufferStreamReader reader(bytes.data(), bytes.size());
    // Flag 0 is a success with one value; flag 1 is an error with code, message and details. The
    // envelope is accepted only if it uses every byte; otherwise the bytes are tried as a method
    // call.
    uint8_t flag = reader.ReadByte();
    if (flag == 0 || flag == 1) {
      Json envelope;
      if (flag == 0) {
        envelope = Json{{"$success", ToJson(codecs.serializer.ReadValue(&reader))}};
      } else {
        Json parts = Json::array();
        for (int i = 0; i < 3; ++i) parts.push_back(ToJson(codecs.serializer.ReadValue(&reader)));
        envelope = Json{{"$error", parts}};
      }
      if (reader.RemainingBytes() == 0) return envelope.dump();
    }
    // Tried last because a method call also starts with a value. In the tests, the bytes of the
    // name "listen" followed by a null decode as {"$call":"listen","arguments":null}.
    if (auto call = codecs.method.DecodeMethodCall(bytes.data(), bytes.size())) {
      return Json{{"$call", call->method_name()},
                  {"arguments", call->arguments() ? ToJson(*call->arguments()) : Json()}}
          .dump();
    }
  } catch (const std::exception&) {
  }
  // Any reading that threw, or matched no shape, ends here, so Decode always returns a line.
  return Json{{"$hex", ToHex(bytes)}}.dump();
}

}  // namespace quillmere
