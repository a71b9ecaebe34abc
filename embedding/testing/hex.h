// Hex helpers for tests that compare codec bytes.
#ifndef QUILLMERE_EMBEDDING_TESTING_HEX_H_
#define QUILLMERE_EMBEDDING_TESTING_HEX_H_

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace flutter::testing {

// "0c 02 ff" or "0c02ff" -> bytes. Whitespace and '|' separate groups freely.
inline std::vector<uint8_t> FromHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  // Holds the first digit of a pair, or -1 while none is pending; each second digit completes a
  // byte.
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '|') continue;
    int nibble;
    if (c >= '0' && c <= '9') {
      nibble = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      nibble = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      nibble = c - 'A' + 10;
    } else {
      throw std::invalid_argument("not hex: " + text);
    }
    if (high < 0) {
      high = nibble;
    } else {
      // The pending digit is the high half, so for "0c" this pushes 0 << 4 | 12, which is 0x0c.
      bytes.push_back(static_cast<uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  // A lone trailing digit is refused rather than dropped, so "0c0" throws.
  if (high >= 0) throw std::invalid_argument("odd number of hex digits: " + text);
  return bytes;
}

// The inverse of FromHex in lower case, with one space between bytes: {0x0c, 0xff} gives "0c ff",
// and an empty vector gives an empty string.
inline std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace flutter::testing

#endif  // QUILLMERE_EMBEDDING_TESTING_HEX_H_
