// Prints Variants as JSON in test failure messages.
#ifndef QUILLMERE_DATABASE_CORE_TESTING_VARIANT_PRINTER_H_
#define QUILLMERE_DATABASE_CORE_TESTING_VARIANT_PRINTER_H_

#include <ostream>

#include "runtime/variant.h"
#include "runtime/variant_json.h"

namespace firebase {

inline void PrintTo(const Variant& variant, std::ostream* os) {
  if (variant.is_blob()) {
    *os << "<blob of " << variant.blob_size() << " bytes>";
    return;
  }
  *os << VariantToJson(variant);
}

}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CORE_TESTING_VARIANT_PRINTER_H_
