// URL-safe base64 without padding, as JWTs carry their parts: shared by the
// emulator's token code and the tests' token maker, which is built where the
// emulator itself is not (the sanitizer builds).
#ifndef QUILLMERE_EMULATOR_BASE64URL_H_
#define QUILLMERE_EMULATOR_BASE64URL_H_

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::emulator {

inline constexpr char kBase64UrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

inline std::string Base64UrlEncode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(kBase64UrlAlphabet[(bits >> count) & 0x3f]);
    }
  }
  if (count > 0) out.push_back(kBase64UrlAlphabet[(bits << (6 - count)) & 0x3f]);
  return out;
}

// Accepts text with or without '=' padding; nullopt on any other character.
inline std::optional<std::string> Base64UrlDecode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const char* at = c == '\0' ? nullptr : std::strchr(kBase64UrlAlphabet, c);
    if (at == nullptr) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(at - kBase64UrlAlphabet);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  if (count >= 6) return std::nullopt;  // a lone trailing character carries no byte
  return out;
}

}  // namespace quillmere::emulator

#endif  // QUILLMERE_EMULATOR_BASE64URL_H_
