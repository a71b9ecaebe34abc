/*
 * Implements the notifier with two locks: each notifier's recursive mutex guards its
 * object-to-cleanup map and cleaned-up flag, while one process-wide mutex guards both the
 * owner-to-notifier map and every notifier's owners_ list. Keeping those two in step under that
 * single lock lets FindByOwner return a notifier only while that notifier still lists the owner,
 * and lets an owner move between notifiers without taking either notifier's own lock. The map and
 * the mutex are allocated on first use and never freed.
 */
#include "runtime/cleanup_notifier.h"

#include <algorithm>
#include <unordered_map>

namespace firebase {
namespace {

// Owner -> notifier, guarded by CleanupNotifier::OwnersMutex(). Never
// destroyed: notifiers owned by statics may go after it otherwise.
std::unordered_map<void*, CleanupNotifier*>& OwnerNotifiers() {
  static auto* notifiers = new std::unordered_map<void*, CleanupNotifier*>();
  return *notifiers;
}

// Erase-remove drops every copy of `owner`; an owner that is not listed leaves the vector
// unchanged.
void EraseOwner(std::vector<void*>* owners, void* owner) {
  owners->erase(std::remove(owners->begin(), owners->end(), owner), owners->end());
}

}  // namespace

Mutex& CleanupNotifier::OwnersMutex() {
  static Mutex* mutex = new Mutex(Mutex::kModeNonRecursive);
  return *mutex;
}

CleanupNotifier::CleanupNotifier() = default;

CleanupNotifier::~CleanupNotifier() {
  // CleanupAll runs before the owners are dropped and without OwnersMutex held, so a cleanup
  // function can still look this notifier up by its owner and can take the non-recursive owners
  // lock itself.
  CleanupAll();
  MutexLock lock(OwnersMutex());
  auto& notifiers = OwnerNotifiers();
  for (void* owner : owners_) {
    auto it = notifiers.find(owner);
    // Only an entry that still names this notifier is erased; one naming another notifier stays.
    if (it != notifiers.end() && it->second == this) notifiers.erase(it);
  }
  owners_.clear();
}

void CleanupNotifier::RegisterObject(void* object, CleanupFunction cleanup) {
  if (object == nullptr || cleanup == nullptr) return;
  MutexLock lock(mutex_);
  // Assignment through operator[] replaces the function of an object that is already registered.
  objects_[object] = cleanup;
}

void CleanupNotifier::UnregisterObject(void* object) {
  MutexLock lock(mutex_);
  objects_.erase(object);
}

void CleanupNotifier::CleanupAll() {
  MutexLock lock(mutex_);
  // The first entry is re-read on each pass rather than iterated, because the cleanup, running on
  // this thread under the recursive mutex_, may add or remove entries.
  while (!objects_.empty()) {
    auto first = objects_.begin();
    void* object = first->first;
    CleanupFunction cleanup = first->second;
    cleanup(object);
    // The function may have unregistered the object (and so invalidated
    // `first`) or registered others; erase by key.
    objects_.erase(object);
  }
  // Set after the loop, so a second call on an empty map does nothing more than set it again.
  cleaned_up_ = true;
}

bool CleanupNotifier::cleaned_up() const {
  MutexLock lock(mutex_);
  return cleaned_up_;
}

void CleanupNotifier::RegisterOwner(void* owner) {
  if (owner == nullptr) return;
  MutexLock lock(OwnersMutex());
  auto& notifiers = OwnerNotifiers();
  auto [it, inserted] = notifiers.emplace(owner, this);
  if (!inserted) {
    // Already registered here: returning before push_back keeps owners_ free of duplicates.
    if (it->second == this) return;
    // The previous notifier's owners_ is guarded by OwnersMutex, which is held here, so that
    // notifier's own lock is not needed.
    EraseOwner(&it->second->owners_, owner);
    it->second = this;
  }
  owners_.push_back(owner);
}

void CleanupNotifier::UnregisterOwner(void* owner) {
  MutexLock lock(OwnersMutex());
  auto& notifiers = OwnerNotifiers();
  auto it = notifiers.find(owner);
  // An owner that is unknown or names another notifier is left untouched.
  if (it == notifiers.end() || it->second != this) return;
  notifiers.erase(it);
  EraseOwner(&owners_, owner);
}

CleanupNotifier* CleanupNotifier::FindByOwner(void* owner) {
  MutexLock lock(OwnersMutex());
  auto& notifiers = OwnerNotifiers();
  auto it = notifiers.find(owner);
  // The pointer is returned after the lock is released; nothing here keeps the notifier alive.
  return it == notifiers.end() ? nullptr : it->second;
}

}  // namespace firebase
