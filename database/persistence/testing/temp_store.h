// Helpers for tests of the persistence layer: a store folder of the test's
// own (removed afterwards), raw access to the LevelDB underneath, and a
// readable dump of every entry.
#ifndef QUILLMERE_DATABASE_PERSISTENCE_TESTING_TEMP_STORE_H_
#define QUILLMERE_DATABASE_PERSISTENCE_TESTING_TEMP_STORE_H_

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "leveldb/db.h"
#include "leveldb/write_batch.h"
#include "runtime/testing/app_test_util.h"

namespace firebase {
namespace database {
namespace internal {
namespace testing {

// The runtime's temporary folder helper: under the system's temporary
// directory, never the user's home.
using ::firebase::testing::TempDir;

// Opens the store at `path` directly; the engine must have closed it.
inline std::unique_ptr<leveldb::DB> OpenRaw(const std::string& path) {
  leveldb::Options options;
  options.create_if_missing = true;
  leveldb::DB* db = nullptr;
  leveldb::Status status = leveldb::DB::Open(options, path, &db);
  EXPECT_TRUE(status.ok()) << status.ToString();
  return std::unique_ptr<leveldb::DB>(db);
}

inline void RawPut(const std::string& path, const std::map<std::string, std::string>& entries) {
  std::unique_ptr<leveldb::DB> db = OpenRaw(path);
  leveldb::WriteBatch batch;
  for (const auto& [key, value] : entries) batch.Put(key, value);
  ASSERT_TRUE(db->Write(leveldb::WriteOptions(), &batch).ok());
}

inline std::map<std::string, std::string> RawEntries(const std::string& path) {
  std::unique_ptr<leveldb::DB> db = OpenRaw(path);
  std::map<std::string, std::string> entries;
  std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    entries.emplace(it->key().ToString(), it->value().ToString());
  }
  return entries;
}

inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// One line per entry in key order: the key with non-printable bytes as \xNN,
// a tab, the value in hex.
inline std::string Dump(const std::map<std::string, std::string>& entries) {
  std::string out;
  for (const auto& [key, value] : entries) {
    for (unsigned char c : key) {
      if (c >= 0x20 && c < 0x7f && c != '\\') {
        out += static_cast<char>(c);
      } else {
        char escaped[5];
        std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
        out += escaped;
      }
    }
    out += '\t';
    out += Hex(value);
    out += '\n';
  }
  return out;
}

}  // namespace testing
}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_PERSISTENCE_TESTING_TEMP_STORE_H_
