// Helpers for tests that build and compare Variants: readable failure
// output, the two non-finite doubles, and short builders for containers.
#ifndef QUILLMERE_RUNTIME_TESTING_VARIANT_HELPERS_H_
#define QUILLMERE_RUNTIME_TESTING_VARIANT_HELPERS_H_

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

}  // namespace testing
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_TESTING_VARIANT_HELPERS_H_
