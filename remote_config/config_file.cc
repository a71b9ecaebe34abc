/*
 * Builds the path of each App's configuration file from escaped package and App names under the
 * folder AppDataDir supplies, then reads and writes that file as encoded LayeredConfigs.
 * ConfigFilePath comes first: when it fails it logs the reason and returns an empty path, and
 * SaveConfigFile turns that empty path into a plain false. LoadConfigFile reads at most
 * kMaxConfigFileSize bytes through ReadSmallFile and hands them to DecodeLayeredConfigs.
 * SaveConfigFile encodes the configs and hands the bytes to ReplaceFile, logging the failure text
 * and any system error.
 */
#include "remote_config/config_file.h"

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/app_data_dir.h"
#include "runtime/file_util.h"
#include "runtime/log.h"

namespace firebase {
namespace remote_config {
namespace internal {
namespace {

constexpr char kFolder[] = "remote_config";
constexpr char kFileSuffix[] = "_remote_config_data";

using ::firebase::internal::ReadFileResult;
using ::firebase::internal::ReplaceFileResult;

}  // namespace

std::string EscapePathComponent(std::string_view name) {
  return ::firebase::internal::EscapeFileName(name);
}

std::string ConfigFolderName(std::string_view package_name) {
  std::string package = EscapePathComponent(package_name);
  // An empty escaped package drops the package level entirely, so the folder is just
  // "remote_config"; "com.example.app" gives "com%2Eexample%2Eapp/remote_config".
  return package.empty() ? std::string(kFolder) : package + "/" + kFolder;
}

std::string ConfigFileName(std::string_view app_name) {
  return EscapePathComponent(app_name) + kFileSuffix;
}

std::string ConfigFilePath(std::string_view package_name, std::string_view app_name) {
  std::string error;
  // should_create asks AppDataDir to make the folder now, so a later save finds it in place; on
  // failure only `error` explains why.
  std::string folder = AppDataDir(ConfigFolderName(package_name).c_str(), /*should_create=*/true, &error);
  if (folder.empty()) {
    LogError("Remote Config cannot keep its file: %s", error.c_str());
    return std::string();
  }
  return folder + "/" + ConfigFileName(app_name);
}

bool LoadConfigFile(const std::string& path, LayeredConfigs* configs) {
  std::string bytes;
  ReadFileResult read = ::firebase::internal::ReadSmallFile(path, kMaxConfigFileSize, &bytes);
  // Every outcome other than kRead returns false and leaves *configs untouched.
  if (read != ReadFileResult::kRead) {
    // No file yet is the usual case, not worth a line.
    if (read != ReadFileResult::kCannotOpen) {
      LogError("%s.", ::firebase::internal::ReadFailureText(read, path).c_str());
    }
    return false;
  }
  if (!DecodeLayeredConfigs(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), configs)) {
    LogWarning("'%s' is not a valid Remote Config file; it was ignored.", path.c_str());
  }
  // True means a file was read, not that it decoded; a rejected file is logged above and the
  // result is still true.
  return true;
}

bool SaveConfigFile(const std::string& path, const LayeredConfigs& configs) {
  if (path.empty()) return false;  // ConfigFilePath has said why
  const std::vector<uint8_t> bytes = EncodeLayeredConfigs(configs);
  std::error_code error;
  ReplaceFileResult replaced = ::firebase::internal::ReplaceFile(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &error);
  if (replaced == ReplaceFileResult::kReplaced) return true;
  // A std::error_code tests true only when it holds an error, so ": <message>" is appended only
  // when ReplaceFile reported one.
  const std::string reason = error ? ": " + error.message() : std::string();
  LogError("%s%s; the previous configuration is kept.",
           ::firebase::internal::ReplaceFailureText(replaced, path).c_str(), reason.c_str());
  return false;
}

}  // namespace internal
}  // namespace remote_config
}  // namespace firebase
