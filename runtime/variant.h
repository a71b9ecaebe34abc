// firebase::Variant: the dynamically typed, JSON-like value that database
// data, configuration values and wire messages are made of.
//
// A Variant holds one of: null, a 64-bit integer, a double, a boolean, a
// string, a vector of Variants, a map from Variant to Variant (ordered by
// operator<), or a blob of bytes. Strings and blobs come in two flavours:
// "static" ones point at memory owned by someone else and outliving the
// Variant (string literals, mapped files), "mutable" ones own a copy.
//
// Storage: a mutable string shorter than 16 bytes lives inside the Variant
// itself; longer ones are heap-allocated. Both report kTypeMutableString.
// Copies of static strings and blobs copy the pointer only; everything else is
// copied deeply. A moved-from Variant is Null.
//
// Typed accessors check the type: asking an integer for its string is a
// programming error, logged at assert level (with the default log sink that
// ends the process). With a replaced sink the accessor returns a neutral value
// (0, false, "", an empty container) instead.
//
// Thread rules: no internal locking. A Variant is used by one thread at a time
// or copied; const access from several threads at once is safe.
#ifndef QUILLMERE_RUNTIME_VARIANT_H_
#define QUILLMERE_RUNTIME_VARIANT_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace firebase {

class Variant {
 public:
  // Public type numbers; they double as the first entries of the type-name
  // table and the ordering ranks.
  // A fixed underlying type, so that any int read back as a Type (from a
  // stored or corrupted value) is a value the checks can refuse, not UB.
  enum Type : int {
    kTypeNull = 0,
    kTypeInt64 = 1,
    kTypeDouble = 2,
    kTypeBool = 3,
    kTypeStaticString = 4,
    kTypeMutableString = 5,
    kTypeVector = 6,
    kTypeMap = 7,
    kTypeStaticBlob = 8,
    kTypeMutableBlob = 9,
  };

  // Strings of at most this many bytes are stored inline.
  static constexpr size_t kMaxSmallStringSize = 15;

  Variant() : type_(kInternalTypeNull), small_size_(0) { value_.int64_value = 0; }
  // Any integer type; unsigned values above INT64_MAX wrap, as a cast would.
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Variant(T value) : type_(kInternalTypeInt64), small_size_(0) {
    value_.int64_value = static_cast<int64_t>(value);
  }
  Variant(double value) : type_(kInternalTypeDouble), small_size_(0) {
    value_.double_value = value;
  }
  Variant(float value) : Variant(static_cast<double>(value)) {}
  Variant(bool value) : type_(kInternalTypeBool), small_size_(0) {
    value_.int64_value = 0;
    value_.bool_value = value;
  }
  // A static string: only the pointer is kept, the text must outlive every
  // copy. A null pointer is taken as "".
  Variant(const char* static_string);
  // Mutable strings: the text is copied (inline when short).
  Variant(const std::string& value);
  Variant(std::string&& value);
  Variant(std::string_view value);
  Variant(const std::vector<Variant>& value);
  Variant(std::vector<Variant>&& value);
  Variant(const std::map<Variant, Variant>& value);
  Variant(std::map<Variant, Variant>&& value);
  // A vector of anything a Variant can be made from.
  template <typename T>
  Variant(const std::vector<T>& values) : Variant(std::vector<Variant>()) {
    vector().reserve(values.size());
    for (const T& value : values) vector().emplace_back(value);
  }

  Variant(const Variant& other) : type_(other.type_), small_size_(other.small_size_) {
    // Scalars and inline strings are their bytes; the rest is copied deeply.
    if (!other.OwnsMemory()) {
      value_ = other.value_;
    } else {
      type_ = kInternalTypeNull;
      small_size_ = 0;
      CopyFrom(other);
    }
  }
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other) {
    if (!OwnsMemory() && !other.OwnsMemory()) {
      type_ = other.type_;
      small_size_ = other.small_size_;
      value_ = other.value_;
      return *this;
    }
    return CopyAssign(other);
  }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      // `other` may be owned by this value; detach it before releasing ours.
      InternalType type = other.type_;
      uint8_t small_size = other.small_size_;
      Value value = other.value_;
      other.type_ = kInternalTypeNull;
      other.small_size_ = 0;
      if (OwnsMemory()) Release();
      type_ = type;
      small_size_ = small_size;
      value_ = value;
    }
    return *this;
  }
  ~Variant() {
    if (OwnsMemory()) Release();
  }

  static Variant Null() { return Variant(); }
  static Variant Zero() { return Variant(int64_t{0}); }
  static Variant ZeroPointZero() { return Variant(0.0); }
  static Variant False() { return Variant(false); }
  static Variant True() { return Variant(true); }
  static Variant FromInt64(int64_t value) { return Variant(value); }
  static Variant FromDouble(double value) { return Variant(value); }
  static Variant FromBool(bool value) { return Variant(value); }
  static Variant FromStaticString(const char* value) { return Variant(value); }
  static Variant FromMutableString(std::string_view value) { return Variant(value); }
  static Variant MutableStringFromStaticString(const char* value);
  static Variant EmptyString() { return Variant(std::string_view()); }
  static Variant EmptyVector() { return Variant(std::vector<Variant>()); }
  static Variant EmptyMap() { return Variant(std::map<Variant, Variant>()); }
  // Keeps the pointer; the bytes must outlive every copy.
  static Variant FromStaticBlob(const void* data, size_t size);
  // Copies the bytes.
  static Variant FromMutableBlob(const void* data, size_t size);

  // The public type: a small string reports kTypeMutableString.
  Type type() const {
    return type_ == kInternalTypeSmallString ? kTypeMutableString : static_cast<Type>(type_);
  }
  // The name used in messages: "Null", "Int64", ..., "MutableBlob".
  static const char* TypeName(Type type);

  bool is_null() const { return type_ == kInternalTypeNull; }
  bool is_int64() const { return type_ == kInternalTypeInt64; }
  bool is_double() const { return type_ == kInternalTypeDouble; }
  bool is_bool() const { return type_ == kInternalTypeBool; }
  bool is_numeric() const { return is_int64() || is_double(); }
  bool is_string() const {
    return type_ == kInternalTypeStaticString || type_ == kInternalTypeMutableString ||
           type_ == kInternalTypeSmallString;
  }
  bool is_static_string() const { return type_ == kInternalTypeStaticString; }
  bool is_mutable_string() const {
    return type_ == kInternalTypeMutableString || type_ == kInternalTypeSmallString;
  }
  bool is_vector() const { return type_ == kInternalTypeVector; }
  bool is_map() const { return type_ == kInternalTypeMap; }
  bool is_container_type() const { return is_vector() || is_map(); }
  bool is_blob() const {
    return type_ == kInternalTypeStaticBlob || type_ == kInternalTypeMutableBlob;
  }
  bool is_static_blob() const { return type_ == kInternalTypeStaticBlob; }
  bool is_mutable_blob() const { return type_ == kInternalTypeMutableBlob; }
  // Null, integer, double, boolean or string: what may be a map key.
  bool is_fundamental_type() const {
    return type_ <= kInternalTypeMutableString || type_ == kInternalTypeSmallString;
  }

  // Typed access. Each checks the type first (see the file comment).
  int64_t int64_value() const {
    return type_ == kInternalTypeInt64 ? value_.int64_value : (CheckType(kTypeInt64), int64_t{0});
  }
  double double_value() const {
    return type_ == kInternalTypeDouble ? value_.double_value : (CheckType(kTypeDouble), 0.0);
  }
  bool bool_value() const {
    return type_ == kInternalTypeBool ? value_.bool_value : (CheckType(kTypeBool), false);
  }
  // The text of any string type, NUL-terminated. Valid until this Variant
  // changes.
  const char* string_value() const;
  // The text with its length; mutable strings may hold NUL bytes.
  std::string_view string_view_value() const {
    return is_string() ? StringView() : (CheckString(), std::string_view());
  }
  // Turns a static or small string into an owned one and returns it.
  std::string& mutable_string();
  std::vector<Variant>& vector() {
    return type_ == kInternalTypeVector ? *value_.vector_value : MismatchedVector();
  }
  const std::vector<Variant>& vector() const {
    return type_ == kInternalTypeVector ? *value_.vector_value : MismatchedVector();
  }
  std::map<Variant, Variant>& map() {
    return type_ == kInternalTypeMap ? *value_.map_value : MismatchedMap();
  }
  const std::map<Variant, Variant>& map() const {
    return type_ == kInternalTypeMap ? *value_.map_value : MismatchedMap();
  }
  const uint8_t* blob_data() const;
  size_t blob_size() const;
  // Turns a static blob into an owned copy and returns its bytes.
  uint8_t* mutable_blob_data();

  // Setters; each releases whatever the old type owned. Setting a vector or
  // map on a value that already is one reuses its container.
  void set_null() { Clear(); }
  void set_int64_value(int64_t value);
  void set_double_value(double value);
  void set_bool_value(bool value);
  void set_string_value(const char* static_string);
  void set_mutable_string(std::string_view value);
  void set_mutable_string(std::string&& value);
  void set_vector(const std::vector<Variant>& value);
  void set_vector(std::vector<Variant>&& value);
  void set_map(const std::map<Variant, Variant>& value);
  void set_map(std::map<Variant, Variant>&& value);
  void set_static_blob(const void* data, size_t size);
  void set_mutable_blob(const void* data, size_t size);

  // Conversions; each returns a new Variant of the named type.
  // False for Null, 0, 0.0, false, "", "false", [], {} and empty blobs.
  Variant AsBool() const;
  // Strings are read like a 32-bit strtol: leading number only, saturating.
  Variant AsInt64() const;
  Variant AsDouble() const;
  // Integers in decimal, doubles as "%.16f", booleans "true"/"false";
  // containers, blobs and Null give "".
  Variant AsString() const;

  // Different types are unequal, except that all string types compare as
  // strings and both blob types as blobs. NaN is never equal.
  bool operator==(const Variant& other) const {
    if (type_ == kInternalTypeSmallString && other.type_ == kInternalTypeSmallString) {
      return small_size_ == other.small_size_ &&
             std::memcmp(value_.small_string, other.value_.small_string, kMaxSmallStringSize) == 0;
    }
    return Equals(other);
  }
  bool operator!=(const Variant& other) const { return !(*this == other); }
  // Orders by type rank (strings 4, blobs 8, otherwise the type number), then
  // by value. NaN sorts after every other double so that maps stay sound.
  bool operator<(const Variant& other) const {
    // Map keys are mostly short strings: compare those inline.
    if (type_ == kInternalTypeSmallString && other.type_ == kInternalTypeSmallString) {
      return SmallStringLess(other);
    }
    return Less(other);
  }
  bool operator>(const Variant& other) const { return other < *this; }
  bool operator<=(const Variant& other) const { return !(other < *this); }
  bool operator>=(const Variant& other) const { return !(*this < other); }

  // Logs and asserts unless this Variant has the given (public) type.
  void AssertIsType(Type type) const;
  // Logs and asserts if this Variant has the given (public) type.
  void AssertIsNotType(Type type) const;

 private:
  enum InternalType : uint8_t {
    kInternalTypeNull = 0,
    kInternalTypeInt64 = 1,
    kInternalTypeDouble = 2,
    kInternalTypeBool = 3,
    kInternalTypeStaticString = 4,
    kInternalTypeMutableString = 5,
    kInternalTypeVector = 6,
    kInternalTypeMap = 7,
    kInternalTypeStaticBlob = 8,
    kInternalTypeMutableBlob = 9,
    kInternalTypeSmallString = 10,
  };

  struct Blob {
    const uint8_t* data;
    size_t size;
  };

  union Value {
    int64_t int64_value;
    double double_value;
    bool bool_value;
    const char* static_string_value;
    std::string* mutable_string_value;
    std::vector<Variant>* vector_value;
    std::map<Variant, Variant>* map_value;
    Blob blob_value;
    char small_string[kMaxSmallStringSize + 1];
  };

  // The text of a value known to be a string.
  std::string_view StringView() const {
    switch (type_) {
      case kInternalTypeStaticString:
        return std::string_view(value_.static_string_value);
      case kInternalTypeMutableString:
        return std::string_view(*value_.mutable_string_value);
      default:
        return std::string_view(value_.small_string, small_size_);
    }
  }
  bool OwnsMemory() const {
    constexpr unsigned kOwning = (1u << kInternalTypeMutableString) | (1u << kInternalTypeVector) |
                                 (1u << kInternalTypeMap) | (1u << kInternalTypeMutableBlob);
    return ((1u << type_) & kOwning) != 0;
  }
  // Frees what the current type owns, leaving the value undefined.
  void Release();
  Variant& CopyAssign(const Variant& other);
  // Releases what the current type owns and becomes Null.
  void Clear() {
    if (OwnsMemory()) Release();
    type_ = kInternalTypeNull;
    small_size_ = 0;
    value_.int64_value = 0;
  }
  bool Equals(const Variant& other) const;
  bool Less(const Variant& other) const;
  // Inline strings are zero-padded, so comparing all sixteen bytes as two
  // big-endian words, then the lengths, orders them as their bytes.
  bool SmallStringLess(const Variant& other) const {
    if constexpr (std::endian::native == std::endian::little) {
      uint64_t a[2];
      uint64_t b[2];
      std::memcpy(a, value_.small_string, sizeof(a));
      std::memcpy(b, other.value_.small_string, sizeof(b));
      if (a[0] != b[0]) return __builtin_bswap64(a[0]) < __builtin_bswap64(b[0]);
      if (a[1] != b[1]) return __builtin_bswap64(a[1]) < __builtin_bswap64(b[1]);
      return small_size_ < other.small_size_;
    } else {
      int result = std::memcmp(value_.small_string, other.value_.small_string, kMaxSmallStringSize);
      return result != 0 ? result < 0 : small_size_ < other.small_size_;
    }
  }
  // Stores text as a small or owned mutable string; the value must be Null.
  void InitMutableString(std::string_view text);
  void InitMutableString(std::string&& text);
  void CopyFrom(const Variant& other);
  bool CheckType(Type type) const;
  // Report the mismatch and hand out an empty scratch container.
  std::vector<Variant>& MismatchedVector() const;
  std::map<Variant, Variant>& MismatchedMap() const;
  bool CheckString() const;
  bool CheckBlob() const;

  // Three-way comparison behind operator<: negative, zero or positive.
  static int Compare(const Variant& a, const Variant& b);

  InternalType type_;
  // Length of an inline string; zero for every other type.
  uint8_t small_size_;
  Value value_;
};

}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_VARIANT_H_
