/*
 * Keeps the id-to-function map behind one mutex, and each member holds it only for its own map
 * operation.
 */
#include "runtime/function_registry.h"

namespace firebase {

bool FunctionRegistry::RegisterFunction(int id, Function function) {
  if (function == nullptr) return false;
  MutexLock lock(mutex_);
  return functions_.emplace(id, function).second;
}

bool FunctionRegistry::CallFunction(int id, App* app, void* args, void* out) const {
  Function function = nullptr;
  {
    MutexLock lock(mutex_);
    auto it = functions_.find(id);
    if (it == functions_.end()) return false;
    function = it->second;
  }
  // The pointer copied above stays callable even if another thread erases the entry now.
  return function(app, args, out);
}

bool FunctionRegistry::UnregisterFunction(int id) {
  MutexLock lock(mutex_);
  return functions_.erase(id) > 0;
}

}  // namespace firebase
