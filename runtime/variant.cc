/*
 * Implements Variant, a tagged union over null, integers, doubles, bools, strings, vectors, maps
 * and byte blobs, together with a debug printer. type_ holds an internal kind that tells apart
 * borrowed static strings, heap-owned strings and inline small strings, and borrowed versus owned
 * blobs. Release frees whatever the current kind owns. Every setter builds or copies its new value
 * before clearing the old one, because the argument may live inside this Variant. Accessors check
 * the type through CheckType, CheckString or CheckBlob, which log an assertion and then fall back
 * to a neutral value. Equals and Compare treat the storage kinds of one string or blob as the same
 * value.
 */
#include "runtime/variant.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "runtime/log.h"
#include "runtime/number_text.h"
#include "runtime/variant_internal.h"

namespace firebase {
namespace {

// TypeName indexes this table by the public Type value, so its order must follow the type
// enumeration; kNumVariantTypes, derived from it, is the bound TypeName checks.
constexpr const char* kTypeNames[] = {
    "Null",   "Int64", "Double",     "Bool",        "StaticString", "MutableString",
    "Vector", "Map",   "StaticBlob", "MutableBlob", "SmallString",
};
constexpr int kNumVariantTypes = static_cast<int>(sizeof(kTypeNames) / sizeof(kTypeNames[0]));

// Neutral values handed out by accessors after a failed type check (only
// reachable with a replaced log sink). Per thread, and reset on every hand-out,
// so a caller that writes into one cannot affect the next.
std::vector<Variant>& ScratchVector() {
  thread_local std::vector<Variant> scratch;
  scratch.clear();
  return scratch;
}
std::map<Variant, Variant>& ScratchMap() {
  thread_local std::map<Variant, Variant> scratch;
  scratch.clear();
  return scratch;
}
std::string& ScratchString() {
  thread_local std::string scratch;
  scratch.clear();
  return scratch;
}

// Reduces std::string_view::compare, where only the sign matters, to -1, 0 or 1, so Compare can
// return the result unchanged.
int CompareBytes(std::string_view a, std::string_view b) {
  // std::string_view compares as unsigned bytes, then by length.
  int result = a.compare(b);
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// Three-way result built from operator< alone, so it also serves bool and size_t:
// CompareValues(false, true) is -1.
template <typename T>
int CompareValues(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareDoubles(double a, double b) {
  // NaN after everything else, and equivalent to itself, so that ordering is a
  // strict weak order even with NaN keys.
  bool a_nan = std::isnan(a);
  bool b_nan = std::isnan(b);
  // If either value is NaN, the two flags decide: NaN against 3.0 gives CompareValues(true, false)
  // = 1, and NaN against NaN gives 0.
  if (a_nan || b_nan) return CompareValues(a_nan, b_nan);
  return CompareValues(a, b);
}

}  // namespace

namespace internal {
namespace {

// Writes `text` between double quotes and replaces each control byte, each byte at or above 0x7F,
// and every quote or backslash with \xHH in lowercase hex, so a newline becomes \x0a and the
// output stays on one printable line.
void AppendQuoted(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
      out->append("\\x");
      out->push_back(kHex[byte >> 4]);
      out->push_back(kHex[byte & 0xF]);
    } else {
      out->push_back(c);
    }
  }
  out->push_back('"');
}

// Recursive printer behind DebugString. Static strings get an S prefix and doubles a trailing d,
// so a static and a mutable "a", or an integer and a double with the same digits, print
// differently even where Equals calls them equal.
void AppendDebugString(const Variant& variant, std::string* out) {
  // Both number formatters share this one stack buffer; each returns the end of the text it wrote,
  // which bounds the append.
  char buffer[kMaxDoubleTextSize];
  switch (variant.type()) {
    case Variant::kTypeNull:
      out->append("null");
      return;
    case Variant::kTypeInt64:
      out->append(buffer, FormatInt64(variant.int64_value(), buffer));
      return;
    case Variant::kTypeDouble:
      out->append(buffer, FormatDoubleG17(variant.double_value(), buffer));
      out->push_back('d');
      return;
    case Variant::kTypeBool:
      out->append(variant.bool_value() ? "true" : "false");
      return;
    case Variant::kTypeStaticString:
      out->push_back('S');
      AppendQuoted(variant.string_view_value(), out);
      return;
    case Variant::kTypeMutableString:
      AppendQuoted(variant.string_view_value(), out);
      return;
    case Variant::kTypeVector: {
      out->push_back('[');
      bool first = true;
      for (const Variant& element : variant.vector()) {
        if (!first) out->push_back(',');
        first = false;
        AppendDebugString(element, out);
      }
      out->push_back(']');
      return;
    }
    case Variant::kTypeMap: {
      out->push_back('{');
      bool first = true;
      for (const auto& [key, value] : variant.map()) {
        if (!first) out->push_back(',');
        first = false;
        AppendDebugString(key, out);
        out->push_back(':');
        AppendDebugString(value, out);
      }
      out->push_back('}');
      return;
    }
    case Variant::kTypeStaticBlob:
    case Variant::kTypeMutableBlob:
      out->append(variant.is_static_blob() ? "static_blob:" : "blob:");
      AppendQuoted(std::string_view(reinterpret_cast<const char*>(variant.blob_data()),
                                    variant.blob_size()),
                   out);
      return;
  }
}

}  // namespace

std::string DebugString(const Variant& variant) {
  std::string out;
  AppendDebugString(variant, &out);
  return out;
}

}  // namespace internal

// Borrows the caller's characters without copying them, so they must outlive this Variant and
// every copy of it (CopyFrom copies the pointer); a null pointer becomes the empty literal.
Variant::Variant(const char* static_string) : type_(kInternalTypeStaticString), small_size_(0) {
  value_.static_string_value = static_string != nullptr ? static_string : "";
}

Variant::Variant(const std::string& value) : Variant(std::string_view(value)) {}

// Starts as Null so that InitMutableString, which sets type_ itself, builds on a defined state.
Variant::Variant(std::string&& value) : type_(kInternalTypeNull), small_size_(0) {
  InitMutableString(std::move(value));
}

Variant::Variant(std::string_view value) : type_(kInternalTypeNull), small_size_(0) {
  InitMutableString(value);
}

Variant::Variant(const std::vector<Variant>& value) : type_(kInternalTypeVector), small_size_(0) {
  value_.vector_value = new std::vector<Variant>(value);
}

Variant::Variant(std::vector<Variant>&& value) : type_(kInternalTypeVector), small_size_(0) {
  value_.vector_value = new std::vector<Variant>(std::move(value));
}

Variant::Variant(const std::map<Variant, Variant>& value) : type_(kInternalTypeMap), small_size_(0) {
  value_.map_value = new std::map<Variant, Variant>(value);
}

Variant::Variant(std::map<Variant, Variant>&& value) : type_(kInternalTypeMap), small_size_(0) {
  value_.map_value = new std::map<Variant, Variant>(std::move(value));
}

// Takes over the union as it is, heap pointers and inline bytes alike, and leaves `other` Null so
// it no longer refers to the moved storage.
Variant::Variant(Variant&& other) noexcept : type_(other.type_), small_size_(other.small_size_) {
  value_ = other.value_;
  other.type_ = kInternalTypeNull;
  other.small_size_ = 0;
}

Variant& Variant::CopyAssign(const Variant& other) {
  if (this == &other) return *this;
  // When both are vectors, the existing heap vector is reused. The swap leaves the old elements in
  // `copy`, which destroys them only after the new ones are in place; two maps are handled the
  // same way.
  if (other.type_ == kInternalTypeVector && type_ == kInternalTypeVector) {
    // The other value may live inside this container; copy before replacing.
    std::vector<Variant> copy(*other.value_.vector_value);
    value_.vector_value->swap(copy);
    return *this;
  }
  if (other.type_ == kInternalTypeMap && type_ == kInternalTypeMap) {
    std::map<Variant, Variant> copy(*other.value_.map_value);
    value_.map_value->swap(copy);
    return *this;
  }
  // Copy first: `other` may be owned by this value (an element of our vector).
  Variant copy(other);
  *this = std::move(copy);
  return *this;
}

// Copies the text instead of borrowing it, so the result owns its characters.
Variant Variant::MutableStringFromStaticString(const char* value) {
  return Variant(std::string_view(value != nullptr ? value : ""));
}

// Stores only the pointer and size. The bytes are not copied and must stay valid as long as this
// Variant or any copy of it uses them.
Variant Variant::FromStaticBlob(const void* data, size_t size) {
  Variant result;
  result.set_static_blob(data, size);
  return result;
}

// Copies `size` bytes from `data` into storage that the Variant owns.
Variant Variant::FromMutableBlob(const void* data, size_t size) {
  Variant result;
  result.set_mutable_blob(data, size);
  return result;
}

// Frees only what the current kind owns, because static strings and blobs are borrowed and
// numbers, bools and small strings live in the union itself. type_ is left unchanged.
void Variant::Release() {
  switch (type_) {
    case kInternalTypeMutableString:
      delete value_.mutable_string_value;
      break;
    case kInternalTypeVector:
      delete value_.vector_value;
      break;
    case kInternalTypeMap:
      delete value_.map_value;
      break;
    case kInternalTypeMutableBlob:
      delete[] value_.blob_value.data;
      break;
    default:
      break;
  }
}

void Variant::InitMutableString(std::string_view text) {
  // Short texts go inline: a 3-byte text sets small_size_ to 3 and is copied into
  // value_.small_string, while longer texts get a heap std::string.
  if (text.size() <= kMaxSmallStringSize) {
    type_ = kInternalTypeSmallString;
    small_size_ = static_cast<uint8_t>(text.size());
    // Zero-fills the whole inline buffer first so the bytes after the text are zero, because
    // string_value hands out this buffer directly as a C string.
    std::memset(value_.small_string, 0, sizeof(value_.small_string));
    // Skips memcpy for an empty text, whose data() may be null.
    if (!text.empty()) std::memcpy(value_.small_string, text.data(), text.size());
  } else {
    value_.mutable_string_value = new std::string(text);
    type_ = kInternalTypeMutableString;
  }
}

void Variant::InitMutableString(std::string&& text) {
  // A short text is copied inline through the string_view overload and its moved-in buffer is
  // dropped; only long texts keep their allocation.
  if (text.size() <= kMaxSmallStringSize) {
    InitMutableString(std::string_view(text));
  } else {
    value_.mutable_string_value = new std::string(std::move(text));
    type_ = kInternalTypeMutableString;
  }
}

void Variant::CopyFrom(const Variant& other) {
  // Precondition: this value is Null.
  switch (other.type_) {
    case kInternalTypeMutableString:
      // Returns instead of breaking, because InitMutableString sets type_ itself. A heap string
      // short enough to fit inline is copied as a small string.
      InitMutableString(std::string_view(*other.value_.mutable_string_value));
      return;
    case kInternalTypeVector:
      value_.vector_value = new std::vector<Variant>(*other.value_.vector_value);
      break;
    case kInternalTypeMap:
      value_.map_value = new std::map<Variant, Variant>(*other.value_.map_value);
      break;
    case kInternalTypeMutableBlob: {
      size_t size = other.value_.blob_value.size;
      // Allocates at least one byte, so even an empty blob holds a non-null owned pointer for
      // Release to delete[].
      uint8_t* copy = new uint8_t[size > 0 ? size : 1];
      if (size > 0) std::memcpy(copy, other.value_.blob_value.data, size);
      value_.blob_value.data = copy;
      value_.blob_value.size = size;
      break;
    }
    default:
      // Covers Null, numbers, bools, small strings and borrowed static strings or blobs: a plain
      // copy of the union and small_size_ duplicates them, and static data is shared rather than
      // copied.
      value_ = other.value_;
      small_size_ = other.small_size_;
      break;
  }
  type_ = other.type_;
}

const char* Variant::TypeName(Type type) {
  int t = static_cast<int>(type);
  // The bound is "<" the table size: the table has no entry at its own size.
  if (!(t >= 0 && t < kNumVariantTypes)) {
    LogAssert("t >= 0 && t <= num_variant_types");
    // Returns an empty name when the assertion did not end the process.
    return "";
  }
  return kTypeNames[t];
}

// On a mismatch it logs an error line and an assertion naming both types, then returns false so
// the caller can fall back to a neutral value. CheckString and CheckBlob below do the same for any
// string kind and any blob kind.
bool Variant::CheckType(Type type) const {
  if (this->type() == type) return true;
  LogError("%s", "this->type_ == static_cast<InternalType>(type)");
  LogAssert("Expected Variant to be of type %s, but it was of type %s.", TypeName(type),
            TypeName(this->type()));
  return false;
}

bool Variant::CheckString() const {
  if (is_string()) return true;
  LogError("%s", "is_string()");
  LogAssert("Expected Variant to be a String, but it was of type %s.", TypeName(type()));
  return false;
}

bool Variant::CheckBlob() const {
  if (is_blob()) return true;
  LogError("%s", "is_blob()");
  LogAssert("Expected Variant to be a Blob, but it was of type %s.", TypeName(type()));
  return false;
}

void Variant::AssertIsType(Type type) const { CheckType(type); }

void Variant::AssertIsNotType(Type type) const {
  if (this->type() != type) return;
  LogError("%s", "this->type_ != static_cast<InternalType>(type)");
  LogAssert("Expected Variant to NOT be of type %s, but it is.", TypeName(type));
}

// Returns a C string for every string kind; the default branch is the inline small string, whose
// own buffer is returned.
const char* Variant::string_value() const {
  if (!CheckString()) return "";
  switch (type_) {
    case kInternalTypeStaticString:
      return value_.static_string_value;
    case kInternalTypeMutableString:
      return value_.mutable_string_value->c_str();
    default:
      return value_.small_string;
  }
}

// Turns a static or small string into a heap std::string that the caller may edit and grow. The
// copy is taken from StringView() before type_ and the union change, because storing the pointer
// overwrites the inline bytes.
std::string& Variant::mutable_string() {
  if (!CheckString()) return ScratchString();
  if (type_ != kInternalTypeMutableString) {
    auto* owned = new std::string(StringView());
    type_ = kInternalTypeMutableString;
    small_size_ = 0;
    value_.mutable_string_value = owned;
  }
  return *value_.mutable_string_value;
}

// Logs the mismatch and returns a cleared per-thread vector, so writes through the reference touch
// no real data.
std::vector<Variant>& Variant::MismatchedVector() const {
  CheckType(kTypeVector);
  return ScratchVector();
}

std::map<Variant, Variant>& Variant::MismatchedMap() const {
  CheckType(kTypeMap);
  return ScratchMap();
}

// On a type mismatch, null data and size 0.
const uint8_t* Variant::blob_data() const {
  return CheckBlob() ? value_.blob_value.data : nullptr;
}

size_t Variant::blob_size() const { return CheckBlob() ? value_.blob_value.size : 0; }

uint8_t* Variant::mutable_blob_data() {
  if (!CheckBlob()) return nullptr;
  // A static blob is first copied into owned storage, so writes through the returned pointer never
  // reach the borrowed bytes.
  if (type_ == kInternalTypeStaticBlob) {
    set_mutable_blob(value_.blob_value.data, value_.blob_value.size);
  }
  return const_cast<uint8_t*>(value_.blob_value.data);
}

void Variant::set_int64_value(int64_t value) {
  // Clear releases any owned string, container or blob before the union is overwritten; every
  // setter below relies on the same step.
  Clear();
  type_ = kInternalTypeInt64;
  value_.int64_value = value;
}

void Variant::set_double_value(double value) {
  Clear();
  type_ = kInternalTypeDouble;
  value_.double_value = value;
}

void Variant::set_bool_value(bool value) {
  Clear();
  type_ = kInternalTypeBool;
  value_.bool_value = value;
}

void Variant::set_string_value(const char* static_string) {
  Clear();
  type_ = kInternalTypeStaticString;
  value_.static_string_value = static_string != nullptr ? static_string : "";
}

void Variant::set_mutable_string(std::string_view value) {
  // The existing heap string is reused only when the new text is too long to go inline. A short
  // text takes the copy path and becomes a small string, which frees the heap buffer.
  if (type_ == kInternalTypeMutableString && value.size() > kMaxSmallStringSize) {
    // assign() copes with `value` pointing into the string itself.
    value_.mutable_string_value->assign(value.data(), value.size());
    return;
  }
  std::string copy(value);  // `value` may point into this Variant.
  Clear();
  InitMutableString(std::move(copy));
}

void Variant::set_mutable_string(std::string&& value) {
  Clear();
  InitMutableString(std::move(value));
}

void Variant::set_vector(const std::vector<Variant>& value) {
  // Already a vector: the new contents are assigned into the existing heap vector, and assigning
  // that vector to itself is skipped.
  if (type_ == kInternalTypeVector) {
    if (&value != value_.vector_value) {
      std::vector<Variant> copy(value);  // `value` may live inside our vector.
      *value_.vector_value = std::move(copy);
    }
    return;
  }
  // The new vector is built before Clear, because `value` may belong to the container this Variant
  // holds now, and Clear would free it.
  auto* vector = new std::vector<Variant>(value);
  Clear();
  type_ = kInternalTypeVector;
  value_.vector_value = vector;
}

void Variant::set_vector(std::vector<Variant>&& value) {
  if (type_ == kInternalTypeVector) {
    if (&value != value_.vector_value) {
      std::vector<Variant> moved(std::move(value));
      *value_.vector_value = std::move(moved);
    }
    return;
  }
  auto* vector = new std::vector<Variant>(std::move(value));
  Clear();
  type_ = kInternalTypeVector;
  value_.vector_value = vector;
}

void Variant::set_map(const std::map<Variant, Variant>& value) {
  if (type_ == kInternalTypeMap) {
    if (&value != value_.map_value) {
      std::map<Variant, Variant> copy(value);
      // The swap keeps the old entries alive in `copy` until the new ones are installed.
      value_.map_value->swap(copy);
    }
    return;
  }
  auto* map = new std::map<Variant, Variant>(value);
  Clear();
  type_ = kInternalTypeMap;
  value_.map_value = map;
}

void Variant::set_map(std::map<Variant, Variant>&& value) {
  if (type_ == kInternalTypeMap) {
    if (&value != value_.map_value) {
      std::map<Variant, Variant> moved(std::move(value));
      value_.map_value->swap(moved);
    }
    return;
  }
  auto* map = new std::map<Variant, Variant>(std::move(value));
  Clear();
  type_ = kInternalTypeMap;
  value_.map_value = map;
}

void Variant::set_static_blob(const void* data, size_t size) {
  Clear();
  type_ = kInternalTypeStaticBlob;
  value_.blob_value.data = static_cast<const uint8_t*>(data);
  value_.blob_value.size = size;
}

void Variant::set_mutable_blob(const void* data, size_t size) {
  // Allocates at least one byte, as CopyFrom does, so an empty blob still owns a non-null pointer.
  uint8_t* copy = new uint8_t[size > 0 ? size : 1];
  if (size > 0) std::memcpy(copy, data, size);  // Before Clear: data may be ours.
  Clear();
  type_ = kInternalTypeMutableBlob;
  value_.blob_value.data = copy;
  value_.blob_value.size = size;
}

// Returns a Bool Variant. Null, zero, empty containers, empty blobs and the empty string give
// false. A string is true unless it is exactly "false", so "0" and "False" are true.
Variant Variant::AsBool() const {
  switch (type_) {
    case kInternalTypeNull:
      return Variant(false);
    case kInternalTypeInt64:
      return Variant(value_.int64_value != 0);
    case kInternalTypeDouble:
      // -0.0 compares equal to 0.0, so it also gives false.
      return Variant(value_.double_value != 0.0);  // NaN is true: it equals nothing.
    case kInternalTypeBool:
      return *this;
    case kInternalTypeVector:
      return Variant(!value_.vector_value->empty());
    case kInternalTypeMap:
      return Variant(!value_.map_value->empty());
    case kInternalTypeStaticBlob:
    case kInternalTypeMutableBlob:
      return Variant(value_.blob_value.size != 0);
    default: {
      std::string_view text = StringView();
      return Variant(!text.empty() && text != "false");
    }
  }
}

// Returns an Int64 Variant: doubles go through internal::DoubleToInt64, bools become 0 or 1,
// strings are read by internal::ParseLeadingInt32, and Null, containers and blobs give 0.
Variant Variant::AsInt64() const {
  switch (type_) {
    case kInternalTypeInt64:
      return *this;
    case kInternalTypeDouble:
      return Variant(internal::DoubleToInt64(value_.double_value));
    case kInternalTypeBool:
      return Variant(int64_t{value_.bool_value ? 1 : 0});
    case kInternalTypeStaticString:
    case kInternalTypeMutableString:
    case kInternalTypeSmallString:
      return Variant(internal::ParseLeadingInt32(string_value()));
    default:
      return Variant(int64_t{0});
  }
}

// Returns a Double Variant: integers are converted, bools become 1.0 or 0.0, strings are read by
// internal::ParseLeadingDouble, and Null, containers and blobs give 0.0.
Variant Variant::AsDouble() const {
  switch (type_) {
    case kInternalTypeInt64:
      return Variant(static_cast<double>(value_.int64_value));
    case kInternalTypeDouble:
      return *this;
    case kInternalTypeBool:
      return Variant(value_.bool_value ? 1.0 : 0.0);
    case kInternalTypeStaticString:
    case kInternalTypeMutableString:
    case kInternalTypeSmallString:
      return Variant(internal::ParseLeadingDouble(string_value()));
    default:
      return Variant(0.0);
  }
}

// Returns an owned string Variant even when this value borrows its text. Integers are written in
// decimal, doubles through FormatDoubleFixed16 and bools as true or false, while Null, containers
// and blobs give the empty string.
Variant Variant::AsString() const {
  char buffer[internal::kMaxDoubleTextSize];
  switch (type_) {
    case kInternalTypeInt64: {
      char* end = internal::FormatInt64(value_.int64_value, buffer);
      return Variant(std::string_view(buffer, end - buffer));
    }
    case kInternalTypeDouble: {
      char* end = internal::FormatDoubleFixed16(value_.double_value, buffer);
      return Variant(std::string_view(buffer, end - buffer));
    }
    case kInternalTypeBool:
      return Variant(std::string_view(value_.bool_value ? "true" : "false"));
    case kInternalTypeStaticString:
    case kInternalTypeMutableString:
    case kInternalTypeSmallString:
      return Variant(StringView());
    default:
      return Variant(std::string_view());
  }
}

bool Variant::Equals(const Variant& other) const {
  // String kinds compare by text, so static, heap and small strings with the same bytes are equal;
  // blobs likewise compare by bytes across static and owned storage.
  if (is_string() && other.is_string()) {
    return StringView() == other.StringView();
  }
  if (is_blob() && other.is_blob()) {
    if (value_.blob_value.size != other.value_.blob_value.size) return false;
    // Two static blobs over the same pointer are equal without reading the bytes.
    if (is_static_blob() && other.is_static_blob() &&
        value_.blob_value.data == other.value_.blob_value.data) {
      return true;
    }
    // Equal sizes of 0 match without memcmp, since a static blob's pointer may then be null.
    return value_.blob_value.size == 0 ||
           std::memcmp(value_.blob_value.data, other.value_.blob_value.data,
                       value_.blob_value.size) == 0;
  }
  if (type_ != other.type_) return false;
  switch (type_) {
    case kInternalTypeNull:
      return true;
    case kInternalTypeInt64:
      return value_.int64_value == other.value_.int64_value;
    case kInternalTypeDouble:
      // Plain ==, so 0.0 equals -0.0 and a NaN equals no double, itself included.
      return value_.double_value == other.value_.double_value;
    case kInternalTypeBool:
      return value_.bool_value == other.value_.bool_value;
    case kInternalTypeVector:
      return *value_.vector_value == *other.value_.vector_value;
    case kInternalTypeMap:
      // std::map's == compares sizes, then pairs in order with ==.
      return *value_.map_value == *other.value_.map_value;
    default:
      return false;
  }
}

namespace {

// Gives the static and mutable kinds of strings one shared rank, and the two blob kinds another,
// so Compare orders them by value across storage kinds.
int Rank(Variant::Type type) {
  switch (type) {
    case Variant::kTypeStaticString:
    case Variant::kTypeMutableString:
      return Variant::kTypeStaticString;
    case Variant::kTypeStaticBlob:
    case Variant::kTypeMutableBlob:
      return Variant::kTypeStaticBlob;
    default:
      return type;
  }
}

}  // namespace

// Total order that returns -1, 0 or 1. Values are ordered first by rank, the numeric public type
// with the string kinds and the blob kinds merged, so values of different types never compare by
// content; within one rank they compare by content.
int Variant::Compare(const Variant& a, const Variant& b) {
  int rank_a = Rank(a.type());
  int rank_b = Rank(b.type());
  if (rank_a != rank_b) return rank_a < rank_b ? -1 : 1;
  switch (rank_a) {
    case kTypeNull:
      return 0;
    case kTypeInt64:
      return CompareValues(a.value_.int64_value, b.value_.int64_value);
    case kTypeDouble:
      return CompareDoubles(a.value_.double_value, b.value_.double_value);
    case kTypeBool:
      return CompareValues(a.value_.bool_value, b.value_.bool_value);
    case kTypeStaticString:
      return CompareBytes(a.StringView(), b.StringView());
    // Compares element by element, then puts the shorter vector first: [1] sorts before [1,2], and
    // [2] after [1,5].
    case kTypeVector: {
      const auto& va = *a.value_.vector_value;
      const auto& vb = *b.value_.vector_value;
      size_t n = va.size() < vb.size() ? va.size() : vb.size();
      for (size_t i = 0; i < n; ++i) {
        int result = Compare(va[i], vb[i]);
        if (result != 0) return result;
      }
      return CompareValues(va.size(), vb.size());
    }
    // Walks both maps in key order, comparing the key and then the value of each pair, and puts
    // the shorter map first when one runs out.
    case kTypeMap: {
      const auto& ma = *a.value_.map_value;
      const auto& mb = *b.value_.map_value;
      auto ia = ma.begin();
      auto ib = mb.begin();
      for (; ia != ma.end() && ib != mb.end(); ++ia, ++ib) {
        int result = Compare(ia->first, ib->first);
        if (result != 0) return result;
        result = Compare(ia->second, ib->second);
        if (result != 0) return result;
      }
      return CompareValues(ma.size(), mb.size());
    }
    default: {  // Blobs: by size, then bytes.
      const Blob& ba = a.value_.blob_value;
      const Blob& bb = b.value_.blob_value;
      // Size decides before content, unlike for strings: the 1-byte blob "b" sorts before the
      // 2-byte "ab", while as strings "ab" comes before "b".
      if (ba.size != bb.size) return ba.size < bb.size ? -1 : 1;
      // Empty blobs, or two sharing one pointer, are equal without memcmp.
      if (ba.size == 0 || ba.data == bb.data) return 0;
      int result = std::memcmp(ba.data, bb.data, ba.size);
      return result < 0 ? -1 : (result > 0 ? 1 : 0);
    }
  }
}

// Two strings take the direct text comparison, which orders them as CompareBytes does; every other
// pair goes through Compare.
bool Variant::Less(const Variant& other) const {
  if (is_string() && other.is_string()) {
    return StringView() < other.StringView();
  }
  return Compare(*this, other) < 0;
}

}  // namespace firebase
