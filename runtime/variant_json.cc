#include "runtime/variant_json.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "flatbuffers/flexbuffers.h"
#include "flatbuffers/idl.h"
#include "runtime/log.h"
#include "runtime/number_text.h"
#include "runtime/variant_flexbuffers.h"

namespace firebase {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Decodes one UTF-8 sequence at s[0..size). Returns the code point and sets
// *length, or returns -1 for anything but a well-formed, shortest-form
// sequence of a scalar value (no surrogates, at most U+10FFFF).
int DecodeUtf8(const unsigned char* s, size_t size, size_t* length) {
  unsigned char lead = s[0];
  if (lead < 0x80) {
    *length = 1;
    return lead;
  }
  size_t count;
  int code;
  if ((lead & 0xE0) == 0xC0) {
    count = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    count = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    count = 4;
    code = lead & 0x07;
  } else {
    return -1;
  }
  if (count > size) return -1;
  for (size_t i = 1; i < count; ++i) {
    if ((s[i] & 0xC0) != 0x80) return -1;
    code = (code << 6) | (s[i] & 0x3F);
  }
  if (code >= 0xD800 && code <= 0xDFFF) return -1;
  static constexpr int kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMinimum[count] || code > 0x10FFFF) return -1;
  *length = count;
  return code;
}

bool IsValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    if (DecodeUtf8(s + i, size - i, &length) < 0) return false;
    i += length;
  }
  return true;
}

void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// ---------------------------------------------------------------------------
// Writing

// Bytes that a JSON string can carry unescaped: printable ASCII but the quote
// and the backslash.
struct PlainTable {
  bool plain[256];
  constexpr PlainTable() : plain() {
    for (int c = 0x20; c <= 0x7E; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr PlainTable kJsonPlain;

// Output goes to a fixed chunk that is appended to the result when full, so
// that small writes are plain stores and the result never pays for zeroing.
class JsonWriter {
 public:
  explicit JsonWriter(bool pretty_print)
      : pretty_print_(pretty_print), chunk_(new char[kChunkSize]) {
    position_ = chunk_.get();
    limit_ = position_ + kChunkSize;
  }

  bool Write(const Variant& variant, int level) {
    switch (variant.type()) {
      case Variant::kTypeNull:
        Append("null", 4);
        return true;
      case Variant::kTypeInt64:
        Commit(internal::FormatInt64(variant.int64_value(), Reserve(20)));
        return true;
      case Variant::kTypeDouble:
        Commit(internal::FormatDoubleG17(variant.double_value(), Reserve(internal::kMaxDoubleTextSize)));
        return true;
      case Variant::kTypeBool:
        if (variant.bool_value()) {
          Append("true", 4);
        } else {
          Append("false", 5);
        }
        return true;
      case Variant::kTypeStaticString:
      case Variant::kTypeMutableString:
        WriteString(variant.string_view_value());
        return true;
      case Variant::kTypeVector: {
        Put('[');
        bool first = true;
        for (const Variant& element : variant.vector()) {
          if (!first) Put(',');
          first = false;
          NewLine(level + 1);
          if (!Write(element, level + 1)) return false;
        }
        NewLine(level);
        Put(']');
        return true;
      }
      case Variant::kTypeMap: {
        Put('{');
        bool first = true;
        for (const auto& [key, value] : variant.map()) {
          if (!key.is_fundamental_type()) {
            LogError("Variants of non-fundamental types may not be used as map keys.");
            return false;
          }
          if (!first) Put(',');
          first = false;
          NewLine(level + 1);
          WriteKey(key);
          Put(':');
          if (pretty_print_) Put(' ');
          if (!Write(value, level + 1)) return false;
        }
        NewLine(level);
        Put('}');
        return true;
      }
      case Variant::kTypeStaticBlob:
      case Variant::kTypeMutableBlob:
        LogError("Variants containing blobs are not supported.");
        return false;
    }
    return false;
  }

  std::string Finish() {
    Flush();
    return std::move(result_);
  }

 private:
  static constexpr size_t kChunkSize = 64 * 1024;

  void Flush() {
    result_.append(chunk_.get(), static_cast<size_t>(position_ - chunk_.get()));
    position_ = chunk_.get();
  }

  // Room for `count` characters; hand the end of what was written to Commit.
  char* Reserve(size_t count) {
    if (static_cast<size_t>(limit_ - position_) >= count) return position_;
    Flush();
    if (count <= kChunkSize) return position_;
    // Only a string of more than about 10 KiB gets here.
    spill_.resize(count);
    spilled_ = true;
    return spill_.data();
  }

  void Commit(char* end) {
    if (spilled_) {
      result_.append(spill_.data(), static_cast<size_t>(end - spill_.data()));
      spilled_ = false;
    } else {
      position_ = end;
    }
  }

  void Put(char c) {
    if (position_ == limit_) Flush();
    *position_++ = c;
  }

  void Append(const char* text, size_t count) {
    char* out = Reserve(count);
    std::memcpy(out, text, count);
    Commit(out + count);
  }

  void NewLine(int level) {
    if (!pretty_print_) return;
    size_t count = 1 + 2 * static_cast<size_t>(level);
    char* out = Reserve(count);
    out[0] = '\n';
    std::memset(out + 1, ' ', count - 1);
    Commit(out + count);
  }

  // A key is the JSON string of its AsString() text.
  void WriteKey(const Variant& key) {
    char buffer[internal::kMaxDoubleTextSize];
    switch (key.type()) {
      case Variant::kTypeInt64:
        WriteString(std::string_view(buffer, internal::FormatInt64(key.int64_value(), buffer) - buffer));
        return;
      case Variant::kTypeDouble:
        WriteString(std::string_view(
            buffer, internal::FormatDoubleFixed16(key.double_value(), buffer) - buffer));
        return;
      case Variant::kTypeBool:
        WriteString(key.bool_value() ? "true" : "false");
        return;
      case Variant::kTypeStaticString:
      case Variant::kTypeMutableString:
        WriteString(key.string_view_value());
        return;
      default:
        WriteString(std::string_view());
        return;
    }
  }

  // Escapes like FlatBuffers' EscapeString with non-UTF-8 bytes allowed and
  // UTF-8 written as \u escapes.
  void WriteString(std::string_view text) {
    // Worst case: every byte becomes a six-character \u00XX escape.
    char* out = Reserve(2 + 6 * text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    *out++ = '"';
    size_t i = 0;
    while (i < size) {
      unsigned char c = s[i];
      if (kJsonPlain.plain[c]) {
        *out++ = static_cast<char>(c);
        ++i;
        continue;
      }
      char short_escape = 0;
      switch (c) {
        case '\n': short_escape = 'n'; break;
        case '\t': short_escape = 't'; break;
        case '\r': short_escape = 'r'; break;
        case '\b': short_escape = 'b'; break;
        case '\f': short_escape = 'f'; break;
        case '"': short_escape = '"'; break;
        case '\\': short_escape = '\\'; break;
        default: break;
      }
      if (short_escape != 0) {
        *out++ = '\\';
        *out++ = short_escape;
        ++i;
        continue;
      }
      size_t length = 0;
      int code = DecodeUtf8(s + i, size - i, &length);
      if (code < 0) {
        *out++ = '\\';
        *out++ = 'x';
        *out++ = kHexDigits[c >> 4];
        *out++ = kHexDigits[c & 0xF];
        ++i;
        continue;
      }
      if (code <= 0xFFFF) {
        out = WriteUnicodeEscape(code, out);
      } else {
        int base = code - 0x10000;
        out = WriteUnicodeEscape(0xD800 + (base >> 10), out);
        out = WriteUnicodeEscape(0xDC00 + (base & 0x3FF), out);
      }
      i += length;
    }
    *out++ = '"';
    Commit(out);
  }

  static char* WriteUnicodeEscape(int code, char* out) {
    out[0] = '\\';
    out[1] = 'u';
    out[2] = kHexDigits[(code >> 12) & 0xF];
    out[3] = kHexDigits[(code >> 8) & 0xF];
    out[4] = kHexDigits[(code >> 4) & 0xF];
    out[5] = kHexDigits[code & 0xF];
    return out + 6;
  }

  const bool pretty_print_;
  std::unique_ptr<char[]> chunk_;
  char* position_;
  char* limit_;
  std::string result_;
  std::string spill_;
  bool spilled_ = false;
};

// ---------------------------------------------------------------------------
// Reading
//
// A hand-written reader that accepts exactly what FlatBuffers' JSON parser
// (flatbuffers::Parser::ParseFlexBuffer) accepts and gives the same values,
// several times faster. The token rules below follow that parser's lexer; a
// differential test and fuzzer hold the two to the same results.

// The parser stops at this many nested values (scalars included).
constexpr int kMaxJsonDepth = 64;

enum Token : int {
  // Single-character tokens use their character code.
  kTokenEof = 256,
  kTokenString,
  kTokenIdentifier,
  // '+' or '-' directly followed by an identifier, such as "-inf".
  kTokenSignedIdentifier,
  kTokenInteger,
  kTokenFloat,
};

struct CharTables {
  bool identifier_start[256];
  bool identifier[256];
  bool digit[256];
  bool hex_digit[256];
  // Printable ASCII a string can hold as is (either quote included: the
  // closing quote is checked first).
  bool string_plain[256];
  constexpr CharTables()
      : identifier_start(), identifier(), digit(), hex_digit(), string_plain() {
    for (int c = 0; c < 256; ++c) {
      bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      digit[c] = c >= '0' && c <= '9';
      identifier_start[c] = alpha || c == '_';
      identifier[c] = identifier_start[c] || digit[c];
      hex_digit[c] = digit[c] || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      string_plain[c] = c >= 0x20 && c <= 0x7E && c != '\\';
    }
  }
};
constexpr CharTables kChars;

inline unsigned char U(char c) { return static_cast<unsigned char>(c); }
inline bool IsDigit(char c) { return kChars.digit[U(c)]; }
inline bool IsHexDigit(char c) { return kChars.hex_digit[U(c)]; }
inline bool IsIdentifierStart(char c) { return kChars.identifier_start[U(c)]; }
inline bool IsIdentifier(char c) { return kChars.identifier[U(c)]; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The value of an integer token: decimal only (a hexadecimal one reads as 0,
// as strtoll in base 10 stops at its 'x'), and 0 when it does not fit.
int64_t IntegerTokenValue(std::string_view token) {
  size_t i = 0;
  bool negative = false;
  if (token[0] == '+' || token[0] == '-') {
    negative = token[0] == '-';
    i = 1;
  }
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < token.size(); ++i) {
    char c = token[i];
    if (!IsDigit(c)) return 0;  // The 'x' of a hexadecimal integer.
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return 0;
    magnitude = magnitude * 10 + digit;
  }
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

class JsonReader {
 public:
  explicit JsonReader(const char* text) : source_(text), p_(text) {}

  bool Parse(Variant* out) {
    // A byte order mark is skipped; a broken one is an error.
    if (U(p_[0]) == 0xEF) {
      if (U(p_[1]) != 0xBB || U(p_[2]) != 0xBF) return false;
      p_ += 3;
    }
    if (!Next()) return false;
    if (token_ == kTokenEof) return false;
    return ParseValue(out, 0);
  }

 private:
  // Reads the next token into token_ (and text_); false on a lexical error.
  bool Next() {
    // A "///" comment must start its line; the start of the text counts.
    bool seen_newline = p_ == source_;
    for (;;) {
      char c = *p_;
      switch (c) {
        case '\0':
          token_ = kTokenEof;
          return true;
        case ' ':
        case '\r':
        case '\t':
          ++p_;
          continue;
        case '\n':
          seen_newline = true;
          ++p_;
          continue;
        case '{':
        case '}':
        case '(':
        case ')':
        case '[':
        case ']':
        case ',':
        case ':':
        case ';':
        case '=':
          token_ = c;
          ++p_;
          return true;
        case '"':
        case '\'':
          return LexString(c);
        case '/':
          if (p_[1] == '/') {
            const char* start = p_ + 2;
            p_ = start;
            while (*p_ != '\0' && *p_ != '\n' && *p_ != '\r') ++p_;
            if (*start == '/' && !seen_newline) return false;
            continue;
          }
          if (p_[1] == '*') {
            p_ += 2;
            while (p_[0] != '*' || p_[1] != '/') {
              if (*p_ == '\0') return false;
              ++p_;
            }
            p_ += 2;
            continue;
          }
          return false;
        default:
          if (IsIdentifierStart(c)) {
            const char* start = p_++;
            while (IsIdentifier(*p_)) ++p_;
            text_ = std::string_view(start, p_ - start);
            token_ = kTokenIdentifier;
            return true;
          }
          if ((c == '+' || c == '-') && IsIdentifierStart(p_[1])) {
            const char* start = p_;
            p_ += 2;
            while (IsIdentifier(*p_)) ++p_;
            text_ = std::string_view(start, p_ - start);
            token_ = kTokenSignedIdentifier;
            return true;
          }
          return LexNumber();
      }
    }
  }

  // Numbers: an optional sign, decimal digits with at most one '.', and an
  // optional exponent; or "0x" and hexadecimal digits, which make a float
  // only with '.' and a 'p' exponent. A lone '.' is a token of its own.
  bool LexNumber() {
    const char* start = p_;
    const char* cursor = p_ + 1;
    char c = *p_;
    int dot_level = c == '.' ? 0 : 1;  // 0 once one '.' is seen, -1 after two.
    if (dot_level == 0 && !IsDigit(*cursor)) {
      token_ = '.';
      p_ = cursor;
      return true;
    }
    bool has_sign = c == '+' || c == '-';
    if (!IsDigit(c) && !has_sign && dot_level != 0) return false;  // Illegal character.
    const char* start_digits = IsDigit(c) ? cursor - 1 : cursor;
    if (!IsDigit(c) && IsDigit(*cursor)) {
      start_digits = cursor;
      c = *cursor++;
    }
    bool hex = dot_level != 0 && c == '0' && (*cursor == 'x' || *cursor == 'X');
    if (hex) start_digits = ++cursor;
    for (;;) {
      if (hex) {
        while (IsHexDigit(*cursor)) ++cursor;
      } else {
        while (IsDigit(*cursor)) ++cursor;
      }
      if (*cursor != '.') break;
      ++cursor;
      if (--dot_level < 0) break;
    }
    if (dot_level >= 0 && cursor > start_digits) {
      if (hex && dot_level == 0) start_digits = cursor;  // The exponent is mandatory.
      if ((hex && (*cursor == 'p' || *cursor == 'P')) || *cursor == 'e' || *cursor == 'E') {
        dot_level = 0;
        ++cursor;
        if (*cursor == '+' || *cursor == '-') ++cursor;
        start_digits = cursor;
        while (IsDigit(*cursor)) ++cursor;
        if (*cursor == '.') {
          ++cursor;
          dot_level = -1;
        }
      }
    }
    if (dot_level < 0 || cursor <= start_digits) return false;
    text_ = std::string_view(start, cursor - start);
    token_ = dot_level != 0 ? kTokenInteger : kTokenFloat;
    p_ = cursor;
    return true;
  }

  // Strings without escapes are used in place; the rest are decoded into
  // scratch_. Either way text_ is valid until the next string token.
  bool LexString(char quote) {
    const char* start = p_ + 1;
    const char* cursor = start;
    for (;;) {
      unsigned char c = U(*cursor);
      if (c == U(quote)) {
        text_ = std::string_view(start, cursor - start);
        text_has_nul_ = false;
        token_ = kTokenString;
        p_ = cursor + 1;
        return true;
      }
      if (kChars.string_plain[c]) {
        ++cursor;
        continue;
      }
      if (c >= 0x80) {
        // A complete, valid sequence is valid wherever it stands. Anything
        // else may still be completed by \x escapes: decide after decoding.
        size_t length = 0;
        if (DecodeUtf8(reinterpret_cast<const unsigned char*>(cursor), 4, &length) >= 0) {
          cursor += length;
          continue;
        }
      }
      return LexEscapedString(quote, start, cursor);
    }
  }

  bool LexEscapedString(char quote, const char* start, const char* cursor) {
    scratch_.assign(start, cursor);
    bool has_nul = false;
    int high_surrogate = -1;
    for (;;) {
      unsigned char c = U(*cursor);
      if (c == U(quote)) break;
      if (c < 0x20) return false;  // Control characters, and the end of the text.
      if (c != '\\') {
        if (high_surrogate != -1) return false;
        scratch_.push_back(static_cast<char>(c));
        ++cursor;
        continue;
      }
      ++cursor;
      if (high_surrogate != -1 && *cursor != 'u') return false;
      char unescaped = 0;
      switch (*cursor) {
        case 'n': unescaped = '\n'; break;
        case 't': unescaped = '\t'; break;
        case 'r': unescaped = '\r'; break;
        case 'b': unescaped = '\b'; break;
        case 'f': unescaped = '\f'; break;
        case '"': unescaped = '"'; break;
        case '\'': unescaped = '\''; break;
        case '\\': unescaped = '\\'; break;
        case '/': unescaped = '/'; break;
        case 'x': {
          if (!IsHexDigit(cursor[1]) || !IsHexDigit(cursor[2])) return false;
          char byte = static_cast<char>(HexValue(cursor[1]) * 16 + HexValue(cursor[2]));
          has_nul |= byte == '\0';
          scratch_.push_back(byte);
          cursor += 3;
          continue;
        }
        case 'u': {
          for (int i = 1; i <= 4; ++i) {
            if (!IsHexDigit(cursor[i])) return false;
          }
          int code = (HexValue(cursor[1]) << 12) | (HexValue(cursor[2]) << 8) |
                     (HexValue(cursor[3]) << 4) | HexValue(cursor[4]);
          cursor += 5;
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (high_surrogate != -1) return false;
            high_surrogate = code;
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            if (high_surrogate == -1) return false;
            AppendUtf8(0x10000 + ((high_surrogate & 0x3FF) << 10) + (code & 0x3FF), &scratch_);
            high_surrogate = -1;
          } else {
            if (high_surrogate != -1) return false;
            has_nul |= code == 0;
            AppendUtf8(code, &scratch_);
          }
          continue;
        }
        default:
          return false;
      }
      scratch_.push_back(unescaped);
      ++cursor;
    }
    if (high_surrogate != -1) return false;
    if (!IsValidUtf8(scratch_)) return false;
    text_ = scratch_;
    text_has_nul_ = has_nul;
    token_ = kTokenString;
    p_ = cursor + 1;
    return true;
  }

  bool ParseValue(Variant* out, int depth) {
    if (depth >= kMaxJsonDepth) return false;
    switch (token_) {
      case '{':
        return ParseMap(out, depth);
      case '[':
        return ParseVector(out, depth);
      case kTokenString:
        *out = Variant(text_);
        break;
      case kTokenInteger:
        out->set_int64_value(IntegerTokenValue(text_));
        break;
      case kTokenFloat: {
        double value = 0.0;
        internal::ParseDoubleToken(text_, &value);  // 0.0 when it does not convert.
        out->set_double_value(value);
        break;
      }
      case kTokenIdentifier:
        if (text_ == "true") {
          out->set_bool_value(true);
        } else if (text_ == "false") {
          out->set_bool_value(false);
        } else if (text_ == "null") {
          out->set_null();
        } else if (text_ == "nan") {
          out->set_double_value(std::numeric_limits<double>::quiet_NaN());
        } else if (text_ == "inf" || text_ == "infinity") {
          out->set_double_value(std::numeric_limits<double>::infinity());
        } else {
          return false;
        }
        break;
      case kTokenSignedIdentifier: {
        // With a sign the special values are read like strtod: in any case.
        std::string_view name = text_.substr(1);
        double value;
        if (EqualsIgnoringCase(name, "nan")) {
          value = std::numeric_limits<double>::quiet_NaN();
        } else if (EqualsIgnoringCase(name, "inf") || EqualsIgnoringCase(name, "infinity")) {
          value = std::numeric_limits<double>::infinity();
        } else {
          return false;
        }
        out->set_double_value(text_[0] == '-' ? -value : value);
        break;
      }
      default:
        return false;
    }
    return Next();
  }

  bool ParseMap(Variant* out, int depth) {
    // The map and each entry are allocated before what they hold, so that
    // reading the result later walks memory mostly forwards.
    out->set_map(std::map<Variant, Variant>());
    std::map<Variant, Variant>& entries = out->map();
    if (!Next()) return false;
    for (;;) {
      if (token_ == '}') break;
      Variant key;
      if (token_ == kTokenString) {
        // Keys are C strings in the FlexBuffer the parser builds.
        std::string_view text = text_;
        if (text_has_nul_) text = text.substr(0, text.find('\0'));
        key = Variant(text);
      } else if (token_ == kTokenIdentifier) {
        key = Variant(text_);
      } else {
        return false;
      }
      auto [entry, inserted] = entries.try_emplace(std::move(key));
      if (!inserted) return false;  // A duplicate key.
      if (!Next() || token_ != ':' || !Next()) return false;
      if (!ParseValue(&entry->second, depth + 1)) return false;
      if (token_ == '}') break;
      if (token_ != ',' || !Next()) return false;
    }
    return Next();
  }

  bool ParseVector(Variant* out, int depth) {
    // Elements collect on a stack shared by all levels, so each vector is
    // allocated once at its final size.
    const size_t base = stack_.size();
    if (!Next()) return false;
    for (;;) {
      if (token_ == ']') break;
      Variant element;
      if (!ParseValue(&element, depth + 1)) return false;
      stack_.push_back(std::move(element));
      if (token_ == ']') break;
      if (token_ != ',' || !Next()) return false;
    }
    std::vector<Variant> elements(std::make_move_iterator(stack_.begin() + base),
                                  std::make_move_iterator(stack_.end()));
    stack_.resize(base);
    out->set_vector(std::move(elements));
    return Next();
  }

  const char* const source_;
  const char* p_;
  int token_ = kTokenEof;
  std::string_view text_;
  bool text_has_nul_ = false;
  std::string scratch_;
  std::vector<Variant> stack_;
};

}  // namespace

std::string VariantToJson(const Variant& variant, bool pretty_print) {
  JsonWriter writer(pretty_print);
  if (!writer.Write(variant, 0)) return std::string();
  return writer.Finish();
}

bool JsonToVariant(const char* json, Variant* result) {
  result->set_null();
  if (json == nullptr) return false;
  JsonReader reader(json);
  Variant value;
  if (!reader.Parse(&value)) return false;
  *result = std::move(value);
  return true;
}

Variant JsonToVariant(const char* json) {
  Variant result;
  JsonToVariant(json, &result);
  return result;
}

namespace internal {

bool JsonToVariantViaFlexbuffer(const char* json, Variant* result) {
  result->set_null();
  if (json == nullptr) return false;
  flatbuffers::Parser parser;
  flexbuffers::Builder builder;
  if (!parser.ParseFlexBuffer(json, nullptr, &builder)) return false;
  *result = FlexbufferToVariant(builder.GetBuffer());
  return true;
}

Variant JsonToVariantViaFlexbuffer(const char* json) {
  Variant result;
  JsonToVariantViaFlexbuffer(json, &result);
  return result;
}

}  // namespace internal
}  // namespace firebase
