#include "runtime/future.h"

#include <atomic>

#include <memory>

#include "runtime/cleanup_notifier.h"
#include "runtime/log.h"
#include "runtime/semaphore.h"

namespace firebase {

FutureApiInterface::~FutureApiInterface() = default;

// --- SafeFutureHandleBase ---------------------------------------------------

SafeFutureHandleBase::SafeFutureHandleBase(const FutureHandle& handle) : handle_(handle) {
  Register();
}

SafeFutureHandleBase::SafeFutureHandleBase(const SafeFutureHandleBase& other)
    : handle_(other.handle_) {
  if (!handle_.is_valid()) return;
  handle_.api()->ReferenceFuture(handle_);
  Register();
}

SafeFutureHandleBase::SafeFutureHandleBase(SafeFutureHandleBase&& other) noexcept
    : handle_(other.handle_) {
  if (!handle_.is_valid()) return;
  other.Unregister();
  other.handle_ = FutureHandle();
  Register();
}

SafeFutureHandleBase& SafeFutureHandleBase::operator=(const SafeFutureHandleBase& other) {
  if (this == &other) return *this;
  SafeFutureHandleBase copy(other);
  return *this = std::move(copy);
}

SafeFutureHandleBase& SafeFutureHandleBase::operator=(SafeFutureHandleBase&& other) noexcept {
  if (this == &other) return *this;
  Reset();
  if (!other.handle_.is_valid()) return *this;
  other.Unregister();
  handle_ = other.handle_;
  other.handle_ = FutureHandle();
  Register();
  return *this;
}

SafeFutureHandleBase::~SafeFutureHandleBase() { Reset(); }

void SafeFutureHandleBase::Reset() {
  if (!handle_.is_valid()) return;
  const FutureHandle handle = handle_;
  Unregister();
  handle_ = FutureHandle();
  handle.api()->ReleaseFuture(handle);
}

void SafeFutureHandleBase::Register() {
  if (!handle_.is_valid()) return;
  CleanupNotifier* notifier = CleanupNotifier::FindByOwner(handle_.api());
  if (notifier != nullptr) notifier->RegisterObject(this, &ClearFromStore);
}

void SafeFutureHandleBase::Unregister() {
  if (!handle_.is_valid()) return;
  CleanupNotifier* notifier = CleanupNotifier::FindByOwner(handle_.api());
  if (notifier != nullptr) notifier->UnregisterObject(this);
}

void SafeFutureHandleBase::ClearFromStore(void* self) {
  static_cast<SafeFutureHandleBase*>(self)->handle_ = FutureHandle();
}

// --- FutureBase ---------------------------------------------------------------

FutureBase::FutureBase(FutureApiInterface* api, const FutureHandle& handle) {
  if (api == nullptr || !handle.is_valid()) return;
  api->ReferenceFuture(handle);
  Assign(api, handle);
}

FutureBase::FutureBase(FutureApiInterface* api, const FutureHandle& handle, AdoptTag)
    : api_(api), handle_(handle) {}

FutureBase::FutureBase(const FutureBase& other) {
  FutureApiInterface* api;
  FutureHandle handle;
  other.Snapshot(&api, &handle);
  if (api == nullptr) return;
  api->ReferenceFuture(handle);
  Assign(api, handle);
}

FutureBase::FutureBase(FutureBase&& other) noexcept {
  FutureApiInterface* api;
  FutureHandle handle;
  {
    MutexLock lock(other.mutex_);
    api = other.api_;
    handle = other.handle_;
    other.api_ = nullptr;
    other.handle_ = FutureHandle();
  }
  if (api == nullptr) return;
  // The reference moves with the fields; only the registration changes hands.
  api->UnregisterFutureForCleanup(&other);
  Assign(api, handle);
}

FutureBase& FutureBase::operator=(const FutureBase& other) {
  if (this == &other) return *this;
  FutureApiInterface* api;
  FutureHandle handle;
  other.Snapshot(&api, &handle);
  if (api != nullptr) api->ReferenceFuture(handle);
  Assign(api, handle);
  return *this;
}

FutureBase& FutureBase::operator=(FutureBase&& other) noexcept {
  if (this == &other) return *this;
  FutureApiInterface* api;
  FutureHandle handle;
  {
    MutexLock lock(other.mutex_);
    api = other.api_;
    handle = other.handle_;
    other.api_ = nullptr;
    other.handle_ = FutureHandle();
  }
  if (api != nullptr) api->UnregisterFutureForCleanup(&other);
  Assign(api, handle);
  return *this;
}

FutureBase::~FutureBase() { Release(); }

void FutureBase::Release() { Assign(nullptr, FutureHandle()); }

void FutureBase::Assign(FutureApiInterface* api, const FutureHandle& handle) {
  FutureApiInterface* old_api;
  FutureHandle old_handle;
  {
    MutexLock lock(mutex_);
    old_api = api_;
    old_handle = handle_;
    api_ = api;
    handle_ = handle;
  }
  if (old_api != api) {
    if (old_api != nullptr) old_api->UnregisterFutureForCleanup(this);
    if (api != nullptr) api->RegisterFutureForCleanup(this);
  }
  if (old_api != nullptr) old_api->ReleaseFuture(old_handle);
}

FutureHandle FutureBase::TakeForStore() {
  MutexLock lock(mutex_);
  FutureHandle handle = handle_;
  api_ = nullptr;
  handle_ = FutureHandle();
  return handle;
}

void FutureBase::Snapshot(FutureApiInterface** api, FutureHandle* handle) const {
  MutexLock lock(mutex_);
  *api = api_;
  *handle = handle_;
}

FutureHandle FutureBase::GetHandle() const {
  MutexLock lock(mutex_);
  return handle_;
}

FutureApiInterface* FutureBase::api() const {
  MutexLock lock(mutex_);
  return api_;
}

FutureStatus FutureBase::status() const {
  FutureApiInterface* api;
  FutureHandle handle;
  Snapshot(&api, &handle);
  return api == nullptr ? kFutureStatusInvalid : api->GetFutureStatus(handle);
}

int FutureBase::error() const {
  FutureApiInterface* api;
  FutureHandle handle;
  Snapshot(&api, &handle);
  return api == nullptr ? kFutureInvalidError : api->GetFutureError(handle);
}

std::string FutureBase::error_message() const {
  FutureApiInterface* api;
  FutureHandle handle;
  Snapshot(&api, &handle);
  return api == nullptr ? std::string(kFutureInvalidErrorMessage)
                        : api->GetFutureErrorMessage(handle);
}

const void* FutureBase::result_void() const {
  FutureApiInterface* api;
  FutureHandle handle;
  Snapshot(&api, &handle);
  return api == nullptr ? nullptr : api->GetFutureResult(handle);
}

CompletionCallbackHandle FutureBase::AddCompletionCallbackInternal(
    FutureCompletionCallback callback, void* user_data, void (*user_data_delete_fn)(void*),
    bool single) const {
  FutureApiInterface* api;
  FutureHandle handle;
  Snapshot(&api, &handle);
  if (api == nullptr || callback == nullptr) {
    // Nothing will ever run it; the user data was handed over all the same.
    if (user_data_delete_fn != nullptr) user_data_delete_fn(user_data);
    return CompletionCallbackHandle();
  }
  return api->AddCompletionCallback(handle, callback, user_data, user_data_delete_fn, single);
}

void FutureBase::OnCompletion(FutureCompletionCallback callback, void* user_data) const {
  AddCompletionCallbackInternal(callback, user_data, nullptr, /*single=*/true);
}

void FutureBase::OnCompletion(std::function<void(const FutureBase&)> callback) const {
  FutureApiInterface* api;
  FutureHandle handle;
  Snapshot(&api, &handle);
  if (api == nullptr || !callback) return;
  api->AddCompletionCallbackLambda(handle, std::move(callback), /*single_completion=*/true);
}

CompletionCallbackHandle FutureBase::AddOnCompletion(FutureCompletionCallback callback,
                                                     void* user_data) const {
  return AddCompletionCallbackInternal(callback, user_data, nullptr, /*single=*/false);
}

CompletionCallbackHandle FutureBase::AddOnCompletion(
    std::function<void(const FutureBase&)> callback) const {
  FutureApiInterface* api;
  FutureHandle handle;
  Snapshot(&api, &handle);
  if (api == nullptr || !callback) return CompletionCallbackHandle();
  return api->AddCompletionCallbackLambda(handle, std::move(callback),
                                          /*single_completion=*/false);
}

void FutureBase::RemoveOnCompletion(const CompletionCallbackHandle& callback_handle) const {
  if (!callback_handle.is_valid()) return;
  // Under the view's lock: the store's destruction detaches this view (which
  // takes the same lock) before the store goes, so a store seen here lives
  // until the lock is released.
  MutexLock lock(mutex_);
  if (api_ == nullptr) return;
  api_->RemoveCompletionCallback(handle_, callback_handle);
}

namespace {

// The waiter and the completion callback each own a share: a completion that
// has already taken the callback off the list when the wait times out still
// posts into a live semaphore, and the last of the two to finish frees it.
struct Waiter {
  Semaphore semaphore{0};
  std::atomic<bool> completed{false};
};
using SharedWaiter = std::shared_ptr<Waiter>;

void PostWaiter(const FutureBase&, void* user_data) {
  Waiter& waiter = **static_cast<SharedWaiter*>(user_data);
  waiter.completed = true;
  waiter.semaphore.Post();
}

// Runs when the callback record goes: after the callback ran, when the wait
// removed it, and when the entry is destroyed without completing (its store
// deleted, or its last reference released). The post wakes a waiter in the
// last case, which would otherwise wait for a completion that cannot come.
void DeleteWaiter(void* user_data) {
  auto* waiter = static_cast<SharedWaiter*>(user_data);
  (*waiter)->semaphore.Post();
  delete waiter;
}

}  // namespace

bool FutureBase::Wait(int timeout_ms) const {
  auto waiter = std::make_shared<Waiter>();
  FutureApiInterface* api;
  FutureHandle handle;
  CompletionCallbackHandle callback;
  {
    // The store is used only under the view's lock, which its destruction
    // must take to detach this view (see RemoveOnCompletion).
    MutexLock lock(mutex_);
    api = api_;
    handle = handle_;
    if (api != nullptr) {
      callback = api->AddCompletionCallback(handle, &PostWaiter, new SharedWaiter(waiter),
                                            &DeleteWaiter, /*single_completion=*/false);
    }
  }
  if (api != nullptr && !callback.is_valid()) {
    // Either the future was complete and the callback has already run, or
    // the entry is gone and nothing will ever complete it.
    if (waiter->completed) return true;
    api = nullptr;
  }
  if (api == nullptr) {
    if (timeout_ms == kWaitTimeoutInfinite) {
      LogWarning("Wait without a time limit on an invalid Future, which can never complete");
      return false;
    }
    Semaphore nothing_comes(0);
    nothing_comes.TimedWait(timeout_ms);
    return false;
  }
  if (timeout_ms == kWaitTimeoutInfinite) {
    waiter->semaphore.Wait();
    return waiter->completed;
  }
  if (waiter->semaphore.TimedWait(timeout_ms)) return waiter->completed;
  {
    MutexLock lock(mutex_);
    // Detached meanwhile: the store, and the callback with it, is gone.
    if (api_ == api && handle_ == handle) api->RemoveCompletionCallback(handle, callback);
  }
  return false;
}

}  // namespace firebase
