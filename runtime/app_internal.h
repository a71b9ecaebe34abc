// What the runtime and the clients know about Apps beyond the public API: the
// App's internal part, per-App logger and cleanup notifier, the library
// registry, and the module callbacks run when an App is created or deleted.
//
// Thread rules as in app.h. Module callbacks run on the thread that creates or
// deletes the App, with both the App registry mutex and the module registry
// mutex held (both recursive): a callback may use the App and module APIs on
// its own thread but must not wait for another thread that does.
#ifndef QUILLMERE_RUNTIME_APP_INTERNAL_H_
#define QUILLMERE_RUNTIME_APP_INTERNAL_H_

#include <atomic>
#include <memory>
#include <string>

#include "runtime/app.h"
#include "runtime/cleanup_notifier.h"
#include "runtime/function_registry.h"
#include "runtime/log.h"
#include "runtime/wall_clock.h"

namespace firebase {
namespace heartbeat {
class DateProvider;
class HeartbeatController;
}  // namespace heartbeat

namespace internal {

inline constexpr char kRuntimeVersion[] = "13.11.0";
// The product-and-version text written when an App is created.
inline constexpr char kRuntimeProductVersion[] = "Firebase C++ 13.11.0";

// The App's wall clock: reads the clock a test set, else the system's. A
// stable object, so that clients and the heartbeat (which may outlive the
// App) keep one pointer while tests swap what it reads.
class AppWallClock : public WallClock {
 public:
  int64_t NowMs() const override {
    WallClock* clock = target_.load();
    return (clock != nullptr ? clock : WallClock::Default())->NowMs();
  }
  void set_target(WallClock* clock) { target_.store(clock); }

 private:
  std::atomic<WallClock*> target_{nullptr};
};

// Owned by the App, created with it and destroyed after it has left the
// registry.
struct AppInternal {
  FunctionRegistry function_registry;
  // Shared with the heartbeat's date provider, which may outlive the App.
  std::shared_ptr<AppWallClock> wall_clock = std::make_shared<AppWallClock>();
  // Today's date for the heartbeat controller; shared with it because the
  // controller may outlive the App.
  std::shared_ptr<heartbeat::DateProvider> date_provider;
  // Created by App::Create after the module callbacks. Identity requests take
  // their heartbeat payload from it; the authentication client notes usage
  // on it.
  std::shared_ptr<heartbeat::HeartbeatController> heartbeat_controller;
};

AppInternal* GetAppInternal(const App* app);

// The default App when there is one, else the first App by name, else null.
App* GetAnyApp();

// The App's logger (level verbose, parent the SystemLogger) and its cleanup
// notifier, both owned by the App's registry record; null when `app` is not
// registered. They live until the App is deleted. The notifier is also
// registered under the App's address (CleanupNotifier::FindByOwner(app)).
Logger* GetAppLogger(const App* app);
CleanupNotifier* GetAppCleanupNotifier(const App* app);

// Splits `user_agent` at spaces and each piece at its first "/" into name and
// version, registers each (pieces without "/" or with an empty name are
// skipped) and rebuilds the identification string once.
void RegisterLibrariesFromUserAgent(const char* user_agent);
// The registered version of `library`, or empty.
std::string GetLibraryVersion(const char* library);
// The first of "fire-unity", "fire-mono", "fire-cpp" registered with a
// non-empty version. Returns false (leaving the outputs alone) when none is.
bool GetOuterMostSdkAndVersion(std::string* sdk, std::string* version);

// Module callbacks. The created-callback's result is stored in the App's
// module results (0 success).
using AppCreatedCallback = int (*)(App* app);
using AppDestroyedCallback = void (*)(App* app);

// Registers (or replaces) the module `name`. Normally called before main by a
// ModuleRegistrar object.
void RegisterModule(const char* name, AppCreatedCallback created, AppDestroyedCallback destroyed,
                    bool enabled);
// Unknown names are ignored / reported as disabled.
void SetModuleEnabled(const char* name, bool enabled);
void SetAllModulesEnabled(bool enabled);
bool IsModuleEnabled(const char* name);

// Registers a module from a static object's constructor:
//   static internal::ModuleRegistrar registrar("app_check", Created, Destroyed, true);
// In a static library the object's translation unit must be linked for this
// to run, so it belongs in a file the client needs anyway.
class ModuleRegistrar {
 public:
  ModuleRegistrar(const char* name, AppCreatedCallback created, AppDestroyedCallback destroyed,
                  bool enabled) {
    RegisterModule(name, created, destroyed, enabled);
  }
};

}  // namespace internal
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_APP_INTERNAL_H_
