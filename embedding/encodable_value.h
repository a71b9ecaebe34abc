// The value type carried by the standard codecs: a tagged union of the types
// the application side can send over a channel, plus a custom alternative that
// codec extensions use for their own classes.
//
// Values are plain data with no thread affinity; a value may be moved to and
// read from any thread, but not written concurrently.
#ifndef QUILLMERE_EMBEDDING_ENCODABLE_VALUE_H_
#define QUILLMERE_EMBEDDING_ENCODABLE_VALUE_H_

#include <any>
#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace flutter {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

// An object of an arbitrary type carried through a codec by a serializer that
// knows how to write and read it. Two custom values are equal only when they are
// the same object: the wrapped type need not be comparable.
class CustomEncodableValue {
 public:
  explicit CustomEncodableValue(const std::any& value) : value_(value) {}
  explicit CustomEncodableValue(std::any&& value) : value_(std::move(value)) {}
  ~CustomEncodableValue() = default;

  CustomEncodableValue(const CustomEncodableValue&) = default;
  CustomEncodableValue& operator=(const CustomEncodableValue&) = default;
  CustomEncodableValue(CustomEncodableValue&&) = default;
  CustomEncodableValue& operator=(CustomEncodableValue&&) = default;

  // Lets std::any_cast<T>(custom_value) work directly.
  operator std::any&() { return value_; }
  operator const std::any&() const { return value_; }

  const std::type_info& type() const noexcept { return value_.type(); }

  // Identity comparisons; see the class comment.
  bool operator==(const CustomEncodableValue& other) const { return this == &other; }
  bool operator<(const CustomEncodableValue& other) const;

 private:
  std::any value_;
};

namespace internal {
// The alternative order is part of the interface: code switches on index().
using EncodableValueVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::vector<uint8_t>,
                 std::vector<int32_t>, std::vector<int64_t>, std::vector<double>, EncodableList,
                 EncodableMap, CustomEncodableValue, std::vector<float>>;
}  // namespace internal

class EncodableValue : public internal::EncodableValueVariant {
 public:
  using super = internal::EncodableValueVariant;
  using super::super;
  using super::operator=;

  EncodableValue() = default;

  // Without these a string literal would convert to bool.
  explicit EncodableValue(const char* string) : super(std::string(string)) {}
  EncodableValue& operator=(const char* other) {
    *this = std::string(other);
    return *this;
  }

  bool IsNull() const { return std::holds_alternative<std::monostate>(*this); }

  // The integer held, widened to 64 bits, for callers that accept either width
  // (the codec keeps small integers 32-bit). Throws std::bad_variant_access for
  // any other alternative.
  int64_t LongValue() const {
    if (const int32_t* value = std::get_if<int32_t>(this)) return *value;
    return std::get<int64_t>(*this);
  }

  // A strict weak order (alternatives by index, then by value) so values can be
  // map keys. A NaN sorts after every other number of its list or scalar kind.
  friend bool operator<(const EncodableValue& lhs, const EncodableValue& rhs);
  // The same order. Declared so that C++20 comparison lookup settles here
  // instead of recursing through std::variant's own <=> over the list and map
  // alternatives, which some compilers reject.
  friend std::weak_ordering operator<=>(const EncodableValue& lhs, const EncodableValue& rhs) {
    if (lhs < rhs) return std::weak_ordering::less;
    if (rhs < lhs) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
  }
  friend bool operator==(const EncodableValue& lhs, const EncodableValue& rhs) {
    return static_cast<const super&>(lhs) == static_cast<const super&>(rhs);
  }
  friend bool operator!=(const EncodableValue& lhs, const EncodableValue& rhs) { return !(lhs == rhs); }
};

}  // namespace flutter

#endif  // QUILLMERE_EMBEDDING_ENCODABLE_VALUE_H_
