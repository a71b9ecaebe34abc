/*
 * Keeps every App in a process-wide registry keyed by name, together with a per-App logger and
 * cleanup notifier, a default-App pointer and a library registry that yields the user-agent
 * string; a separate registry holds module callbacks. Create fills the options, re-registers the
 * runtime libraries, builds the App and adds it to the registry, which runs each enabled module's
 * created-callback, and then attaches a date provider and a heartbeat controller. The destructor
 * undoes this in reverse: cleanup notifier, destroyed-callbacks, removal, and with the last App
 * the registries themselves. Where both mutexes are held here, the App mutex is taken first and
 * the module mutex second.
 */
#include "runtime/app.h"

#include <cstdint>
#include <mutex>
#include <utility>

#include "runtime/app_internal.h"
#include "runtime/cleanup_notifier.h"
#include "runtime/heartbeat/heartbeat_controller.h"
#include "runtime/heartbeat/heartbeat_date_provider.h"
#include "runtime/log.h"

namespace firebase {
namespace {

// What the registry keeps for each App besides the App itself.
struct AppRecord {
  // The logger's parent is the system logger at verbose level; the notifier is told its owner is
  // the App, and ~App runs it before the record is erased.
  explicit AppRecord(App* app) : app(app), logger(&SystemLogger::Get(), kLogLevelVerbose) {
    notifier.RegisterOwner(app);
  }

  App* app;
  Logger logger;
  CleanupNotifier notifier;
};

struct LibraryRegistry {
  // Library name to version, kept in name order, which fixes the order of the parts of user_agent.
  std::map<std::string, std::string> versions;
  // Cached output of RebuildUserAgentLocked; it is rebuilt only when versions changes.
  std::string user_agent;
};

// The App registry, the default-App pointer and the library registry, all
// under one recursive mutex (module callbacks run with it held and may come
// back in). The registries are created on first use and deleted with the
// last App.
struct Globals {
  std::recursive_mutex mutex;
  // Null until the first App is added and again after the last one is deleted, so every reader
  // checks it first; records are held by pointer, and a record's logger and notifier stay at one
  // address until that App's record is erased.
  std::unique_ptr<std::map<std::string, std::unique_ptr<AppRecord>>> apps;
  // Set when an App named kDefaultAppName is added, and cleared only by that App's destructor.
  App* default_app = nullptr;
  std::unique_ptr<LibraryRegistry> libraries;
};

// Never destroyed, so that Apps and clients torn down by other statics at
// exit still find it.
Globals& G() {
  static Globals* globals = new Globals();
  return *globals;
}

struct ModuleRecord {
  std::string name;
  internal::AppCreatedCallback created;
  internal::AppDestroyedCallback destroyed;
  // Only enabled modules have their created and destroyed callbacks run; RegisterModule and
  // SetModuleEnabled change the flag.
  bool enabled;
};

struct ModuleRegistry {
  std::recursive_mutex mutex;
  std::map<std::string, ModuleRecord> modules;  // by name: the order callbacks run in
};

// Constructed on first use so that registrars in other translation units may
// run before this one's statics are initialised.
ModuleRegistry& Modules() {
  static ModuleRegistry* modules = new ModuleRegistry();
  return *modules;
}

// Callbacks for the three modules below: creation reports 0 (success) and destruction does
// nothing.
int ReturnSuccess(App*) { return 0; }
void DoNothing(App*) {}

// Clients created on first use rather than with the App: present so that
// enabling and querying them behaves alike, but off.
internal::ModuleRegistrar auth_module("auth", ReturnSuccess, DoNothing, false);
internal::ModuleRegistrar database_module("database", ReturnSuccess, DoNothing, false);
internal::ModuleRegistrar remote_config_module("remote_config", ReturnSuccess, DoNothing, false);

// Registered again on every Create; repeats that match the stored version are no-ops in
// RegisterLibraryLocked.
constexpr std::pair<const char*, const char*> kRuntimeLibraries[] = {
    {"fire-cpp", internal::kRuntimeVersion},
    {"fire-cpp-os", "windows"},
    {"fire-cpp-arch", "x86_64"},
    {"fire-cpp-stl", "MD"},
    {"fire-cpp-buildsrc", "github_action_built"},
};

// --- Library registry; callers hold G().mutex. ---

LibraryRegistry& LibrariesLocked() {
  Globals& g = G();
  // Created lazily, so registering a library before any App exists, or after the last one was
  // deleted, still works.
  if (!g.libraries) g.libraries = std::make_unique<LibraryRegistry>();
  return *g.libraries;
}

// Returns whether anything changed; the caller rebuilds the string.
bool RegisterLibraryLocked(const std::string& name, const std::string& version) {
  // Empty names are ignored, which also drops a user-agent piece such as "/1.0".
  if (name.empty()) return false;
  LibraryRegistry& libraries = LibrariesLocked();
  // Example: a first "fire-cpp"/"1.0" is inserted and returns true; the same pair again returns
  // false; "fire-cpp"/"2.0" then logs the warning, overwrites the version and returns true.
  auto [it, inserted] = libraries.versions.emplace(name, version);
  if (inserted) return true;
  if (it->second == version) return false;
  LogWarning("Library %s is already registered with version %s. This will be overridden with "
             "version %s.",
             name.c_str(), it->second.c_str(), version.c_str());
  it->second = version;
  return true;
}

void RebuildUserAgentLocked() {
  LibraryRegistry& libraries = LibrariesLocked();
  std::string user_agent;
  // Example: {fire-cpp: 1.0, fire-cpp-os: windows} gives "fire-cpp/1.0 fire-cpp-os/windows", with
  // one space only between entries.
  for (const auto& [name, version] : libraries.versions) {
    if (!user_agent.empty()) user_agent += ' ';
    user_agent += name + "/" + version;
  }
  libraries.user_agent = std::move(user_agent);
}

// --- App registry; callers hold G().mutex. ---

AppRecord* FindRecordLocked(const std::string& name) {
  Globals& g = G();
  if (!g.apps) return nullptr;
  auto it = g.apps->find(name);
  return it == g.apps->end() ? nullptr : it->second.get();
}

// Compares addresses only: `app` may already be deleted, and its name must
// not be read then.
AppRecord* FindRecordByAppLocked(const App* app) {
  Globals& g = G();
  if (!g.apps || app == nullptr) return nullptr;
  // A linear scan over all records, since the map is keyed by name and the name may not be read.
  for (const auto& [name, record] : *g.apps) {
    if (record->app == app) return record.get();
  }
  return nullptr;
}

}  // namespace

// Only Create calls this; the App is registered afterwards by AddToRegistry.
App::App(std::string name, AppOptions options)
    : name_(std::move(name)),
      options_(std::move(options)),
      internal_(std::make_unique<internal::AppInternal>()) {}

App::~App() {
  Globals& g = G();
  std::lock_guard<std::recursive_mutex> lock(g.mutex);
  AppRecord* record = FindRecordByAppLocked(this);
  // An App not found in the registry has nothing to undo here.
  if (record == nullptr) return;
  LogDebug("Deleting app %s (0x%08x)", name_.c_str(),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
  // Runs first, while the record and the App's module state still exist, so objects tied to the
  // App detach before any module's destroyed-callback.
  record->notifier.CleanupAll();
  {
    ModuleRegistry& modules = Modules();
    std::lock_guard<std::recursive_mutex> module_lock(modules.mutex);
    // Callbacks run in module-name order with both mutexes held; both mutexes are recursive, so a
    // callback may take either again.
    for (const auto& [module_name, module] : modules.modules) {
      if (module.enabled && module.destroyed != nullptr) module.destroyed(this);
    }
  }
  // Erasing destroys the AppRecord, so the logger and notifier pointers that GetAppLogger and
  // GetAppCleanupNotifier returned for this App stop being valid here.
  g.apps->erase(name_);
  if (g.default_app == this) g.default_app = nullptr;
  // With the last App gone the library registry goes too: the next Create re-registers the runtime
  // libraries, but names added through RegisterLibrary must be registered again.
  if (g.apps->empty()) {
    g.apps.reset();
    g.libraries.reset();
  }
  // internal_ (the function registry and what later joins it) goes after this
  // body, once nothing can find the App any more.
}

App* App::Create() {
  // An empty optional returns null without touching the registry.
  std::optional<AppOptions> options = AppOptions::LoadDefault();
  if (!options) return nullptr;
  return Create(*options, kDefaultAppName);
}

App* App::Create(const AppOptions& options) { return Create(options, kDefaultAppName); }

App* App::Create(const AppOptions& options, const char* name) {
  // A null name selects the default App name.
  std::string app_name = name != nullptr ? name : kDefaultAppName;
  Globals& g = G();
  // Held for the whole creation so that two threads creating the same name
  // get one App between them.
  std::lock_guard<std::recursive_mutex> lock(g.mutex);
  // An existing App is returned as it is, so it keeps its first options; only the error log tells
  // of the conflict.
  if (AppRecord* existing = FindRecordLocked(app_name)) {
    LogError("App %s already created, options will not be applied.", app_name.c_str());
    return existing->app;
  }
  LogDebug("Creating Firebase App %s for %s", app_name.c_str(), internal::kRuntimeProductVersion);

  AppOptions filled = options;
  // Fails before anything is registered, so a null return leaves the App and library registries
  // unchanged.
  if (!filled.PopulateRequiredWithDefaults()) return nullptr;

  // Idempotent: also restores them after a deleted last App took the library
  // registry with it.
  bool changed = false;
  for (const auto& [library, version] : kRuntimeLibraries) {
    changed |= RegisterLibraryLocked(library, version);
  }
  if (changed) RebuildUserAgentLocked();

  App* app = new App(std::move(app_name), std::move(filled));
  // Registered before the heartbeat parts are attached, so module created-callbacks see the App
  // without them.
  app->AddToRegistry();
  internal::AppInternal* app_internal = app->internal_.get();
  app_internal->date_provider = std::make_shared<heartbeat::DateProviderImpl>(app_internal->wall_clock);
  // The controller's key is package name, ".", App name, e.g. "pkg.__FIRAPP_DEFAULT" for the
  // default App; it reads the user agent through App::GetUserAgent and shares a date provider
  // built on this App's wall clock.
  app_internal->heartbeat_controller = std::make_shared<heartbeat::HeartbeatController>(
      std::string(app->options().package_name()) + "." + app->name(), &App::GetUserAgent,
      app_internal->date_provider);
  app_internal->heartbeat_controller->NoteUsageToday();
  return app;
}

void App::AddToRegistry() {
  Globals& g = G();
  if (!g.apps) g.apps = std::make_unique<std::map<std::string, std::unique_ptr<AppRecord>>>();
  // Create looks the name up under the same lock before calling this, so the assertion holds for
  // every call from Create.
  FIREBASE_ASSERT_MESSAGE(g.apps->find(name_) == g.apps->end(), "App %s is already registered",
                          name_.c_str());
  // The name alone makes an App the default: Create(options, "__FIRAPP_DEFAULT") sets it too.
  if (name_ == kDefaultAppName) g.default_app = this;
  (*g.apps)[name_] = std::make_unique<AppRecord>(this);
  LogDebug("App %s created: app_id=%s database_url=%s messaging_sender_id=%s storage_bucket=%s "
           "project_id=%s (%p)",
           name_.c_str(), options_.app_id(), options_.database_url(),
           options_.messaging_sender_id(), options_.storage_bucket(), options_.project_id(),
           static_cast<void*>(this));

  ModuleRegistry& modules = Modules();
  std::lock_guard<std::recursive_mutex> module_lock(modules.mutex);
  for (const auto& [module_name, module] : modules.modules) {
    if (!module.enabled) continue;
    // A module without a created-callback counts as success (0); disabled modules get no entry at
    // all.
    module_results_[module_name] = module.created != nullptr ? module.created(this) : 0;
  }
}

App* App::GetInstance() {
  Globals& g = G();
  std::lock_guard<std::recursive_mutex> lock(g.mutex);
  return g.default_app;
}

App* App::GetInstance(const char* name) {
  // A null name falls back to the default App instead of a name lookup.
  if (name == nullptr) return GetInstance();
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  AppRecord* record = FindRecordLocked(name);
  return record != nullptr ? record->app : nullptr;
}

std::vector<App*> App::GetApps() {
  Globals& g = G();
  std::lock_guard<std::recursive_mutex> lock(g.mutex);
  std::vector<App*> apps;
  if (!g.apps) return apps;
  for (const auto& [name, record] : *g.apps) {
    // The default App is skipped here and appended last: Apps "__FIRAPP_DEFAULT", "a" and "z",
    // stored in that order since '_' sorts before 'a', come back as a, z, __FIRAPP_DEFAULT.
    if (record->app != g.default_app) apps.push_back(record->app);
  }
  if (g.default_app != nullptr) apps.push_back(g.default_app);
  return apps;
}

FunctionRegistry* App::function_registry() const { return &internal_->function_registry; }

WallClock* App::wall_clock() const { return internal_->wall_clock.get(); }

// Only retargets the object that wall_clock() returns, so pointers clients already hold read the
// new clock.
void App::SetWallClockForTesting(WallClock* clock) { internal_->wall_clock->set_target(clock); }

void App::RegisterLibrary(const char* library, const char* version) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  // Null arguments become empty strings; an empty library name is then ignored.
  if (RegisterLibraryLocked(library != nullptr ? library : "", version != nullptr ? version : "")) {
    RebuildUserAgentLocked();
  }
}

std::string App::GetUserAgent() {
  Globals& g = G();
  std::lock_guard<std::recursive_mutex> lock(g.mutex);
  // Empty while no library registry exists, i.e. before the first Create or RegisterLibrary, or
  // after the last App was deleted.
  return g.libraries ? g.libraries->user_agent : std::string();
}

void App::SetDefaultConfigPath(const char* path) { AppOptions::SetDefaultConfigPath(path); }

namespace internal {

AppInternal* GetAppInternal(const App* app) {
  // Reads the private internal_ through the friend declaration in App.
  return app != nullptr ? app->internal_.get() : nullptr;
}

App* GetAnyApp() {
  Globals& g = G();
  std::lock_guard<std::recursive_mutex> lock(g.mutex);
  if (g.default_app != nullptr) return g.default_app;
  // Without a default App, the App whose name sorts first is returned.
  if (g.apps && !g.apps->empty()) return g.apps->begin()->second->app;
  return nullptr;
}

Logger* GetAppLogger(const App* app) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  AppRecord* record = FindRecordByAppLocked(app);
  // The logger lives in the App's record and stays valid until that App is deleted.
  return record != nullptr ? &record->logger : nullptr;
}

CleanupNotifier* GetAppCleanupNotifier(const App* app) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  AppRecord* record = FindRecordByAppLocked(app);
  return record != nullptr ? &record->notifier : nullptr;
}

void RegisterLibrariesFromUserAgent(const char* user_agent) {
  std::string_view text = user_agent != nullptr ? user_agent : "";
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  bool changed = false;
  while (!text.empty()) {
    // Splits on single spaces and each piece at its first slash: "fire-unity/1.2 junk x/a/b"
    // registers fire-unity=1.2 and x=a/b and skips junk; consecutive spaces give empty pieces,
    // which have no slash and are skipped.
    size_t space = text.find(' ');
    std::string_view piece = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    size_t slash = piece.find('/');
    if (slash == std::string_view::npos) continue;
    changed |= RegisterLibraryLocked(std::string(piece.substr(0, slash)),
                                     std::string(piece.substr(slash + 1)));
  }
  // The string is rebuilt once, after all pieces, and only when one of them changed the registry.
  if (changed) RebuildUserAgentLocked();
}

std::string GetLibraryVersion(const char* library) {
  Globals& g = G();
  std::lock_guard<std::recursive_mutex> lock(g.mutex);
  if (!g.libraries || library == nullptr) return std::string();
  auto it = g.libraries->versions.find(library);
  return it == g.libraries->versions.end() ? std::string() : it->second;
}

bool GetOuterMostSdkAndVersion(std::string* sdk, std::string* version) {
  // Checked in this order, so fire-unity wins over fire-mono and both win over fire-cpp; each
  // lookup takes the lock on its own, and a library with an empty version counts as absent.
  for (const char* candidate : {"fire-unity", "fire-mono", "fire-cpp"}) {
    std::string found = GetLibraryVersion(candidate);
    if (!found.empty()) {
      *sdk = candidate;
      *version = std::move(found);
      return true;
    }
  }
  return false;
}

void RegisterModule(const char* name, AppCreatedCallback created, AppDestroyedCallback destroyed,
                    bool enabled) {
  if (name == nullptr) return;
  ModuleRegistry& modules = Modules();
  std::lock_guard<std::recursive_mutex> lock(modules.mutex);
  // Registering a name again replaces its callbacks and flag; existing Apps keep the results of
  // the old created-callback, but their destructor calls the new destroyed-callback.
  modules.modules[name] = ModuleRecord{name, created, destroyed, enabled};
}

void SetModuleEnabled(const char* name, bool enabled) {
  if (name == nullptr) return;
  ModuleRegistry& modules = Modules();
  std::lock_guard<std::recursive_mutex> lock(modules.mutex);
  auto it = modules.modules.find(name);
  // Unknown names are ignored; the flag only affects Apps created or destroyed afterwards.
  if (it != modules.modules.end()) it->second.enabled = enabled;
}

void SetAllModulesEnabled(bool enabled) {
  ModuleRegistry& modules = Modules();
  std::lock_guard<std::recursive_mutex> lock(modules.mutex);
  for (auto& [name, module] : modules.modules) module.enabled = enabled;
}

bool IsModuleEnabled(const char* name) {
  if (name == nullptr) return false;
  ModuleRegistry& modules = Modules();
  std::lock_guard<std::recursive_mutex> lock(modules.mutex);
  auto it = modules.modules.find(name);
  return it != modules.modules.end() && it->second.enabled;
}

}  // namespace internal
}  // namespace firebase
