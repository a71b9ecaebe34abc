// Where an App's configuration file lives and how it is read and written.
//
// The file is in the per-user data folder (see AppDataDir), in
// "<package>/remote_config" or, without a package name, "remote_config", and
// is named "<App name>_remote_config_data". Package and App names come from
// outside (options, channel messages), so every character that could leave
// the folder or that Windows refuses in a name is escaped first, as for the
// heartbeat file: no separator, "." or ".." survives, and two Apps never
// share a file.
//
// Writes go to a temporary file beside the real one, which replaces it only
// once complete and flushed, so a crash or a full disk mid-write keeps the
// previous file whole.
//
// Thread rules: the functions are safe to call from any thread; two writers
// of one path each replace the file whole.
#ifndef QUILLMERE_REMOTE_CONFIG_CONFIG_FILE_H_
#define QUILLMERE_REMOTE_CONFIG_CONFIG_FILE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "remote_config/config_data.h"

namespace firebase {
namespace remote_config {
namespace internal {

// Files of this size or more are not read.
inline constexpr size_t kMaxConfigFileSize = 32 * 1024 * 1024;

// `name` as one folder or file name (see EscapeFileName in
// runtime/file_util.h): distinct names stay distinct, names without
// characters to escape stay as they are.
std::string EscapePathComponent(std::string_view name);
// The folder name handed to AppDataDir for `package_name`.
std::string ConfigFolderName(std::string_view package_name);
// The file name for the App `app_name`.
std::string ConfigFileName(std::string_view app_name);
// The full path in UTF-8, creating the folder; empty (logged) when the data
// folder cannot be found or made.
std::string ConfigFilePath(std::string_view package_name, std::string_view app_name);

// Reads the file at `path` into *configs. Returns false when there is no
// readable file (a missing file is not logged; an unreadable or oversized one
// is). A file that is not a configuration file is logged and changes nothing;
// a damaged entry of it leaves only its own part as it was.
bool LoadConfigFile(const std::string& path, LayeredConfigs* configs);

// Replaces the file at `path` with `configs`. Returns false (logged) when
// the new file could not be written whole or could not take the old one's
// place; the old file is then unchanged.
bool SaveConfigFile(const std::string& path, const LayeredConfigs& configs);

}  // namespace internal
}  // namespace remote_config
}  // namespace firebase

#endif  // QUILLMERE_REMOTE_CONFIG_CONFIG_FILE_H_
