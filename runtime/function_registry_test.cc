/*
 * Checks the registry with plain function pointers: registration refuses taken ids and null
 * functions, calls pass the App, arguments and output through and report the callee's result, and
 * a function may unregister its own entry while it runs.
 */
#include "runtime/function_registry.h"

#include <string>

#include "gtest/gtest.h"

namespace firebase {
namespace {

// Never dereferenced; Echo compares against it to show that CallFunction forwards the App pointer
// unchanged.
App* const kApp = reinterpret_cast<App*>(0x1000);

// Copies the argument text to the output and reports whether it was
// non-empty, so that a call shows what reached the function.
bool Echo(App* app, void* args, void* out) {
  if (app != kApp) return false;
  *static_cast<std::string*>(out) = *static_cast<const std::string*>(args);
  // An empty argument therefore makes a registered call return false with empty output, as the
  // second table case expects.
  return !static_cast<std::string*>(out)->empty();
}
bool AlwaysFalse(App*, void*, void*) { return false; }

// Unregisters its own entry while running: the registry's lock must not be
// held across the call.
bool UnregisterSelf(App*, void* registry, void* out) {
  *static_cast<bool*>(out) = static_cast<FunctionRegistry*>(registry)->UnregisterFunction(42);
  return true;
}

TEST(FunctionRegistryTest, RegisterCallUnregister) {
  FunctionRegistry registry;
  std::string args = "token";
  std::string out;

  EXPECT_FALSE(registry.CallFunction(kFnAuthGetCurrentToken, kApp, &args, &out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(registry.UnregisterFunction(kFnAuthGetCurrentToken));

  EXPECT_TRUE(registry.RegisterFunction(kFnAuthGetCurrentToken, Echo));
  // The id is taken: the first function stays.
  EXPECT_FALSE(registry.RegisterFunction(kFnAuthGetCurrentToken, AlwaysFalse));
  EXPECT_FALSE(registry.RegisterFunction(kFnAppCheckGetTokenAsync, nullptr));

  struct Case {
    const char* name;
    int id;
    std::string args;
    bool result;
    std::string out;
  };
  // Output starts as "unchanged" in each case, so the cases for an unknown id and for the refused
  // null function show that no function ran.
  const Case cases[] = {
      {"registered, true", kFnAuthGetCurrentToken, "token", true, "token"},
      {"registered, false", kFnAuthGetCurrentToken, "", false, ""},
      {"other id", kFnAuthGetCurrentUserUid, "token", false, "unchanged"},
      {"null function was refused", kFnAppCheckGetTokenAsync, "token", false, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string case_args = c.args;
    std::string case_out = "unchanged";
    EXPECT_EQ(registry.CallFunction(c.id, kApp, &case_args, &case_out), c.result);
    EXPECT_EQ(case_out, c.out);
  }

  EXPECT_TRUE(registry.UnregisterFunction(kFnAuthGetCurrentToken));
  EXPECT_FALSE(registry.UnregisterFunction(kFnAuthGetCurrentToken));
  EXPECT_FALSE(registry.CallFunction(kFnAuthGetCurrentToken, kApp, &args, &out));
  // An id freed by unregistering can be taken again.
  EXPECT_TRUE(registry.RegisterFunction(kFnAuthGetCurrentToken, AlwaysFalse));
  EXPECT_FALSE(registry.CallFunction(kFnAuthGetCurrentToken, kApp, &args, &out));
}

TEST(FunctionRegistryTest, AFunctionMayChangeTheRegistryWhileItRuns) {
  FunctionRegistry registry;
  ASSERT_TRUE(registry.RegisterFunction(42, UnregisterSelf));
  bool unregistered = false;
  // The registry is passed as the argument so UnregisterSelf can reach it; the call completing at
  // all shows the non-recursive mutex was released before the function ran.
  EXPECT_TRUE(registry.CallFunction(42, kApp, &registry, &unregistered));
  EXPECT_TRUE(unregistered);
  // The entry removed from inside the call stays gone.
  EXPECT_FALSE(registry.CallFunction(42, kApp, &registry, &unregistered));
}

}  // namespace
}  // namespace firebase
