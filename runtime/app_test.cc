/*
 * Tests App creation, lookup, listing and deletion, the library registry and identification
 * string, module callbacks, and per-App logger, cleanup notifier and function registry. Each test
 * starts and ends with every App deleted and the configuration folder pointed at an empty
 * temporary directory. Module tests register two test modules whose callbacks record events in a
 * shared vector, so their order can be checked.
 */
#include "runtime/app.h"

#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "runtime/app_internal.h"
#include "runtime/testing/app_test_util.h"
#include "runtime/testing/scoped_undo.h"

namespace firebase {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::LogCapture;
using testing::TempDir;

// The entries the runtime registers when the first App is created, joined in name order.
constexpr char kRuntimeUserAgent[] =
    "fire-cpp/13.11.0 fire-cpp-arch/x86_64 fire-cpp-buildsrc/github_action_built "
    "fire-cpp-os/windows fire-cpp-stl/MD";

// Sets the three required fields, so Create needs no configuration file unless a test empties one
// of them.
AppOptions Options(const char* project_id, const char* api_key = "key") {
  AppOptions options;
  options.set_app_id("1:1:android:1");
  options.set_api_key(api_key);
  options.set_project_id(project_id);
  return options;
}

// Every test starts and ends with no App, so with an empty library registry,
// and with the configuration looked for in an empty folder.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::DeleteAllApps();
    // A trailing "/" means no "\" is appended, so lookups really search the empty temporary
    // folder.
    std::string folder = dir_.path() + "/";
    App::SetDefaultConfigPath(folder.c_str());
  }
  void TearDown() override {
    testing::DeleteAllApps();
    App::SetDefaultConfigPath("");
  }

  TempDir dir_;
  LogCapture log_;
};

TEST_F(AppTest, CreateRegistersTheAppUnderItsName) {
  App* app = App::Create(Options("p1"), "named");
  ASSERT_NE(app, nullptr);
  EXPECT_STREQ(app->name(), "named");
  EXPECT_STREQ(app->options().project_id(), "p1");
  EXPECT_EQ(App::GetInstance("named"), app);
  EXPECT_EQ(App::GetInstance("other"), nullptr);
  // Not the default App.
  EXPECT_EQ(App::GetInstance(), nullptr);
  EXPECT_NE(app->function_registry(), nullptr);
}

TEST_F(AppTest, CreateWithoutANameMakesTheDefaultApp) {
  App* app = App::Create(Options("p1"));
  ASSERT_NE(app, nullptr);
  EXPECT_STREQ(app->name(), kDefaultAppName);
  EXPECT_EQ(App::GetInstance(), app);
  EXPECT_EQ(App::GetInstance(kDefaultAppName), app);
  EXPECT_EQ(App::GetInstance(nullptr), app);
}

// The second call's options are dropped, one error is logged, and the registry still holds one
// App.
TEST_F(AppTest, CreatingAnExistingNameReturnsTheFirstAppUnchanged) {
  App* first = App::Create(Options("first"), "a");
  ASSERT_NE(first, nullptr);
  log_.Clear();
  App* second = App::Create(Options("second"), "a");
  EXPECT_EQ(second, first);
  EXPECT_STREQ(first->options().project_id(), "first");
  EXPECT_THAT(log_.At(kLogLevelError),
              ElementsAre("App a already created, options will not be applied."));
  EXPECT_EQ(App::GetApps().size(), 1u);
}

TEST_F(AppTest, MissingRequiredOptionsWithoutAConfigFileGiveNoApp) {
  App* app = App::Create(Options("p", /*api_key=*/""), "a");
  EXPECT_EQ(app, nullptr);
  EXPECT_EQ(App::GetInstance("a"), nullptr);
  std::vector<std::string> errors = log_.At(kLogLevelError);
  // The first of the three is LoadDefault's line naming both missing files.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[1], "Failed to load default options when attempting to populate missing fields");
  EXPECT_EQ(errors[2], "App ID, API key, and Project ID must be specified in App options.");
}

// Only the empty API key is taken from the file; the App's own project ID and database URL are
// kept.
TEST_F(AppTest, MissingRequiredOptionsAreFilledFromTheConfigFile) {
  dir_.Write("google-services.json",
             testing::ReadFile(QM_RUNTIME_TESTDATA_DIR "/google-services.json"));
  AppOptions options = Options("own-project", /*api_key=*/"");
  options.set_database_url("https://own.example");
  App* app = App::Create(options, "a");
  ASSERT_NE(app, nullptr);
  EXPECT_STREQ(app->options().api_key(), "AIzaSyQuillmereTestKey0123456789abcdef");
  EXPECT_STREQ(app->options().project_id(), "own-project");
  EXPECT_STREQ(app->options().database_url(), "https://own.example");
}

TEST_F(AppTest, CreateWithoutOptionsUsesTheConfigFileOrGivesNothing) {
  // With no options and no file in the folder, no App is created and no default App exists.
  EXPECT_EQ(App::Create(), nullptr);
  EXPECT_EQ(App::GetInstance(), nullptr);

  dir_.Write("google-services-desktop.json",
             testing::ReadFile(QM_RUNTIME_TESTDATA_DIR "/google-services.json"));
  App* app = App::Create();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(App::GetInstance(), app);
  EXPECT_STREQ(app->options().package_name(), "com.quillmere.desktop");
  EXPECT_STREQ(app->options().storage_bucket(), "quillmere-test.appspot.com");
}

TEST_F(AppTest, ListingPutsTheDefaultAppLastAndGetAnyPrefersIt) {
  EXPECT_THAT(App::GetApps(), IsEmpty());
  EXPECT_EQ(internal::GetAnyApp(), nullptr);

  App* b = App::Create(Options("b"), "b");
  App* def = App::Create(Options("d"), kDefaultAppName);
  App* a = App::Create(Options("a"), "a");
  // "__FIRAPP_DEFAULT" sorts before "a" and "b"; it is still listed last.
  EXPECT_THAT(App::GetApps(), ElementsAre(a, b, def));
  EXPECT_EQ(internal::GetAnyApp(), def);

  delete def;
  EXPECT_THAT(App::GetApps(), ElementsAre(a, b));
  EXPECT_EQ(App::GetInstance(), nullptr);
  // With no default App left, GetAnyApp falls back to the first App by name.
  EXPECT_EQ(internal::GetAnyApp(), a);
}

TEST_F(AppTest, ConcurrentCreatesOfOneNameShareOneApp) {
  constexpr int kThreads = 4;
  std::vector<App*> results(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes only its own slot, so the vector needs no lock; after the joins every
    // slot must hold the same App.
    threads.emplace_back([&results, i] { results[i] = App::Create(Options("p"), "shared"); });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(results[0], nullptr);
  for (App* app : results) EXPECT_EQ(app, results[0]);
  EXPECT_EQ(App::GetApps().size(), 1u);
}

// The string joins "name/version" entries in name order, so an entry sorting before "fire-cpp"
// comes ahead of the runtime's entries.
TEST_F(AppTest, IdentificationStringListsLibrariesInNameOrder) {
  EXPECT_EQ(App::GetUserAgent(), "");
  // A bridge registers before any App exists.
  App::RegisterLibrary("flutter-fire-auth", "6.6.1");
  EXPECT_EQ(App::GetUserAgent(), "flutter-fire-auth/6.6.1");

  ASSERT_NE(App::Create(Options("p")), nullptr);
  EXPECT_EQ(App::GetUserAgent(), std::string(kRuntimeUserAgent) + " flutter-fire-auth/6.6.1");

  struct Case {
    const char* library;
    const char* version;
    std::string user_agent;
    size_t warnings;
  };
  const std::vector<Case> cases = {
      // Same version again: nothing changes, nothing is said.
      {"flutter-fire-auth", "6.6.1", std::string(kRuntimeUserAgent) + " flutter-fire-auth/6.6.1",
       0},
      {"flutter-fire-auth", "6.7.0", std::string(kRuntimeUserAgent) + " flutter-fire-auth/6.7.0",
       1},
      {"aaa-first", "1", "aaa-first/1 " + std::string(kRuntimeUserAgent) +
                             " flutter-fire-auth/6.7.0", 0},
      {"", "9", "aaa-first/1 " + std::string(kRuntimeUserAgent) + " flutter-fire-auth/6.7.0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + "/" + c.version);
    log_.Clear();
    App::RegisterLibrary(c.library, c.version);
    EXPECT_EQ(App::GetUserAgent(), c.user_agent);
    EXPECT_EQ(log_.At(kLogLevelWarning).size(), c.warnings);
  }
  log_.Clear();
  App::RegisterLibrary("flutter-fire-auth", "6.8.0");
  EXPECT_THAT(log_.At(kLogLevelWarning),
              ElementsAre("Library flutter-fire-auth is already registered with version 6.7.0. "
                          "This will be overridden with version 6.8.0."));
  EXPECT_EQ(internal::GetLibraryVersion("flutter-fire-auth"), "6.8.0");
  EXPECT_EQ(internal::GetLibraryVersion("unknown"), "");
}

// After the last App is deleted even the runtime entries are gone, and the next Create registers
// them again.
TEST_F(AppTest, DeletingTheLastAppDropsTheLibraryRegistryAndCreateRestoresTheRuntimeEntries) {
  App* app = App::Create(Options("p"));
  App::RegisterLibrary("flutter-fire-core", "2.0.0");
  delete app;
  EXPECT_EQ(App::GetUserAgent(), "");
  EXPECT_EQ(internal::GetLibraryVersion("fire-cpp"), "");

  ASSERT_NE(App::Create(Options("p")), nullptr);
  EXPECT_EQ(App::GetUserAgent(), kRuntimeUserAgent);
}

TEST_F(AppTest, LibrariesFromAnIdentificationString) {
  // The double space gives an empty piece, "lonely" has no "/", and "/noname" has an empty name;
  // all three are skipped. "y-lib/2.0/beta" is split at its first "/", and "z-lib/" is kept with
  // an empty version.
  internal::RegisterLibrariesFromUserAgent("x-lib/1.0  y-lib/2.0/beta lonely /noname z-lib/");
  EXPECT_EQ(App::GetUserAgent(), "x-lib/1.0 y-lib/2.0/beta z-lib/");
  EXPECT_EQ(internal::GetLibraryVersion("y-lib"), "2.0/beta");
  EXPECT_EQ(internal::GetLibraryVersion("lonely"), "");
  // Null registers nothing and leaves the existing string as it is.
  internal::RegisterLibrariesFromUserAgent(nullptr);
  EXPECT_EQ(App::GetUserAgent(), "x-lib/1.0 y-lib/2.0/beta z-lib/");
}

TEST_F(AppTest, OuterMostSdkIsTheFirstOfUnityMonoCppWithAVersion) {
  std::string sdk = "unset";
  std::string version = "unset";
  // With no App there is no library registry entry, so the call fails and the outputs keep their
  // previous values.
  EXPECT_FALSE(internal::GetOuterMostSdkAndVersion(&sdk, &version));
  EXPECT_EQ(sdk, "unset");

  ASSERT_NE(App::Create(Options("p")), nullptr);
  struct Case {
    const char* library;
    const char* version;
    const char* sdk;
    const char* sdk_version;
  };
  // Each case adds to the earlier ones. "fire-other" is not a candidate, and an empty "fire-unity"
  // version does not count, so "fire-cpp" wins until "fire-mono" and then "fire-unity" get
  // versions.
  const Case cases[] = {
      {"fire-other", "5", "fire-cpp", "13.11.0"},
      {"fire-unity", "", "fire-cpp", "13.11.0"},  // registered without a version
      {"fire-mono", "3.1", "fire-mono", "3.1"},
      {"fire-unity", "11.0", "fire-unity", "11.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    App::RegisterLibrary(c.library, c.version);
    ASSERT_TRUE(internal::GetOuterMostSdkAndVersion(&sdk, &version));
    EXPECT_EQ(sdk, c.sdk);
    EXPECT_EQ(version, c.sdk_version);
  }
}

// Records what the test modules see, in order.
std::vector<std::string>* g_events = nullptr;
void Note(const std::string& event) {
  if (g_events != nullptr) g_events->push_back(event);
}
int CreatedM1(App* app) { Note(std::string("created m1 ") + app->name()); return 0; }
// A non-zero result shows that the created-callback's return value is stored as is.
int CreatedM2(App* app) { Note(std::string("created m2 ") + app->name()); return 7; }
void DestroyedM1(App* app) { Note(std::string("destroyed m1 ") + app->name()); }
void DestroyedM2(App* app) { Note(std::string("destroyed m2 ") + app->name()); }
void CleanupObject(void* object) { Note(std::string("cleanup ") + static_cast<const char*>(object)); }

class AppModuleTest : public AppTest {
 protected:
  // The base SetUp runs first, so the App registry is empty before the modules are registered.
  void SetUp() override {
    AppTest::SetUp();
    g_events = &events_;
    // Registered out of name order on purpose: callbacks run by name.
    internal::RegisterModule("test_m2", CreatedM2, DestroyedM2, true);
    internal::RegisterModule("test_m1", CreatedM1, DestroyedM1, true);
  }
  // Apps are deleted while the modules are still enabled, so their destroyed-callbacks still run;
  // the modules are then disabled so Apps in later tests skip them.
  void TearDown() override {
    AppTest::TearDown();
    internal::SetModuleEnabled("test_m1", false);
    internal::SetModuleEnabled("test_m2", false);
    g_events = nullptr;
  }

  std::vector<std::string> events_;
};

TEST_F(AppModuleTest, RuntimeModulesForLazilyCreatedClientsAreDisabled) {
  for (const char* module : {"auth", "database", "remote_config", "no_such_module"}) {
    SCOPED_TRACE(module);
    // Unknown names report disabled, the same as the runtime's lazily created modules.
    EXPECT_FALSE(internal::IsModuleEnabled(module));
  }
  EXPECT_TRUE(internal::IsModuleEnabled("test_m1"));
}

// Disabling test_m2 only for the first Create shows that a module's enabled state is read at
// creation time.
TEST_F(AppModuleTest, EnabledModulesRunInNameOrderAndTheirResultsAreKept) {
  internal::SetModuleEnabled("test_m2", false);
  App* one = App::Create(Options("p"), "one");
  internal::SetModuleEnabled("test_m2", true);
  App* two = App::Create(Options("p"), "two");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_THAT(one->module_results(), ElementsAre(Pair("test_m1", 0)));
  EXPECT_THAT(two->module_results(), ElementsAre(Pair("test_m1", 0), Pair("test_m2", 7)));
  EXPECT_THAT(events_, ElementsAre("created m1 one", "created m1 two", "created m2 two"));
}

TEST_F(AppModuleTest, EnablingEveryModuleIncludesTheLazyOnes) {
  // Enables the runtime's modules as well as the test modules, all of which then run in name
  // order.
  internal::SetAllModulesEnabled(true);
  // Put the runtime's own modules back the way the process has them.
  testing::ScopedUndo restore([] {
    for (const char* module : {"auth", "database", "remote_config"}) internal::SetModuleEnabled(module, false);
  });
  App* app = App::Create(Options("p"), "all");
  ASSERT_NE(app, nullptr);
  EXPECT_THAT(app->module_results(),
              ElementsAre(Pair("auth", 0), Pair("database", 0), Pair("remote_config", 0),
                          Pair("test_m1", 0), Pair("test_m2", 7)));
}

TEST_F(AppModuleTest, DeletingRunsTheCleanupNotifierBeforeTheDestroyedCallbacks) {
  App* app = App::Create(Options("p"), "gone");
  ASSERT_NE(app, nullptr);
  CleanupNotifier* notifier = internal::GetAppCleanupNotifier(app);
  ASSERT_NE(notifier, nullptr);
  EXPECT_EQ(CleanupNotifier::FindByOwner(app), notifier);
  static char object[] = "object";
  // The registered object is expected to be cleaned up first when the App is deleted, before any
  // destroyed-callback runs.
  notifier->RegisterObject(object, CleanupObject);
  events_.clear();

  delete app;
  EXPECT_THAT(events_, ElementsAre("cleanup object", "destroyed m1 gone", "destroyed m2 gone"));
  // After deletion the notifier, logger and registry entry are all gone; the stale pointer is only
  // compared as a key.
  EXPECT_EQ(CleanupNotifier::FindByOwner(app), nullptr);
  EXPECT_EQ(internal::GetAppCleanupNotifier(app), nullptr);
  EXPECT_EQ(internal::GetAppLogger(app), nullptr);
  EXPECT_EQ(App::GetInstance("gone"), nullptr);
}

TEST_F(AppTest, EachAppHasItsOwnLoggerAndFunctionRegistry) {
  App* a = App::Create(Options("p"), "a");
  App* b = App::Create(Options("p"), "b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Logger* logger = internal::GetAppLogger(a);
  ASSERT_NE(logger, nullptr);
  EXPECT_NE(logger, internal::GetAppLogger(b));
  // The per-App logger lets everything through; filtering happens in the process logger above it.
  EXPECT_EQ(logger->GetLogLevel(), kLogLevelVerbose);

  // Passes on to the process logger, which filters by the global level.
  log_.Clear();
  logger->LogDebug("per-app %d", 1);
  // Raising the global level to info drops the second debug line, and it is set back to verbose so
  // later tests see debug output.
  SetLogLevel(kLogLevelInfo);
  logger->LogDebug("per-app %d", 2);
  SetLogLevel(kLogLevelVerbose);
  EXPECT_THAT(log_.At(kLogLevelDebug), ElementsAre("per-app 1"));

  auto answer = [](App*, void*, void*) { return true; };
  EXPECT_TRUE(a->function_registry()->RegisterFunction(kFnAuthGetCurrentToken, answer));
  EXPECT_TRUE(a->function_registry()->CallFunction(kFnAuthGetCurrentToken, a, nullptr, nullptr));
  // Registering a function on one App does not make it callable through another App's registry.
  EXPECT_FALSE(b->function_registry()->CallFunction(kFnAuthGetCurrentToken, b, nullptr, nullptr));
}

TEST_F(AppTest, CreationAndDeletionAreLoggedWithoutTheApiKey) {
  AppOptions options = Options("proj");
  options.set_api_key("secret-api-key");
  options.set_database_url("https://db.example");
  App* app = App::Create(options, "logged");
  ASSERT_NE(app, nullptr);
  std::vector<std::string> debug = log_.At(kLogLevelDebug);
  ASSERT_GE(debug.size(), 2u);
  EXPECT_EQ(debug[0], "Creating Firebase App logged for Firebase C++ 13.11.0");
  EXPECT_NE(debug[1].find("https://db.example"), std::string::npos);
  // No debug line may contain the API key, while the database URL does appear in the options line.
  for (const std::string& line : debug) EXPECT_EQ(line.find("secret-api-key"), std::string::npos);

  log_.Clear();
  delete app;
  debug = log_.At(kLogLevelDebug);
  ASSERT_EQ(debug.size(), 1u);
  // rfind with position 0 only matches at the start, so this checks the prefix before the App's
  // address.
  EXPECT_EQ(debug[0].rfind("Deleting app logged (0x", 0), 0u) << debug[0];
}

}  // namespace
}  // namespace firebase
