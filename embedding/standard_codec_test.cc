/*
 * Tests the standard message and method codecs against hand-written byte sequences, against
 * truncated and malformed input, against nesting and allocation limits, and with a serializer
 * extension that adds two custom types. A replacement global operator new counts the heap requests
 * of the calling thread while a ScopedAllocationCount is alive, so a test can bound what one
 * decode asks for. Small helpers route every test through the process-wide codec instances.
 * GoldenCases feeds both the round-trip test and, through ValuesOfEveryType, the truncation sweep;
 * the method-codec tests turn each response envelope into an Outcome through Process.
 */
#include "embedding/standard_codec.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "embedding/testing/hex.h"

// Counts what the calling thread asks of the heap while a
// ScopedAllocationCount is alive, and refuses single requests above
// kRefusedAboveBytes, so that a decoder trusting a huge claim fails the
// check instead of the machine.
namespace {
// Thread-local, so allocations made by other threads are neither counted nor refused while one
// test measures its own decode.
thread_local bool t_counting = false;
// Running total since the last ScopedAllocationCount was built; it is reset only there, never on
// destruction.
thread_local size_t t_requested_bytes = 0;
// One GiB: while counting, any single request above this throws bad_alloc before malloc is
// reached.
constexpr size_t kRefusedAboveBytes = size_t{1} << 30;
}  // namespace

// gcc pairs the free below with the new expressions it inlines into.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Replaces the allocating operator new for the whole test binary. The size is added to the total
// before the refusal check, so a refused request still shows in requested_bytes and fails the
// bound in the allocation test.
void* operator new(std::size_t size) {
  if (t_counting) {
    t_requested_bytes += size;
    if (size > kRefusedAboveBytes) throw std::bad_alloc();
  }
  // A zero-byte request becomes one byte because malloc(0) may return null, which would otherwise
  // throw for a legal request.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// Blocks come from malloc above, so both the unsized and the sized form release them with free;
// the compiler may call either one.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace flutter {
namespace {

// RAII window: the constructor clears the total and turns counting on, and the destructor turns it
// off. Instances do not nest, since an inner destructor would stop counting for the outer one.
class ScopedAllocationCount {
 public:
  ScopedAllocationCount() {
    t_requested_bytes = 0;
    t_counting = true;
  }
  ~ScopedAllocationCount() { t_counting = false; }
  size_t requested_bytes() const { return t_requested_bytes; }
};

using testing::FromHex;
using testing::ToHex;

// A null serializer argument selects the standard serializer, so this is the shared codec with no
// extension.
const StandardMessageCodec& Codec() { return StandardMessageCodec::GetInstance(); }

// On a null result this records a test failure but returns an empty vector, so the caller's
// comparison fails instead of dereferencing null.
std::vector<uint8_t> Encode(const EncodableValue& value) {
  std::unique_ptr<std::vector<uint8_t>> bytes = Codec().EncodeMessage(value);
  EXPECT_NE(bytes, nullptr);
  return bytes ? *bytes : std::vector<uint8_t>();
}

// --- Golden bytes, written from the format rules, not from the encoder ---

struct GoldenCase {
  const char* name;
  EncodableValue value;
  // Spaces and '|' only group the fields for the reader; FromHex must skip them, because the
  // encoder's output contains no separators.
  const char* hex;
};

// Returns fresh copies on each call. Worked example, "double pads to 8": the type byte 06 sits at
// offset 0, seven zeros reach offset 8, then 1.0 follows in eight little-endian bytes ending f0
// 3f. In "map in key order", "a" is given second but is written first, so the encoder writes in
// the map's own order. In "empty int32 list still pads", 09 00 fill offsets 0-1 and two zeros pad
// to 4, even though no element follows.
std::vector<GoldenCase> GoldenCases() {
  return {
      {"null", EncodableValue(), "00"},
      {"true", EncodableValue(true), "01"},
      {"false", EncodableValue(false), "02"},
      {"int32", EncodableValue(int32_t{0x01020304}), "03 04 03 02 01"},
      {"negative int32", EncodableValue(int32_t{-1}), "03 ff ff ff ff"},
      {"int64", EncodableValue(int64_t{0x0102030405060708}), "04 08 07 06 05 04 03 02 01"},
      {"small int64 stays int64", EncodableValue(int64_t{-2}), "04 fe ff ff ff ff ff ff ff"},
      {"double pads to 8", EncodableValue(1.0), "06 00 00 00 00 00 00 00 | 00 00 00 00 00 00 f0 3f"},
      {"negative double", EncodableValue(-2.5), "06 00 00 00 00 00 00 00 | 00 00 00 00 00 00 04 c0"},
      {"empty string", EncodableValue(std::string()), "07 00"},
      {"string", EncodableValue("abc"), "07 03 61 62 63"},
      {"utf-8 string counts bytes", EncodableValue("\xc3\xa9"), "07 02 c3 a9"},
      {"uint8 list", EncodableValue(std::vector<uint8_t>{1, 2, 255}), "08 03 01 02 ff"},
      {"int32 list pads to 4", EncodableValue(std::vector<int32_t>{1, -1}), "09 02 00 00 | 01 00 00 00 ff ff ff ff"},
      {"empty int32 list still pads", EncodableValue(std::vector<int32_t>{}), "09 00 00 00"},
      {"int64 list pads to 8", EncodableValue(std::vector<int64_t>{1}),
       "0a 01 00 00 00 00 00 00 | 01 00 00 00 00 00 00 00"},
      {"float64 list pads to 8", EncodableValue(std::vector<double>{1.0}),
       "0b 01 00 00 00 00 00 00 | 00 00 00 00 00 00 f0 3f"},
      {"float32 list pads to 4", EncodableValue(std::vector<float>{1.0f, -2.0f}),
       "0e 02 00 00 | 00 00 80 3f 00 00 00 c0"},
      {"list", EncodableValue(EncodableList{EncodableValue(1), EncodableValue("a"), EncodableValue()}),
       "0c 03 | 03 01 00 00 00 | 07 01 61 | 00"},
      {"map in key order", EncodableValue(EncodableMap{{EncodableValue("b"), EncodableValue(true)},
                                                       {EncodableValue("a"), EncodableValue(1)}}),
       "0d 02 | 07 01 61 03 01 00 00 00 | 07 01 62 01"},
      {"double inside a list aligns from the message start",
       EncodableValue(EncodableList{EncodableValue(true), EncodableValue(1.0)}),
       "0c 02 01 06 00 00 00 00 | 00 00 00 00 00 00 f0 3f"},
      {"nested list and map",
       EncodableValue(EncodableList{EncodableValue(EncodableMap{{EncodableValue(int64_t{1}), EncodableValue()}}),
                                    EncodableValue(EncodableList{})}),
       "0c 02 | 0d 01 04 01 00 00 00 00 00 00 00 00 | 0c 00"},
  };
}

// Encoded bytes are compared as hex strings, so a mismatch prints readable bytes. Decoding starts
// from the expected bytes, not from the encoder's output, so the decoder is checked on its own.
TEST(StandardMessageCodecTest, EncodesAndDecodesGoldenBytes) {
  for (const GoldenCase& c : GoldenCases()) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> expected = FromHex(c.hex);
    EXPECT_EQ(ToHex(Encode(c.value)), ToHex(expected));
    std::unique_ptr<EncodableValue> decoded = Codec().DecodeMessage(expected);
    // ASSERT returns from the whole test function, so any cases after a null decode are not run.
    ASSERT_NE(decoded, nullptr);
    // Same alternative, not just an equal number: a decoded int32 stays int32.
    EXPECT_EQ(decoded->index(), c.value.index());
    EXPECT_EQ(*decoded, c.value);
  }
}

// A null pointer with size zero is the empty message, which decodes to a null value rather than
// failing.
TEST(StandardMessageCodecTest, EmptyMessageDecodesToNull) {
  std::unique_ptr<EncodableValue> decoded = Codec().DecodeMessage(nullptr, 0);
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->IsNull());
}

// NaN never compares equal to itself, so the check uses isnan instead of EXPECT_EQ.
TEST(StandardMessageCodecTest, NaNRoundTripsBitForBit) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  std::unique_ptr<EncodableValue> decoded = Codec().DecodeMessage(Encode(EncodableValue(nan)));
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(std::isnan(std::get<double>(*decoded)));
}

// --- Size prefixes at the boundaries of the one-, three- and five-byte forms ---

TEST(StandardMessageCodecTest, SizePrefixForms) {
  // Each length sits at an edge of a size form, with the string prefix it must produce.
  struct Case {
    size_t length;
    const char* prefix;
  };
  // 253 is the largest one-byte size. 254 becomes fe followed by uint16 fe 00, and 65536 becomes
  // ff followed by uint32 00 00 01 00. 70000 is 0x11170, so its bytes are 70 11 01 00.
  const Case cases[] = {
      {0, "07 00"},
      {253, "07 fd"},
      {254, "07 fe fe 00"},
      {255, "07 fe ff 00"},
      {65535, "07 fe ff ff"},
      {65536, "07 ff 00 00 01 00"},
      {70000, "07 ff 70 11 01 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // A string of c.length 'x' bytes, so the body after the prefix is exactly c.length bytes.
    std::string text(c.length, 'x');
    std::vector<uint8_t> expected = FromHex(c.prefix);
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(Encode(EncodableValue(text)), expected);
    std::unique_ptr<EncodableValue> decoded = Codec().DecodeMessage(expected);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(std::get<std::string>(*decoded), text);

    // The same prefixes count elements of lists, and of maps.
    EncodableList list(c.length, EncodableValue());
    // A list of c.length nulls: each null encodes as a single 00, so the whole message is the
    // prefix plus c.length bytes.
    std::vector<uint8_t> list_bytes = Encode(EncodableValue(list));
    std::vector<uint8_t> list_prefix = FromHex(c.prefix);
    // The count prefix is the same as the string's; only the type byte changes to 0c.
    list_prefix[0] = 0x0c;
    ASSERT_GE(list_bytes.size(), list_prefix.size());
    EXPECT_EQ(std::vector<uint8_t>(list_bytes.begin(), list_bytes.begin() + list_prefix.size()), list_prefix);
    EXPECT_EQ(list_bytes.size(), list_prefix.size() + c.length);
  }
}

// Both inputs spell size 3, once in the uint16 form and once in the uint32 form, where one byte
// would have been enough.
TEST(StandardMessageCodecTest, AcceptsSizesInALongerFormThanNeeded) {
  // Another writer may not pick the shortest form; the size is what counts.
  for (const char* hex : {"07 fe 03 00 61 62 63", "07 ff 03 00 00 00 61 62 63"}) {
    SCOPED_TRACE(hex);
    std::unique_ptr<EncodableValue> decoded = Codec().DecodeMessage(FromHex(hex));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(*decoded, EncodableValue("abc"));
  }
}

// --- Alignment is measured from the start of the message ---

TEST(StandardMessageCodecTest, AlignmentAfterOddPrefixes) {
  struct Typed {
    const char* name;
    EncodableValue value;
    // The type byte written before the value.
    uint8_t type;
    // Byte boundary, counted from the start of the message, at which the body must begin.
    size_t alignment;
    // Typed lists write a one-byte element count before their padding; a double has no count.
    bool has_size;
    // The little-endian bytes expected after the padding.
    std::vector<uint8_t> body;
  };
  const std::vector<Typed> typed = {
      {"double", EncodableValue(1.0), 0x06, 8, false, FromHex("00 00 00 00 00 00 f0 3f")},
      {"int32 list", EncodableValue(std::vector<int32_t>{7}), 0x09, 4, true, FromHex("07 00 00 00")},
      {"float32 list", EncodableValue(std::vector<float>{1.0f}), 0x0e, 4, true, FromHex("00 00 80 3f")},
      {"int64 list", EncodableValue(std::vector<int64_t>{7}), 0x0a, 8, true, FromHex("07 00 00 00 00 00 00 00")},
      {"float64 list", EncodableValue(std::vector<double>{1.0}), 0x0b, 8, true,
       FromHex("00 00 00 00 00 00 f0 3f")},
  };
  for (const Typed& t : typed) {
    // A string of `k` bytes before the value shifts it through every residue.
    for (size_t k = 0; k < 9; ++k) {
      SCOPED_TRACE(std::string(t.name) + " after " + std::to_string(k) + " bytes");
      // The outer list 0c 02 and the string header 07 k come first, so the tested type byte lands
      // at offset 4+k. Worked example, a double after k=1: 0c 02 07 01 61 fill offsets 0-4, 06
      // sits at 5, two zeros pad to 8, and the body occupies 8-15. k from 0 to 8 covers every
      // residue modulo 8.
      std::vector<uint8_t> expected = {0x0c, 0x02, 0x07, static_cast<uint8_t>(k)};
      expected.insert(expected.end(), k, 'a');
      expected.push_back(t.type);
      if (t.has_size) expected.push_back(1);
      while (expected.size() % t.alignment != 0) expected.push_back(0);
      expected.insert(expected.end(), t.body.begin(), t.body.end());

      // The same value built from EncodableValues, to be encoded and compared against the
      // hand-built bytes.
      EncodableValue value(EncodableList{EncodableValue(std::string(k, 'a')), t.value});
      EXPECT_EQ(ToHex(Encode(value)), ToHex(expected));
      std::unique_ptr<EncodableValue> decoded = Codec().DecodeMessage(expected);
      ASSERT_NE(decoded, nullptr);
      EXPECT_EQ(*decoded, value);
    }
  }
}

// The decoder must read multi-byte elements without assuming that the buffer address is aligned.
TEST(StandardMessageCodecTest, DecodesFromAMisalignedBuffer) {
  // Alignment is relative to the message, not to memory: a message that starts
  // at an odd address must still decode its typed lists.
  std::vector<uint8_t> message = Encode(EncodableValue(std::vector<double>{1.5, -3.25}));
  // One spare byte in front, so the copied message starts one byte past the vector's own
  // allocation.
  std::vector<uint8_t> shifted(message.size() + 1);
  std::copy(message.begin(), message.end(), shifted.begin() + 1);
  std::unique_ptr<EncodableValue> decoded = Codec().DecodeMessage(shifted.data() + 1, message.size());
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(*decoded, EncodableValue(std::vector<double>{1.5, -3.25}));
}

// --- Malformed input fails cleanly ---

std::vector<EncodableValue> ValuesOfEveryType() {
  // Golden values plus three extra values, so truncation crosses every size form and every kind of
  // padding.
  std::vector<EncodableValue> values;
  for (const GoldenCase& c : GoldenCases()) values.push_back(c.value);
  // 300 bytes needs the three-byte size form.
  values.push_back(EncodableValue(std::string(300, 'z')));
  // 70000 bytes needs the five-byte size form.
  values.push_back(EncodableValue(std::vector<uint8_t>(70000, 9)));
  // Puts a double inside a list and typed lists inside map values, so padding is met at offsets
  // other than the start.
  values.push_back(EncodableValue(EncodableMap{
      {EncodableValue("list"), EncodableValue(EncodableList{EncodableValue(2.0), EncodableValue(std::vector<float>{1})})},
      {EncodableValue(int32_t{3}), EncodableValue(std::vector<int64_t>{1, 2, 3})}}));
  return values;
}

// Length 0 is left out because an empty message decodes successfully to null. Every shorter prefix
// of a valid message must return null.
TEST(StandardMessageCodecTest, EveryStrictPrefixFailsWithoutReadingPastTheEnd) {
  for (const EncodableValue& value : ValuesOfEveryType()) {
    std::vector<uint8_t> message = Encode(value);
    // Large messages: every prefix near each end is enough to cross every field.
    for (size_t length = 1; length < message.size(); ++length) {
      // For the 70000-byte value this keeps only the first and last 64 prefix lengths.
      if (length > 64 && length < message.size() - 64) continue;
      // The trace shows at most the first 16 bytes, so the failure messages stay short.
      SCOPED_TRACE(ToHex(std::vector<uint8_t>(message.begin(), message.begin() + std::min<size_t>(length, 16))) +
                   " length " + std::to_string(length));
      // A heap copy of exactly `length` bytes lets the address sanitizer catch
      // any read past the end.
      std::vector<uint8_t> prefix(message.begin(), message.begin() + length);
      // Prefix lengths above 64 come only from the message end, where the trailing bytes of the
      // largest value are cut.
      EXPECT_EQ(Codec().DecodeMessage(prefix), nullptr);
    }
  }
}

// Each case must decode to null. The trailing-byte cases show that the whole message has to be
// consumed.
TEST(StandardMessageCodecTest, RejectsMalformedMessages) {
  struct Case {
    const char* name;
    const char* hex;
  };
  // Worked examples: "07 05 61 62" claims 5 string bytes but holds 2. In "0a ff ff ff ff 1f", ff
  // selects the uint32 form and the count is 0x1fffffff int64s, about 4 GiB, while only 8 element
  // bytes follow. "0d 01 00" supplies a key but no value.
  const Case cases[] = {
      {"trailing byte after a value", "00 00"},
      {"trailing byte after a list", "0c 00 01"},
      {"reserved type 5", "05 01 31"},
      {"first unused type", "0f"},
      {"custom type without an extension", "80 00"},
      {"highest type", "ff"},
      {"string longer than the message", "07 05 61 62"},
      {"uint32 size far past the end", "07 ff ff ff ff ff 61"},
      {"uint16 size cut short", "07 fe 01"},
      {"list count past the end", "0c ff ff ff ff ff 00 00"},
      {"map count past the end", "0d 03 00 00 00 00"},
      {"map with a key and no value", "0d 01 00"},
      {"int64 list count past the end", "0a ff ff ff ff 1f 00 00 | 00 00 00 00 00 00 00 00"},
      {"double without its padding", "06 00 00"},
      {"int32 cut short", "03 01 02 03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Codec().DecodeMessage(FromHex(c.hex)), nullptr);
  }
}

// Checks the depth limit on both sides of kMaxNestingDepth, and checks that a rejected decode does
// not affect a later one.
TEST(StandardMessageCodecTest, NestingDepthIsBounded) {
  // nested(d) writes d-1 list headers "0c 01" around one final null, so nested(1) is just "00" and
  // nested(256) is 255 lists deep plus the null.
  auto nested = [](int depth) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < depth - 1; ++i) {
      bytes.push_back(0x0c);
      bytes.push_back(0x01);
    }
    bytes.push_back(0x00);
    return bytes;
  };
  EXPECT_NE(Codec().DecodeMessage(nested(StandardCodecSerializer::kMaxNestingDepth)), nullptr);
  EXPECT_EQ(Codec().DecodeMessage(nested(StandardCodecSerializer::kMaxNestingDepth + 1)), nullptr);
  // Far deeper input must fail, not overflow the stack.
  EXPECT_EQ(Codec().DecodeMessage(nested(1 << 20)), nullptr);
  // A failed decode leaves no depth behind: a later decode on this thread can
  // still nest to the limit.
  EXPECT_NE(Codec().DecodeMessage(nested(StandardCodecSerializer::kMaxNestingDepth)), nullptr);
}

// A reader of a stream, which cannot tell how many bytes are left: an
// extension's reader, say. Length prefixes from it are unchecked claims.
class StreamReader : public ByteStreamReader {
 public:
  // Keeps a reference: the vector must outlive the reader.
  explicit StreamReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  // The end of input is reported as CodecError, the same error the decoder throws, so ReadValue's
  // callers treat it as a refusal.
  uint8_t ReadByte() override {
    if (position_ >= bytes_.size()) throw CodecError("end of stream");
    return bytes_[position_++];
  }
  void ReadBytes(uint8_t* buffer, size_t length) override {
    // position_ never passes the size, so the subtraction cannot wrap; a claim larger than the
    // bytes left throws before anything is copied.
    if (length > bytes_.size() - position_) throw CodecError("end of stream");
    if (length != 0) std::memcpy(buffer, bytes_.data() + position_, length);
    position_ += length;
  }
  // Pads relative to the start of the stream by reading bytes one at a time, so padding that runs
  // past the end also throws.
  void ReadAlignment(uint8_t alignment) override {
    while (position_ % alignment != 0) ReadByte();
  }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t position_ = 0;
};

// Counts, sizes and lengths are claims until the bytes are there. A message
// must not make the decoder ask for more than a small multiple of what its
// values could take (each element at least one byte, held as one
// EncodableValue), plus one fixed piece for readers that cannot tell their
// size.
TEST(StandardMessageCodecTest, ClaimedSizesDoNotAllocateBeyondTheMessage) {
  // Each level is 0c ff plus a four-byte little-endian claim, six bytes in all. Worked example:
  // nested_lists(200, 1 << 16, 70000) is 1200 header bytes plus 70000 nulls, 71200 bytes, so at
  // each level the claim of 65536 does not exceed what is left.
  auto nested_lists = [](int levels, uint32_t claim, size_t tail_nulls) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < levels; ++i) {
      bytes.insert(bytes.end(), {0x0c, 0xff});
      for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(claim >> (8 * b)));
    }
    bytes.insert(bytes.end(), tail_nulls, 0x00);
    return bytes;
  };
  // The head, a four-byte little-endian claim, then 16 zero bytes. Worked example: {07 ff} with
  // 2^31 gives 07 ff 00 00 00 80 plus 16 zeros, 22 bytes.
  auto with_prefix = [](std::vector<uint8_t> head, uint32_t claim) {
    for (int b = 0; b < 4; ++b) head.push_back(static_cast<uint8_t>(claim >> (8 * b)));
    head.insert(head.end(), 16, 0x00);
    return head;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> message;
    bool streamed;
  };
  const Case cases[] = {
      // Each level claims what is left of the message; nested 200 deep, each
      // trusting its claim would ask for 200 times the message in elements.
      {"in memory, nested lists claiming what remains", nested_lists(200, 1 << 16, 70000), false},
      {"streamed, nested lists claiming 2^31", nested_lists(200, 1u << 31, 16), true},
      {"streamed, string claiming 2^31", with_prefix({0x07, 0xff}, 1u << 31), true},
      {"streamed, int64 list claiming 2^31", with_prefix({0x0a, 0xff}, 1u << 31), true},
      {"streamed, byte list claiming 2^32-1", with_prefix({0x08, 0xff}, 0xffffffffu), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For the 22-byte message this allows 176 × sizeof(EncodableValue) + 65536 bytes, far below
    // the 2^31 that was claimed.
    const size_t bound = 8 * c.message.size() * sizeof(EncodableValue) + 64 * 1024;
    size_t requested = 0;
    bool refused = false;
    {
      ByteBufferStreamReader in_memory(c.message.data(), c.message.size());
      StreamReader streamed(c.message);
      // The streamed reader cannot report the bytes left, so there the codec cannot check a claim
      // against the remaining size before it reads.
      ByteStreamReader* reader = c.streamed ? static_cast<ByteStreamReader*>(&streamed) : &in_memory;
      // Counting starts only after both readers exist, so building them is not charged to the
      // decode.
      ScopedAllocationCount count;
      try {
        StandardCodecSerializer::GetInstance().ReadValue(reader);
      } catch (const CodecError&) {
        // Reading runs out of bytes and throws CodecError, which is the expected outcome.
        refused = true;
      } catch (const std::bad_alloc&) {
        // Only a trusted claim gets here; the count below reports it.
      }
      // Read while counting is still on, before the destructor at the end of the block.
      requested = count.requested_bytes();
    }
    EXPECT_TRUE(refused);
    EXPECT_LE(requested, bound) << "for a message of " << c.message.size() << " bytes";
  }
  // The budget is per decode: a well-formed list after a refused one still
  // decodes whole.
  EncodableList many(5000, EncodableValue(int32_t{7}));
  // 5000 elements need the three-byte size form. The pointer is dereferenced without a null check,
  // so a failed decode here crashes the test.
  EXPECT_EQ(*Codec().DecodeMessage(Encode(EncodableValue(many))), EncodableValue(many));
}

// Two pairs under the same key "a", first true and then false; the map keeps one entry, holding
// false.
TEST(StandardMessageCodecTest, RepeatedMapKeyKeepsTheLastValue) {
  std::unique_ptr<EncodableValue> decoded = Codec().DecodeMessage(FromHex("0d 02 07 01 61 01 07 01 61 02"));
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(*decoded, EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(false)}}));
}

// --- Extensions: custom types through a serializer subclass ---

struct Point {
  int32_t x;
  int32_t y;
};

// Carries any value, so custom values can nest inside custom values.
struct Tagged {
  std::string tag;
  EncodableValue payload;
};

// Adds codes 129 (Point) and 130 (Tagged). Each is written as its type byte followed by an
// ordinary two-element list, and read back the same way.
class TestSerializer : public StandardCodecSerializer {
 public:
  static const TestSerializer& GetInstance() {
    // Built on the heap and never deleted, so it outlives the codec that GetInstance keeps for it,
    // as the codec requires.
    static const TestSerializer* instance = new TestSerializer();
    return *instance;
  }

  void WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const override {
    // Only custom values are examined here; every other value falls through to the base class.
    if (const auto* custom = std::get_if<CustomEncodableValue>(&value)) {
      if (custom->type() == typeid(Point)) {
        const auto& point = std::any_cast<const Point&>(static_cast<const std::any&>(*custom));
        stream->WriteByte(129);
        // A virtual recursive call, so a custom value nested in the list is also written through
        // this override.
        WriteValue(EncodableValue(EncodableList{EncodableValue(point.x), EncodableValue(point.y)}), stream);
        return;
      }
      if (custom->type() == typeid(Tagged)) {
        const auto& tagged = std::any_cast<const Tagged&>(static_cast<const std::any&>(*custom));
        stream->WriteByte(130);
        // The payload may itself be a Point or a Tagged, so custom values can nest to any depth.
        WriteValue(EncodableValue(EncodableList{EncodableValue(tagged.tag), tagged.payload}), stream);
        return;
      }
    }
    StandardCodecSerializer::WriteValue(value, stream);
  }

 protected:
  // The base ReadValue reads the type byte and calls this override, so custom values inside the
  // lists read here are also handled here.
  EncodableValue ReadValueOfType(uint8_t type, ByteStreamReader* stream) const override {
    switch (type) {
      case 129: {
        // std::get throws on a malformed list, like a generated class would.
        const EncodableList list = std::get<EncodableList>(ReadValue(stream));
        // list.at throws out_of_range for a short list and std::get throws bad_variant_access for
        // a wrong type; neither is a CodecError, so both reach the caller.
        return EncodableValue(CustomEncodableValue(Point{std::get<int32_t>(list.at(0)), std::get<int32_t>(list.at(1))}));
      }
      case 130: {
        const EncodableList list = std::get<EncodableList>(ReadValue(stream));
        return EncodableValue(CustomEncodableValue(Tagged{std::get<std::string>(list.at(0)), list.at(1)}));
      }
      default:
        // Codes this class does not know, 131 and up included, go to the base class, which refuses
        // them with CodecError.
        return StandardCodecSerializer::ReadValueOfType(type, stream);
    }
  }
};

// Cached per serializer, so every call returns the same codec object.
const StandardMessageCodec& TestCodec() { return StandardMessageCodec::GetInstance(&TestSerializer::GetInstance()); }

EncodableValue MakePoint(int32_t x, int32_t y) { return EncodableValue(CustomEncodableValue(Point{x, y})); }

// Throws if the value is not a custom value or does not hold a Point.
const Point& AsPoint(const EncodableValue& value) {
  return std::any_cast<const Point&>(static_cast<const std::any&>(std::get<CustomEncodableValue>(value)));
}

TEST(StandardCodecExtensionTest, CustomValuesNestInsideStandardAndCustomValues) {
  EncodableValue value(EncodableList{
      MakePoint(1, 2),
      EncodableValue(EncodableMap{{EncodableValue("p"), MakePoint(3, -1)}}),
      EncodableValue(CustomEncodableValue(Tagged{"t", MakePoint(5, 6)})),
  });
  // 81 is 129 (Point) and 82 is 130 (Tagged); Point(3, -1) writes y as ff ff ff ff.
  std::vector<uint8_t> expected = FromHex(
      "0c 03"
      "| 81 0c 02 03 01 00 00 00 03 02 00 00 00"
      "| 0d 01 07 01 70 81 0c 02 03 03 00 00 00 03 ff ff ff ff"
      "| 82 0c 02 07 01 74 81 0c 02 03 05 00 00 00 03 06 00 00 00");
  std::unique_ptr<std::vector<uint8_t>> encoded = TestCodec().EncodeMessage(value);
  ASSERT_NE(encoded, nullptr);
  EXPECT_EQ(ToHex(*encoded), ToHex(expected));

  std::unique_ptr<EncodableValue> decoded = TestCodec().DecodeMessage(expected);
  ASSERT_NE(decoded, nullptr);
  const EncodableList& list = std::get<EncodableList>(*decoded);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(AsPoint(list[0]).x, 1);
  EXPECT_EQ(AsPoint(list[0]).y, 2);
  EXPECT_EQ(AsPoint(std::get<EncodableMap>(list[1]).at(EncodableValue("p"))).y, -1);
  const auto& tagged =
      std::any_cast<const Tagged&>(static_cast<const std::any&>(std::get<CustomEncodableValue>(list[2])));
  EXPECT_EQ(tagged.tag, "t");
  EXPECT_EQ(AsPoint(tagged.payload).x, 5);
}

// Equal addresses show that an instance is cached per serializer, and that null and the standard
// serializer share one codec.
TEST(StandardCodecExtensionTest, EachSerializerHasItsOwnCodec) {
  EXPECT_NE(&TestCodec(), &Codec());
  EXPECT_EQ(&TestCodec(), &StandardMessageCodec::GetInstance(&TestSerializer::GetInstance()));
  EXPECT_EQ(&Codec(), &StandardMessageCodec::GetInstance(&StandardCodecSerializer::GetInstance()));
  EXPECT_EQ(&StandardMethodCodec::GetInstance(), &StandardMethodCodec::GetInstance(nullptr));
}

TEST(StandardCodecExtensionTest, UnknownCustomValuesAreErrors) {
  // Without the extension, or with a class the extension does not know.
  EXPECT_EQ(Codec().EncodeMessage(MakePoint(1, 2)), nullptr);
  // A custom value of a type that the extension does not handle.
  EXPECT_EQ(TestCodec().EncodeMessage(EncodableValue(CustomEncodableValue(std::string("x")))), nullptr);
  // The same refusal applies when the unknown value is nested inside a list.
  EXPECT_EQ(TestCodec().EncodeMessage(EncodableValue(EncodableList{EncodableValue(CustomEncodableValue(3))})),
            nullptr);
  // A custom type byte without the extension, or one the extension lacks.
  EXPECT_EQ(Codec().DecodeMessage(FromHex("81 0c 02 03 01 00 00 00 03 02 00 00 00")), nullptr);
  // 83 is 131, which the extension passes to the base class.
  EXPECT_EQ(TestCodec().DecodeMessage(FromHex("83 00")), nullptr);
  // A custom value cut short fails like any other.
  EXPECT_EQ(TestCodec().DecodeMessage(FromHex("81 0c 02 03 01 00")), nullptr);
}

TEST(StandardCodecExtensionTest, ExceptionsOfTheExtensionReachTheCaller) {
  // A class read from a list of the wrong shape: the caller (a channel handler)
  // answers with the exception's text.
  EXPECT_THROW(TestCodec().DecodeMessage(FromHex("81 0c 02 07 01 61 03 02 00 00 00")), std::bad_variant_access);
  // The list has only one element, so list.at(1) throws.
  EXPECT_THROW(TestCodec().DecodeMessage(FromHex("81 0c 01 03 01 00 00 00")), std::out_of_range);
}

// --- Method calls and envelopes ---

const StandardMethodCodec& MethodCodecInstance() { return StandardMethodCodec::GetInstance(); }

TEST(StandardMethodCodecTest, MethodCallBytes) {
  struct Case {
    const char* name;
    std::string method;
    // Null means the call has no arguments; these are encoded as a null value, 00.
    std::unique_ptr<EncodableValue> arguments;
    const char* hex;
  };
  // In the third case, 07 02 61 62 06 fill offsets 0-4, and three zeros pad the double to offset
  // 8.
  Case cases[] = {
      {"no arguments", "listen", nullptr, "07 06 6c 69 73 74 65 6e 00"},
      {"arguments", "m", std::make_unique<EncodableValue>(EncodableList{EncodableValue(1)}),
       "07 01 6d 0c 01 03 01 00 00 00"},
      {"double argument aligned after the name", "ab", std::make_unique<EncodableValue>(1.0),
       "07 02 61 62 06 00 00 00 | 00 00 00 00 00 00 f0 3f"},
  };
  // Not const, because the arguments are moved out of each case into the call.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    MethodCall<EncodableValue> call(c.method, std::move(c.arguments));
    std::unique_ptr<std::vector<uint8_t>> encoded = MethodCodecInstance().EncodeMethodCall(call);
    ASSERT_NE(encoded, nullptr);
    EXPECT_EQ(ToHex(*encoded), ToHex(FromHex(c.hex)));

    std::unique_ptr<MethodCall<EncodableValue>> decoded = MethodCodecInstance().DecodeMethodCall(*encoded);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->method_name(), c.method);
    ASSERT_NE(decoded->arguments(), nullptr);
    // Absent arguments decode to a pointer to a null value, not to a null pointer.
    EXPECT_EQ(*decoded->arguments(), call.arguments() ? *call.arguments() : EncodableValue());
  }
}

TEST(StandardMethodCodecTest, RejectsMalformedMethodCalls) {
  struct Case {
    const char* name;
    const char* hex;
  };
  // A call needs both a string name and exactly one arguments value, and no bytes after it.
  const Case cases[] = {
      {"empty", ""},
      {"name is not a string", "03 01 00 00 00 00"},
      {"name without arguments", "07 01 6d"},
      {"trailing bytes", "07 01 6d 00 00"},
      {"truncated arguments", "07 01 6d 0c 02 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MethodCodecInstance().DecodeMethodCall(FromHex(c.hex)), nullptr);
  }
}

TEST(StandardMethodCodecTest, EnvelopeBytes) {
  EncodableValue five(5);
  EncodableValue details(EncodableList{EncodableValue(true)});
  struct Case {
    const char* name;
    std::unique_ptr<std::vector<uint8_t>> bytes;
    const char* hex;
  };
  // EncodeErrorEnvelope("c") has an empty message, written as 00, and no details, also written as
  // 00.
  Case cases[] = {
      {"success without a value", MethodCodecInstance().EncodeSuccessEnvelope(), "00 00"},
      {"success", MethodCodecInstance().EncodeSuccessEnvelope(&five), "00 03 05 00 00 00"},
      {"error", MethodCodecInstance().EncodeErrorEnvelope("c", "m"), "01 07 01 63 07 01 6d 00"},
      {"error with an empty message writes null", MethodCodecInstance().EncodeErrorEnvelope("c"), "01 07 01 63 00 00"},
      {"error with details", MethodCodecInstance().EncodeErrorEnvelope("c", "m", &details),
       "01 07 01 63 07 01 6d 0c 01 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.bytes, nullptr);
    EXPECT_EQ(ToHex(*c.bytes), ToHex(FromHex(c.hex)));
  }
}

// Records what a decoded envelope reported.
struct Outcome {
  // "none" means that no callback fired.
  std::string kind = "none";
  std::string code;
  std::string message;
  bool has_value = false;
  EncodableValue value;
};

// Each of the three callbacks records its report in outcome, which they capture by reference;
// *decoded receives the codec's return value.
Outcome Process(const std::vector<uint8_t>& bytes, bool* decoded) {
  Outcome outcome;
  MethodResultFunctions<EncodableValue> result(
      [&](const EncodableValue* value) {
        outcome.kind = "success";
        outcome.has_value = value != nullptr;
        if (value) outcome.value = *value;
      },
      [&](const std::string& code, const std::string& message, const EncodableValue* details) {
        outcome.kind = "error";
        outcome.code = code;
        outcome.message = message;
        // has_value tells null details apart from an absent details pointer.
        outcome.has_value = details != nullptr;
        if (details) outcome.value = *details;
      },
      [&] { outcome.kind = "not implemented"; });
  *decoded = MethodCodecInstance().DecodeAndProcessResponseEnvelope(bytes.data(), bytes.size(), &result);
  return outcome;
}

TEST(StandardMethodCodecTest, ProcessesResponseEnvelopes) {
  struct Case {
    const char* name;
    const char* hex;
    const char* kind;
    const char* code;
    const char* message;
    bool has_value;
    EncodableValue value;
  };
  // An empty response calls the not-implemented callback and still counts as decoded. A trailing
  // stack trace is accepted, but it is not reported to the callbacks.
  const Case cases[] = {
      {"empty means no handler", "", "not implemented", "", "", false, EncodableValue()},
      {"success", "00 03 05 00 00 00", "success", "", "", true, EncodableValue(5)},
      {"success with null", "00 00", "success", "", "", false, EncodableValue()},
      {"error", "01 07 01 63 07 01 6d 0c 01 01", "error", "c", "m", true,
       EncodableValue(EncodableList{EncodableValue(true)})},
      {"error with a null message", "01 07 01 63 00 00", "error", "c", "", false, EncodableValue()},
      {"error with a stack trace", "01 07 01 63 07 01 6d 00 07 02 61 74", "error", "c", "m", false, EncodableValue()},
      {"error with a null stack trace", "01 07 01 63 07 01 6d 00 00", "error", "c", "m", false, EncodableValue()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool decoded = false;
    Outcome outcome = Process(FromHex(c.hex), &decoded);
    EXPECT_TRUE(decoded);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.has_value, c.has_value);
    EXPECT_EQ(outcome.value, c.value);
  }
}

TEST(StandardMethodCodecTest, RejectsMalformedEnvelopesWithoutReporting) {
  struct Case {
    const char* name;
    const char* hex;
  };
  // Each case must return false without calling any callback.
  const Case cases[] = {
      {"unknown flag", "02 00"},
      {"success without a value", "00"},
      {"success with trailing bytes", "00 00 00"},
      {"error code not a string", "01 03 01 00 00 00 00 00"},
      {"error message not a string", "01 07 01 63 01 00"},
      {"error without details", "01 07 01 63 00"},
      {"stack trace not a string", "01 07 01 63 00 00 01"},
      {"bytes after the stack trace", "01 07 01 63 00 00 00 00"},
      {"truncated code", "01 07 05 63"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as true, so a false result can only come from the codec.
    bool decoded = true;
    Outcome outcome = Process(FromHex(c.hex), &decoded);
    EXPECT_FALSE(decoded);
    EXPECT_EQ(outcome.kind, "none");
  }
}

TEST(StandardMethodCodecTest, EveryStrictPrefixOfACallOrEnvelopeFails) {
  EncodableValue details(EncodableMap{{EncodableValue("k"), EncodableValue(std::vector<double>{1, 2})}});
  MethodCall<EncodableValue> call("method", std::make_unique<EncodableValue>(details));
  std::vector<uint8_t> call_bytes = *MethodCodecInstance().EncodeMethodCall(call);
  // Length 0 is included, because an empty method call is invalid.
  for (size_t length = 0; length < call_bytes.size(); ++length) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> prefix(call_bytes.begin(), call_bytes.begin() + length);
    EXPECT_EQ(MethodCodecInstance().DecodeMethodCall(prefix), nullptr);
  }
  // The list holds copies of both envelopes, made before the loop.
  for (const std::vector<uint8_t>& envelope : {*MethodCodecInstance().EncodeSuccessEnvelope(&details),
                                               *MethodCodecInstance().EncodeErrorEnvelope("code", "m", &details)}) {
    // Length 0 is the valid "no handler" answer.
    for (size_t length = 1; length < envelope.size(); ++length) {
      SCOPED_TRACE(length);
      std::vector<uint8_t> prefix(envelope.begin(), envelope.begin() + length);
      bool decoded = true;
      Outcome outcome = Process(prefix, &decoded);
      EXPECT_FALSE(decoded);
      EXPECT_EQ(outcome.kind, "none");
    }
  }
}

TEST(StandardMethodCodecTest, MethodCodecCarriesTheExtension) {
  // The method codec writes values through the serializer it was created with.
  const StandardMethodCodec& codec = StandardMethodCodec::GetInstance(&TestSerializer::GetInstance());
  EncodableValue point = MakePoint(7, 8);
  std::unique_ptr<std::vector<uint8_t>> success = codec.EncodeSuccessEnvelope(&point);
  ASSERT_NE(success, nullptr);
  // 81 is the Point type byte, followed by the list that holds 7 and 8.
  EXPECT_EQ(ToHex(*success), ToHex(FromHex("00 81 0c 02 03 07 00 00 00 03 08 00 00 00")));
  // The plain method codec refuses the same value.
  EXPECT_EQ(MethodCodecInstance().EncodeSuccessEnvelope(&point), nullptr);
  EXPECT_EQ(MethodCodecInstance().EncodeErrorEnvelope("c", "m", &point), nullptr);
}

}  // namespace
}  // namespace flutter
