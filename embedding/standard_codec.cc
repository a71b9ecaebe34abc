#include "embedding/standard_codec.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace flutter {

namespace {

enum EncodedType : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kLargeInt = 5,
  kFloat64 = 6,
  kString = 7,
  kUInt8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Depth of ReadValue calls on this thread. A thread-local rather than reader
// state because extensions call ReadValue with readers we did not make.
thread_local int tls_read_depth = 0;

// How many list elements the decode of the current outermost value may still
// reserve ahead. A list's count is only a claim: trusted at every level of a
// nested message, each level would reserve for the whole remaining message
// (hundreds of levels times the message size in elements). So the claims of
// one decode share one budget, the message's size (every element takes a
// byte at least); once it is spent, lists grow with what they really hold.
thread_local size_t tls_reserve_budget = 0;

class ReadDepthGuard {
 public:
  explicit ReadDepthGuard(const ByteStreamReader& stream) {
    if (++tls_read_depth > StandardCodecSerializer::kMaxNestingDepth) {
      --tls_read_depth;
      throw CodecError("values nested too deeply");
    }
    if (tls_read_depth == 1) {
      // A reader that cannot tell its size gets no reservations at all.
      const size_t remaining = stream.RemainingBytes();
      tls_reserve_budget = remaining == std::numeric_limits<size_t>::max() ? 0 : remaining;
    }
  }
  ~ReadDepthGuard() {
    if (--tls_read_depth == 0) tls_reserve_budget = 0;
  }
  ReadDepthGuard(const ReadDepthGuard&) = delete;
  ReadDepthGuard& operator=(const ReadDepthGuard&) = delete;
};

const uint8_t* AsBytes(const void* data) { return static_cast<const uint8_t*>(data); }

// A reader that cannot tell how much is left may still be near its end: a
// length prefix from it is a claim that only reading can check. Such reads
// go in pieces of this size, so what is allocated follows what arrives.
constexpr size_t kUncheckedReadChunk = 64 * 1024;

bool KnowsItsSize(const ByteStreamReader& stream) {
  return stream.RemainingBytes() != std::numeric_limits<size_t>::max();
}

// Reads `count` elements of T into `values` (empty on entry), growing it
// piece by piece.
template <typename Container>
void ReadInPieces(ByteStreamReader* stream, size_t count, Container* values) {
  using T = typename Container::value_type;
  constexpr size_t kPiece = kUncheckedReadChunk / sizeof(T);
  for (size_t done = 0; done < count;) {
    const size_t piece = std::min(kPiece, count - done);
    values->resize(done + piece);
    stream->ReadBytes(reinterpret_cast<uint8_t*>(values->data() + done), piece * sizeof(T));
    done += piece;
  }
}

std::string ReadString(size_t length, ByteStreamReader* stream) {
  if (const uint8_t* in_place = stream->ReadInPlace(length)) {
    return std::string(reinterpret_cast<const char*>(in_place), length);
  }
  if (length > stream->RemainingBytes()) throw CodecError("string runs past the end of the message");
  std::string value;
  if (!KnowsItsSize(*stream)) {
    ReadInPieces(stream, length, &value);
    return value;
  }
  value.resize(length);
  stream->ReadBytes(reinterpret_cast<uint8_t*>(value.data()), length);
  return value;
}

// Element lists are copied in one block; `alignment` is 1 for bytes.
template <typename T>
std::vector<T> ReadTypedList(const StandardCodecSerializer& serializer, ByteStreamReader* stream, uint8_t alignment) {
  size_t count = serializer.ReadSize(stream);
  if (alignment > 1) stream->ReadAlignment(alignment);
  if (count > stream->RemainingBytes() / sizeof(T)) throw CodecError("list runs past the end of the message");
  size_t length = count * sizeof(T);
  std::vector<T> values;
  if (const uint8_t* in_place = stream->ReadInPlace(length)) {
    if (reinterpret_cast<uintptr_t>(in_place) % alignof(T) == 0) {
      // Aligned: a range copy, which is a single memmove without zero-filling.
      const T* first = reinterpret_cast<const T*>(in_place);
      values.assign(first, first + count);
    } else {
      values.resize(count);
      if (length != 0) std::memcpy(values.data(), in_place, length);
    }
    return values;
  }
  if (!KnowsItsSize(*stream)) {
    ReadInPieces(stream, count, &values);
    return values;
  }
  values.resize(count);
  stream->ReadBytes(reinterpret_cast<uint8_t*>(values.data()), length);
  return values;
}

template <typename T>
void WriteTypedList(const StandardCodecSerializer& serializer, uint8_t type, const std::vector<T>& values,
                    uint8_t alignment, ByteStreamWriter* stream) {
  stream->WriteByte(type);
  serializer.WriteSize(values.size(), stream);
  if (alignment > 1) stream->WriteAlignment(alignment);
  stream->WriteBytes(AsBytes(values.data()), values.size() * sizeof(T));
}

size_t SizeOfSize(size_t size) { return size < 254 ? 1 : size <= 0xffff ? 3 : 5; }

size_t Align(size_t position, size_t alignment) { return (position + alignment - 1) / alignment * alignment; }

// Where the standard serializer's encoding of `value` would end if it started
// at `position`. Only a capacity hint: an extension may write its values
// differently, and custom values count as nothing here.
size_t EncodedEnd(const EncodableValue& value, size_t position) {
  switch (value.index()) {
    case 0:
    case 1:
      return position + 1;
    case 2:
      return position + 5;
    case 3:
      return position + 9;
    case 4:
      return Align(position + 1, 8) + 8;
    case 5: {
      size_t size = std::get<std::string>(value).size();
      return position + 1 + SizeOfSize(size) + size;
    }
    case 6: {
      size_t size = std::get<std::vector<uint8_t>>(value).size();
      return position + 1 + SizeOfSize(size) + size;
    }
    case 7: {
      size_t size = std::get<std::vector<int32_t>>(value).size();
      return Align(position + 1 + SizeOfSize(size), 4) + size * 4;
    }
    case 8: {
      size_t size = std::get<std::vector<int64_t>>(value).size();
      return Align(position + 1 + SizeOfSize(size), 8) + size * 8;
    }
    case 9: {
      size_t size = std::get<std::vector<double>>(value).size();
      return Align(position + 1 + SizeOfSize(size), 8) + size * 8;
    }
    case 10: {
      const EncodableList& list = std::get<EncodableList>(value);
      position += 1 + SizeOfSize(list.size());
      for (const EncodableValue& element : list) position = EncodedEnd(element, position);
      return position;
    }
    case 11: {
      const EncodableMap& map = std::get<EncodableMap>(value);
      position += 1 + SizeOfSize(map.size());
      for (const auto& [key, element] : map) position = EncodedEnd(element, EncodedEnd(key, position));
      return position;
    }
    case 13: {
      size_t size = std::get<std::vector<float>>(value).size();
      return Align(position + 1 + SizeOfSize(size), 4) + size * 4;
    }
    default:
      return position;
  }
}

// Reads exactly one value from the whole buffer; trailing bytes are an error.
EncodableValue ReadWholeMessage(const StandardCodecSerializer& serializer, const uint8_t* bytes, size_t size) {
  ByteBufferStreamReader reader(bytes, size);
  EncodableValue value = serializer.ReadValue(&reader);
  if (reader.RemainingBytes() != 0) throw CodecError("bytes after the end of the value");
  return value;
}

const StandardCodecSerializer* OrStandard(const StandardCodecSerializer* serializer) {
  return serializer != nullptr ? serializer : &StandardCodecSerializer::GetInstance();
}

// Codecs are created on first use and never destroyed, so references handed out
// stay valid through static destruction at exit.
template <typename Codec, typename Factory>
const Codec& CodecFor(const StandardCodecSerializer* serializer, Factory make) {
  static std::mutex mutex;
  static auto* codecs = new std::map<const StandardCodecSerializer*, std::unique_ptr<Codec>>();
  std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<Codec>& codec = (*codecs)[serializer];
  if (!codec) codec = make(serializer);
  return *codec;
}

}  // namespace

// --- StandardCodecSerializer ---

const StandardCodecSerializer& StandardCodecSerializer::GetInstance() {
  static const StandardCodecSerializer* instance = new StandardCodecSerializer();
  return *instance;
}

EncodableValue StandardCodecSerializer::ReadValue(ByteStreamReader* stream) const {
  ReadDepthGuard depth(*stream);
  uint8_t type = stream->ReadByte();
  return ReadValueOfType(type, stream);
}

EncodableValue StandardCodecSerializer::ReadValueOfType(uint8_t type, ByteStreamReader* stream) const {
  switch (type) {
    case kNull:
      return EncodableValue();
    case kTrue:
      return EncodableValue(true);
    case kFalse:
      return EncodableValue(false);
    case kInt32:
      return EncodableValue(stream->ReadInt32());
    case kInt64:
      return EncodableValue(stream->ReadInt64());
    case kFloat64:
      stream->ReadAlignment(8);
      return EncodableValue(stream->ReadDouble());
    case kString:
      return EncodableValue(ReadString(ReadSize(stream), stream));
    case kUInt8List:
      return EncodableValue(ReadTypedList<uint8_t>(*this, stream, 1));
    case kInt32List:
      return EncodableValue(ReadTypedList<int32_t>(*this, stream, 4));
    case kInt64List:
      return EncodableValue(ReadTypedList<int64_t>(*this, stream, 8));
    case kFloat64List:
      return EncodableValue(ReadTypedList<double>(*this, stream, 8));
    case kFloat32List:
      return EncodableValue(ReadTypedList<float>(*this, stream, 4));
    case kList: {
      size_t count = ReadSize(stream);
      // Every element takes at least its type byte.
      if (count > stream->RemainingBytes()) throw CodecError("list runs past the end of the message");
      EncodableList list;
      const size_t reserved = std::min(count, tls_reserve_budget);
      tls_reserve_budget -= reserved;
      list.reserve(reserved);
      for (size_t i = 0; i < count; ++i) list.push_back(ReadValue(stream));
      return EncodableValue(std::move(list));
    }
    case kMap: {
      size_t count = ReadSize(stream);
      if (count > stream->RemainingBytes() / 2) throw CodecError("map runs past the end of the message");
      EncodableMap map;
      for (size_t i = 0; i < count; ++i) {
        EncodableValue key = ReadValue(stream);
        EncodableValue value = ReadValue(stream);
        // Maps we wrote come sorted, so the end is the right hint and inserting
        // costs one comparison. A repeated key keeps its last value;
        // try_emplace leaves both untouched when the key is already there.
        size_t size_before = map.size();
        auto entry = map.try_emplace(map.end(), std::move(key), std::move(value));
        if (map.size() == size_before) entry->second = std::move(value);
      }
      return EncodableValue(std::move(map));
    }
    case kLargeInt:
    default:
      throw CodecError("unknown type " + std::to_string(type));
  }
}

void StandardCodecSerializer::WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const {
  // Indices follow the alternative order of EncodableValue.
  switch (value.index()) {
    case 0:
      stream->WriteByte(kNull);
      return;
    case 1:
      stream->WriteByte(std::get<bool>(value) ? kTrue : kFalse);
      return;
    case 2:
      stream->WriteByte(kInt32);
      stream->WriteInt32(std::get<int32_t>(value));
      return;
    case 3:
      stream->WriteByte(kInt64);
      stream->WriteInt64(std::get<int64_t>(value));
      return;
    case 4:
      stream->WriteByte(kFloat64);
      stream->WriteAlignment(8);
      stream->WriteDouble(std::get<double>(value));
      return;
    case 5: {
      const std::string& string = std::get<std::string>(value);
      if (string.size() < 254) {
        // The common short string: type and size in one write.
        const uint8_t header[2] = {kString, static_cast<uint8_t>(string.size())};
        stream->WriteBytes(header, sizeof(header));
      } else {
        stream->WriteByte(kString);
        WriteSize(string.size(), stream);
      }
      stream->WriteBytes(AsBytes(string.data()), string.size());
      return;
    }
    case 6:
      WriteTypedList(*this, kUInt8List, std::get<std::vector<uint8_t>>(value), 1, stream);
      return;
    case 7:
      WriteTypedList(*this, kInt32List, std::get<std::vector<int32_t>>(value), 4, stream);
      return;
    case 8:
      WriteTypedList(*this, kInt64List, std::get<std::vector<int64_t>>(value), 8, stream);
      return;
    case 9:
      WriteTypedList(*this, kFloat64List, std::get<std::vector<double>>(value), 8, stream);
      return;
    case 10: {
      const EncodableList& list = std::get<EncodableList>(value);
      stream->WriteByte(kList);
      WriteSize(list.size(), stream);
      for (const EncodableValue& element : list) WriteValue(element, stream);
      return;
    }
    case 11: {
      const EncodableMap& map = std::get<EncodableMap>(value);
      stream->WriteByte(kMap);
      WriteSize(map.size(), stream);
      for (const auto& [key, element] : map) {
        WriteValue(key, stream);
        WriteValue(element, stream);
      }
      return;
    }
    case 12:
      throw CodecError(std::string("no serializer for custom type ") +
                       std::get<CustomEncodableValue>(value).type().name());
    case 13:
      WriteTypedList(*this, kFloat32List, std::get<std::vector<float>>(value), 4, stream);
      return;
    default:
      throw CodecError("valueless value");
  }
}

size_t StandardCodecSerializer::ReadSize(ByteStreamReader* stream) const {
  uint8_t first = stream->ReadByte();
  if (first < 254) return first;
  if (first == 254) {
    uint16_t size;
    stream->ReadBytes(reinterpret_cast<uint8_t*>(&size), sizeof(size));
    return size;
  }
  uint32_t size;
  stream->ReadBytes(reinterpret_cast<uint8_t*>(&size), sizeof(size));
  return size;
}

void StandardCodecSerializer::WriteSize(size_t size, ByteStreamWriter* stream) const {
  if (size < 254) {
    stream->WriteByte(static_cast<uint8_t>(size));
  } else if (size <= 0xffff) {
    stream->WriteByte(254);
    uint16_t value = static_cast<uint16_t>(size);
    stream->WriteBytes(AsBytes(&value), sizeof(value));
  } else if (size <= 0xffffffffu) {
    stream->WriteByte(255);
    uint32_t value = static_cast<uint32_t>(size);
    stream->WriteBytes(AsBytes(&value), sizeof(value));
  } else {
    throw CodecError("size " + std::to_string(size) + " does not fit the format");
  }
}

// --- StandardMessageCodec ---

const StandardMessageCodec& StandardMessageCodec::GetInstance(const StandardCodecSerializer* serializer) {
  return CodecFor<StandardMessageCodec>(OrStandard(serializer), [](const StandardCodecSerializer* s) {
    return std::unique_ptr<StandardMessageCodec>(new StandardMessageCodec(s));
  });
}

std::unique_ptr<EncodableValue> StandardMessageCodec::DecodeMessageInternal(const uint8_t* binary_message,
                                                                            size_t message_size) const {
  if (message_size == 0) return std::make_unique<EncodableValue>();
  try {
    return std::make_unique<EncodableValue>(ReadWholeMessage(*serializer_, binary_message, message_size));
  } catch (const CodecError&) {
    return nullptr;
  }
}

std::unique_ptr<std::vector<uint8_t>> StandardMessageCodec::EncodeMessageInternal(
    const EncodableValue& message) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  // One allocation instead of a growth series: for large messages the copies
  // and fresh pages of each regrowth cost more than measuring first.
  encoded->reserve(EncodedEnd(message, 0));
  ByteBufferStreamWriter writer(encoded.get());
  try {
    serializer_->WriteValue(message, &writer);
  } catch (const CodecError&) {
    return nullptr;
  }
  return encoded;
}

// --- StandardMethodCodec ---

const StandardMethodCodec& StandardMethodCodec::GetInstance(const StandardCodecSerializer* serializer) {
  return CodecFor<StandardMethodCodec>(OrStandard(serializer), [](const StandardCodecSerializer* s) {
    return std::unique_ptr<StandardMethodCodec>(new StandardMethodCodec(s));
  });
}

std::unique_ptr<MethodCall<EncodableValue>> StandardMethodCodec::DecodeMethodCallInternal(const uint8_t* message,
                                                                                          size_t message_size) const {
  try {
    ByteBufferStreamReader reader(message, message_size);
    EncodableValue name = serializer_->ReadValue(&reader);
    auto arguments = std::make_unique<EncodableValue>(serializer_->ReadValue(&reader));
    std::string* method_name = std::get_if<std::string>(&name);
    if (method_name == nullptr || reader.RemainingBytes() != 0) return nullptr;
    return std::make_unique<MethodCall<EncodableValue>>(std::move(*method_name), std::move(arguments));
  } catch (const CodecError&) {
    return nullptr;
  }
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeMethodCallInternal(
    const MethodCall<EncodableValue>& method_call) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  size_t name_end = EncodedEnd(EncodableValue(method_call.method_name()), 0);
  encoded->reserve(method_call.arguments() ? EncodedEnd(*method_call.arguments(), name_end) : name_end + 1);
  ByteBufferStreamWriter writer(encoded.get());
  try {
    serializer_->WriteValue(EncodableValue(method_call.method_name()), &writer);
    serializer_->WriteValue(method_call.arguments() ? *method_call.arguments() : EncodableValue(), &writer);
  } catch (const CodecError&) {
    return nullptr;
  }
  return encoded;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeSuccessEnvelopeInternal(
    const EncodableValue* result) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  if (result) encoded->reserve(EncodedEnd(*result, 1));
  ByteBufferStreamWriter writer(encoded.get());
  writer.WriteByte(0);
  try {
    serializer_->WriteValue(result ? *result : EncodableValue(), &writer);
  } catch (const CodecError&) {
    return nullptr;
  }
  return encoded;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeErrorEnvelopeInternal(
    const std::string& error_code, const std::string& error_message, const EncodableValue* error_details) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter writer(encoded.get());
  writer.WriteByte(1);
  try {
    serializer_->WriteValue(EncodableValue(error_code), &writer);
    serializer_->WriteValue(error_message.empty() ? EncodableValue() : EncodableValue(error_message), &writer);
    serializer_->WriteValue(error_details ? *error_details : EncodableValue(), &writer);
  } catch (const CodecError&) {
    return nullptr;
  }
  return encoded;
}

bool StandardMethodCodec::DecodeAndProcessResponseEnvelopeInternal(const uint8_t* response, size_t response_size,
                                                                   MethodResult<EncodableValue>* result) const {
  if (response_size == 0) {
    result->NotImplemented();
    return true;
  }
  // Decode everything first: a malformed tail must not leave a half-reported
  // outcome, and exceptions from `result` are not decoding failures.
  bool success = false;
  EncodableValue value;
  std::string code;
  std::string message;
  try {
    ByteBufferStreamReader reader(response, response_size);
    uint8_t flag = reader.ReadByte();
    if (flag == 0) {
      value = serializer_->ReadValue(&reader);
      success = true;
    } else if (flag == 1) {
      EncodableValue code_value = serializer_->ReadValue(&reader);
      EncodableValue message_value = serializer_->ReadValue(&reader);
      value = serializer_->ReadValue(&reader);
      if (reader.RemainingBytes() != 0) {
        EncodableValue stack_trace = serializer_->ReadValue(&reader);
        if (!stack_trace.IsNull() && !std::holds_alternative<std::string>(stack_trace)) return false;
      }
      std::string* code_string = std::get_if<std::string>(&code_value);
      std::string* message_string = std::get_if<std::string>(&message_value);
      if (code_string == nullptr || (message_string == nullptr && !message_value.IsNull())) return false;
      code = std::move(*code_string);
      if (message_string != nullptr) message = std::move(*message_string);
    } else {
      return false;
    }
    if (reader.RemainingBytes() != 0) return false;
  } catch (const CodecError&) {
    return false;
  }
  // A null value and "no value" are the same bytes; report them as no value.
  if (success) {
    if (value.IsNull()) {
      result->Success();
    } else {
      result->Success(value);
    }
  } else if (value.IsNull()) {
    result->Error(code, message);
  } else {
    result->Error(code, message, value);
  }
  return true;
}

}  // namespace flutter
