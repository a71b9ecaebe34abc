/*
 * Tests the conversion between Variant and FlexBuffer bytes in both directions. The writer tests
 * compare exact bytes or round trips, and check that unsupported values (blobs, container map
 * keys, nesting deeper than 100) give an empty buffer and exactly one error. The reader tests use
 * bytes from flexbuffers::Builder or bytes laid out by hand with RawFlexbuffer. For anything
 * malformed, too large or too deep, the reader must return a null Variant and log an error. Every
 * test uses the fixture's log capture, so a clean case can also assert that nothing was logged.
 */
#include "runtime/variant_flexbuffers.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "flatbuffers/flexbuffers.h"
#include "gtest/gtest.h"
#include "runtime/log.h"
#include "runtime/testing/raw_flexbuffer.h"
#include "runtime/testing/scoped_log_capture.h"
#include "runtime/testing/variant_helpers.h"
#include "runtime/variant_internal.h"

namespace firebase {
namespace {

using internal::DebugString;
using ::firebase::testing::kInf;
using ::firebase::testing::kNaN;
using ::firebase::testing::Map;
using ::firebase::testing::Packed;
using ::firebase::testing::RawFlexbuffer;
using ::firebase::testing::Vec;

// Tests inspect what was logged through log_. lines() gives (level, text) pairs, Contains() looks
// for a message fragment, and Clear() empties it between cases inside one test.
class VariantFlexbuffersTest : public ::testing::Test {
 protected:
  ::firebase::testing::ScopedLogCapture log_;
};

// Runs the callback against a fresh builder and returns the finished bytes. Finish() has to come
// before GetBuffer(), because a FlexBuffers builder only hands out a finished buffer.
template <typename F>
std::vector<uint8_t> Build(F&& build) {
  flexbuffers::Builder builder;
  build(builder);
  builder.Finish();
  return builder.GetBuffer();
}

// Pins the exact bytes for each scalar kind, so any change in how the writer picks a width shows
// up here. Every case is writable, so the log must stay empty.
TEST_F(VariantFlexbuffersTest, ScalarsUseTheNarrowestWidth) {
  struct Case {
    Variant value;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {Variant(), {0x00, 0x00, 0x01}},
      {Variant(1), {0x01, 0x04, 0x01}},
      {Variant(-1), {0xFF, 0x04, 0x01}},
      {Variant(300), {0x2C, 0x01, 0x05, 0x02}},
      {Variant(int64_t{1} << 40), {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x07, 0x08}},
      {Variant(true), {0x01, 0x68, 0x01}},
      // 1.5 survives float and back, so it takes four bytes; 0.1 does not.
      {Variant(1.5), {0x00, 0x00, 0xC0, 0x3F, 0x0E, 0x04}},
      {Variant(0.1), {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F, 0x0F, 0x08}},
      {Variant("ab"), {0x02, 'a', 'b', 0x00, 0x03, 0x14, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DebugString(c.value));
    EXPECT_EQ(VariantToFlexbuffer(c.value), c.bytes);
  }
  EXPECT_TRUE(log_.lines().empty());
}

// Each value is written and then read back. The expected value differs from the input only where
// the format cannot keep a distinction: static strings return as mutable ones, and map keys return
// as strings. For example, the key 1.5 comes back as "1.5000000000000000", and a null key comes
// back as "".
TEST_F(VariantFlexbuffersTest, RoundTrips) {
  struct Case {
    Variant value;
    Variant expected;
  };
  std::vector<Case> cases = {
      {Variant(), Variant()},
      {Variant(std::numeric_limits<int64_t>::min()), Variant(std::numeric_limits<int64_t>::min())},
      {Variant(std::numeric_limits<int64_t>::max()), Variant(std::numeric_limits<int64_t>::max())},
      {Variant(-129), Variant(-129)},
      {Variant(0.1), Variant(0.1)},
      {Variant(-0.0), Variant(-0.0)},
      {Variant(kInf), Variant(kInf)},
      {Variant(1e300), Variant(1e300)},
      {Variant(false), Variant(false)},
      // Strings come back mutable, bytes intact, valid UTF-8 or not.
      {Variant("static"), Variant(std::string("static"))},
      {Variant(std::string("a\0b\xFF", 4)), Variant(std::string("a\0b\xFF", 4))},
      {Variant(std::string(1000, 'x')), Variant(std::string(1000, 'x'))},
      {Vec({}), Vec({})},
      {Vec({1, "two", 3.5, Vec({Variant()})}), Vec({1, "two", 3.5, Vec({Variant()})})},
      {Map({}), Map({})},
      // Keys become the strings of their AsString() text.
      {Map({{Variant(2), "i"}, {Variant(1.5), "d"}, {Variant(true), "b"}, {Variant("s"), Map({})}}),
       Map({{Variant("2"), "i"}, {Variant("1.5000000000000000"), "d"}, {Variant("true"), "b"},
            {Variant("s"), Map({})}})},
      {Map({{Variant(), 1}}), Map({{Variant(""), 1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DebugString(c.value));
    std::vector<uint8_t> bytes = VariantToFlexbuffer(c.value);
    ASSERT_FALSE(bytes.empty());
    Variant read = FlexbufferToVariant(bytes);
    EXPECT_EQ(read, c.expected) << DebugString(read);
    // Every string read is a mutable one.
    EXPECT_EQ(DebugString(read).find("S\""), std::string::npos) << DebugString(read);
  }
  // NaN is checked on its own because it never compares equal to itself, so the equality check in
  // the loop could not pass for it.
  Variant nan = FlexbufferToVariant(VariantToFlexbuffer(Variant(kNaN)));
  ASSERT_TRUE(nan.is_double());
  EXPECT_TRUE(std::isnan(nan.double_value()));
  EXPECT_TRUE(log_.lines().empty());
}

// A failed write returns an empty vector and logs exactly one error, even when the blob or bad key
// sits inside other containers. The log is cleared for each case, so the count applies to one
// value.
TEST_F(VariantFlexbuffersTest, BlobsAndContainerKeysCannotBeWritten) {
  static const uint8_t kBytes[] = {7};
  struct Case {
    Variant value;
    const char* message;
  };
  std::vector<Case> cases = {
      {Variant::FromStaticBlob(kBytes, 1), "Variants containing blobs are not supported."},
      {Vec({1, Map({{Variant("k"), Variant::FromMutableBlob(kBytes, 1)}})}),
       "Variants containing blobs are not supported."},
      {Map({{Vec({}), 1}}), "Variants of non-fundamental types may not be used as map keys."},
      {Vec({Map({{Variant("a"), 1}, {Map({}), 2}})}),
       "Variants of non-fundamental types may not be used as map keys."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DebugString(c.value.is_blob() ? Variant("blob") : c.value));
    log_.Clear();
    EXPECT_TRUE(VariantToFlexbuffer(c.value).empty());
    ASSERT_EQ(log_.lines().size(), 1u);
    EXPECT_EQ(log_.lines()[0], std::make_pair(kLogLevelError, std::string(c.message)));
  }
}

// Covers FlexBuffer types the writer never produces: unsigned, indirect, typed, fixed and key
// vectors. Unsigned values read as int64, so UINT64_MAX wraps to -1. Floats widen to double, and a
// stored double 0.1 prints with all 17 digits. A blob inside a vector becomes null and is logged,
// while the rest of the vector still reads.
TEST_F(VariantFlexbuffersTest, ReadsEveryFlexBufferType) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string expected;
  };
  const int32_t ints[] = {1, -2, 300};
  const double floats[] = {0.5, 1.5, -2.0};
  const bool bools[] = {true, false, true};
  std::vector<Case> cases = {
      {"uint", Build([](auto& b) { b.UInt(7); }), "7"},
      {"large uint wraps", Build([](auto& b) { b.UInt(std::numeric_limits<uint64_t>::max()); }), "-1"},
      {"indirect int", Build([](auto& b) { b.IndirectInt(-5); }), "-5"},
      {"indirect uint", Build([](auto& b) { b.IndirectUInt(9); }), "9"},
      {"float", Build([](auto& b) { b.Float(0.25f); }), "0.25d"},
      {"indirect float", Build([](auto& b) { b.IndirectFloat(0.5f); }), "0.5d"},
      {"indirect double", Build([](auto& b) { b.IndirectDouble(0.1); }), "0.10000000000000001d"},
      {"key", Build([](auto& b) { b.Key("k"); }), "\"k\""},
      {"typed int vector", Build([&](auto& b) { b.Vector(ints, 3); }), "[1,-2,300]"},
      {"typed float vector", Build([&](auto& b) { b.Vector(floats, 3); }), "[0.5d,1.5d,-2d]"},
      {"bool vector", Build([&](auto& b) { b.Vector(bools, 3); }), "[true,false,true]"},
      {"key vector", Build([](auto& b) { b.TypedVector([&] { b.Key("x"); b.Key("y"); }); }),
       "[\"x\",\"y\"]"},
      {"fixed vector", Build([&](auto& b) { b.FixedTypedVector(floats, 3); }), "[0.5d,1.5d,-2d]"},
      {"fixed int pair", Build([&](auto& b) { b.FixedTypedVector(ints, 2); }), "[1,-2]"},
      {"map", Build([](auto& b) { b.Map([&] { b.Int("z", 1); b.String("a", "s"); }); }),
       "{\"a\":\"s\",\"z\":1}"},
      {"empty map", Build([](auto& b) { b.Map([] {}); }), "{}"},
      {"blob inside a vector",
       Build([](auto& b) { b.Vector([&] { b.Int(1); b.Blob("xy", 2); }); }), "[1,null]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DebugString(FlexbufferToVariant(c.bytes)), c.expected);
  }
  EXPECT_TRUE(log_.Contains("Flexbuffers containing blobs are not supported."));
}

// The builder shares identical keys by default, so the 2000 maps point at the same key bytes. Each
// map must still read back its own keys and equal the input.
TEST_F(VariantFlexbuffersTest, SharedKeysReadIntoEveryMap) {
  std::vector<Variant> rows;
  for (int i = 0; i < 2000; ++i) {
    rows.push_back(Map({{Variant("a rather long shared key name"), i}, {Variant("id"), "row"}}));
  }
  Variant value(rows);
  std::vector<uint8_t> bytes = VariantToFlexbuffer(value);
  EXPECT_EQ(FlexbufferToVariant(bytes), value);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(VariantFlexbuffersTest, SharedVectorsCannotBlowUpTheResult) {
  // One 200-element vector referenced 120 times from a second vector: a few
  // hundred bytes that would expand to 24000 values.
  RawFlexbuffer raw;
  // The inner vector's size prefix is followed by 200 one-byte ints cycling 0 to 99. inner records
  // the offset of the first element, which is the point an offset refers to.
  raw.Put(200, 1);
  size_t inner = raw.size();
  for (int i = 0; i < 200; ++i) raw.Put(static_cast<uint64_t>(i % 100), 1);
  // The outer vector's elements are two-byte offsets, so it starts on a two-byte boundary.
  raw.Align(2);
  raw.Put(120, 2);
  size_t outer = raw.size();
  for (int i = 0; i < 120; ++i) raw.PutOffset(inner, 2);
  // These are the outer vector's type bytes, one per element, each marking an int vector with
  // one-byte elements.
  for (int i = 0; i < 120; ++i) raw.Put(Packed(flexbuffers::FBT_VECTOR_INT, 1), 1);
  raw.FinishWithRoot(outer, Packed(flexbuffers::FBT_VECTOR, 2), 2);
  // The buffer stays small and passes the verifier, because the verifier accepts repeated
  // references to one vector. Rejecting it is left to the reader's own size limit.
  ASSERT_LT(raw.size(), 1000u);
  ASSERT_TRUE(flexbuffers::VerifyBuffer(raw.bytes().data(), raw.size()));

  EXPECT_TRUE(FlexbufferToVariant(raw.bytes()).is_null());
  EXPECT_TRUE(log_.Contains("expands beyond"));
}

// A map stores its keys as a separate vector with its own size. A keys vector shorter than the two
// values (1 or 0 keys) must give null, while an equal count reads normally.
TEST_F(VariantFlexbuffersTest, MapWithFewerKeysThanValuesIsRejected) {
  struct Case {
    size_t key_count;
    bool accepted;
  };
  for (Case c : {Case{2, true}, Case{1, false}, Case{0, false}}) {
    SCOPED_TRACE(c.key_count);
    log_.Clear();
    RawFlexbuffer raw;
    // Two one-character keys, each followed by a zero terminator.
    size_t key_a = raw.size();
    raw.Put('a', 1);
    raw.Put(0, 1);
    size_t key_b = raw.size();
    raw.Put('b', 1);
    raw.Put(0, 1);
    // The size of the keys vector, which is the only field that changes between cases.
    raw.Put(c.key_count, 1);
    size_t keys = raw.size();
    raw.PutOffset(key_a, 1);
    raw.PutOffset(key_b, 1);
    raw.PutOffset(keys, 1);  // Map prefix: keys, their width, the size.
    raw.Put(1, 1);
    raw.Put(2, 1);
    size_t values = raw.size();
    raw.Put(10, 1);
    raw.Put(20, 1);
    // The type bytes of the two values follow the values.
    raw.Put(Packed(flexbuffers::FBT_INT, 1), 1);
    raw.Put(Packed(flexbuffers::FBT_INT, 1), 1);
    raw.FinishWithRoot(values, Packed(flexbuffers::FBT_MAP, 1), 1);
    ASSERT_TRUE(flexbuffers::VerifyBuffer(raw.bytes().data(), raw.size()));

    Variant read = FlexbufferToVariant(raw.bytes());
    if (c.accepted) {
      EXPECT_EQ(DebugString(read), "{\"a\":10,\"b\":20}");
      EXPECT_TRUE(log_.lines().empty());
    } else {
      EXPECT_TRUE(read.is_null());
      EXPECT_TRUE(log_.Contains("number of keys"));
    }
  }
}

TEST_F(VariantFlexbuffersTest, UnterminatedMapKeyIsRejected) {
  // The verifier lets an unterminated key through; every byte after the key
  // is non-zero, so an unchecked read would run off the end.
  RawFlexbuffer raw;
  size_t key = raw.size();
  raw.Put('k', 1);
  // A 1 stands where the key's terminator would go. The loop below checks that the whole buffer
  // then contains no zero byte.
  raw.Put(1, 1);
  size_t keys = raw.size();
  raw.PutOffset(key, 1);
  raw.PutOffset(keys, 1);
  raw.Put(1, 1);
  raw.Put(1, 1);
  size_t values = raw.size();
  raw.Put(5, 1);
  raw.Put(Packed(flexbuffers::FBT_INT, 1), 1);
  raw.FinishWithRoot(values, Packed(flexbuffers::FBT_MAP, 1), 1);
  for (uint8_t byte : raw.bytes()) ASSERT_NE(byte, 0);
  ASSERT_TRUE(flexbuffers::VerifyBuffer(raw.bytes().data(), raw.size()));

  // An exact-size copy, so that reading past the end is caught.
  std::vector<uint8_t> bytes = raw.bytes();
  EXPECT_TRUE(FlexbufferToVariant(bytes.data(), bytes.size()).is_null());
  EXPECT_TRUE(log_.Contains("runs past the end"));
}

// The writer refuses nesting deeper than 100 levels, so it never writes bytes the reader would
// reject. 100 levels are written and read back, while 101 and 3000 levels give an empty buffer and
// a log line.
TEST_F(VariantFlexbuffersTest, NestingIsLimitedSoThatWhatIsWrittenReadsBack) {
  struct Case {
    int levels;
    bool written;
  };
  for (Case c : {Case{1, true}, Case{99, true}, Case{100, true}, Case{101, false}, Case{3000, false}}) {
    SCOPED_TRACE(c.levels);
    log_.Clear();
    // The innermost container holds a string, and maps alternate with
    // vectors: the deepest shape for the verifier's count.
    Variant value = Map({{Variant("key"), "text"}});
    // Level 1 is the innermost map, and each pass wraps the value once: odd i in a vector, even i
    // in a map. For 3 levels this gives {"k":[{"key":"text"}]}.
    for (int i = 1; i < c.levels; ++i) {
      value = i % 2 ? Vec({std::move(value)}) : Map({{Variant("k"), std::move(value)}});
    }
    std::vector<uint8_t> bytes = VariantToFlexbuffer(value);
    EXPECT_EQ(!bytes.empty(), c.written);
    if (c.written) {
      EXPECT_EQ(FlexbufferToVariant(bytes), value);
      EXPECT_TRUE(log_.lines().empty());
    } else {
      EXPECT_TRUE(log_.Contains("nested more than 100"));
    }
  }
}

// Nested empty vectors are built directly, without the writer's limit. Up to 100 levels read as a
// vector with no log, and deeper ones give null with a log line.
TEST_F(VariantFlexbuffersTest, BytesNestedBeyondTheReadLimitGiveNull) {
  struct Case {
    int levels;
    bool readable;
  };
  for (Case c : {Case{100, true}, Case{101, false}, Case{129, false}, Case{1000, false}}) {
    SCOPED_TRACE(c.levels);
    log_.Clear();
    std::vector<uint8_t> bytes = Build([&](flexbuffers::Builder& b) {
      std::vector<size_t> starts;
      for (int i = 0; i < c.levels; ++i) starts.push_back(b.StartVector());
      // Vectors close innermost first, in reverse order of their starts, as untyped and not fixed.
      for (int i = c.levels - 1; i >= 0; --i) b.EndVector(starts[i], false, false);
    });
    Variant read = FlexbufferToVariant(bytes);
    EXPECT_EQ(read.is_vector(), c.readable);
    EXPECT_EQ(log_.lines().empty(), c.readable);
  }
}

// Each case is a short hand-made buffer that must give null and at least one log line. The last
// call checks that a null pointer with zero size also gives null.
TEST_F(VariantFlexbuffersTest, MalformedBytesGiveNull) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"one byte", {0x01}},
      {"two bytes", {0x01, 0x04}},
      {"bad root width", {0x01, 0x04, 0x03}},
      {"root wider than the buffer", {0x01, 0x04, 0x08}},
      {"unknown type", {0x00, 0xFC, 0x01}},
      {"offset before the start", {0x05, 0x14, 0x01}},
      {"key without terminator", {'a', 'b', 0x02, 0x10, 0x01}},
      {"string longer than the buffer", {0x09, 'a', 'b', 0x00, 0x03, 0x14, 0x01}},
      {"vector size past the end", {0xF0, 0x01, 0x02, 0x04, 0x04, 0x04, 0x28, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    EXPECT_TRUE(FlexbufferToVariant(c.bytes.data(), c.bytes.size()).is_null());
    EXPECT_FALSE(log_.lines().empty());
  }
  EXPECT_TRUE(FlexbufferToVariant(nullptr, 0).is_null());
}

// Damaged buffers only have to be read without crashing, so the results are ignored.
TEST_F(VariantFlexbuffersTest, TruncatedAndMutatedBuffersAreReadSafely) {
  // Reading damaged bytes must neither crash nor read outside them (the
  // sanitizer build checks the latter); whatever verifies is converted.
  Variant value = Map({{Variant("list"), Vec({1, 2.5, "three", Vec({true, Variant()})})},
                       {Variant("nested"), Map({{Variant("k"), std::string(40, 'v')}})},
                       {Variant("n"), -70000}});
  const std::vector<uint8_t> bytes = VariantToFlexbuffer(value);
  ASSERT_EQ(FlexbufferToVariant(bytes), value);
  // Every proper prefix is tried, from empty up to one byte short of the full buffer.
  for (size_t size = 0; size < bytes.size(); ++size) {
    // An exact-size copy, so that reading past the end is caught.
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(size));
    FlexbufferToVariant(prefix.data(), prefix.size());
  }
  // A fresh seed is used on every run and traced, so a failure can be replayed with the same
  // mt19937_64 sequence.
  const uint64_t seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  for (int i = 0; i < 5000; ++i) {
    std::vector<uint8_t> mutated = bytes;
    // One to four bytes of each copy get random values, and the positions may repeat.
    for (int n = static_cast<int>(random() % 4) + 1; n > 0; --n) {
      mutated[random() % mutated.size()] = static_cast<uint8_t>(random());
    }
    FlexbufferToVariant(mutated.data(), mutated.size());
  }
}

}  // namespace
}  // namespace firebase
