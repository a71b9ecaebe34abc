// CleanupNotifier: lets objects that hold on to something with a shorter life
// (a future store, an App) be told when it goes away, so that they detach
// instead of dangling.
//
// Objects register with a cleanup function; CleanupAll calls each function
// once and forgets the object. A notifier may also be registered under one or
// more owners (an App, an API object) so that code holding only the owner's
// address can find it with FindByOwner.
//
// Thread rules: every member may be called from any thread. Cleanup functions
// run on the thread that calls CleanupAll (or destroys the notifier) with the
// notifier's recursive mutex held, so a cleanup function may call back into
// the same notifier (typically to unregister its object) but must not wait for
// another thread that is itself trying to use this notifier.
#ifndef QUILLMERE_RUNTIME_CLEANUP_NOTIFIER_H_
#define QUILLMERE_RUNTIME_CLEANUP_NOTIFIER_H_

#include <map>
#include <vector>

#include "runtime/mutex.h"

namespace firebase {

class CleanupNotifier {
 public:
  using CleanupFunction = void (*)(void* object);

  CleanupNotifier();
  // Runs every registered cleanup, then removes this notifier from every owner
  // it was registered under.
  ~CleanupNotifier();

  CleanupNotifier(const CleanupNotifier&) = delete;
  CleanupNotifier& operator=(const CleanupNotifier&) = delete;

  // Registers `object` so that `cleanup(object)` runs at CleanupAll. A second
  // registration of the same object replaces its function. Null objects or
  // functions are ignored.
  void RegisterObject(void* object, CleanupFunction cleanup);
  // Forgets `object` without calling its function; unknown objects are fine.
  void UnregisterObject(void* object);

  // Until no object is left: takes the first registered object, calls its
  // function, and forgets it. Then marks the notifier as cleaned up. Objects
  // registered by a cleanup function are cleaned up in the same pass.
  void CleanupAll();
  // True once CleanupAll has run. Registering later is still allowed and
  // clears nothing; the flag only records that the owner started to go.
  bool cleaned_up() const;

  // Makes this notifier the one FindByOwner(owner) returns. An owner names at
  // most one notifier: registering it with another notifier moves it.
  void RegisterOwner(void* owner);
  // Removes `owner` when it names this notifier; otherwise does nothing.
  void UnregisterOwner(void* owner);
  // The notifier registered under `owner`, or null. The caller must know that
  // the notifier outlives its use of the returned pointer (it normally lives
  // as long as the owner itself).
  static CleanupNotifier* FindByOwner(void* owner);

 private:
  // The process-wide owner map's mutex. It also guards every notifier's
  // owners_ (not mutex_), so that moving an owner between two notifiers never
  // takes two notifier locks.
  static Mutex& OwnersMutex();

  // Recursive: a cleanup function may call back into this notifier.
  mutable Mutex mutex_{Mutex::kModeRecursive};
  std::map<void*, CleanupFunction> objects_ QM_GUARDED_BY(mutex_);
  bool cleaned_up_ QM_GUARDED_BY(mutex_) = false;
  // The owners this notifier is registered under.
  std::vector<void*> owners_ QM_GUARDED_BY(OwnersMutex());
};

}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_CLEANUP_NOTIFIER_H_
