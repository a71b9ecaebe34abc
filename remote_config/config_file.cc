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
#include "runtime/file_util.h"
#include "runtime/log.h"

namespace firebase {
namespace remote_config {
namespace internal {
namespace {

constexpr std::string_view kRemovedCharacters = "/\\?%*:|\"<>.,;=";
constexpr char kFolder[] = "remote_config";
constexpr char kFileSuffix[] = "_remote_config_data";

using ::firebase::internal::File;
using ::firebase::internal::OpenUtf8File;
using ::firebase::internal::RemoveQuietly;
using ::firebase::internal::SyncToDisk;
using ::firebase::internal::TemporaryPath;
using ::firebase::internal::ToNativePath;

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
  File file = OpenUtf8File(path, "rb");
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
  File file = OpenUtf8File(temporary, "wb");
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
  if (!ToNativePath(temporary, &from) || !ToNativePath(path, &to)) {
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
