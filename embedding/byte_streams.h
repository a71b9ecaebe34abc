// Byte streams the standard codec reads from and writes to. Serializer
// extensions receive them in their ReadValueOfType/WriteValue hooks.
//
// All multi-byte values are little-endian. Alignment is measured from the start
// of the message, so a value's padding depends on what was written before it.
//
// A stream belongs to one decode or encode call and is used by one thread.
#ifndef QUILLMERE_EMBEDDING_BYTE_STREAMS_H_
#define QUILLMERE_EMBEDDING_BYTE_STREAMS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace flutter {

// Thrown when bytes are not a well-formed message (truncated, unknown type,
// sizes beyond the end, nesting too deep) or a value cannot be written. The
// codecs turn it into their failure result at their public boundary.
class CodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ByteStreamReader {
 public:
  ByteStreamReader() = default;
  virtual ~ByteStreamReader() = default;
  ByteStreamReader(const ByteStreamReader&) = delete;
  ByteStreamReader& operator=(const ByteStreamReader&) = delete;

  // Each read throws CodecError instead of reading past the end.
  virtual uint8_t ReadByte() = 0;
  virtual void ReadBytes(uint8_t* buffer, size_t length) = 0;
  // Skips to the next multiple of `alignment` from the start of the message.
  virtual void ReadAlignment(uint8_t alignment) = 0;

  // Bytes left to read, so a decoder can refuse a length prefix that claims more
  // than the message holds before allocating for it. A reader that cannot tell
  // answers the largest size.
  virtual size_t RemainingBytes() const { return std::numeric_limits<size_t>::max(); }

  // Consumes `length` bytes and returns where they sit in memory, so a decoder
  // can copy them once into their final place. A reader that does not hold the
  // message in memory returns null without consuming anything; callers then use
  // ReadBytes. Throws CodecError past the end.
  virtual const uint8_t* ReadInPlace(size_t length) { return nullptr; }

  int32_t ReadInt32() { return ReadLittleEndian<int32_t>(); }
  int64_t ReadInt64() { return ReadLittleEndian<int64_t>(); }
  double ReadDouble() { return ReadLittleEndian<double>(); }

 private:
  template <typename T>
  T ReadLittleEndian() {
    static_assert(std::endian::native == std::endian::little, "big-endian hosts need byte swapping");
    T value;
    ReadBytes(reinterpret_cast<uint8_t*>(&value), sizeof(value));
    return value;
  }
};

class ByteStreamWriter {
 public:
  ByteStreamWriter() = default;
  virtual ~ByteStreamWriter() = default;
  ByteStreamWriter(const ByteStreamWriter&) = delete;
  ByteStreamWriter& operator=(const ByteStreamWriter&) = delete;

  virtual void WriteByte(uint8_t byte) = 0;
  virtual void WriteBytes(const uint8_t* bytes, size_t length) = 0;
  // Writes zero bytes up to the next multiple of `alignment` from the start of
  // the message.
  virtual void WriteAlignment(uint8_t alignment) = 0;

  void WriteInt32(int32_t value) { WriteBytes(reinterpret_cast<const uint8_t*>(&value), sizeof(value)); }
  void WriteInt64(int64_t value) { WriteBytes(reinterpret_cast<const uint8_t*>(&value), sizeof(value)); }
  void WriteDouble(double value) { WriteBytes(reinterpret_cast<const uint8_t*>(&value), sizeof(value)); }
};

// Reads a message held in memory; the bytes must outlive the reader.
class ByteBufferStreamReader final : public ByteStreamReader {
 public:
  ByteBufferStreamReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

  uint8_t ReadByte() override {
    if (position_ >= size_) throw CodecError("message ends inside a value");
    return bytes_[position_++];
  }

  void ReadBytes(uint8_t* buffer, size_t length) override {
    if (length > size_ - position_) throw CodecError("message ends inside a value");
    if (length != 0) std::memcpy(buffer, bytes_ + position_, length);
    position_ += length;
  }

  void ReadAlignment(uint8_t alignment) override {
    size_t skip = Padding(alignment);
    if (skip > size_ - position_) throw CodecError("message ends inside padding");
    position_ += skip;
  }

  size_t RemainingBytes() const override { return size_ - position_; }

  const uint8_t* ReadInPlace(size_t length) override {
    if (length > size_ - position_) throw CodecError("message ends inside a value");
    const uint8_t* start = bytes_ + position_;
    position_ += length;
    return start;
  }

  size_t position() const { return position_; }

 private:
  size_t Padding(uint8_t alignment) const {
    if (alignment == 0) return 0;
    size_t mod = position_ % alignment;
    return mod == 0 ? 0 : alignment - mod;
  }

  const uint8_t* bytes_;
  size_t size_;
  size_t position_ = 0;
};

// Appends to a byte vector owned by the caller. Alignment counts from the
// vector's start, so the vector should hold only this message.
class ByteBufferStreamWriter final : public ByteStreamWriter {
 public:
  explicit ByteBufferStreamWriter(std::vector<uint8_t>* buffer) : buffer_(buffer) {}

  void WriteByte(uint8_t byte) override { buffer_->push_back(byte); }

  void WriteBytes(const uint8_t* bytes, size_t length) override {
    buffer_->insert(buffer_->end(), bytes, bytes + length);
  }

  void WriteAlignment(uint8_t alignment) override {
    if (alignment == 0) return;
    size_t mod = buffer_->size() % alignment;
    if (mod != 0) buffer_->insert(buffer_->end(), alignment - mod, 0);
  }

 private:
  std::vector<uint8_t>* buffer_;
};

}  // namespace flutter

#endif  // QUILLMERE_EMBEDDING_BYTE_STREAMS_H_
