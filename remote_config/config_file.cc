#include "remote_config/config_file.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include "runtime/app_data_dir.h"
#include "runtime/log.h"

namespace firebase {
namespace remote_config {
namespace internal {
namespace {

constexpr std::string_view kRemovedCharacters = "/\\?%*:|\"<>.,;=";
constexpr char kFolder[] = "remote_config";
constexpr char kFileSuffix[] = "_remote_config_data";

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Paths are kept in UTF-8; Windows takes them as UTF-16.
bool ToNative(const std::string& utf8, std::filesystem::path* native) {
  try {
    *native = std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

File Open(const std::string& utf8_path, const char* mode) {
  std::filesystem::path native;
  if (utf8_path.empty() || !ToNative(utf8_path, &native)) return File();
#if defined(_WIN32)
  std::wstring wide_mode(mode, mode + std::strlen(mode));
  return File(_wfopen(native.c_str(), wide_mode.c_str()));
#else
  return File(std::fopen(native.c_str(), mode));
#endif
}

// The bytes must be on the disk before the rename publishes them.
bool SyncToDisk(FILE* file) {
#if defined(_WIN32)
  return _commit(_fileno(file)) == 0;
#else
  return fsync(fileno(file)) == 0;
#endif
}

// Unique per process and call, so that concurrent writers of one file (two
// processes, or two Apps whose names filter alike) never share a temporary.
std::string TemporaryPath(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
#if defined(_WIN32)
  long long process = _getpid();
#else
  long long process = getpid();
#endif
  return path + ".tmp-" + std::to_string(process) + "-" + std::to_string(counter++);
}

void RemoveQuietly(const std::string& utf8_path) {
  std::filesystem::path native;
  std::error_code ignored;
  if (ToNative(utf8_path, &native)) std::filesystem::remove(native, ignored);
}

}  // namespace

std::string FilterPathComponent(std::string_view name) {
  std::string filtered;
  filtered.reserve(name.size());
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    if (kRemovedCharacters.find(c) != std::string_view::npos) continue;
    filtered += c;
  }
  return filtered;
}

std::string ConfigFolderName(std::string_view package_name) {
  std::string package = FilterPathComponent(package_name);
  return package.empty() ? std::string(kFolder) : package + "/" + kFolder;
}

std::string ConfigFileName(std::string_view app_name) {
  return FilterPathComponent(app_name) + kFileSuffix;
}

std::string ConfigFilePath(std::string_view package_name, std::string_view app_name) {
  std::string error;
  std::string folder = AppDataDir(ConfigFolderName(package_name).c_str(), /*should_create=*/true, &error);
  if (folder.empty()) {
    LogError("Remote Config cannot keep its file: %s", error.c_str());
    return std::string();
  }
  return folder + "/" + ConfigFileName(app_name);
}

bool LoadConfigFile(const std::string& path, LayeredConfigs* configs) {
  File file = Open(path, "rb");
  if (!file) return false;
  long size = std::fseek(file.get(), 0, SEEK_END) == 0 ? std::ftell(file.get()) : -1;
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
    LogError("Failed to determine size of '%s'.", path.c_str());
    return false;
  }
  if (static_cast<unsigned long>(size) >= kMaxConfigFileSize) {
    LogError("'%s' is too large to read.", path.c_str());
    return false;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
  if (std::ferror(file.get())) {
    LogError("Unable to read '%s'.", path.c_str());
    return false;
  }
  if (!DecodeLayeredConfigs(bytes.data(), bytes.size(), configs)) {
    LogWarning("'%s' is not a valid Remote Config file; it was ignored.", path.c_str());
  }
  return true;
}

bool SaveConfigFile(const std::string& path, const LayeredConfigs& configs) {
  if (path.empty()) return false;
  const std::vector<uint8_t> bytes = EncodeLayeredConfigs(configs);
  const std::string temporary = TemporaryPath(path);
  File file = Open(temporary, "wb");
  if (!file) {
    LogError("Unable to open '%s' for writing.", temporary.c_str());
    return false;
  }
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() &&
                 std::fflush(file.get()) == 0 && SyncToDisk(file.get());
  written = std::fclose(file.release()) == 0 && written;
  if (!written) {
    LogError("Unable to write '%s'; the previous configuration is kept.", temporary.c_str());
    RemoveQuietly(temporary);
    return false;
  }
  std::filesystem::path from;
  std::filesystem::path to;
  std::error_code error;
  if (!ToNative(temporary, &from) || !ToNative(path, &to)) {
    RemoveQuietly(temporary);
    return false;
  }
  // Replaces the old file in one step; readers see the old or the new one.
  std::filesystem::rename(from, to, error);
  if (error) {
    LogError("Unable to replace '%s': %s; the previous configuration is kept.", path.c_str(),
             error.message().c_str());
    RemoveQuietly(temporary);
    return false;
  }
  return true;
}

}  // namespace internal
}  // namespace remote_config
}  // namespace firebase
