// AppOptions: the keys and identifiers of the cloud project an App talks to,
// and the loading of them from the project configuration file.
//
// Thread rules: an AppOptions value is not synchronised; copy it to share it.
// The static loaders and the default configuration path may be used from any
// thread.
#ifndef QUILLMERE_RUNTIME_APP_OPTIONS_H_
#define QUILLMERE_RUNTIME_APP_OPTIONS_H_

#include <optional>
#include <string>
#include <string_view>

namespace firebase {

// Every field is a string; empty means unset. Setters take null as empty.
class AppOptions {
 public:
  AppOptions() = default;

  const char* package_name() const { return package_name_.c_str(); }
  void set_package_name(const char* value) { Assign(&package_name_, value); }
  const char* api_key() const { return api_key_.c_str(); }
  void set_api_key(const char* value) { Assign(&api_key_, value); }
  const char* app_id() const { return app_id_.c_str(); }
  void set_app_id(const char* value) { Assign(&app_id_, value); }
  const char* database_url() const { return database_url_.c_str(); }
  void set_database_url(const char* value) { Assign(&database_url_, value); }
  const char* tracking_id() const { return tracking_id_.c_str(); }
  void set_tracking_id(const char* value) { Assign(&tracking_id_, value); }
  const char* messaging_sender_id() const { return messaging_sender_id_.c_str(); }
  void set_messaging_sender_id(const char* value) { Assign(&messaging_sender_id_, value); }
  const char* storage_bucket() const { return storage_bucket_.c_str(); }
  void set_storage_bucket(const char* value) { Assign(&storage_bucket_, value); }
  const char* project_id() const { return project_id_.c_str(); }
  void set_project_id(const char* value) { Assign(&project_id_, value); }

  // Parses the text of a configuration file. On failure logs why (error
  // level) and returns nothing; empty optional fields only log warnings.
  static std::optional<AppOptions> LoadFromJsonConfig(std::string_view config);

  // Reads "google-services-desktop.json", then "google-services.json", from
  // the default configuration path; the first file that opens, holds at most
  // kMaxConfigFileSize bytes and parses wins. When neither does, logs one
  // error line naming both paths and returns nothing.
  static std::optional<AppOptions> LoadDefault();

  // When any of app_id, api_key and project_id is empty, fills each empty one
  // from LoadDefault(). Returns true when all three are set afterwards; logs
  // at error level otherwise.
  bool PopulateRequiredWithDefaults();

  // The folder searched by LoadDefault. A "\" is appended unless `path` is
  // empty or already ends in "\" or "/"; null counts as empty.
  static void SetDefaultConfigPath(const char* path);
  static std::string DefaultConfigPath();

  static constexpr size_t kMaxConfigFileSize = 512000;

  friend bool operator==(const AppOptions&, const AppOptions&) = default;

 private:
  static void Assign(std::string* field, const char* value) { *field = value ? value : ""; }

  std::string package_name_;
  std::string api_key_;
  std::string app_id_;
  std::string database_url_;
  std::string tracking_id_;
  std::string messaging_sender_id_;
  std::string storage_bucket_;
  std::string project_id_;
};

}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_APP_OPTIONS_H_
