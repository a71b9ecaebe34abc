// Helpers for tests that build and compare Variants: readable failure
// output, the two non-finite doubles, short builders for containers, and what
// a value written as JSON reads back as.
#ifndef QUILLMERE_RUNTIME_TESTING_VARIANT_HELPERS_H_
#define QUILLMERE_RUNTIME_TESTING_VARIANT_HELPERS_H_

#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <utility>
#include <vector>

#include "runtime/variant.h"
#include "runtime/variant_internal.h"

namespace firebase {

// Lets gtest print a Variant that failed a comparison as its value rather
// than as raw bytes (found by argument-dependent lookup).
inline void PrintTo(const Variant& variant, std::ostream* os) { *os << internal::DebugString(variant); }

namespace testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

inline Variant Vec(std::vector<Variant> elements) { return Variant(std::move(elements)); }

// A map from key/value pairs; a later pair with an equal key wins.
inline Variant Map(std::vector<std::pair<Variant, Variant>> entries) {
  std::map<Variant, Variant> map;
  for (auto& [key, value] : entries) map[key] = value;
  return Variant(std::move(map));
}

// Whether `read` is what reading the JSON of `written` should give: the same
// value, except that whole doubles below 1e17 print without a point and so
// come back as integers (-0.0 as 0).
inline bool ReadsBackAs(const Variant& written, const Variant& read) {
  if (written.is_double()) {
    double value = written.double_value();
    if (std::trunc(value) == value && std::fabs(value) < 1e17) {
      return read.is_int64() && static_cast<double>(read.int64_value()) == value;
    }
    if (!read.is_double()) return false;
    if (std::isnan(value)) {
      return std::isnan(read.double_value()) && std::signbit(read.double_value()) == std::signbit(value);
    }
    return read.double_value() == value;
  }
  if (written.is_vector()) {
    if (!read.is_vector() || read.vector().size() != written.vector().size()) return false;
    for (size_t i = 0; i < written.vector().size(); ++i) {
      if (!ReadsBackAs(written.vector()[i], read.vector()[i])) return false;
    }
    return true;
  }
  if (written.is_map()) {
    if (!read.is_map() || read.map().size() != written.map().size()) return false;
    auto it = read.map().begin();
    for (const auto& [key, value] : written.map()) {
      if (!(it->first == key) || !ReadsBackAs(value, it->second)) return false;
      ++it;
    }
    return true;
  }
  return written.type() == read.type() && written == read;
}

}  // namespace testing
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_TESTING_VARIANT_HELPERS_H_
