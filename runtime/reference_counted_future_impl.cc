/*
 * Keeps every future's state in entries_, a map from handle ID to Entry guarded by mutex_.
 * Handles, views, callback records and proxies each hold a reference, and the entry is destroyed
 * when the count reaches zero. Completion stores the result, mirrors it into pending proxies, then
 * runs callbacks with mutex_ released around each call. Delete functions for results, contexts and
 * user data are collected in DeferredDeletes and run only after the lock is dropped.
 * callback_threads_ records threads inside callbacks so that destruction waits for them, or is
 * left to the last one to leave.
 */
#include "runtime/reference_counted_future_impl.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>

#include "runtime/log.h"

namespace firebase {

struct ReferenceCountedFutureImpl::Entry {
  // Moves only from pending to complete, in CompleteHandle; a second completion is refused.
  FutureStatus status = kFutureStatusPending;
  int error = 0;
  std::string error_message;
  // Held by SafeFutureHandles, views, callback records and proxies.
  int reference_count = 0;
  // Result storage owned by the entry; for a proxy it is the original's pointer and is never freed
  // here.
  void* data = nullptr;
  void (*data_delete_fn)(void*) = nullptr;
  void* context_data = nullptr;
  void (*context_delete_fn)(void*) = nullptr;
  // A single-completion callback slot that replaces its previous occupant; it runs before the
  // queued callbacks.
  bool has_single = false;
  CallbackRecord single;
  // Queued callbacks run in the order they were added.
  std::deque<CallbackRecord> callbacks;
  // Futures that complete when this one does.
  std::vector<FutureHandleId> proxies;
  // For a proxy: the future it mirrors and whose result it shares. The proxy
  // holds a reference on it, so the shared result outlives the proxy.
  FutureHandleId proxy_of = kInvalidFutureHandleId;
};

// Each DeferredDeletes is declared before its MutexLock, so the lock is released first and the
// collected functions then run, in Add order, with no store lock held.
class ReferenceCountedFutureImpl::DeferredDeletes {
 public:
  DeferredDeletes() = default;
  DeferredDeletes(const DeferredDeletes&) = delete;
  DeferredDeletes& operator=(const DeferredDeletes&) = delete;
  ~DeferredDeletes() {
    for (const Item& item : items_) item.fn(item.data);
  }
  void Add(void (*fn)(void*), void* data) {
    // Null functions are dropped, so callers can pass an entry's delete function without checking
    // it.
    if (fn != nullptr) items_.push_back({fn, data});
  }

 private:
  struct Item {
    void (*fn)(void*);
    void* data;
  };
  std::vector<Item> items_;
};

namespace {

// Calls the heap std::function that AddCompletionCallbackLambda stored as user_data;
// DeleteStdFunction frees it.
void CallStdFunction(const FutureBase& future, void* user_data) {
  (*static_cast<std::function<void(const FutureBase&)>*>(user_data))(future);
}

void DeleteStdFunction(void* user_data) {
  delete static_cast<std::function<void(const FutureBase&)>*>(user_data);
}

// A callback is identified by all three fields together, so two identical registrations cannot be
// told apart.
bool SameCallback(const CompletionCallbackHandle& handle, FutureCompletionCallback callback,
                  void* user_data, void (*user_data_delete_fn)(void*)) {
  return handle.callback() == callback && handle.user_data() == user_data &&
         handle.user_data_delete_fn() == user_data_delete_fn;
}

}  // namespace

// One default future per function index; any fn_idx outside [0, last_result_count) is ignored by
// the slot methods.
ReferenceCountedFutureImpl::ReferenceCountedFutureImpl(size_t last_result_count)
    : last_results_(last_result_count), last_result_count_(last_result_count) {
  handle_notifier_.RegisterOwner(static_cast<FutureApiInterface*>(this));
}

ReferenceCountedFutureImpl::~ReferenceCountedFutureImpl() {
  {
    MutexLock lock(mutex_);
    if (InCallbacksOnThisThreadLocked()) {
      LogAssert("A future store was deleted from inside one of its own completion callbacks");
    }
    // Completions on other threads still use this store after their last
    // callback; let them leave first.
    callbacks_finished_.wait(mutex_, [this]() QM_NO_THREAD_SAFETY_ANALYSIS {
      const std::thread::id self = std::this_thread::get_id();
      return std::all_of(callback_threads_.begin(), callback_threads_.end(),
                         [self](std::thread::id id) { return id == self; });
    });
    // Stops ExitCallbacksLocked from also choosing to delete the store.
    deleting_ = true;
  }

  // The slots are emptied under slots_mutex_ but destroyed after leaving it, the same
  // outside-the-lock release that ReplaceSlot uses.
  std::vector<FutureBase> slots;
  {
    MutexLock lock(slots_mutex_);
    slots.swap(last_results_);
  }
  slots.clear();

  future_notifier_.CleanupAll();  // views move their handles into detached_
  handle_notifier_.CleanupAll();  // SafeFutureHandles become invalid
  handle_notifier_.UnregisterOwner(static_cast<FutureApiInterface*>(this));

  DeferredDeletes deferred;
  MutexLock lock(mutex_);
  // Detached views' references are dropped first; whatever survives is destroyed regardless of its
  // count.
  for (const FutureHandle& handle : detached_) ReleaseLocked(handle.id(), &deferred);
  detached_.clear();
  // The loop restarts from begin() each time because destroying a proxy can release, and erase,
  // its original too.
  while (!entries_.empty()) {
    auto it = entries_.begin();
    const FutureHandleId id = it->first;
    std::unique_ptr<Entry> entry = std::move(it->second);
    entries_.erase(it);
    LogWarning(
        "Future with handle %d still exists though its backing API 0x%X is being deleted. "
        "Please call Future::Release() before deleting the backing API.",
        static_cast<int>(id), static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    DestroyEntryLocked(id, std::move(entry), &deferred);
  }
}

// --- Allocation and completion ------------------------------------------------

SafeFutureHandleBase ReferenceCountedFutureImpl::AllocFuture(int fn_idx, void* data,
                                                             void (*data_delete_fn)(void*)) {
  // The first reference belongs to the returned SafeFutureHandleBase.
  auto entry = std::make_unique<Entry>();
  entry->data = data;
  entry->data_delete_fn = data_delete_fn;
  entry->reference_count = 1;  // the returned handle's
  FutureHandle handle;
  {
    MutexLock lock(mutex_);
    // The counter skips kInvalidFutureHandleId by restarting at 1.
    const FutureHandleId id = next_id_++;
    if (next_id_ == kInvalidFutureHandleId) next_id_ = 1;
    entries_.emplace(id, std::move(entry));
    handle = FutureHandle(id, this);
  }
  SafeFutureHandleBase result(handle);
  ReplaceSlot(fn_idx, handle);
  return result;
}

void ReferenceCountedFutureImpl::ReplaceSlot(int fn_idx, const FutureHandle& handle) {
  if (fn_idx < 0 || static_cast<size_t>(fn_idx) >= last_result_count_) return;
  FutureBase fresh(this, handle);
  FutureBase old;
  {
    MutexLock lock(slots_mutex_);
    FutureBase& slot = last_results_[fn_idx];
    // Two allocations racing for one slot: the later handle wins.
    if (slot.GetHandle().id() < handle.id()) {
      old = std::move(slot);
      slot = std::move(fresh);
    }
  }
  // `old` (or an unused `fresh`) is released here, outside the slot lock.
}

void ReferenceCountedFutureImpl::CompleteHandle(const FutureHandle& handle, int error,
                                                const char* error_message,
                                                void (*populate)(void* data, void* context),
                                                void* context) {
  bool delete_store = false;
  {
    DeferredDeletes deferred;
    MutexLock lock(mutex_);
    Entry* entry = FindLocked(handle);
    // Handles that are unknown or belong to another store are ignored.
    if (entry == nullptr) return;
    if (entry->status != kFutureStatusPending) {
      LogAssert("GetFutureStatus(handle) == kFutureStatusPending");
      return;
    }
    entry->error = error;
    entry->error_message = error_message != nullptr ? error_message : "";
    // The result is filled in under the lock before the status changes, so GetFutureResult never
    // sees it half written.
    if (populate != nullptr) populate(entry->data, context);
    entry->status = kFutureStatusComplete;

    // Proxies complete in the same step, so nobody sees the original complete
    // and a proxy still pending; their callbacks run after the original's.
    std::vector<FutureHandleId> proxies;
    // Proxies share the original's data, so only the error and status are copied.
    for (FutureHandleId proxy_id : entry->proxies) {
      auto it = entries_.find(proxy_id);
      if (it == entries_.end() || it->second->status != kFutureStatusPending) continue;
      Entry* proxy = it->second.get();
      proxy->error = entry->error;
      proxy->error_message = entry->error_message;
      proxy->status = kFutureStatusComplete;
      ++proxy->reference_count;  // kept until its callbacks have run
      proxies.push_back(proxy_id);
    }

    // Registering this thread makes the destructor wait until these callbacks are done.
    EnterCallbacksLocked();
    RunCallbacksLocked(handle.id(), &deferred);
    for (FutureHandleId proxy_id : proxies) {
      RunCallbacksLocked(proxy_id, &deferred);
      ReleaseLocked(proxy_id, &deferred);
    }
    // True only when DeleteWhenCallbacksFinish was requested and this was the last thread inside
    // callbacks.
    delete_store = ExitCallbacksLocked();
  }
  // Runs after the block has released the lock and the deferred deletes have run.
  if (delete_store) delete this;
}

// Takes one record per pass while holding the lock, so records added or removed while a callback
// runs unlocked are seen on the next pass. The single slot is always emptied before the queue.
void ReferenceCountedFutureImpl::RunCallbacksLocked(FutureHandleId id, DeferredDeletes* deferred)
    QM_NO_THREAD_SAFETY_ANALYSIS {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry* entry = it->second.get();
  // With nothing registered, no view is made and the count is untouched.
  if (!entry->has_single && entry->callbacks.empty()) return;

  // One view for every callback of this run; its reference keeps the entry.
  ++entry->reference_count;
  // The view adopts the reference just taken; TakeForStore at the end hands it back, so it is
  // dropped here under the lock and not by the view's destructor.
  FutureBase view(this, FutureHandle(id, this), FutureBase::AdoptTag());
  for (;;) {
    entry = entries_.find(id)->second.get();
    CallbackRecord record;
    if (entry->has_single) {
      record = entry->single;
      entry->has_single = false;
    } else if (!entry->callbacks.empty()) {
      record = entry->callbacks.front();
      entry->callbacks.pop_front();
    } else {
      break;
    }
    // The caller holds the lock exactly once, so this lets it go entirely.
    mutex_.Release();
    record.callback(view, record.user_data);
    // Each record runs exactly once, and its user_data is freed straight after the call.
    if (record.user_data_delete_fn != nullptr) record.user_data_delete_fn(record.user_data);
    mutex_.Acquire();
    ReleaseLocked(id, deferred);  // the record's reference
  }
  view.TakeForStore();
  ReleaseLocked(id, deferred);  // the view's reference
}

void ReferenceCountedFutureImpl::EnterCallbacksLocked() {
  // A thread can appear more than once when callback runs nest; each exit removes one occurrence.
  callback_threads_.push_back(std::this_thread::get_id());
}

bool ReferenceCountedFutureImpl::ExitCallbacksLocked() {
  auto it = std::find(callback_threads_.begin(), callback_threads_.end(),
                      std::this_thread::get_id());
  if (it != callback_threads_.end()) callback_threads_.erase(it);
  callbacks_finished_.notify_all();
  // deleting_ ensures only one caller is ever told to delete the store.
  if (delete_when_safe_ && callback_threads_.empty() && !deleting_) {
    deleting_ = true;
    return true;
  }
  return false;
}

bool ReferenceCountedFutureImpl::InCallbacksOnThisThreadLocked() const {
  return std::find(callback_threads_.begin(), callback_threads_.end(),
                   std::this_thread::get_id()) != callback_threads_.end();
}

// --- Last results -------------------------------------------------------------

FutureBase ReferenceCountedFutureImpl::LastResult(int fn_idx) {
  // Returns a copy of the slot, which may be an invalid future if nothing was allocated for this
  // index.
  if (fn_idx < 0 || static_cast<size_t>(fn_idx) >= last_result_count_) return FutureBase();
  MutexLock lock(slots_mutex_);
  return last_results_[fn_idx];
}

FutureBase ReferenceCountedFutureImpl::LastResultProxy(int fn_idx) {
  if (fn_idx < 0 || static_cast<size_t>(fn_idx) >= last_result_count_) return FutureBase();
  FutureHandle original;
  {
    MutexLock lock(slots_mutex_);
    original = last_results_[fn_idx].GetHandle();
  }
  FutureHandle proxy_handle;
  {
    MutexLock lock(mutex_);
    Entry* entry = FindLocked(original);
    // A proxy is made only for a pending original; otherwise the caller gets a plain copy of the
    // slot.
    if (entry != nullptr && entry->status == kFutureStatusPending) {
      auto proxy = std::make_unique<Entry>();
      // No data_delete_fn is set, so destroying the proxy never frees the shared result.
      proxy->data = entry->data;
      proxy->proxy_of = original.id();
      ++entry->reference_count;
      const FutureHandleId id = next_id_++;
      if (next_id_ == kInvalidFutureHandleId) next_id_ = 1;
      entry->proxies.push_back(id);
      // Its first reference is taken by the view made below; nobody else
      // knows the ID before then.
      entries_.emplace(id, std::move(proxy));
      proxy_handle = FutureHandle(id, this);
    }
  }
  if (proxy_handle.is_valid()) return FutureBase(this, proxy_handle);
  // Reads the slot again, which may hold a newer future than the one looked at above.
  return LastResult(fn_idx);
}

// --- Entries ------------------------------------------------------------------

ReferenceCountedFutureImpl::Entry* ReferenceCountedFutureImpl::FindLocked(
    const FutureHandle& handle) const {
  // A handle from another store counts as unknown, so every public method treats it like a missing
  // ID.
  if (handle.api() != static_cast<const FutureApiInterface*>(this)) return nullptr;
  auto it = entries_.find(handle.id());
  return it == entries_.end() ? nullptr : it->second.get();
}

void ReferenceCountedFutureImpl::ReleaseLocked(FutureHandleId id, DeferredDeletes* deferred) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  // A count that is already zero is reported and left alone, never allowed to go negative.
  if (it->second->reference_count <= 0) {
    LogAssert("backing->reference_count > 0");
    return;
  }
  if (--it->second->reference_count > 0) return;
  // The entry leaves the map before it is destroyed, so DestroyEntryLocked's lookups never find
  // the entry itself.
  std::unique_ptr<Entry> entry = std::move(it->second);
  entries_.erase(it);
  DestroyEntryLocked(id, std::move(entry), deferred);
}

void ReferenceCountedFutureImpl::DestroyEntryLocked(FutureHandleId id,
                                                    std::unique_ptr<Entry> entry,
                                                    DeferredDeletes* deferred) {
  // Callbacks that never ran are not called; only their user_data is freed.
  if (entry->has_single) {
    deferred->Add(entry->single.user_data_delete_fn, entry->single.user_data);
  }
  for (const CallbackRecord& record : entry->callbacks) {
    deferred->Add(record.user_data_delete_fn, record.user_data);
  }
  // A proxy's result belongs to its original.
  if (entry->proxy_of == kInvalidFutureHandleId && entry->data != nullptr) {
    if (entry->data_delete_fn != nullptr) {
      deferred->Add(entry->data_delete_fn, entry->data);
    } else {
      LogAssert("data_delete_fn != nullptr");
    }
  }
  if (entry->context_data != nullptr) {
    if (entry->context_delete_fn != nullptr) {
      deferred->Add(entry->context_delete_fn, entry->context_data);
    } else {
      LogAssert("context_data_delete_fn != nullptr");
    }
  }
  // Proxies still around (only when the store itself goes) lose the result
  // they shared with this entry.
  for (FutureHandleId proxy_id : entry->proxies) {
    auto it = entries_.find(proxy_id);
    if (it == entries_.end()) continue;
    // Clearing proxy_of keeps the proxy's own destruction from releasing this entry a second time,
    // and clearing data makes its GetFutureResult return null.
    it->second->proxy_of = kInvalidFutureHandleId;
    it->second->data = nullptr;
  }
  if (entry->proxy_of != kInvalidFutureHandleId) {
    auto it = entries_.find(entry->proxy_of);
    if (it != entries_.end()) {
      std::vector<FutureHandleId>& siblings = it->second->proxies;
      siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
    }
    // Removes this proxy from the original's list and drops its hold, which may destroy the
    // original in turn.
    ReleaseLocked(entry->proxy_of, deferred);
  }
}

void ReferenceCountedFutureImpl::ReferenceFuture(const FutureHandle& handle) {
  MutexLock lock(mutex_);
  // Unknown handles are ignored, in the same way as in ReleaseFuture.
  if (Entry* entry = FindLocked(handle)) ++entry->reference_count;
}

void ReferenceCountedFutureImpl::ReleaseFuture(const FutureHandle& handle) {
  DeferredDeletes deferred;
  MutexLock lock(mutex_);
  if (FindLocked(handle) != nullptr) ReleaseLocked(handle.id(), &deferred);
}

FutureStatus ReferenceCountedFutureImpl::GetFutureStatus(const FutureHandle& handle) const {
  MutexLock lock(mutex_);
  const Entry* entry = FindLocked(handle);
  return entry == nullptr ? kFutureStatusInvalid : entry->status;
}

int ReferenceCountedFutureImpl::GetFutureError(const FutureHandle& handle) const {
  MutexLock lock(mutex_);
  const Entry* entry = FindLocked(handle);
  return entry == nullptr ? kFutureInvalidError : entry->error;
}

std::string ReferenceCountedFutureImpl::GetFutureErrorMessage(const FutureHandle& handle) const {
  MutexLock lock(mutex_);
  const Entry* entry = FindLocked(handle);
  return entry == nullptr ? std::string(kFutureInvalidErrorMessage) : entry->error_message;
}

const void* ReferenceCountedFutureImpl::GetFutureResult(const FutureHandle& handle) const {
  MutexLock lock(mutex_);
  const Entry* entry = FindLocked(handle);
  // Null until the future completes, even when data was set at allocation.
  if (entry == nullptr || entry->status != kFutureStatusComplete) return nullptr;
  return entry->data;
}

bool ReferenceCountedFutureImpl::ValidFuture(const FutureHandle& handle) const {
  MutexLock lock(mutex_);
  return FindLocked(handle) != nullptr;
}

void ReferenceCountedFutureImpl::SetContextData(const FutureHandle& handle, void* context,
                                                void (*delete_fn)(void*)) {
  DeferredDeletes deferred;
  MutexLock lock(mutex_);
  if (delete_fn == nullptr && context != nullptr) {
    LogAssert("(delete_context_data_fn != nullptr) || (context_data == nullptr)");
  }
  Entry* entry = FindLocked(handle);
  if (entry == nullptr) {
    // Ownership of `context` is always taken: with no entry for the handle, it is freed.
    deferred.Add(delete_fn, context);
    return;
  }
  // The previous context is freed only after the lock is released.
  deferred.Add(entry->context_delete_fn, entry->context_data);
  entry->context_data = context;
  entry->context_delete_fn = delete_fn;
}

void* ReferenceCountedFutureImpl::GetContextData(const FutureHandle& handle) const {
  MutexLock lock(mutex_);
  const Entry* entry = FindLocked(handle);
  return entry == nullptr ? nullptr : entry->context_data;
}

// --- Completion callbacks -------------------------------------------------------

CompletionCallbackHandle ReferenceCountedFutureImpl::AddCompletionCallback(
    const FutureHandle& handle, FutureCompletionCallback callback, void* user_data,
    void (*user_data_delete_fn)(void*), bool single_completion) {
  CompletionCallbackHandle result;
  bool delete_store = false;
  {
    DeferredDeletes deferred;
    MutexLock lock(mutex_);
    Entry* entry = FindLocked(handle);
    // A rejected registration still frees user_data, so the caller never keeps ownership of it.
    if (entry == nullptr || callback == nullptr) {
      deferred.Add(user_data_delete_fn, user_data);
      return CompletionCallbackHandle();
    }
    const CallbackRecord record{callback, user_data, user_data_delete_fn};
    // The reference is dropped when the record runs, is removed, or is replaced.
    ++entry->reference_count;  // the record's
    if (single_completion) {
      const bool replaced = entry->has_single;
      const CallbackRecord old = entry->single;
      entry->single = record;
      entry->has_single = true;
      if (replaced) {
        deferred.Add(old.user_data_delete_fn, old.user_data);
        ReleaseLocked(handle.id(), &deferred);  // cannot be the last: the new record holds one
      }
    } else {
      entry->callbacks.push_back(record);
    }
    // A pending future returns a handle that can be used for removal. On a completed future the
    // callback runs now, on this thread, and the returned handle stays invalid.
    if (entry->status == kFutureStatusPending) {
      result = CompletionCallbackHandle(callback, user_data, user_data_delete_fn);
    } else {
      EnterCallbacksLocked();
      RunCallbacksLocked(handle.id(), &deferred);
      delete_store = ExitCallbacksLocked();
    }
  }
  if (delete_store) delete this;
  return result;
}

void ReferenceCountedFutureImpl::RemoveCompletionCallback(
    const FutureHandle& handle, const CompletionCallbackHandle& callback_handle) {
  DeferredDeletes deferred;
  MutexLock lock(mutex_);
  Entry* entry = FindLocked(handle);
  if (entry == nullptr || !callback_handle.is_valid()) return;
  // At most one match is removed from the single slot and one from the queue.
  int removed = 0;
  if (entry->has_single &&
      SameCallback(callback_handle, entry->single.callback, entry->single.user_data,
                   entry->single.user_data_delete_fn)) {
    entry->has_single = false;
    deferred.Add(entry->single.user_data_delete_fn, entry->single.user_data);
    ++removed;
  }
  auto it = std::find_if(entry->callbacks.begin(), entry->callbacks.end(),
                         [&callback_handle](const CallbackRecord& record) {
                           return SameCallback(callback_handle, record.callback, record.user_data,
                                               record.user_data_delete_fn);
                         });
  if (it != entry->callbacks.end()) {
    deferred.Add(it->user_data_delete_fn, it->user_data);
    entry->callbacks.erase(it);
    ++removed;
  }
  // Each removed record drops its reference; `entry` may go with the last.
  for (int i = 0; i < removed; ++i) ReleaseLocked(handle.id(), &deferred);
}

CompletionCallbackHandle ReferenceCountedFutureImpl::AddCompletionCallbackLambda(
    const FutureHandle& handle, std::function<void(const FutureBase&)> callback,
    bool single_completion) {
  // An empty function is rejected before anything is allocated.
  if (!callback) return CompletionCallbackHandle();
  // The heap copy is freed by DeleteStdFunction when the record runs, is removed, is replaced or
  // is destroyed.
  return AddCompletionCallback(handle, &CallStdFunction,
                               new std::function<void(const FutureBase&)>(std::move(callback)),
                               &DeleteStdFunction, single_completion);
}

// --- Cleanup --------------------------------------------------------------------

void ReferenceCountedFutureImpl::RegisterFutureForCleanup(FutureBase* future) {
  // DetachFuture runs for each registered view when the destructor calls CleanupAll.
  future_notifier_.RegisterObject(future, &DetachFuture);
}

void ReferenceCountedFutureImpl::UnregisterFutureForCleanup(FutureBase* future) {
  future_notifier_.UnregisterObject(future);
}

void ReferenceCountedFutureImpl::DetachFuture(void* object) {
  auto* future = static_cast<FutureBase*>(object);
  FutureApiInterface* api = future->api();
  // TakeForStore detaches the view and keeps its reference as a bare handle, to be released later.
  const FutureHandle handle = future->TakeForStore();
  // Only the destructor runs this notifier, on its own thread; it releases
  // the collected references once the notifiers are done.
  if (api != nullptr) static_cast<ReferenceCountedFutureImpl*>(api)->detached_.push_back(handle);
}

bool ReferenceCountedFutureImpl::IsSafeToDelete() const {
  MutexLock lock(mutex_);
  // Any thread inside callbacks, or any pending future, makes deletion unsafe.
  if (!callback_threads_.empty()) return false;
  for (const auto& [id, entry] : entries_) {
    if (entry->status == kFutureStatusPending) return false;
  }
  return true;
}

bool ReferenceCountedFutureImpl::IsReferencedExternally() const {
  std::vector<FutureHandle> slot_handles;
  {
    MutexLock lock(slots_mutex_);
    for (const FutureBase& slot : last_results_) slot_handles.push_back(slot.GetHandle());
  }
  MutexLock lock(mutex_);
  int64_t references = 0;
  for (const auto& [id, entry] : entries_) references += entry->reference_count;
  int64_t slot_references = 0;
  for (const FutureHandle& handle : slot_handles) {
    if (FindLocked(handle) != nullptr) ++slot_references;
  }
  // Each slot holding a live future is assumed to account for one reference. Example: two entries
  // with one reference each, both held in slots, give 2 > 2, which is false; one more outside
  // handle gives 3 > 2, which is true.
  return references > slot_references;
}

bool ReferenceCountedFutureImpl::DeleteWhenCallbacksFinish() {
  MutexLock lock(mutex_);
  // With no callbacks running, this returns false and the caller must delete the store itself;
  // otherwise the last ExitCallbacksLocked deletes it.
  if (callback_threads_.empty()) return false;
  delete_when_safe_ = true;
  return true;
}

}  // namespace firebase
