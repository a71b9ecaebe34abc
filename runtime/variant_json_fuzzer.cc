// JSON text -> Variant -> JSON -> Variant -> JSON. The fast reader must agree
// exactly with FlatBuffers' parser on the input; written JSON must read back
// to the value written (whole doubles below 1e17 print without a point and
// come back as integers); from then on writing and reading must be stable,
// compact and indented alike.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/log.h"
#include "runtime/testing/variant_helpers.h"
#include "runtime/variant.h"
#include "runtime/variant_internal.h"
#include "runtime/variant_json.h"

namespace {

using firebase::Variant;
using firebase::internal::DebugString;
using firebase::testing::ReadsBackAs;

void Fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n  first:  %s\n  second: %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  firebase::SetLogLevel(firebase::kLogLevelAssert);
  // The readers take NUL-terminated text; anything after a NUL is not read.
  std::string text(reinterpret_cast<const char*>(data), size);

  Variant first;
  bool parsed = firebase::JsonToVariant(text.c_str(), &first);
  Variant reference;
  bool reference_parsed = firebase::internal::JsonToVariantViaFlexbuffer(text.c_str(), &reference);
  std::string first_exact = parsed ? DebugString(first) : "FAIL";
  std::string reference_exact = reference_parsed ? DebugString(reference) : "FAIL";
  if (first_exact != reference_exact) Fail("fast reader and FlatBuffers differ", first_exact, reference_exact);
  if (!parsed) return 0;

  std::string written = firebase::VariantToJson(first);
  Variant second;
  if (!firebase::JsonToVariant(written.c_str(), &second)) Fail("written JSON does not read", text, written);
  if (!ReadsBackAs(first, second)) Fail("written JSON reads back differently", first_exact, DebugString(second));

  std::string rewritten = firebase::VariantToJson(second);
  Variant third;
  if (!firebase::JsonToVariant(rewritten.c_str(), &third)) Fail("rewritten JSON does not read", written, rewritten);
  if (DebugString(third) != DebugString(second)) Fail("second round differs", DebugString(second), DebugString(third));
  if (firebase::VariantToJson(third) != rewritten) Fail("third write differs", rewritten, firebase::VariantToJson(third));

  std::string pretty = firebase::VariantToJson(second, /*pretty_print=*/true);
  Variant from_pretty;
  if (!firebase::JsonToVariant(pretty.c_str(), &from_pretty)) Fail("indented JSON does not read", rewritten, pretty);
  if (DebugString(from_pretty) != DebugString(second)) {
    Fail("indented JSON reads differently", DebugString(second), DebugString(from_pretty));
  }
  return 0;
}
