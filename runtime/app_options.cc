/*
 * Turns configuration text into AppOptions and finds the configuration file on disk. LoadDefault
 * reads each of the two file names from the folder kept by SetDefaultConfigPath through
 * ReadConfigFile, then hands the text to LoadFromJsonConfig. That method parses it against the
 * bundled schema, checks the binary result and copies fields from project_info and from the first
 * client that has a package name. PopulateRequiredWithDefaults calls LoadDefault only when app ID,
 * API key or project ID is empty. The folder is the only state shared between threads, and a mutex
 * guards it.
 */
#include "runtime/app_options.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "flatbuffers/idl.h"
#include "flatbuffers/verifier.h"
#include "runtime/log.h"
#include "schemas/google_services_generated.h"
#include "schemas/google_services_schema.h"

namespace firebase {
namespace {

constexpr const char* kConfigFileNames[] = {"google-services-desktop.json",
                                            "google-services.json"};
// Limits a hostile or corrupt file can make the verifier walk.
constexpr flatbuffers::uoffset_t kVerifierMaxDepth = 64;
constexpr flatbuffers::uoffset_t kVerifierMaxTables = 1000000;
// Root offset, vtable and table: nothing smaller can hold a root table.
constexpr size_t kMinBufferSize = 12;

// The configuration folder and its lock, shared by SetDefaultConfigPath and DefaultConfigPath.
struct ConfigPath {
  std::mutex mutex;
  std::string path;
};

ConfigPath& DefaultPath() {
  // Allocated once and never destroyed, so calls made during static destruction still find a live
  // object.
  static ConfigPath* path = new ConfigPath();
  return *path;
}

// Absent flatbuffer strings read as "", which the setters store as an unset field.
const char* Str(const flatbuffers::String* s) { return s != nullptr ? s->c_str() : ""; }

// Reads at most kMaxConfigFileSize bytes; a file with more is refused whole.
// The UTF-8 name goes through std::filesystem so that Windows opens it by its
// UTF-16 form.
std::optional<std::string> ReadConfigFile(const std::string& utf8_path) {
  std::u8string u8(utf8_path.begin(), utf8_path.end());
  std::ifstream in(std::filesystem::path(u8), std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is requested, so a file longer than the limit shows up as a count
  // over it. A 512001-byte file gives a count of 512001 and is refused; a 512000-byte file fits.
  std::string text(AppOptions::kMaxConfigFileSize + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  size_t count = static_cast<size_t>(in.gcount());
  // A short read sets eof and fail but not bad, so only bad() marks a read error; a file smaller
  // than the buffer is the normal case.
  if (in.bad() || count > AppOptions::kMaxConfigFileSize) return std::nullopt;
  text.resize(count);
  return text;
}

}  // namespace

void AppOptions::SetDefaultConfigPath(const char* path) {
  std::string value = path != nullptr ? path : "";
  // The rule is textual and the same on every platform: "config" becomes "config\" and "config/"
  // stays as it is.
  if (!value.empty() && value.back() != '\\' && value.back() != '/') value += '\\';
  ConfigPath& config = DefaultPath();
  std::lock_guard<std::mutex> lock(config.mutex);
  config.path = std::move(value);
}

std::string AppOptions::DefaultConfigPath() {
  ConfigPath& config = DefaultPath();
  std::lock_guard<std::mutex> lock(config.mutex);
  return config.path;
}

std::optional<AppOptions> AppOptions::LoadFromJsonConfig(std::string_view config) {
  flatbuffers::IDLOptions parser_options;
  // Real configuration files carry members this system does not read (other
  // platforms' OAuth clients, for one); they must not make the file unusable.
  parser_options.skip_unexpected_fields_in_json = true;
  flatbuffers::Parser parser(parser_options);
  if (!parser.Parse(schemas::kGoogleServicesSchema)) {
    LogError("Failed to load Firebase resource schema: %s.", parser.error_.c_str());
    return std::nullopt;
  }
  // The parser also accepts schema text, including "include" directives that
  // open files by name; only a JSON object may come from the configuration.
  size_t start = config.find_first_not_of(" \t\r\n");
  bool is_object = start != std::string_view::npos && config[start] == '{';
  // The parser reads a NUL-terminated string; a string_view need not be one.
  std::string json(config);
  // Schema text such as an include directive never reaches the parser, because a first non-space
  // character other than '{' is refused before parsing.
  if (!is_object || !parser.Parse(json.c_str())) {
    LogError(
        "Failed to parse Firebase config: %s. Check the config string passed to "
        "App::CreateFromJsonConfig()",
        is_object ? parser.error_.c_str() : "the config must be a JSON object");
    return std::nullopt;
  }

  const uint8_t* buffer = parser.builder_.GetBufferPointer();
  size_t size = parser.builder_.GetSize();
  flatbuffers::Verifier verifier(buffer, size, kVerifierMaxDepth, kVerifierMaxTables);
  // The verifier is built before the size check, but it is only used when the buffer is at least
  // kMinBufferSize bytes.
  if (size < kMinBufferSize || !fbs::VerifyGoogleServicesBuffer(verifier)) {
    LogError(
        "Failed to parse Firebase config: integrity check failed. Check the config "
        "string passed to App::CreateFromJsonConfig()");
    return std::nullopt;
  }
  const fbs::GoogleServices* services = fbs::GetGoogleServices(buffer);

  const fbs::ProjectInfo* project_info = services->project_info();
  if (project_info == nullptr) {
    LogError("'project_info' not found in Firebase config.");
    return std::nullopt;
  }
  AppOptions options;
  options.set_database_url(Str(project_info->firebase_url()));
  options.set_messaging_sender_id(Str(project_info->project_number()));
  options.set_storage_bucket(Str(project_info->storage_bucket()));
  options.set_project_id(Str(project_info->project_id()));

  // The first client whose client_info has android_client_info with a package_name wins. Later
  // clients are not looked at, and clients lacking any link in that chain are skipped.
  const fbs::Client* chosen = nullptr;
  if (services->client() != nullptr) {
    for (const fbs::Client* client : *services->client()) {
      const fbs::ClientInfo* info = client->client_info();
      if (info != nullptr && info->android_client_info() != nullptr &&
          info->android_client_info()->package_name() != nullptr) {
        chosen = client;
        break;
      }
    }
  }
  if (chosen == nullptr) {
    LogError("'client' data (oauth client ID, API key etc.) not found in Firebase config.");
    return std::nullopt;
  }
  const fbs::ClientInfo* info = chosen->client_info();
  options.set_package_name(Str(info->android_client_info()->package_name()));
  if (chosen->api_key() != nullptr) {
    // Only the first entry with a current_key is used. When none has one, api_key stays empty and
    // the check below warns.
    for (const fbs::ApiKey* key : *chosen->api_key()) {
      if (key->current_key() != nullptr) {
        options.set_api_key(key->current_key()->c_str());
        break;
      }
    }
  }
  options.set_app_id(Str(info->mobilesdk_app_id()));
  const fbs::Services* client_services = chosen->services();
  // The tracking ID is set only when the whole analytics chain is present; otherwise it stays
  // empty, and no warning is given for it.
  if (client_services != nullptr && client_services->analytics_service() != nullptr &&
      client_services->analytics_service()->analytics_property() != nullptr) {
    options.set_tracking_id(
        Str(client_services->analytics_service()->analytics_property()->tracking_id()));
  }

  // The order of this table is the order of the warnings. Tracking ID, sender ID and package name
  // are not checked.
  const std::pair<const char*, const std::string*> checked[] = {
      {"Database URL", &options.database_url_}, {"Storage bucket", &options.storage_bucket_},
      {"Project ID", &options.project_id_},     {"API key", &options.api_key_},
      {"App ID", &options.app_id_},
  };
  for (const auto& [label, value] : checked) {
    if (value->empty()) LogWarning("%s not set in the Firebase config.", label);
  }
  return options;
}

std::optional<AppOptions> AppOptions::LoadDefault() {
  std::string folder = DefaultConfigPath();
  std::vector<std::string> paths;
  // A file that is missing, too large or unparsable falls through to the next name. Its path is
  // kept only on failure, so when both names fail, paths holds exactly two entries for the error
  // line.
  for (const char* name : kConfigFileNames) {
    std::string path = folder + name;
    if (std::optional<std::string> text = ReadConfigFile(path)) {
      if (std::optional<AppOptions> options = LoadFromJsonConfig(*text)) return options;
    }
    paths.push_back(std::move(path));
  }
  LogError("Unable to load Firebase app options ([%s, %s] are missing or malformed)",
           paths[0].c_str(), paths[1].c_str());
  return std::nullopt;
}

bool AppOptions::PopulateRequiredWithDefaults() {
  // The file is read only when a required field is empty. Only empty required fields are copied
  // from it, so values that are already set and every optional field are kept.
  if (app_id_.empty() || api_key_.empty() || project_id_.empty()) {
    std::optional<AppOptions> defaults = LoadDefault();
    if (!defaults) {
      LogError("Failed to load default options when attempting to populate missing fields");
    } else {
      if (app_id_.empty()) app_id_ = defaults->app_id_;
      if (api_key_.empty()) api_key_ = defaults->api_key_;
      if (project_id_.empty()) project_id_ = defaults->project_id_;
    }
  }
  if (app_id_.empty() || api_key_.empty() || project_id_.empty()) {
    LogError("App ID, API key, and Project ID must be specified in App options.");
    return false;
  }
  return true;
}

}  // namespace firebase
