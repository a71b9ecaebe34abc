// The standard message and method codecs: the binary format the application
// side and the native side agree on for EncodableValue.
//
// Format, little-endian throughout. A value is a type byte and a body:
//   0 null, 1 true, 2 false (no body); 3 int32; 4 int64;
//   6 double (padded to 8 from the start of the message, then 8 bytes);
//   7 UTF-8 string, 8 uint8 list (size, bytes);
//   9 int32 list, 14 float32 list (size, padding to 4, elements);
//   10 int64 list, 11 float64 list (size, padding to 8, elements);
//   12 list (size, values); 13 map (size, key/value pairs);
//   128-255 custom types of a serializer extension. 5 is reserved and refused.
// A size below 254 is one byte; 254 is followed by a uint16 size, 255 by a
// uint32 size.
//
// Serializers and codecs hold no mutable state: one instance serves every
// thread at once.
#ifndef QUILLMERE_EMBEDDING_STANDARD_CODEC_H_
#define QUILLMERE_EMBEDDING_STANDARD_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "embedding/byte_streams.h"
#include "embedding/encodable_value.h"
#include "embedding/message_codec.h"
#include "embedding/method_codec.h"

namespace flutter {

// Writes and reads single values. Extensions derive from it, handle their own
// type codes (128 and up) in ReadValueOfType and their own custom values in
// WriteValue, and pass everything else to this class.
//
// Errors (malformed bytes, a value that cannot be written) are thrown as
// CodecError; an extension may throw its own exceptions too. The codecs below
// catch CodecError; other exceptions reach their caller.
class StandardCodecSerializer {
 public:
  StandardCodecSerializer() = default;
  virtual ~StandardCodecSerializer() = default;
  StandardCodecSerializer(const StandardCodecSerializer&) = delete;
  StandardCodecSerializer& operator=(const StandardCodecSerializer&) = delete;

  // The serializer without extensions.
  static const StandardCodecSerializer& GetInstance();

  // Reads one value: its type byte, then ReadValueOfType. Nesting deeper than
  // kMaxNestingDepth is refused, so hostile input cannot exhaust the stack.
  EncodableValue ReadValue(ByteStreamReader* stream) const;

  // Writes one value, type byte first. A custom value is an error here: an
  // extension must write its own before calling this.
  virtual void WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const;

  // The variable-length size prefix of strings, lists and maps.
  size_t ReadSize(ByteStreamReader* stream) const;
  void WriteSize(size_t size, ByteStreamWriter* stream) const;

  static constexpr int kMaxNestingDepth = 256;

 protected:
  // Reads the body of a value whose type byte was `type`. An unknown type is a
  // CodecError.
  virtual EncodableValue ReadValueOfType(uint8_t type, ByteStreamReader* stream) const;
};

// Encodes one EncodableValue per message. An empty message decodes to null.
class StandardMessageCodec : public MessageCodec<EncodableValue> {
 public:
  // One codec per serializer, created on first use and kept for the process;
  // null means the standard serializer. The serializer must live as long.
  static const StandardMessageCodec& GetInstance(const StandardCodecSerializer* serializer = nullptr);

  ~StandardMessageCodec() override = default;

  const StandardCodecSerializer& serializer() const { return *serializer_; }

 protected:
  // Null for bytes that are not exactly one value (including trailing bytes).
  std::unique_ptr<EncodableValue> DecodeMessageInternal(const uint8_t* binary_message,
                                                        size_t message_size) const override;
  // Null when the value holds something the serializer cannot write.
  std::unique_ptr<std::vector<uint8_t>> EncodeMessageInternal(const EncodableValue& message) const override;

 private:
  explicit StandardMessageCodec(const StandardCodecSerializer* serializer) : serializer_(serializer) {}

  const StandardCodecSerializer* serializer_;
};

// Method calls are the method name (a string value) followed by the arguments
// value. Envelopes: success is byte 0 and the result value; error is byte 1,
// the code string, the message (null when empty), the details value, and when
// decoding also an optional trailing stack trace (string or null).
class StandardMethodCodec : public MethodCodec<EncodableValue> {
 public:
  // One codec per serializer, like StandardMessageCodec::GetInstance.
  static const StandardMethodCodec& GetInstance(const StandardCodecSerializer* serializer = nullptr);

  ~StandardMethodCodec() override = default;

  const StandardCodecSerializer& serializer() const { return *serializer_; }

 protected:
  std::unique_ptr<MethodCall<EncodableValue>> DecodeMethodCallInternal(const uint8_t* message,
                                                                       size_t message_size) const override;
  std::unique_ptr<std::vector<uint8_t>> EncodeMethodCallInternal(
      const MethodCall<EncodableValue>& method_call) const override;
  std::unique_ptr<std::vector<uint8_t>> EncodeSuccessEnvelopeInternal(const EncodableValue* result) const override;
  std::unique_ptr<std::vector<uint8_t>> EncodeErrorEnvelopeInternal(const std::string& error_code,
                                                                    const std::string& error_message,
                                                                    const EncodableValue* error_details) const override;
  bool DecodeAndProcessResponseEnvelopeInternal(const uint8_t* response, size_t response_size,
                                                MethodResult<EncodableValue>* result) const override;

 private:
  explicit StandardMethodCodec(const StandardCodecSerializer* serializer) : serializer_(serializer) {}

  const StandardCodecSerializer* serializer_;
};

}  // namespace flutter

#endif  // QUILLMERE_EMBEDDING_STANDARD_CODEC_H_
