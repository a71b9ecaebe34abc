#include "runtime/variant_flexbuffers.h"

#include <cstring>
#include <string_view>

#include "flatbuffers/flexbuffers.h"
#include "runtime/flexbuffer_limits.h"
#include "runtime/log.h"
#include "runtime/number_text.h"

namespace firebase {
namespace {

// The verifier counts key vectors and strings as levels too.
static_assert(internal::kFlexbufferVerifierDepth > kMaxFlexbufferNesting + 1);

constexpr char kBlobsUnsupported[] = "Variants containing blobs are not supported.";
constexpr char kNonFundamentalKey[] =
    "Variants of non-fundamental types may not be used as map keys.";

// Writes the AsString() text of a map key. The builder copies one byte past
// the text it is given, so the text must be NUL-terminated.
void WriteKey(const Variant& key, flexbuffers::Builder* builder) {
  char buffer[internal::kMaxDoubleTextSize + 1];
  char* end = buffer;
  switch (key.type()) {
    case Variant::kTypeInt64:
      end = internal::FormatInt64(key.int64_value(), buffer);
      break;
    case Variant::kTypeDouble:
      end = internal::FormatDoubleFixed16(key.double_value(), buffer);
      break;
    case Variant::kTypeBool:
      builder->Key(key.bool_value() ? "true" : "false");
      return;
    case Variant::kTypeStaticString:
    case Variant::kTypeMutableString: {
      std::string_view text = key.string_view_value();
      builder->Key(text.data(), text.size());
      return;
    }
    default:  // Null.
      break;
  }
  *end = '\0';
  builder->Key(buffer, static_cast<size_t>(end - buffer));
}

bool WriteValue(const Variant& variant, size_t depth, flexbuffers::Builder* builder) {
  switch (variant.type()) {
    case Variant::kTypeNull:
      builder->Null();
      return true;
    case Variant::kTypeInt64:
      builder->Int(variant.int64_value());
      return true;
    case Variant::kTypeDouble:
      // The builder keeps 32 bits when float and back gives the same value.
      builder->Double(variant.double_value());
      return true;
    case Variant::kTypeBool:
      builder->Bool(variant.bool_value());
      return true;
    case Variant::kTypeStaticString:
    case Variant::kTypeMutableString: {
      std::string_view text = variant.string_view_value();
      builder->String(text.data(), text.size());
      return true;
    }
    case Variant::kTypeVector: {
      if (depth >= kMaxFlexbufferNesting) break;
      size_t start = builder->StartVector();
      for (const Variant& element : variant.vector()) {
        if (!WriteValue(element, depth + 1, builder)) return false;
      }
      builder->EndVector(start, /*typed=*/false, /*fixed=*/false);
      return true;
    }
    case Variant::kTypeMap: {
      if (depth >= kMaxFlexbufferNesting) break;
      size_t start = builder->StartMap();
      for (const auto& [key, value] : variant.map()) {
        if (!key.is_fundamental_type()) {
          LogError("%s", kNonFundamentalKey);
          return false;
        }
        WriteKey(key, builder);
        if (!WriteValue(value, depth + 1, builder)) return false;
      }
      builder->EndMap(start);
      return true;
    }
    case Variant::kTypeStaticBlob:
    case Variant::kTypeMutableBlob:
      LogError("%s", kBlobsUnsupported);
      return false;
  }
  // Only nesting beyond the limit gets here. Bytes that could not be read
  // back are not written at all.
  // %llu rather than %zu: older Windows C runtimes do not know %zu.
  LogError("Variants nested more than %llu containers deep are not supported.",
           static_cast<unsigned long long>(kMaxFlexbufferNesting));
  return false;
}

// Converts verified bytes, charging what it builds to the buffer's limits
// and measuring every key against the buffer end (see flexbuffer_limits.h).
class FlexbufferReader {
 public:
  FlexbufferReader(const uint8_t* data, size_t size) : end_(data + size), limits_(size) {}

  // `depth` counts the vectors and maps around the value.
  bool Convert(const flexbuffers::Reference& ref, size_t depth, Variant* out) {
    if (!limits_.TakeValues(1)) return false;
    switch (ref.GetType()) {
      case flexbuffers::FBT_NULL:
        out->set_null();
        return true;
      case flexbuffers::FBT_INT:
      case flexbuffers::FBT_INDIRECT_INT:
      case flexbuffers::FBT_UINT:
      case flexbuffers::FBT_INDIRECT_UINT:
        out->set_int64_value(ref.AsInt64());
        return true;
      case flexbuffers::FBT_FLOAT:
      case flexbuffers::FBT_INDIRECT_FLOAT:
        out->set_double_value(ref.AsDouble());
        return true;
      case flexbuffers::FBT_BOOL:
        out->set_bool_value(ref.AsBool());
        return true;
      case flexbuffers::FBT_KEY:
        return SetKeyText(ref.AsKey(), out);
      case flexbuffers::FBT_STRING: {
        flexbuffers::String text = ref.AsString();
        if (!limits_.TakeText(text.length())) return false;
        out->set_mutable_string(std::string_view(text.c_str(), text.length()));
        return true;
      }
      case flexbuffers::FBT_MAP:
        return ConvertMap(ref.AsMap(), depth, out);
      case flexbuffers::FBT_VECTOR:
        return ConvertElements(ref.AsVector(), depth, out);
      case flexbuffers::FBT_BLOB:
        LogError("Flexbuffers containing blobs are not supported.");
        out->set_null();
        return true;
      default:
        if (ref.IsTypedVector()) return ConvertElements(ref.AsTypedVector(), depth, out);
        if (ref.IsFixedTypedVector()) {
          return ConvertElements(ref.AsFixedTypedVector(), depth, out);
        }
        LogError("Unknown or unsupported flexbuffer type: %d", static_cast<int>(ref.GetType()));
        out->set_null();
        return true;
    }
  }

 private:
  bool SetKeyText(const char* key, Variant* out) {
    std::string_view text;
    if (!internal::KeyText(key, end_, &limits_, &text)) return false;
    out->set_mutable_string(text);
    return true;
  }

  // What is read can always be written again: the same nesting limit holds.
  bool CheckNesting(size_t depth) {
    if (depth < kMaxFlexbufferNesting) return true;
    LogError("Flexbuffer nests more than %llu containers deep.",
             static_cast<unsigned long long>(kMaxFlexbufferNesting));
    return false;
  }

  template <typename VectorType>
  bool ConvertElements(const VectorType& elements, size_t depth, Variant* out) {
    if (!CheckNesting(depth)) return false;
    // Checked before the result is sized; Convert charges each element.
    if (!limits_.HasValues(elements.size())) return false;
    std::vector<Variant> result(elements.size());
    for (size_t i = 0; i < result.size(); ++i) {
      if (!Convert(elements[i], depth + 1, &result[i])) return false;
    }
    out->set_vector(std::move(result));
    return true;
  }

  bool ConvertMap(const flexbuffers::Map& map, size_t depth, Variant* out) {
    if (!CheckNesting(depth)) return false;
    if (!internal::CheckMapShape(map, end_)) return false;
    flexbuffers::TypedVector keys = map.Keys();
    flexbuffers::Vector values = map.Values();
    std::map<Variant, Variant> result;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (!limits_.TakeValues(1)) return false;
      Variant key;
      if (!SetKeyText(keys[i].AsKey(), &key)) return false;
      Variant value;
      if (!Convert(values[i], depth + 1, &value)) return false;
      // Keys are unique in anything we write; with repeats the last one wins.
      result.insert_or_assign(std::move(key), std::move(value));
    }
    out->set_map(std::move(result));
    return true;
  }

  const uint8_t* const end_;
  internal::FlexbufferLimits limits_;
};

}  // namespace

std::vector<uint8_t> VariantToFlexbuffer(const Variant& variant) {
  flexbuffers::Builder builder;
  if (!WriteValue(variant, 0, &builder)) return std::vector<uint8_t>();
  builder.Finish();
  return builder.GetBuffer();
}

Variant FlexbufferToVariant(const uint8_t* data, size_t size) {
  if (!internal::VerifyFlexbuffer(data, size)) {
    LogError("Flexbuffer of %llu bytes failed verification.", static_cast<unsigned long long>(size));
    return Variant();
  }
  FlexbufferReader reader(data, size);
  Variant result;
  if (!reader.Convert(flexbuffers::GetRoot(data, size), 0, &result)) return Variant();
  return result;
}

Variant FlexbufferToVariant(const std::vector<uint8_t>& buffer) {
  return FlexbufferToVariant(buffer.data(), buffer.size());
}

}  // namespace firebase
