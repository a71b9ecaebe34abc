#include "remote_config/remote_config.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include "remote_config/config_values.h"
#include "remote_config/remote_config_internal.h"
#include "runtime/app.h"
#include "runtime/app_internal.h"
#include "runtime/log.h"
#include "runtime/mutex.h"

namespace firebase {
namespace remote_config {
namespace {

using internal::RemoteConfigInternal;

Mutex& RegistryMutex() {
  static Mutex* mutex = new Mutex(Mutex::kModeRecursive);
  return *mutex;
}

// App -> its object. Holds the objects without owning them: they are deleted
// by their owner or stay for the life of the process.
std::map<App*, RemoteConfig*>& Registry() {
  static auto* registry = new std::map<App*, RemoteConfig*>();
  return *registry;
}

void Unregister(App* app, RemoteConfig* object) {
  MutexLock lock(RegistryMutex());
  auto it = Registry().find(app);
  if (it != Registry().end() && it->second == object) Registry().erase(it);
}

// The typed getters share the lookup: `empty` is the answer for a missing
// key, `convert` turns a found text into T or nothing, and `unconverted` is
// the answer for a text that does not convert.
template <typename T, typename Convert>
T GetTyped(RemoteConfigInternal* internal, const char* key, ValueInfo* info, T empty, T unconverted,
           Convert convert) {
  std::string text;
  ValueSource source = kValueSourceStaticValue;
  bool found = internal != nullptr && key != nullptr && internal->GetValue(key, &text, &source);
  ValueInfo result{source, true};
  T value = empty;
  if (found) {
    std::optional<T> converted = convert(text);
    result.conversion_successful = converted.has_value();
    value = converted ? std::move(*converted) : std::move(unconverted);
  }
  if (info != nullptr) *info = result;
  return value;
}

// The process ends without deleting the objects of its Apps; a save still
// pending then must reach the disk before the save threads are cut off.
void WaitForSavesAtExit() {
  MutexLock lock(RegistryMutex());
  for (const auto& [app, remote_config] : Registry()) {
    if (RemoteConfigInternal* internal = RemoteConfigInternal::Of(remote_config)) internal->WaitForPendingSave();
  }
}

}  // namespace

RemoteConfig* RemoteConfig::GetInstance(App* app) {
  if (app == nullptr) {
    LogAssert("app != nullptr");
    return nullptr;
  }
  // The notifier is found and used outside the registry lock: App deletion
  // runs its cleanups, which take the registry lock, while holding the App
  // registry's lock and the notifier's.
  CleanupNotifier* notifier = firebase::internal::GetAppCleanupNotifier(app);
  RemoteConfig* remote_config = nullptr;
  {
    MutexLock lock(RegistryMutex());
    auto it = Registry().find(app);
    if (it != Registry().end()) return it->second;
    static const bool registered_exit_wait = std::atexit(&WaitForSavesAtExit) == 0;
    (void)registered_exit_wait;
    remote_config = new RemoteConfig(app);
    LogDebug("Creating RemoteConfig %p for App %s", static_cast<void*>(remote_config), app->name());
    if (remote_config->internal_->initialized()) Registry()[app] = remote_config;
  }
  if (!remote_config->internal_->initialized()) {
    delete remote_config;
    return nullptr;
  }
  if (notifier != nullptr) notifier->RegisterObject(remote_config, &RemoteConfig::OnAppCleanup);
  return remote_config;
}

RemoteConfig::RemoteConfig(App* app) : app_(app), internal_(new RemoteConfigInternal(app)) {}

RemoteConfig::~RemoteConfig() {
  Unregister(app_, this);
  if (internal_ != nullptr) {
    // The App is still there (its cleanup clears internal_).
    if (CleanupNotifier* notifier = firebase::internal::GetAppCleanupNotifier(app_)) {
      notifier->UnregisterObject(this);
    }
    delete internal_;
    internal_ = nullptr;
  }
}

void RemoteConfig::OnAppCleanup(void* object) {
  auto* remote_config = static_cast<RemoteConfig*>(object);
  LogWarning("Remote Config object 0x%08x should be deleted before the App 0x%08x it depends upon.",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(remote_config)),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(remote_config->app_)));
  // Another App may later be made at the same address; it must get an
  // object of its own.
  Unregister(remote_config->app_, remote_config);
  delete remote_config->internal_;
  remote_config->internal_ = nullptr;
}

Future<ConfigInfo> RemoteConfig::EnsureInitialized() {
  return internal_ != nullptr ? internal_->EnsureInitialized() : Future<ConfigInfo>();
}

Future<ConfigInfo> RemoteConfig::EnsureInitializedLastResult() {
  if (internal_ == nullptr) return Future<ConfigInfo>();
  return Future<ConfigInfo>(internal_->LastResult(internal::kRemoteConfigFnEnsureInitialized));
}

Future<bool> RemoteConfig::Activate() { return internal_ != nullptr ? internal_->Activate() : Future<bool>(); }

Future<bool> RemoteConfig::ActivateLastResult() {
  if (internal_ == nullptr) return Future<bool>();
  return Future<bool>(internal_->LastResult(internal::kRemoteConfigFnActivate));
}

Future<void> RemoteConfig::Fetch() {
  return internal_ != nullptr ? internal_->FetchWithDefaultExpiration() : Future<void>();
}

Future<void> RemoteConfig::Fetch(uint64_t cache_expiration_in_seconds) {
  return internal_ != nullptr ? internal_->Fetch(cache_expiration_in_seconds) : Future<void>();
}

Future<void> RemoteConfig::FetchLastResult() {
  if (internal_ == nullptr) return Future<void>();
  return Future<void>(internal_->LastResult(internal::kRemoteConfigFnFetch));
}

Future<bool> RemoteConfig::FetchAndActivate() {
  return internal_ != nullptr ? internal_->FetchAndActivate() : Future<bool>();
}

Future<bool> RemoteConfig::FetchAndActivateLastResult() {
  if (internal_ == nullptr) return Future<bool>();
  return Future<bool>(internal_->LastResult(internal::kRemoteConfigFnFetchAndActivate));
}

Future<void> RemoteConfig::SetDefaults(const ConfigKeyValueVariant* defaults, size_t number_of_defaults) {
  if (internal_ == nullptr) return Future<void>();
  if (defaults == nullptr) return internal_->SetDefaults(std::nullopt);
  internal::NamespaceConfig values;
  for (size_t i = 0; i < number_of_defaults; ++i) {
    if (defaults[i].key == nullptr) continue;
    std::optional<std::string> text = internal::DefaultValueText(defaults[i].value);
    if (!text) continue;
    values[defaults[i].key] = std::move(*text);
  }
  return internal_->SetDefaults(std::move(values));
}

Future<void> RemoteConfig::SetDefaults(const ConfigKeyValue* defaults, size_t number_of_defaults) {
  if (internal_ == nullptr) return Future<void>();
  if (defaults == nullptr) return internal_->SetDefaults(std::nullopt);
  internal::NamespaceConfig values;
  for (size_t i = 0; i < number_of_defaults; ++i) {
    if (defaults[i].key == nullptr || defaults[i].value == nullptr) continue;
    values[defaults[i].key] = defaults[i].value;
  }
  return internal_->SetDefaults(std::move(values));
}

Future<void> RemoteConfig::SetDefaultsLastResult() {
  if (internal_ == nullptr) return Future<void>();
  return Future<void>(internal_->LastResult(internal::kRemoteConfigFnSetDefaults));
}

Future<void> RemoteConfig::SetConfigSettings(ConfigSettings settings) {
  return internal_ != nullptr ? internal_->SetConfigSettings(settings) : Future<void>();
}

Future<void> RemoteConfig::SetConfigSettingsLastResult() {
  if (internal_ == nullptr) return Future<void>();
  return Future<void>(internal_->LastResult(internal::kRemoteConfigFnSetConfigSettings));
}

ConfigSettings RemoteConfig::GetConfigSettings() {
  return internal_ != nullptr ? internal_->GetConfigSettings() : ConfigSettings();
}

ConfigInfo RemoteConfig::GetInfo() { return internal_ != nullptr ? internal_->GetInfo() : ConfigInfo(); }

void RemoteConfig::SetConfigSetting(int32_t setting, const char* value) {
  if (internal_ != nullptr) internal_->SetConfigSetting(setting, value != nullptr ? value : "");
}

bool RemoteConfig::GetBoolean(const char* key, ValueInfo* info) {
  // A text that is none of the words reads as true, unconverted.
  return GetTyped<bool>(internal_, key, info, false, true, &internal::ParseBoolean);
}

int64_t RemoteConfig::GetLong(const char* key, ValueInfo* info) {
  return GetTyped<int64_t>(internal_, key, info, 0, 0, &internal::ParseLong);
}

double RemoteConfig::GetDouble(const char* key, ValueInfo* info) {
  return GetTyped<double>(internal_, key, info, 0.0, 0.0, &internal::ParseDouble);
}

std::string RemoteConfig::GetString(const char* key, ValueInfo* info) {
  return GetTyped<std::string>(internal_, key, info, std::string(), std::string(),
                               [](const std::string& text) -> std::optional<std::string> { return text; });
}

std::vector<unsigned char> RemoteConfig::GetData(const char* key, ValueInfo* info) {
  return GetTyped<std::vector<unsigned char>>(
      internal_, key, info, std::vector<unsigned char>(), std::vector<unsigned char>(),
      [](const std::string& text) -> std::optional<std::vector<unsigned char>> {
        return std::vector<unsigned char>(text.begin(), text.end());
      });
}

std::vector<std::string> RemoteConfig::GetKeys() { return GetKeysByPrefix(""); }

std::vector<std::string> RemoteConfig::GetKeysByPrefix(const char* prefix) {
  if (internal_ == nullptr || prefix == nullptr) return {};
  return internal_->GetKeysByPrefix(prefix);
}

std::map<std::string, Variant> RemoteConfig::GetAll() {
  std::map<std::string, Variant> all;
  if (internal_ == nullptr) return all;
  for (const std::string& key : internal_->GetKeysByPrefix("")) {
    std::string text;
    ValueSource source = kValueSourceStaticValue;
    // A key may vanish between the two calls (a concurrent activate).
    if (internal_->GetValue(key, &text, &source)) all[key] = internal::TypedValue(text);
  }
  return all;
}

ConfigUpdateListenerRegistration RemoteConfig::AddOnConfigUpdateListener(
    std::function<void(ConfigUpdate&&, RemoteConfigError)> listener) {
  // No update stream exists on this platform; the listener would never run.
  (void)listener;
  return ConfigUpdateListenerRegistration();
}

}  // namespace remote_config
}  // namespace firebase
