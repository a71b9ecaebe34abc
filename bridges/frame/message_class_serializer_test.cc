/*
 * Tests the message-class serializer by comparing encoded bytes as hex text and round-tripping
 * them through each serializer's codec. Two small message classes share one serializer, and Label
 * nests a Point, so the nested write and read paths are covered. A second serializer gives code
 * 129 to a different class, showing that codes only mean something within one serializer.
 * Malformed lists must throw out of DecodeMessage rather than return null, while unknown codes and
 * unknown custom values are refused.
 */
#include "bridges/frame/message_class_serializer.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "bridges/frame/host_api.h"
#include "embedding/testing/hex.h"
#include "gtest/gtest.h"

namespace firebase_bridges {
namespace {

using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableValue;
using flutter::testing::FromHex;
using flutter::testing::ToHex;

// Uses list.at() and std::get, so a list shorter than two entries throws std::out_of_range and a
// non-int32 entry throws std::bad_variant_access.
struct Point {
  int32_t x;
  int32_t y;

  static Point FromEncodableList(const EncodableList& list) {
    return Point{std::get<int32_t>(list.at(0)), std::get<int32_t>(list.at(1))};
  }
  EncodableList ToEncodableList() const { return {EncodableValue(x), EncodableValue(y)}; }
};

// Holds another message class among its fields.
struct Label {
  std::string text;
  Point at;

  static Label FromEncodableList(const EncodableList& list) {
    // The Point field arrives already decoded as a custom value, because the serializer reads
    // nested type codes itself before Label sees the list.
    return Label{std::get<std::string>(list.at(0)), GetCustom<Point>(list.at(1))};
  }
  EncodableList ToEncodableList() const { return {EncodableValue(text), CustomEncodableValue(at)}; }
};

// Codes apart, so that a lookup by position instead of by code shows.
class TestSerializer : public MessageClassSerializer<TestSerializer> {
 public:
  // Each case's first byte is this code in hex: 0x81 for Point.
  static constexpr uint8_t kPointType = 129;
  // 0x8c for Label.
  static constexpr uint8_t kLabelType = 140;
  using MessageClasses = MessageClassList<MessageClass<Point, kPointType>, MessageClass<Label, kLabelType>>;
};

// Another bridge's serializer: knows Label only, under a code TestSerializer
// gives to Point.
class OtherSerializer : public MessageClassSerializer<OtherSerializer> {
 public:
  using MessageClasses = MessageClassList<MessageClass<Label, 129>>;
};

// A null result from EncodeMessage becomes "refused", so a refusal can be compared as a plain
// string.
std::string EncodeHex(const flutter::StandardMessageCodec& codec, const EncodableValue& value) {
  std::unique_ptr<std::vector<uint8_t>> bytes = codec.EncodeMessage(value);
  return bytes ? ToHex(*bytes) : "refused";
}

// Each case is encoded and checked against its bytes, then decoded and re-encoded, so a decode
// that lost or changed a field would write different bytes.
TEST(MessageClassSerializerTest, ClassesTravelAsTheirCodeAndFieldList) {
  struct Case {
    const char* label;
    EncodableValue value;
    const char* hex;
  };
  const Case cases[] = {
      {"one class", CustomEncodableValue(Point{1, -1}), "81 0c 02 03 01 00 00 00 03 ff ff ff ff"},
      {"a class among the fields of another", CustomEncodableValue(Label{"a", Point{2, 3}}),
       "8c 0c 02 07 01 61 81 0c 02 03 02 00 00 00 03 03 00 00 00"},
      {"inside a standard list and map",
       EncodableList{EncodableValue(flutter::EncodableMap{{EncodableValue("p"), CustomEncodableValue(Point{4, 5})}})},
       "0c 01 0d 01 07 01 70 81 0c 02 03 04 00 00 00 03 05 00 00 00"},
      {"standard values unchanged", EncodableList{EncodableValue("s"), EncodableValue(int64_t{1})},
       "0c 02 07 01 73 04 01 00 00 00 00 00 00 00"},
  };
  const flutter::StandardMessageCodec& codec = TestSerializer::Codec();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Passing the expected text through FromHex and back puts it into the same spacing and case
    // that ToHex produces.
    EXPECT_EQ(EncodeHex(codec, c.value), ToHex(FromHex(c.hex)));
    std::unique_ptr<EncodableValue> decoded = codec.DecodeMessage(FromHex(c.hex));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(EncodeHex(codec, *decoded), ToHex(FromHex(c.hex)));
  }

  // The round trip alone would not show that the fields reached the C++ object, so the nested
  // Label's text and Point are read directly.
  std::unique_ptr<EncodableValue> label = codec.DecodeMessage(FromHex(cases[1].hex));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(GetCustom<Label>(*label).text, "a");
  EXPECT_EQ(GetCustom<Label>(*label).at.y, 3);
}

TEST(MessageClassSerializerTest, WhatTheSerializerDoesNotKnowGoesToTheStandardOne) {
  const flutter::StandardMessageCodec& codec = TestSerializer::Codec();
  // The standard serializer refuses custom values and custom codes alike.
  EXPECT_EQ(EncodeHex(codec, CustomEncodableValue(std::string("x"))), "refused");
  EXPECT_EQ(EncodeHex(codec, EncodableList{CustomEncodableValue(int32_t{3})}), "refused");
  // 0x82 is 130, which TestSerializer does not list, so ReadKnown hands it to the standard
  // serializer and decoding yields null instead of throwing.
  EXPECT_EQ(codec.DecodeMessage(FromHex("82 0c 00")), nullptr);
  // The plain standard codec has no message classes at all.
  EXPECT_EQ(EncodeHex(flutter::StandardMessageCodec::GetInstance(), CustomEncodableValue(Point{1, 2})), "refused");

  // Each serializer knows only its own classes, under its own codes: to
  // OtherSerializer, 129 is a Label, and a Point is unknown even inside one.
  EXPECT_EQ(EncodeHex(OtherSerializer::Codec(), CustomEncodableValue(Point{1, 2})), "refused");
  // Label is known here, but its field list holds a Point, which OtherSerializer cannot write, so
  // the whole message is refused.
  EXPECT_EQ(EncodeHex(OtherSerializer::Codec(), CustomEncodableValue(Label{"b", Point{0, 0}})), "refused");
  // These are the bytes TestSerializer writes for a Point; OtherSerializer reads them as a Label,
  // whose first field must be a string, so std::get throws.
  EXPECT_THROW(OtherSerializer::Codec().DecodeMessage(FromHex("81 0c 02 03 01 00 00 00 03 02 00 00 00")),
               std::bad_variant_access);
}

TEST(MessageClassSerializerTest, ListsOfTheWrongShapeThrowToTheCaller) {
  // A channel handler's guard turns these into error envelopes.
  const flutter::StandardMessageCodec& codec = TestSerializer::Codec();
  // The value after the code must be a list; otherwise std::get<EncodableList> in ReadMessageClass
  // throws.
  EXPECT_THROW(codec.DecodeMessage(FromHex("81 07 01 61")), std::bad_variant_access);                // not a list
  // A one-entry list reaches list.at(1) in Point::FromEncodableList.
  EXPECT_THROW(codec.DecodeMessage(FromHex("81 0c 01 03 01 00 00 00")), std::out_of_range);         // short
  EXPECT_THROW(codec.DecodeMessage(FromHex("81 0c 02 07 01 61 03 01 00 00 00")), std::bad_variant_access);
  // The same list as the line above, under Label's code, so here the failure comes from Label's
  // parsing rather than Point's.
  EXPECT_THROW(codec.DecodeMessage(FromHex("8c 0c 02 07 01 61 03 01 00 00 00")), std::bad_variant_access);
}

TEST(MessageClassSerializerTest, OneInstanceAndCodecPerSerializer) {
  EXPECT_EQ(&TestSerializer::GetInstance(), &TestSerializer::GetInstance());
  // The codec must point at the serializer instance itself, not at a copy.
  EXPECT_EQ(&TestSerializer::Codec().serializer(), &TestSerializer::GetInstance());
  // The two serializers are unrelated types, so both are cast to their common base before the
  // addresses are compared.
  EXPECT_NE(static_cast<const flutter::StandardCodecSerializer*>(&TestSerializer::GetInstance()),
            static_cast<const flutter::StandardCodecSerializer*>(&OtherSerializer::GetInstance()));
  EXPECT_NE(&TestSerializer::Codec(), &OtherSerializer::Codec());
}

// HaveDistinctTypeCodes is constexpr, so a clash is caught at compile time, the same check
// MessageClassList applies.
static_assert(HaveDistinctTypeCodes<MessageClass<Point, 129>, MessageClass<Label, 140>>());
static_assert(!HaveDistinctTypeCodes<MessageClass<Point, 129>, MessageClass<Label, 129>>());

}  // namespace
}  // namespace firebase_bridges
