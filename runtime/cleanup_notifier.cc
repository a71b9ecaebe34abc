#include "runtime/cleanup_notifier.h"

#include <algorithm>
#include <unordered_map>

namespace firebase {
namespace {

// Owner -> notifier, plus the mutex that also guards every notifier's owners_.
struct OwnerMap {
  std::mutex mutex;
  std::unordered_map<void*, CleanupNotifier*> notifiers;
};

// Never destroyed: notifiers owned by statics may go after it otherwise.
OwnerMap& Owners() {
  static OwnerMap* owners = new OwnerMap();
  return *owners;
}

void EraseOwner(std::vector<void*>* owners, void* owner) {
  owners->erase(std::remove(owners->begin(), owners->end(), owner), owners->end());
}

}  // namespace

CleanupNotifier::CleanupNotifier() = default;

CleanupNotifier::~CleanupNotifier() {
  CleanupAll();
  OwnerMap& map = Owners();
  std::lock_guard<std::mutex> lock(map.mutex);
  for (void* owner : owners_) {
    auto it = map.notifiers.find(owner);
    if (it != map.notifiers.end() && it->second == this) map.notifiers.erase(it);
  }
  owners_.clear();
}

void CleanupNotifier::RegisterObject(void* object, CleanupFunction cleanup) {
  if (object == nullptr || cleanup == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  objects_[object] = cleanup;
}

void CleanupNotifier::UnregisterObject(void* object) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  objects_.erase(object);
}

void CleanupNotifier::CleanupAll() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  while (!objects_.empty()) {
    auto first = objects_.begin();
    void* object = first->first;
    CleanupFunction cleanup = first->second;
    cleanup(object);
    // The function may have unregistered the object (and so invalidated
    // `first`) or registered others; erase by key.
    objects_.erase(object);
  }
  cleaned_up_ = true;
}

bool CleanupNotifier::cleaned_up() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return cleaned_up_;
}

void CleanupNotifier::RegisterOwner(void* owner) {
  if (owner == nullptr) return;
  OwnerMap& map = Owners();
  std::lock_guard<std::mutex> lock(map.mutex);
  auto [it, inserted] = map.notifiers.emplace(owner, this);
  if (!inserted) {
    if (it->second == this) return;
    EraseOwner(&it->second->owners_, owner);
    it->second = this;
  }
  owners_.push_back(owner);
}

void CleanupNotifier::UnregisterOwner(void* owner) {
  OwnerMap& map = Owners();
  std::lock_guard<std::mutex> lock(map.mutex);
  auto it = map.notifiers.find(owner);
  if (it == map.notifiers.end() || it->second != this) return;
  map.notifiers.erase(it);
  EraseOwner(&owners_, owner);
}

CleanupNotifier* CleanupNotifier::FindByOwner(void* owner) {
  OwnerMap& map = Owners();
  std::lock_guard<std::mutex> lock(map.mutex);
  auto it = map.notifiers.find(owner);
  return it == map.notifiers.end() ? nullptr : it->second;
}

}  // namespace firebase
