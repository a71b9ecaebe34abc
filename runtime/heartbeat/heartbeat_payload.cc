/*
 * Builds the heartbeat header value from a HeartbeatRecordSet and reads one back. Encoding runs
 * PayloadJson, then Gzip, then Base64UrlEncode, and drops any result longer than
 * kMaxPayloadLength. Decoding runs Base64Decode, then Gunzip under a byte cap. Each step is a free
 * function with no shared state. Both public functions leave their output empty on failure, so
 * callers need only check the returned string or bool.
 */
#include "runtime/heartbeat/heartbeat_payload.h"

#include <zlib.h>

#include <cstdint>
#include <map>
#include <vector>

#include "runtime/log.h"
#include "runtime/variant.h"
#include "runtime/variant_json.h"

namespace firebase {
namespace heartbeat {
namespace {

// zlib's windowBits for a gzip wrapper (header and CRC-32/length trailer)
// around a 32 KiB window.
constexpr int kGzipWindowBits = 15 + 16;
// zlib's default memory level, passed only to deflateInit2.
constexpr int kMemLevel = 8;

// 64 digits indexed by a 6-bit value; the last two are '-' and '_' in place of the standard '+'
// and '/'.
constexpr char kUrlSafeAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Only days_by_agent goes into the JSON; last_day_logged is ignored. Agents come out in the
// std::map's key order and each agent's dates in stored order. Object keys are held in
// std::map<Variant, Variant> before VariantToJson turns the tree into text. An empty record set
// still yields an object with an empty heartbeats array.
std::string PayloadJson(const HeartbeatRecordSet& records) {
  std::vector<Variant> heartbeats;
  heartbeats.reserve(records.days_by_agent.size());
  for (const auto& [agent, days] : records.days_by_agent) {
    std::vector<Variant> dates(days.begin(), days.end());
    std::map<Variant, Variant> entry;
    entry.emplace(Variant("agent"), Variant(agent));
    entry.emplace(Variant("dates"), Variant(std::move(dates)));
    heartbeats.emplace_back(std::move(entry));
  }
  std::map<Variant, Variant> root;
  root.emplace(Variant("heartbeats"), Variant(std::move(heartbeats)));
  // The version is the string "2", not a number.
  root.emplace(Variant("version"), Variant("2"));
  return VariantToJson(Variant(std::move(root)));
}

// One-shot compression: the whole input goes through a single deflate call with Z_FINISH into a
// preallocated buffer, so success requires Z_STREAM_END. Anything else clears *output and returns
// false.
bool Gzip(const std::string& input, std::string* output) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  // Room for incompressible input: deflate's stored blocks add 5 bytes per
  // 16 KiB, the gzip wrapper 18 bytes.
  output->resize(input.size() + input.size() / 1000 + 40);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(output->data());
  stream.avail_out = static_cast<uInt>(output->size());
  int result = deflate(&stream, Z_FINISH);
  // Measured before deflateEnd frees the stream. For example, a 1000-byte input gets a 1000 + 1 +
  // 40 = 1041-byte buffer; if 741 bytes stay unused, 300 were written.
  size_t written = output->size() - stream.avail_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    output->clear();
    return false;
  }
  output->resize(written);
  return true;
}

// Inflates in 4096-byte chunks, appending each to *output, until inflate reports the end of the
// gzip member or an error. The max_size check runs before the append, so *output never grows past
// max_size: a JSON of exactly max_size bytes passes, and one byte more fails. On any failure
// *output is cleared.
bool Gunzip(const std::string& input, size_t max_size, std::string* output) {
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  output->clear();
  char chunk[4096];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof(chunk);
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) break;
    size_t produced = sizeof(chunk) - stream.avail_out;
    // Setting Z_BUF_ERROR here turns the cap into a failure.
    if (output->size() + produced > max_size) {
      result = Z_BUF_ERROR;
      break;
    }
    output->append(chunk, produced);
    // No progress with input left means the stream is truncated.
    if (result == Z_OK && produced == 0 && stream.avail_in == 0) {
      result = Z_DATA_ERROR;
    }
  }
  // Bytes after the gzip member are not part of a payload.
  bool ok = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!ok) output->clear();
  return ok;
}

// Turns each 3 bytes into 4 digits, most significant 6 bits first. A final 1 or 2 bytes give 2 or
// 3 digits and no '=' padding. For 5 bytes, one full group makes 4 digits and the 2 left over make
// 3, so 7 in all. The reserve is the padded length, an upper bound.
std::string Base64UrlEncode(const std::string& bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t group = (uint32_t{static_cast<uint8_t>(bytes[i])} << 16) |
                     (uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8) |
                     uint32_t{static_cast<uint8_t>(bytes[i + 2])};
    text += kUrlSafeAlphabet[(group >> 18) & 63];
    text += kUrlSafeAlphabet[(group >> 12) & 63];
    text += kUrlSafeAlphabet[(group >> 6) & 63];
    text += kUrlSafeAlphabet[group & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero, so the last digit's unused low bits are zero, which
    // Base64Decode requires.
    uint32_t group = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
    if (rest == 2) group |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
    text += kUrlSafeAlphabet[(group >> 18) & 63];
    text += kUrlSafeAlphabet[(group >> 12) & 63];
    if (rest == 2) text += kUrlSafeAlphabet[(group >> 6) & 63];
  }
  return text;
}

// Maps both alphabets at once: '+' and '-' are 62, '/' and '_' are 63. Any other character, '='
// included, gives -1.
int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// Strips at most two '=' characters, then reads 6 bits per character and emits a byte whenever 8
// or more bits are buffered. A remainder of 1 character carries only 6 bits and cannot make a
// byte, so it is refused. A remainder of 2 characters gives 1 byte with 4 bits left over, and 3
// give 2 bytes with 2 left over. A third '=' stays in the text and fails as a non-digit. On false,
// *bytes may hold partial output.
bool Base64Decode(std::string_view text, std::string* bytes) {
  // Padding is optional, but when present it must make whole groups.
  size_t padding = 0;
  while (padding < 2 && !text.empty() && text.back() == '=') {
    text.remove_suffix(1);
    ++padding;
  }
  if (padding > 0 && (text.size() + padding) % 4 != 0) return false;
  if (text.size() % 4 == 1) return false;
  bytes->clear();
  bytes->reserve(text.size() * 3 / 4);
  uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    int digit = Base64Digit(c);
    if (digit < 0) return false;
    // Only the low bits are read, and at most 13 are pending, so older bits shifting out of the
    // 32-bit group do not matter.
    group = (group << 6) | static_cast<uint32_t>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes->push_back(static_cast<char>((group >> bits) & 0xff));
    }
  }
  // The bits left over must be zero, or two texts would decode alike.
  return (group & ((1u << bits) - 1)) == 0;
}

}  // namespace

// Returns empty both when compression fails, which is logged, and when the base64 text exceeds
// kMaxPayloadLength, which is not logged.
std::string EncodeHeartbeatPayload(const HeartbeatRecordSet& records) {
  std::string compressed;
  if (!Gzip(PayloadJson(records), &compressed)) {
    LogError("Failed to compress the heartbeat payload.");
    return std::string();
  }
  std::string payload = Base64UrlEncode(compressed);
  if (payload.size() > kMaxPayloadLength) return std::string();
  return payload;
}

// Clearing first keeps *json empty when Base64Decode fails; only Gunzip clears on its own failure.
bool DecodeHeartbeatPayload(std::string_view payload, std::string* json, size_t max_json_size) {
  json->clear();
  std::string compressed;
  if (!Base64Decode(payload, &compressed)) return false;
  return Gunzip(compressed, max_json_size, json);
}

}  // namespace heartbeat
}  // namespace firebase
