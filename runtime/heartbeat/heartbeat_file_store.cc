/*
 * Keeps one App's heartbeat records in a single file under the per-user data folder, which the
 * constructor finds or creates once. Reads and writes then use that fixed path. Reads are capped
 * at kMaxFileSize and decoded, and writes encode the whole record set and replace the file in one
 * step. Failures are logged through the logger given at construction and reported as false.
 */
#include "runtime/heartbeat/heartbeat_file_store.h"

#include <cstdint>
#include <string>

#include "runtime/app_data_dir.h"
#include "runtime/file_util.h"

namespace firebase {
namespace heartbeat {
namespace {

constexpr char kFolder[] = "firebase-heartbeat";
constexpr char kFilePrefix[] = "heartbeats-";

using ::firebase::internal::ReadFileResult;
using ::firebase::internal::ReplaceFileResult;

}  // namespace

std::string HeartbeatFileName(std::string_view storage_id) {
  return kFilePrefix + ::firebase::internal::RemoveUnsafeFileNameCharacters(storage_id);
}

HeartbeatFileStore::HeartbeatFileStore(std::string_view storage_id, const LoggerBase* logger)
    : logger_(logger) {
  std::string error;
  // Without a folder, path_ stays empty, so every later read and write fails on the empty path.
  std::string folder = AppDataDir(kFolder, /*should_create=*/true, &error);
  if (folder.empty()) {
    logger_->LogError("%s", error.c_str());
    return;
  }
  path_ = folder + "/" + HeartbeatFileName(storage_id);
  if (!::firebase::internal::CreatePrivateFileIfMissing(path_)) {
    logger_->LogError("Unable to open '%s'.", path_.c_str());
  }
}

bool HeartbeatFileStore::ReadRecords(HeartbeatRecordSet* records) const {
  *records = HeartbeatRecordSet();
  std::string bytes;
  ReadFileResult read = ::firebase::internal::ReadSmallFile(path_, kMaxFileSize, &bytes);
  if (read != ReadFileResult::kRead) {
    logger_->LogError("%s.", ::firebase::internal::ReadFailureText(read, path_).c_str());
    // Refusing a too large file for good would stop heartbeats for this App
    // for good; as with a damaged file, the next write replaces it.
    return read == ReadFileResult::kTooLarge;
  }
  // A freshly created empty file is not worth a warning. Either way the read returns true, so the
  // caller's next write replaces the bytes.
  if (!DecodeHeartbeatRecords(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                              records) &&
      !bytes.empty()) {
    logger_->LogWarning("'%s' is not a valid heartbeat file; it will be replaced.",
                        path_.c_str());
  }
  return true;
}

bool HeartbeatFileStore::WriteRecords(const HeartbeatRecordSet& records) const {
  ReplaceFileResult replaced = ::firebase::internal::ReplaceFile(path_, EncodeHeartbeatRecords(records));
  if (replaced == ReplaceFileResult::kReplaced) return true;
  logger_->LogError("%s.", ::firebase::internal::ReplaceFailureText(replaced, path_).c_str());
  return false;
}

}  // namespace heartbeat
}  // namespace firebase
