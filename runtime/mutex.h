// Mutex: the lock every runtime class uses, in a recursive and a
// non-recursive mode, plus MutexLock, which holds one for a scope.
//
// Recursive mode (the default) lets the owning thread acquire again; each
// Acquire needs its Release. Non-recursive mode deadlocks on a second Acquire
// by the same thread, which is how it catches re-entry that a design rules
// out. In both modes the thread that acquired is the one that releases.
//
// Acquire waits without a time limit. The lower-case lock()/unlock() make a
// Mutex usable with std::unique_lock and std::condition_variable_any.
#ifndef QUILLMERE_RUNTIME_MUTEX_H_
#define QUILLMERE_RUNTIME_MUTEX_H_

#include <mutex>

#include "runtime/thread_annotations.h"

namespace firebase {

class QM_CAPABILITY("mutex") Mutex {
 public:
  enum Mode {
    kModeNonRecursive = 0,
    kModeRecursive = 1,
  };

  Mutex() : Mutex(kModeRecursive) {}
  explicit Mutex(Mode mode) : mode_(mode) {}

  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Acquire() QM_ACQUIRE() {
    if (mode_ == kModeRecursive) {
      recursive_.lock();
    } else {
      plain_.lock();
    }
  }

  void Release() QM_RELEASE() {
    if (mode_ == kModeRecursive) {
      recursive_.unlock();
    } else {
      plain_.unlock();
    }
  }

  void lock() QM_ACQUIRE() { Acquire(); }
  void unlock() QM_RELEASE() { Release(); }

  Mode mode() const { return mode_; }

 private:
  const Mode mode_;
  // Only the member that matches mode_ is ever used.
  std::recursive_mutex recursive_;
  std::mutex plain_;
};

// Acquires in the constructor, releases in the destructor.
class QM_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) QM_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Acquire(); }
  ~MutexLock() QM_RELEASE() { mutex_.Release(); }

  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_MUTEX_H_
