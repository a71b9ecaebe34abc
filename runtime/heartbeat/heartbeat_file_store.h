// HeartbeatFileStore: one App's heartbeat file, in the per-user data folder
// "firebase-heartbeat" (see AppDataDir), named "heartbeats-" + the App's
// storage identifier with every character that could leave the folder or
// is not allowed in a Windows file name removed.
//
// Reads are bounded and verified; a file that is not a valid heartbeat file
// (or is too large to be one) reads as an empty record set, so the next write
// replaces it. Writes go to a temporary file that replaces the old one only
// once it is complete, so a crash mid-write leaves the previous records.
//
// Thread rules: not synchronised. The controller calls it from its one
// worker thread; two stores on the same file in one process (Apps whose
// identifiers filter alike) each replace the file whole, never interleave.
#ifndef QUILLMERE_RUNTIME_HEARTBEAT_FILE_STORE_H_
#define QUILLMERE_RUNTIME_HEARTBEAT_FILE_STORE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/heartbeat/heartbeat_records.h"
#include "runtime/log.h"

namespace firebase {
namespace heartbeat {

// Files of this size or more are not read.
inline constexpr size_t kMaxFileSize = 512001;

// "heartbeats-" + `storage_id` without any of / \ ? % * : | " < > . , ; =
// and without ASCII control characters (which Windows refuses in names). The
// result names a file directly inside the folder: no separator, no "." or
// "..", never empty.
std::string HeartbeatFileName(std::string_view storage_id);

class HeartbeatFileStore {
 public:
  // Finds (creating) the folder and creates the file when missing. Failures
  // go to `logger` at error level; without a folder path() stays empty and
  // every read and write fails. `logger` must outlive the store.
  HeartbeatFileStore(std::string_view storage_id, const LoggerBase* logger);

  // The file's full path in UTF-8, or empty.
  const std::string& path() const { return path_; }

  // Fills *records from the file. Returns false (logged) when the file
  // cannot be opened or read, or its size cannot be found. A file of kMaxFileSize
  // bytes or more, or one that fails verification, is logged and reads as an
  // empty set (true).
  bool ReadRecords(HeartbeatRecordSet* records) const;

  // Replaces the file with `records`. Returns false (logged) when the
  // temporary file cannot be written or cannot take the file's place; the
  // old file is then unchanged.
  bool WriteRecords(const HeartbeatRecordSet& records) const;

 private:
  std::string path_;
  const LoggerBase* logger_;
};

}  // namespace heartbeat
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_HEARTBEAT_FILE_STORE_H_
