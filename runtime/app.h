// App: the root object every service client hangs off. An App has a name
// (the default App is "__FIRAPP_DEFAULT"), a copy of the options it was
// created with, and an internal part (the function registry through which
// clients call each other). Apps are kept in one process-wide registry.
//
// Thread rules: every static member may be called from any thread; the
// registry, the default-App pointer and the library registry share one
// recursive mutex. An App's name, options and module results never change
// after Create returns, so reading them needs no lock.
#ifndef QUILLMERE_RUNTIME_APP_H_
#define QUILLMERE_RUNTIME_APP_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/app_options.h"
#include "runtime/function_registry.h"

namespace firebase {

class WallClock;

inline constexpr char kDefaultAppName[] = "__FIRAPP_DEFAULT";

class App;

namespace internal {
struct AppInternal;
AppInternal* GetAppInternal(const App* app);
}  // namespace internal

class App {
 public:
  // Removes the App from the registry when it is registered there: runs its
  // cleanup notifier (objects tied to the App detach), then the destroyed
  // callback of every enabled module, and clears the default App when it was
  // this one. When no App remains, the registry and the library registry go
  // too. Production code never deletes an App; tests do, to start afresh.
  ~App();

  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Creates the default App from the configuration file (see
  // AppOptions::LoadDefault). Returns null when the file gives no options.
  static App* Create();
  // Creates the default App / the App `name` (null means the default name).
  // Missing required options (app ID, API key, project ID) are filled from
  // the configuration file; when they stay missing, logs and returns null.
  // When an App of that name exists already, logs and returns it unchanged:
  // the new options are not applied.
  static App* Create(const AppOptions& options);
  static App* Create(const AppOptions& options, const char* name);

  // The default App / the App named `name`, or null.
  static App* GetInstance();
  static App* GetInstance(const char* name);
  // Every App except the default one in name order, then the default App.
  static std::vector<App*> GetApps();

  const char* name() const { return name_.c_str(); }
  const AppOptions& options() const { return options_; }
  FunctionRegistry* function_registry() const;

  // The calendar clock every client of this App reads (token expiry, fetch
  // times, heartbeat days). Never null; lives as long as the App, so clients
  // may keep the pointer. Reads the system clock unless a test set another.
  WallClock* wall_clock() const;
  // Makes wall_clock() read `clock` from now on (null: the system clock
  // again). For tests: `clock` must outlive its use, so a test takes it off
  // or deletes the App before `clock` goes.
  void SetWallClockForTesting(WallClock* clock);
  // Module name -> what its created-callback returned (0 success), for every
  // module enabled when the App was created.
  const std::map<std::string, int>& module_results() const { return module_results_; }

  // Records a library name and version for the client identification string
  // (the "x-firebase-client" header). A known library's version is replaced,
  // with a warning when it differs. Empty names are ignored.
  static void RegisterLibrary(const char* library, const char* version);
  // Every registered library as name/version, in name order, space-separated.
  static std::string GetUserAgent();

  // See AppOptions::SetDefaultConfigPath.
  static void SetDefaultConfigPath(const char* path);

 private:
  friend internal::AppInternal* internal::GetAppInternal(const App* app);

  App(std::string name, AppOptions options);
  // Adds this App to the registry and runs the created-callbacks. Called with
  // the registry mutex held.
  void AddToRegistry();

  std::string name_;
  AppOptions options_;
  std::map<std::string, int> module_results_;
  std::unique_ptr<internal::AppInternal> internal_;
};

}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_APP_H_
