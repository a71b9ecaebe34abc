/*
 * Converts UTF-16 to UTF-8 one code point at a time, giving an empty string for the whole text at
 * the first unpaired surrogate; EntrypointArguments applies this to each argument after the first.
 */
#include "host/command_line.h"

namespace quillmere {

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // Every unit gives at least one byte, so this is a lower bound.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    char32_t code_point = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size()) return std::string();
      char32_t low = text[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return std::string();
      // For U+1F600, the units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::string();
    }
    if (code_point < 0x80) {
      out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
      out += static_cast<char>(0xC0 | (code_point >> 6));
      out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
      out += static_cast<char>(0xE0 | (code_point >> 12));
      out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
      // Four bytes: 0x1F600 becomes F0 9F 98 80.
      out += static_cast<char>(0xF0 | (code_point >> 18));
      out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
  }
  return out;
}

std::string Utf16ToUtf8(const char16_t* text) {
  if (text == nullptr) return std::string();
  return Utf16ToUtf8(std::u16string_view(text));
}

std::vector<std::string> EntrypointArguments(std::span<const std::u16string_view> arguments) {
  std::vector<std::string> converted;
  // Starting at 1 skips the program name; an empty span gives an empty vector.
  for (size_t i = 1; i < arguments.size(); ++i) converted.push_back(Utf16ToUtf8(arguments[i]));
  return converted;
}

}  // namespace quillmere
