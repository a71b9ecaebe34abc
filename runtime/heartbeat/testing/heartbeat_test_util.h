// Test helpers for the heartbeat tests: the heartbeat file read and written
// through a second, independent schema (testdata/heartbeat_reader.fbs), and
// the payload decoded with OpenSSL and zlib rather than the runtime's own
// decoder.
#ifndef QUILLMERE_RUNTIME_HEARTBEAT_TEST_UTIL_H_
#define QUILLMERE_RUNTIME_HEARTBEAT_TEST_UTIL_H_

#include <openssl/evp.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "flatbuffers/flatbuffers.h"
#include "runtime/heartbeat/testdata/heartbeat_reader_generated.h"

namespace firebase {
namespace heartbeat {
namespace testing {

// What a heartbeat file holds, in file order.
struct StoredFile {
  std::string last;
  std::vector<std::pair<std::string, std::vector<std::string>>> entries;

  bool operator==(const StoredFile&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const StoredFile& file) {
    out << "{last=" << file.last << " entries=[";
    for (const auto& [agent, days] : file.entries) {
      out << " " << agent << ":";
      for (const std::string& day : days) out << " " << day;
      out << ";";
    }
    return out << " ]}";
  }
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Nullopt unless the bytes verify against the independent schema.
inline std::optional<StoredFile> ReadStoredBytes(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  flatbuffers::Verifier verifier(data, bytes.size());
  if (!heartbeat_reader::VerifyFileBuffer(verifier)) return std::nullopt;
  const heartbeat_reader::File* file = heartbeat_reader::GetFile(data);
  StoredFile stored;
  if (file->last() != nullptr) stored.last = file->last()->str();
  if (file->entries() != nullptr) {
    for (const heartbeat_reader::Entry* entry : *file->entries()) {
      std::vector<std::string> values;
      if (entry->values() != nullptr) {
        for (const flatbuffers::String* value : *entry->values()) values.push_back(value->str());
      }
      stored.entries.emplace_back(entry->name() != nullptr ? entry->name()->str() : "",
                                  std::move(values));
    }
  }
  return stored;
}

inline std::optional<StoredFile> ReadStoredFile(const std::string& path) {
  return ReadStoredBytes(ReadBytes(path));
}

// Entries go out in the given order; `omit_names` leaves the name field out.
inline std::string WriteStoredBytes(const StoredFile& stored, bool omit_names = false) {
  flatbuffers::FlatBufferBuilder builder;
  std::vector<flatbuffers::Offset<heartbeat_reader::Entry>> entries;
  for (const auto& [agent, days] : stored.entries) {
    auto name = omit_names ? flatbuffers::Offset<flatbuffers::String>()
                           : builder.CreateString(agent);
    auto values = builder.CreateVectorOfStrings(days);
    entries.push_back(heartbeat_reader::CreateEntry(builder, name, values));
  }
  auto last = builder.CreateString(stored.last);
  auto vector = builder.CreateVector(entries);
  builder.Finish(heartbeat_reader::CreateFile(builder, last, vector));
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
}

// Decodes a payload the long way round: only URL-safe characters and no
// padding are accepted; OpenSSL decodes standard base64 (so the alphabet is
// mapped back and the padding restored); zlib must find exactly one gzip
// member. Nullopt when any step fails.
inline std::optional<std::string> DecodePayloadIndependently(const std::string& payload) {
  std::string standard;
  for (char c : payload) {
    bool url_safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!url_safe) return std::nullopt;
    standard += c == '-' ? '+' : c == '_' ? '/' : c;
  }
  if (standard.size() % 4 == 1) return std::nullopt;
  size_t padding = (4 - standard.size() % 4) % 4;
  standard.append(padding, '=');
  std::string compressed(standard.size() / 4 * 3, '\0');
  int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(compressed.data()),
                                reinterpret_cast<const unsigned char*>(standard.data()),
                                static_cast<int>(standard.size()));
  if (decoded < 0) return std::nullopt;
  compressed.resize(static_cast<size_t>(decoded) - padding);
  if (compressed.size() < 18 || static_cast<unsigned char>(compressed[0]) != 0x1f ||
      static_cast<unsigned char>(compressed[1]) != 0x8b) {
    return std::nullopt;
  }

  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::string json(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(json.data());
  stream.avail_out = static_cast<uInt>(json.size());
  int result = inflate(&stream, Z_FINISH);
  bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  json.resize(json.size() - stream.avail_out);
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return json;
}

}  // namespace testing
}  // namespace heartbeat
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_HEARTBEAT_TEST_UTIL_H_
