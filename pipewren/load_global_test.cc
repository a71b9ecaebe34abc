/*
 * Checks pipewren_load_global on a dlopen platform, running each case in a child process. The
 * first test loads a provider, then a consumer whose unresolved symbol only a global load can
 * supply, with a local load and no load as controls. The second checks that a failure returns null
 * and leaves a reason in dlerror.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "pipewren/pipewren.h"
#include "pipewren/testing/child_process.h"

namespace {

using pipewren::testing::ChildVerdict;
using pipewren::testing::RunInChild;

std::string LastLoaderError() {
  const char* error = dlerror();
  // dlerror clears the error as it reads it, so each call sees only what happened since the last
  // one.
  return error ? error : "(no loader error)";
}

// Each case loads in a child: loaded libraries and their global symbols stay
// for the life of a process.
TEST(PipewrenLoadGlobalTest, SymbolsOfTheLoadedLibraryServeLaterLibraries) {
  enum class Loader { kPipewren, kPlainLocal, kNone };
  struct Case {
    const char* name;
    Loader loader;
    bool consumer_loads;
  };
  const Case cases[] = {
      {"loaded through pipewren", Loader::kPipewren, true},
      // The control: a local load must not satisfy the consumer, or the case
      // above would prove nothing.
      {"loaded locally", Loader::kPlainLocal, false},
      {"not loaded", Loader::kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string failures = RunInChild([&](ChildVerdict& verdict) {
      void* provider = nullptr;
      if (c.loader == Loader::kPipewren) {
        provider = pipewren_load_global(PIPEWREN_TEST_PROVIDER);
      } else if (c.loader == Loader::kPlainLocal) {
        provider = dlopen(PIPEWREN_TEST_PROVIDER, RTLD_NOW | RTLD_LOCAL);
      }
      if (c.loader != Loader::kNone) {
        verdict.Expect(provider != nullptr, "provider did not load: " + LastLoaderError());
      }
      // The consumer itself is loaded locally: only the provider's
      // own loading may make its symbol visible.
      void* consumer = dlopen(PIPEWREN_TEST_CONSUMER, RTLD_NOW | RTLD_LOCAL);
      if (!c.consumer_loads) {
        verdict.Expect(consumer == nullptr, "consumer loaded without a global provider");
        // The reason must name the missing symbol, so a consumer that fails for some other cause
        // cannot pass as the control.
        verdict.Expect(LastLoaderError().find("pipewren_test_provided_value") != std::string::npos,
                       "consumer failed for another reason");
        return;
      }
      // Expect returns its condition, so a failed load ends this child's checks early.
      if (!verdict.Expect(consumer != nullptr, "consumer did not load: " + LastLoaderError()))
        return;
      auto consumed = reinterpret_cast<int (*)()>(dlsym(consumer, "pipewren_test_consumed_value"));
      // Calling through the consumer proves that its symbol was resolved to the provider's
      // definition.
      verdict.Expect(consumed != nullptr && consumed() == 4097,
                     "consumer did not reach the provider");
    });
    EXPECT_TRUE(failures.empty()) << failures;
  }
}

TEST(PipewrenLoadGlobalTest, FailureIsANullHandleWithTheLoadersReason) {
  struct Case {
    const char* name;
    const char* file_name;
    const char* reason_mentions;  // null: no reason to check
  };
  const Case cases[] = {
      {"missing file", "/nonexistent/libpipewren_missing.so", "libpipewren_missing.so"},
      {"not a library", "/proc/self/status", "status"},
      {"null name is not the program itself", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string failures = RunInChild([&](ChildVerdict& verdict) {
      // Clears any stale loader error so that the reason read below belongs to this call.
      dlerror();
      // A null name must fail here, though a plain dlopen of null would return the program's own
      // handle.
      verdict.Expect(pipewren_load_global(c.file_name) == nullptr, "a handle came back");
      if (c.reason_mentions) {
        const std::string reason = LastLoaderError();
        verdict.Expect(reason.find(c.reason_mentions) != std::string::npos, "reason: " + reason);
      }
    });
    EXPECT_TRUE(failures.empty()) << failures;
  }
}

}  // namespace
