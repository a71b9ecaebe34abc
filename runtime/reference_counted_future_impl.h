// ReferenceCountedFutureImpl: the store of futures of one API object (an
// Auth, a Database, a RemoteConfig, an AppCheck client). The API object
// allocates a future per call, hands a view of it to the caller, and later
// completes it from whatever thread finished the work:
//
//   SafeFutureHandle<Token> handle = futures_.SafeAlloc<Token>(kFnGetToken);
//   scheduler_.Schedule([this, handle] {
//     futures_.CompleteWithResult(handle, 0, "", FetchToken());
//   });
//   return futures_.MakeFuture(handle);
//
// Each asynchronous operation may own a last-result slot, which always views
// the future most recently allocated for it.
//
// Threads: every member may be called from any thread. One recursive mutex
// guards the entries; completion callbacks and the user-data, result and
// context delete functions run with it released. Lock order: store mutex,
// then the notifiers' mutexes; a view's own mutex is a leaf.
//
// Destruction detaches every view and handle that is still around (they then
// read as invalid) and destroys the entries left, logging a warning for each.
// If completions are running callbacks on other threads, the destructor waits
// for them to finish first. Destroying a store from inside one of its own
// callbacks is a programming error; the FutureManager defers such deletions
// instead (DeleteWhenCallbacksFinish).
#ifndef QUILLMERE_RUNTIME_REFERENCE_COUNTED_FUTURE_IMPL_H_
#define QUILLMERE_RUNTIME_REFERENCE_COUNTED_FUTURE_IMPL_H_

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "runtime/cleanup_notifier.h"
#include "runtime/future.h"
#include "runtime/mutex.h"

namespace firebase {

class ReferenceCountedFutureImpl : public FutureApiInterface {
 public:
  // The function index of futures that touch no last-result slot.
  static constexpr int kNoFunctionIndex = -1;

  // `last_result_count` slots, one per asynchronous operation.
  explicit ReferenceCountedFutureImpl(size_t last_result_count);
  ~ReferenceCountedFutureImpl() override;

  ReferenceCountedFutureImpl(const ReferenceCountedFutureImpl&) = delete;
  ReferenceCountedFutureImpl& operator=(const ReferenceCountedFutureImpl&) = delete;

  // Allocates a pending future owning `data` (deleted with `data_delete_fn`,
  // which must not be null when `data` is not). When `fn_idx` names a slot,
  // the slot now views the new future. The handle holds one reference.
  SafeFutureHandleBase AllocFuture(int fn_idx, void* data = nullptr,
                                   void (*data_delete_fn)(void*) = nullptr);

  // Allocates a future whose result is a value-initialised T (or, for the
  // second form, a copy of `initial`). T may be void: no result.
  template <typename T>
  SafeFutureHandle<T> SafeAlloc(int fn_idx = kNoFunctionIndex) {
    if constexpr (std::is_void_v<T>) {
      return SafeFutureHandle<T>(AllocFuture(fn_idx));
    } else {
      return SafeFutureHandle<T>(AllocFuture(fn_idx, new T(), &DeleteResult<T>));
    }
  }
  template <typename T>
  SafeFutureHandle<T> SafeAlloc(int fn_idx, const T& initial) {
    return SafeFutureHandle<T>(AllocFuture(fn_idx, new T(initial), &DeleteResult<T>));
  }

  // Completes a pending future: stores the error and message (null reads as
  // empty), lets `populate(T* result)` write the result under the store's
  // lock, completes the proxies of the future, then runs its callbacks on
  // this thread. Completing an invalid or released handle does nothing;
  // completing twice is a programming error (logged at assert level; the
  // second completion changes nothing).
  template <typename T, typename F>
  void Complete(const SafeFutureHandle<T>& handle, int error, const char* error_message,
                F&& populate) {
    using Populate = std::remove_reference_t<F>;
    CompleteHandle(
        handle.get(), error, error_message,
        [](void* data, void* context) {
          if constexpr (std::is_void_v<T>) {
            (*static_cast<Populate*>(context))();
          } else {
            (*static_cast<Populate*>(context))(static_cast<T*>(data));
          }
        },
        &populate);
  }
  template <typename T>
  void Complete(const SafeFutureHandle<T>& handle, int error,
                const char* error_message = nullptr) {
    CompleteHandle(handle.get(), error, error_message, nullptr, nullptr);
  }
  template <typename T>
  void CompleteWithResult(const SafeFutureHandle<T>& handle, int error, const char* error_message,
                          const T& result) {
    Complete(handle, error, error_message, [&result](T* data) { *data = result; });
  }
  // The untyped form. `populate(result_data, context)` may be null.
  void CompleteHandle(const FutureHandle& handle, int error, const char* error_message,
                      void (*populate)(void* data, void* context), void* context);

  template <typename T>
  Future<T> MakeFuture(const SafeFutureHandle<T>& handle) {
    return Future<T>(this, handle.get());
  }

  // A view of the future last allocated for `fn_idx` (invalid before the
  // first allocation or for an index without a slot).
  FutureBase LastResult(int fn_idx);
  // While that future is pending: a new future that completes with it (same
  // error and message, result shared with it). Otherwise the same view as
  // LastResult.
  FutureBase LastResultProxy(int fn_idx);

  // Attaches context data, deleted with the entry by `delete_fn` (which must
  // not be null when `context` is not; replaced context is deleted at once).
  void SetContextData(const FutureHandle& handle, void* context, void (*delete_fn)(void*));
  void* GetContextData(const FutureHandle& handle) const;

  bool ValidFuture(const FutureHandle& handle) const;

  // No pending future and no completion running callbacks.
  bool IsSafeToDelete() const;
  // More references than the last-result slots account for.
  bool IsReferencedExternally() const;
  // When completions are running callbacks on some thread, marks the store
  // so that the last of them deletes it when done, and returns true.
  // Otherwise returns false: the caller deletes the store itself.
  bool DeleteWhenCallbacksFinish();

  // FutureApiInterface.
  void ReferenceFuture(const FutureHandle& handle) override;
  void ReleaseFuture(const FutureHandle& handle) override;
  FutureStatus GetFutureStatus(const FutureHandle& handle) const override;
  int GetFutureError(const FutureHandle& handle) const override;
  std::string GetFutureErrorMessage(const FutureHandle& handle) const override;
  const void* GetFutureResult(const FutureHandle& handle) const override;
  CompletionCallbackHandle AddCompletionCallback(const FutureHandle& handle,
                                                 FutureCompletionCallback callback,
                                                 void* user_data,
                                                 void (*user_data_delete_fn)(void*),
                                                 bool single_completion) override;
  void RemoveCompletionCallback(const FutureHandle& handle,
                                const CompletionCallbackHandle& callback_handle) override;
  CompletionCallbackHandle AddCompletionCallbackLambda(
      const FutureHandle& handle, std::function<void(const FutureBase&)> callback,
      bool single_completion) override;
  void RegisterFutureForCleanup(FutureBase* future) override;
  void UnregisterFutureForCleanup(FutureBase* future) override;

 private:
  struct Entry;
  struct CallbackRecord {
    FutureCompletionCallback callback = nullptr;
    void* user_data = nullptr;
    void (*user_data_delete_fn)(void*) = nullptr;
  };
  // Delete functions collected under the lock and run once it is released
  // (declare before the MutexLock so that it runs after the unlock).
  class DeferredDeletes;

  template <typename T>
  static void DeleteResult(void* data) {
    delete static_cast<T*>(data);
  }

  Entry* FindLocked(const FutureHandle& handle) const QM_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void ReleaseLocked(FutureHandleId id, DeferredDeletes* deferred)
      QM_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void DestroyEntryLocked(FutureHandleId id, std::unique_ptr<Entry> entry,
                          DeferredDeletes* deferred) QM_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Runs every callback of `id`, releasing the lock around each call.
  void RunCallbacksLocked(FutureHandleId id, DeferredDeletes* deferred)
      QM_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Brackets every stretch in which this thread may run callbacks. Exit
  // returns true when the caller must delete the store once it has released
  // the lock (it was marked for deletion and this was the last stretch).
  void EnterCallbacksLocked() QM_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  bool ExitCallbacksLocked() QM_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  bool InCallbacksOnThisThreadLocked() const QM_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void ReplaceSlot(int fn_idx, const FutureHandle& handle);
  static void DetachFuture(void* future);

  mutable Mutex mutex_{Mutex::kModeRecursive};
  std::map<FutureHandleId, std::unique_ptr<Entry>> entries_ QM_GUARDED_BY(mutex_);
  FutureHandleId next_id_ QM_GUARDED_BY(mutex_) = 1;
  // Threads currently running this store's callbacks (one element per
  // running completion, so a thread nested in its own callbacks appears
  // more than once).
  std::vector<std::thread::id> callback_threads_ QM_GUARDED_BY(mutex_);
  std::condition_variable_any callbacks_finished_;
  bool delete_when_safe_ QM_GUARDED_BY(mutex_) = false;
  bool deleting_ QM_GUARDED_BY(mutex_) = false;

  // Guards the slot views as a group, so that a newer allocation is never
  // overwritten by an older one. Taken before the store mutex, never after.
  mutable Mutex slots_mutex_{Mutex::kModeNonRecursive};
  std::vector<FutureBase> last_results_ QM_GUARDED_BY(slots_mutex_);

  const size_t last_result_count_;

  // Handles of views detached by the destructor; touched only by the
  // destroying thread. Declared before the notifiers so that it outlives
  // them.
  std::vector<FutureHandle> detached_;
  // Handles the destructor zeroes (found by SafeFutureHandleBase through
  // CleanupNotifier::FindByOwner(this)) and views it detaches.
  CleanupNotifier handle_notifier_;
  CleanupNotifier future_notifier_;
};

}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_REFERENCE_COUNTED_FUTURE_IMPL_H_
