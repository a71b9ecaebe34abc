/*
 * Keeps one heartbeat file per storage id in an app-data folder. The file is decoded into a
 * HeartbeatRecordSet on read and replaced whole on write. The file name is the storage id with
 * control and path-like characters removed. A damaged, empty or oversized file reads as an empty
 * record set rather than an error, so the next write replaces it. Writes go to a temporary file
 * that is flushed and synced, then renamed over the old file, so the old file is touched only by
 * that final rename.
 */
#include "runtime/heartbeat_file_store.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include "runtime/app_data_dir.h"
#include "runtime/file_util.h"

namespace firebase {
namespace heartbeat {
namespace {

constexpr char kFolder[] = "firebase-heartbeat";
constexpr char kFilePrefix[] = "heartbeats-";
constexpr std::string_view kRemovedCharacters = "/\\?%*:|\"<>.,;=";

using ::firebase::internal::File;
using ::firebase::internal::OpenUtf8File;
using ::firebase::internal::RemoveQuietly;
using ::firebase::internal::SyncToDisk;
using ::firebase::internal::TemporaryPath;
using ::firebase::internal::ToNativePath;

}  // namespace

std::string HeartbeatFileName(std::string_view storage_id) {
  std::string name = kFilePrefix;
  for (char c : storage_id) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Drops control bytes, those below 0x20 and DEL; bytes of 0x80 and above, as in UTF-8 text,
    // are kept.
    if (byte < 0x20 || byte == 0x7f) continue;
    // Separators and dots are dropped too, so the id cannot reach another folder: "a/b.c" gives
    // "heartbeats-abc".
    if (kRemovedCharacters.find(c) != std::string_view::npos) continue;
    name += c;
  }
  return name;
}

HeartbeatFileStore::HeartbeatFileStore(std::string_view storage_id, const LoggerBase* logger)
    : logger_(logger) {
  std::string error;
  std::string folder = AppDataDir(kFolder, /*should_create=*/true, &error);
  // With no folder, path_ stays empty, and WriteRecords checks for that before writing anything.
  if (folder.empty()) {
    logger_->LogError("%s", error.c_str());
    return;
  }
  path_ = folder + "/" + HeartbeatFileName(storage_id);
  // Append mode creates the file when it is missing and leaves an existing file's contents alone;
  // the returned handle is not kept.
  if (!OpenUtf8File(path_, "ab")) logger_->LogError("Unable to open '%s'.", path_.c_str());
}

bool HeartbeatFileStore::ReadRecords(HeartbeatRecordSet* records) const {
  *records = HeartbeatRecordSet();
  File file = OpenUtf8File(path_, "rb");
  if (!file) {
    logger_->LogError("Unable to open '%s' for reading.", path_.c_str());
    return false;
  }
  // ftell gives the size only after the seek to the end; -1 stands for either call failing.
  long size = std::fseek(file.get(), 0, SEEK_END) == 0 ? std::ftell(file.get()) : -1;
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
    logger_->LogError("Failed to determine size of '%s'.", path_.c_str());
    return false;
  }
  if (static_cast<unsigned long>(size) >= kMaxFileSize) {
    // Refusing it for good would stop heartbeats for this App for good; as
    // with a damaged file, the next write replaces it.
    logger_->LogError("'%s' is too large to read.", path_.c_str());
    return true;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  // fread may return fewer bytes than asked for, so the string is cut to what was actually read.
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
  if (std::ferror(file.get())) {
    logger_->LogError("Unable to read '%s'.", path_.c_str());
    return false;
  }
  // A zero-byte file, such as the one the constructor creates, gets no warning; other undecodable
  // content is logged but still reported as a successful read.
  if (!DecodeHeartbeatRecords(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                              records) &&
      !bytes.empty()) {
    logger_->LogWarning("'%s' is not a valid heartbeat file; it will be replaced.",
                        path_.c_str());
  }
  return true;
}

bool HeartbeatFileStore::WriteRecords(const HeartbeatRecordSet& records) const {
  if (path_.empty()) {
    logger_->LogError("Unable to open '%s' for writing.", path_.c_str());
    return false;
  }
  const std::string bytes = EncodeHeartbeatRecords(records);
  const std::string temporary = TemporaryPath(path_);
  File file = OpenUtf8File(temporary, "wb");
  if (!file) {
    logger_->LogError("Unable to open '%s' for writing.", path_.c_str());
    return false;
  }
  // fflush hands the buffered bytes to the system and SyncToDisk asks for them to reach storage
  // before the rename puts them under path_.
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() &&
                 std::fflush(file.get()) == 0 && SyncToDisk(file.get());
  // The file is closed in every case, and a failed close also counts as a failed write.
  written = std::fclose(file.release()) == 0 && written;
  std::filesystem::path from;
  std::filesystem::path to;
  std::error_code error;
  if (written && ToNativePath(temporary, &from) && ToNativePath(path_, &to)) {
    // Replaces the old file in one step on POSIX and Windows alike.
    std::filesystem::rename(from, to, error);
    if (!error) return true;
    logger_->LogError("Unable to replace '%s'.", path_.c_str());
  } else {
    logger_->LogError("Unable to write '%s'.", path_.c_str());
  }
  // On any failure the temporary file is removed, and the old file was never touched.
  RemoveQuietly(temporary);
  return false;
}

}  // namespace heartbeat
}  // namespace firebase
