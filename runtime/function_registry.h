// FunctionRegistry: the per-App table through which clients call each other
// without linking against each other (the database client asks the
// authentication client for tokens, for example).
//
// Thread rules: every member may be called from any thread. The registry's
// mutex is released before a registered function runs, so a function may
// register, call or unregister entries itself; a function that is being
// unregistered may still be running on another thread.
#ifndef QUILLMERE_RUNTIME_FUNCTION_REGISTRY_H_
#define QUILLMERE_RUNTIME_FUNCTION_REGISTRY_H_

#include <map>

#include "runtime/mutex.h"

namespace firebase {

class App;

// The identifiers in use. Each client owns its range; the argument and output
// types of an entry are fixed by the client that registers it.
enum FunctionId : int {
  // Authentication client.
  kFnAuthGetCurrentToken = 0,
  kFnAuthStartTokenListener = 1,
  kFnAuthStopTokenListener = 2,
  kFnAuthGetTokenAsync = 3,
  kFnAuthGetCurrentUserUid = 4,
  kFnAuthAddAuthStateListener = 5,
  kFnAuthRemoveAuthStateListener = 6,
  // App attestation client.
  kFnAppCheckGetTokenAsync = 7,
  kFnAppCheckAddListener = 8,
  kFnAppCheckRemoveListener = 9,
  kFnAppCheckGetLimitedUseTokenAsync = 10,
};

class FunctionRegistry {
 public:
  // Returns what the callee reports; the meaning of `args` and `out` belongs
  // to the entry.
  using Function = bool (*)(App* app, void* args, void* out);

  FunctionRegistry() = default;
  FunctionRegistry(const FunctionRegistry&) = delete;
  FunctionRegistry& operator=(const FunctionRegistry&) = delete;

  // Stores `function` under a free `id` and returns true; returns false and
  // changes nothing when the id is taken or `function` is null.
  bool RegisterFunction(int id, Function function);
  // Returns false when nothing is registered under `id`, else the function's
  // result.
  bool CallFunction(int id, App* app, void* args, void* out) const QM_LOCKS_EXCLUDED(mutex_);
  // Returns true when a function was registered under `id` and is now gone.
  bool UnregisterFunction(int id);

 private:
  mutable Mutex mutex_{Mutex::kModeNonRecursive};
  std::map<int, Function> functions_ QM_GUARDED_BY(mutex_);
};

}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_FUNCTION_REGISTRY_H_
