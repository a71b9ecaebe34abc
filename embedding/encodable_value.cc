#include "embedding/encodable_value.h"

#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace flutter {

bool CustomEncodableValue::operator<(const CustomEncodableValue& other) const {
  // The wrapped type has no order of its own. Type names first keeps values of
  // one class together; the address makes the order strict within a type.
  int by_type = std::strcmp(type().name(), other.type().name());
  if (by_type != 0) return by_type < 0;
  return std::less<const CustomEncodableValue*>()(this, &other);
}

namespace {

bool DoubleLess(double left, double right) {
  if (std::isnan(left)) return false;
  if (std::isnan(right)) return true;
  return left < right;
}

template <typename T>
bool ListLess(const std::vector<T>& left, const std::vector<T>& right) {
  return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

bool EntryLess(const std::pair<const EncodableValue, EncodableValue>& left,
               const std::pair<const EncodableValue, EncodableValue>& right) {
  if (left.first < right.first) return true;
  if (right.first < left.first) return false;
  return left.second < right.second;
}

}  // namespace

// Written out rather than using std::variant's comparison: with C++20's <=>
// the recursive alternatives (lists and maps of values) make that one
// ill-formed, and plain < on doubles is not a strict weak order once a NaN
// shows up (map keys come from outside input), so NaN sorts after every number.
bool operator<(const EncodableValue& lhs, const EncodableValue& rhs) {
  if (lhs.index() != rhs.index()) return lhs.index() < rhs.index();
  switch (lhs.index()) {
    case 0:
      return false;
    case 1:
      return std::get<bool>(lhs) < std::get<bool>(rhs);
    case 2:
      return std::get<int32_t>(lhs) < std::get<int32_t>(rhs);
    case 3:
      return std::get<int64_t>(lhs) < std::get<int64_t>(rhs);
    case 4:
      return DoubleLess(std::get<double>(lhs), std::get<double>(rhs));
    case 5:
      return std::get<std::string>(lhs) < std::get<std::string>(rhs);
    case 6:
      return ListLess(std::get<std::vector<uint8_t>>(lhs), std::get<std::vector<uint8_t>>(rhs));
    case 7:
      return ListLess(std::get<std::vector<int32_t>>(lhs), std::get<std::vector<int32_t>>(rhs));
    case 8:
      return ListLess(std::get<std::vector<int64_t>>(lhs), std::get<std::vector<int64_t>>(rhs));
    case 9: {
      const auto& left = std::get<std::vector<double>>(lhs);
      const auto& right = std::get<std::vector<double>>(rhs);
      return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(), DoubleLess);
    }
    case 10:
      return ListLess(std::get<EncodableList>(lhs), std::get<EncodableList>(rhs));
    case 11: {
      const auto& left = std::get<EncodableMap>(lhs);
      const auto& right = std::get<EncodableMap>(rhs);
      return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(), EntryLess);
    }
    case 12:
      return std::get<CustomEncodableValue>(lhs) < std::get<CustomEncodableValue>(rhs);
    case 13: {
      const auto& left = std::get<std::vector<float>>(lhs);
      const auto& right = std::get<std::vector<float>>(rhs);
      return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                          [](float a, float b) { return DoubleLess(a, b); });
    }
    default:
      return false;  // both valueless
  }
}

}  // namespace flutter
