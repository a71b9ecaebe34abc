// Decodes arbitrary bytes with the standard message and method codecs (plain
// and with an extension). Whatever decodes must re-encode, decode again to the
// same value, and re-encode to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "embedding/standard_codec.h"

namespace {

using flutter::ByteStreamReader;
using flutter::ByteStreamWriter;
using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// Aborts the process so the fuzzing engine records the input as a crash; the message names the
// round-trip stage that failed.
void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "codec round trip failed: %s\n", what);
  std::abort();
}

// Type 128 wraps any one value, so custom values can nest anywhere.
class WrappingSerializer : public flutter::StandardCodecSerializer {
 public:
  // Writes tag 128 and then the wrapped value through this same override, so custom values nested
  // inside the wrapped one are tagged too. This expects every custom value to wrap an
  // EncodableValue, as ReadValueOfType produces; any other wrapped type makes std::any_cast throw
  // std::bad_any_cast.
  void WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const override {
    if (const auto* custom = std::get_if<CustomEncodableValue>(&value)) {
      stream->WriteByte(128);
      WriteValue(std::any_cast<const EncodableValue&>(static_cast<const std::any&>(*custom)), stream);
      return;
    }
    StandardCodecSerializer::WriteValue(value, stream);
  }

 protected:
  // Type 128 reads one complete value through ReadValue, which may itself start with 128, so the
  // wrapping can nest to any depth the base reader allows.
  EncodableValue ReadValueOfType(uint8_t type, ByteStreamReader* stream) const override {
    if (type == 128) return EncodableValue(CustomEncodableValue(ReadValue(stream)));
    return StandardCodecSerializer::ReadValueOfType(type, stream);
  }
};

// Compares raw bytes, so NaNs with equal bits match and 0.0 differs from -0.0. The empty check
// keeps memcmp away from the data() of empty vectors.
template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Declared ahead because SameUnordered calls it before its definition.
bool Same(const EncodableValue& a, const EncodableValue& b);

// Reports a custom value anywhere in nested lists and map keys or values, but does not look inside
// a custom value; HasCustomKey uses it on each key.
bool ContainsCustom(const EncodableValue& value) {
  if (std::holds_alternative<CustomEncodableValue>(value)) return true;
  if (const auto* list = std::get_if<EncodableList>(&value)) {
    for (const EncodableValue& element : *list) {
      if (ContainsCustom(element)) return true;
    }
  } else if (const auto* map = std::get_if<EncodableMap>(&value)) {
    for (const auto& [key, element] : *map) {
      if (ContainsCustom(key) || ContainsCustom(element)) return true;
    }
  }
  return false;
}

// Custom values order by identity, so a map whose keys hold one (at any depth)
// comes back in another order after a round trip; its entries are compared as
// a set, and its bytes are not compared at all.
bool HasCustomKey(const EncodableMap& map) {
  for (const auto& entry : map) {
    if (ContainsCustom(entry.first)) return true;
  }
  return false;
}

// Unlike ContainsCustom, this also descends into custom wrappers. It is true when any map at any
// depth has a key containing a custom value, which is exactly when RoundTripMessage skips its byte
// comparison.
bool ContainsCustomKey(const EncodableValue& value) {
  if (const auto* list = std::get_if<EncodableList>(&value)) {
    for (const EncodableValue& element : *list) {
      if (ContainsCustomKey(element)) return true;
    }
  } else if (const auto* map = std::get_if<EncodableMap>(&value)) {
    if (HasCustomKey(*map)) return true;
    for (const auto& [key, element] : *map) {
      if (ContainsCustomKey(key) || ContainsCustomKey(element)) return true;
    }
  } else if (const auto* custom = std::get_if<CustomEncodableValue>(&value)) {
    return ContainsCustomKey(std::any_cast<const EncodableValue&>(static_cast<const std::any&>(*custom)));
  }
  return false;
}

// Each entry of `a` claims the first unclaimed entry of `b` whose key and value are Same, and
// `used` stops two entries from claiming one. Same has already checked that the sizes are equal.
// For example, if `a` holds wrap("x")→1 and wrap("y")→2 and `b` holds them in reverse order, the
// first entry skips b[0] and claims b[1], and the second claims b[0].
bool SameUnordered(const EncodableMap& a, const EncodableMap& b) {
  std::vector<bool> used(b.size(), false);
  for (const auto& [key, element] : a) {
    bool found = false;
    size_t index = 0;
    for (auto j = b.begin(); j != b.end() && !found; ++j, ++index) {
      if (!used[index] && Same(key, j->first) && Same(element, j->second)) used[index] = found = true;
    }
    if (!found) return false;
  }
  return true;
}

// Equality that treats doubles by their bits (NaN equals itself) and custom
// values by what they wrap.
bool Same(const EncodableValue& a, const EncodableValue& b) {
  // Once the alternatives match, each std::get on `b` below cannot throw.
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<double>(&a)) return std::memcmp(x, &std::get<double>(b), sizeof(double)) == 0;
  if (const auto* x = std::get_if<std::vector<double>>(&a)) return SameBits(*x, std::get<std::vector<double>>(b));
  if (const auto* x = std::get_if<std::vector<float>>(&a)) return SameBits(*x, std::get<std::vector<float>>(b));
  if (const auto* x = std::get_if<EncodableList>(&a)) {
    const auto& y = std::get<EncodableList>(b);
    if (x->size() != y.size()) return false;
    for (size_t i = 0; i < x->size(); ++i) {
      if (!Same((*x)[i], y[i])) return false;
    }
    return true;
  }
  if (const auto* x = std::get_if<EncodableMap>(&a)) {
    const auto& y = std::get<EncodableMap>(b);
    if (x->size() != y.size()) return false;
    if (HasCustomKey(*x)) return SameUnordered(*x, y);
    // Without custom keys both maps are sorted by the same order, so they can be walked in step;
    // equal sizes keep `j` from passing the end.
    for (auto i = x->begin(), j = y.begin(); i != x->end(); ++i, ++j) {
      if (!Same(i->first, j->first) || !Same(i->second, j->second)) return false;
    }
    return true;
  }
  if (const auto* x = std::get_if<CustomEncodableValue>(&a)) {
    return Same(std::any_cast<const EncodableValue&>(static_cast<const std::any&>(*x)),
                std::any_cast<const EncodableValue&>(static_cast<const std::any&>(std::get<CustomEncodableValue>(b))));
  }
  // Every alternative that holds a double, a float or a custom value, or holds values that may
  // contain one, is handled above. Only these remain for variant equality.
  return a == b;
}

// Input that does not decode is skipped, not a failure. The input is never compared with its
// re-encoding: only the value decoded twice and the second and third encodings must agree.
void RoundTripMessage(const flutter::StandardMessageCodec& codec, const uint8_t* data, size_t size) {
  std::unique_ptr<EncodableValue> value = codec.DecodeMessage(data, size);
  if (!value) return;
  std::unique_ptr<std::vector<uint8_t>> bytes = codec.EncodeMessage(*value);
  Check(bytes != nullptr, "message re-encode");
  std::unique_ptr<EncodableValue> again = codec.DecodeMessage(*bytes);
  Check(again != nullptr, "message decode of re-encoded bytes");
  Check(Same(*value, *again), "message value changed");
  std::unique_ptr<std::vector<uint8_t>> bytes_again = codec.EncodeMessage(*again);
  Check(bytes_again != nullptr, "message re-encode of the decoded copy");
  // Custom keys order by address, so the copy's map may list its entries, and hence write its
  // bytes, in another order.
  Check(ContainsCustomKey(*value) || *bytes_again == *bytes, "message bytes changed");
}

// Only the name and arguments are compared. The check requires both the decoded call and its copy
// to carry arguments.
void RoundTripMethodCall(const flutter::StandardMethodCodec& codec, const uint8_t* data, size_t size) {
  std::unique_ptr<flutter::MethodCall<EncodableValue>> call = codec.DecodeMethodCall(data, size);
  if (!call) return;
  std::unique_ptr<std::vector<uint8_t>> bytes = codec.EncodeMethodCall(*call);
  Check(bytes != nullptr, "method call re-encode");
  std::unique_ptr<flutter::MethodCall<EncodableValue>> again = codec.DecodeMethodCall(*bytes);
  Check(again != nullptr, "method call decode of re-encoded bytes");
  Check(again->method_name() == call->method_name(), "method name changed");
  Check(call->arguments() && again->arguments() && Same(*call->arguments(), *again->arguments()),
        "method arguments changed");
}

// `value` holds the success value or the error details, and stays null when the callback got none;
// `code` and `message` are set only for errors.
struct Outcome {
  int kind = 0;  // 0 none, 1 success, 2 error, 3 not implemented
  std::string code;
  std::string message;
  EncodableValue value;
};

// Records whichever callback the codec invokes, and returns the codec's own report of whether the
// envelope decoded.
bool ProcessEnvelope(const flutter::StandardMethodCodec& codec, const uint8_t* data, size_t size, Outcome* outcome) {
  flutter::MethodResultFunctions<EncodableValue> result(
      [outcome](const EncodableValue* value) {
        outcome->kind = 1;
        if (value) outcome->value = *value;
      },
      [outcome](const std::string& code, const std::string& message, const EncodableValue* details) {
        outcome->kind = 2;
        outcome->code = code;
        outcome->message = message;
        if (details) outcome->value = *details;
      },
      [outcome] { outcome->kind = 3; });
  return codec.DecodeAndProcessResponseEnvelope(data, size, &result);
}

void RoundTripEnvelope(const flutter::StandardMethodCodec& codec, const uint8_t* data, size_t size) {
  Outcome first;
  bool decoded = ProcessEnvelope(codec, data, size, &first);
  // A decoded envelope must run exactly one callback, and a failed one none.
  Check(decoded == (first.kind != 0), "envelope reported without decoding, or decoded without reporting");
  // A not-implemented outcome carries nothing to re-encode.
  if (!decoded || first.kind == 3) return;
  // A missing value or missing details were recorded as a null value, so they are re-encoded as an
  // explicit null.
  std::unique_ptr<std::vector<uint8_t>> bytes =
      first.kind == 1 ? codec.EncodeSuccessEnvelope(&first.value)
                      : codec.EncodeErrorEnvelope(first.code, first.message, &first.value);
  Check(bytes != nullptr, "envelope re-encode");
  Outcome second;
  Check(ProcessEnvelope(codec, bytes->data(), bytes->size(), &second), "envelope decode of re-encoded bytes");
  Check(second.kind == first.kind && second.code == first.code && second.message == first.message &&
            Same(second.value, first.value),
        "envelope outcome changed");
}

}  // namespace

// The input goes through every round trip twice: once with a null serializer and once with the
// wrapping one. That serializer is created on the first call and never freed, so each call passes
// the same pointer to GetInstance.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const WrappingSerializer* wrapping = new WrappingSerializer();
  for (const flutter::StandardCodecSerializer* serializer :
       {static_cast<const flutter::StandardCodecSerializer*>(nullptr),
        static_cast<const flutter::StandardCodecSerializer*>(wrapping)}) {
    RoundTripMessage(flutter::StandardMessageCodec::GetInstance(serializer), data, size);
    const flutter::StandardMethodCodec& method_codec = flutter::StandardMethodCodec::GetInstance(serializer);
    RoundTripMethodCall(method_codec, data, size);
    RoundTripEnvelope(method_codec, data, size);
  }
  return 0;
}
