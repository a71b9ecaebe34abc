// Futures: handles to results that complete later, on whatever thread
// finishes the work, with an integer error code (0 = success), an error
// message and a typed result.
//
// Pieces, bottom up:
//   FutureHandle            an entry's ID plus its store; a plain value.
//   SafeFutureHandle<T>     what a client keeps while it works on a future;
//                           holds one reference and is zeroed when the store
//                           goes away.
//   FutureApiInterface      the store's operations (the only implementation is
//                           ReferenceCountedFutureImpl, one per API object).
//   FutureBase, Future<T>   the public views that callers hold, query, wait
//                           on and attach completion callbacks to.
//
// Threads: views and handles may be used on any thread, like shared_ptr: one
// object may be read from several threads at once, but assigning or releasing
// an object races with any other use of that same object. Completion
// callbacks run on the thread that completes the future, never under the
// store's lock; a callback added to a future that is already complete runs at
// once on the thread that adds it. The store must not be destroyed while
// other threads still use its futures; views and handles left over after it
// is destroyed are detached and read as invalid.
#ifndef QUILLMERE_RUNTIME_FUTURE_H_
#define QUILLMERE_RUNTIME_FUTURE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "runtime/mutex.h"

namespace firebase {

enum FutureStatus {
  kFutureStatusComplete = 0,
  kFutureStatusPending = 1,
  // The view or handle refers to nothing.
  kFutureStatusInvalid = 2,
};

// Error code and message that queries on an invalid future return.
constexpr int kFutureInvalidError = -1;
constexpr const char kFutureInvalidErrorMessage[] = "Invalid Future";

using FutureHandleId = uint64_t;
constexpr FutureHandleId kInvalidFutureHandleId = 0;

class FutureApiInterface;
class FutureBase;
class ReferenceCountedFutureImpl;
template <typename T>
class Future;

// Runs on the completing thread with a view of the completed future.
using FutureCompletionCallback = void (*)(const FutureBase& future, void* user_data);

// Names one entry of one store. Holds no reference: copying it keeps nothing
// alive. ID 0 is never issued and means invalid.
class FutureHandle {
 public:
  FutureHandle() = default;
  FutureHandle(FutureHandleId id, FutureApiInterface* api) : id_(id), api_(api) {}

  FutureHandleId id() const { return id_; }
  FutureApiInterface* api() const { return api_; }
  bool is_valid() const { return id_ != kInvalidFutureHandleId && api_ != nullptr; }

  friend bool operator==(const FutureHandle& a, const FutureHandle& b) {
    return a.id_ == b.id_ && a.api_ == b.api_;
  }

 private:
  FutureHandleId id_ = kInvalidFutureHandleId;
  FutureApiInterface* api_ = nullptr;
};

// One reference to a store entry, registered with the store so that the
// store's destruction zeroes it (it then reads as invalid and releases
// nothing). Copies reference again; destruction releases. Made by
// ReferenceCountedFutureImpl::SafeAlloc and AllocFuture.
class SafeFutureHandleBase {
 public:
  SafeFutureHandleBase() = default;
  SafeFutureHandleBase(const SafeFutureHandleBase& other);
  SafeFutureHandleBase(SafeFutureHandleBase&& other) noexcept;
  SafeFutureHandleBase& operator=(const SafeFutureHandleBase& other);
  SafeFutureHandleBase& operator=(SafeFutureHandleBase&& other) noexcept;
  ~SafeFutureHandleBase();

  const FutureHandle& get() const { return handle_; }
  bool is_valid() const { return handle_.is_valid(); }

 protected:
  friend class ReferenceCountedFutureImpl;
  // Adopts the reference that the store took for `handle`.
  explicit SafeFutureHandleBase(const FutureHandle& handle);

 private:
  void Register();
  void Unregister();
  // Drops the reference (if any) and becomes invalid.
  void Reset();
  static void ClearFromStore(void* self);

  FutureHandle handle_;
};

// The typed handle clients allocate and complete with; T is the result type
// (void for futures without a result).
template <typename T>
class SafeFutureHandle : public SafeFutureHandleBase {
 public:
  SafeFutureHandle() = default;
  // Retypes an untyped handle, keeping its reference.
  explicit SafeFutureHandle(SafeFutureHandleBase&& untyped)
      : SafeFutureHandleBase(std::move(untyped)) {}
};

// What AddCompletionCallback returns, for RemoveCompletionCallback. Empty
// when the callback already ran (the future was complete) or was refused.
class CompletionCallbackHandle {
 public:
  CompletionCallbackHandle() = default;
  CompletionCallbackHandle(FutureCompletionCallback callback, void* user_data,
                           void (*user_data_delete_fn)(void*))
      : callback_(callback), user_data_(user_data), user_data_delete_fn_(user_data_delete_fn) {}

  bool is_valid() const { return callback_ != nullptr; }
  FutureCompletionCallback callback() const { return callback_; }
  void* user_data() const { return user_data_; }
  void (*user_data_delete_fn() const)(void*) { return user_data_delete_fn_; }

 private:
  FutureCompletionCallback callback_ = nullptr;
  void* user_data_ = nullptr;
  void (*user_data_delete_fn_)(void*) = nullptr;
};

// The store operations behind views. Every operation may be called from any
// thread; an unknown or invalid handle reads as an invalid future.
class FutureApiInterface {
 public:
  virtual ~FutureApiInterface();
  virtual void ReferenceFuture(const FutureHandle& handle) = 0;
  // Drops one reference; the last one destroys the entry, its result and its
  // remaining callbacks (their user-data delete functions run).
  virtual void ReleaseFuture(const FutureHandle& handle) = 0;
  virtual FutureStatus GetFutureStatus(const FutureHandle& handle) const = 0;
  // kFutureInvalidError for an invalid handle.
  virtual int GetFutureError(const FutureHandle& handle) const = 0;
  // kFutureInvalidErrorMessage for an invalid handle.
  virtual std::string GetFutureErrorMessage(const FutureHandle& handle) const = 0;
  // The result, only once complete; otherwise null.
  virtual const void* GetFutureResult(const FutureHandle& handle) const = 0;
  // Adds a callback; `single_completion` replaces the one single callback
  // (whose user data is deleted), otherwise the callback joins the list. The
  // store owns `user_data` from here on and calls `user_data_delete_fn` (when
  // not null) once the callback has run or has been removed, also when the
  // add is refused. On a complete future the callbacks run at once on this
  // thread and the returned handle is empty.
  virtual CompletionCallbackHandle AddCompletionCallback(const FutureHandle& handle,
                                                         FutureCompletionCallback callback,
                                                         void* user_data,
                                                         void (*user_data_delete_fn)(void*),
                                                         bool single_completion) = 0;
  // Removes the single callback and the first listed callback that match all
  // three values of `callback_handle`; their user data is deleted.
  virtual void RemoveCompletionCallback(const FutureHandle& handle,
                                        const CompletionCallbackHandle& callback_handle) = 0;
  virtual CompletionCallbackHandle AddCompletionCallbackLambda(
      const FutureHandle& handle, std::function<void(const FutureBase&)> callback,
      bool single_completion) = 0;
  // Views register so that the store can detach them when it goes.
  virtual void RegisterFutureForCleanup(FutureBase* future) = 0;
  virtual void UnregisterFutureForCleanup(FutureBase* future) = 0;
};

// An untyped view of a future. Holding a view keeps the entry (and its
// result) alive; copies reference again. A default-constructed view, a
// released one and one whose store has gone are invalid: status
// kFutureStatusInvalid, error -1, message "Invalid Future", no result.
class FutureBase {
 public:
  static constexpr int kWaitTimeoutInfinite = -1;

  FutureBase() = default;
  // References the entry and registers with the store.
  FutureBase(FutureApiInterface* api, const FutureHandle& handle);
  FutureBase(const FutureBase& other);
  FutureBase(FutureBase&& other) noexcept;
  FutureBase& operator=(const FutureBase& other);
  FutureBase& operator=(FutureBase&& other) noexcept;
  ~FutureBase();

  // Drops this view's reference; the view becomes invalid.
  void Release();

  FutureStatus status() const;
  int error() const;
  std::string error_message() const;
  // Null until complete, and for futures allocated without a result.
  const void* result_void() const;

  // Sets the single completion callback, replacing an earlier one.
  void OnCompletion(FutureCompletionCallback callback, void* user_data) const;
  void OnCompletion(std::function<void(const FutureBase&)> callback) const;
  // Adds to the list of callbacks, which run after the single one in the
  // order they were added.
  CompletionCallbackHandle AddOnCompletion(FutureCompletionCallback callback,
                                           void* user_data) const;
  CompletionCallbackHandle AddOnCompletion(std::function<void(const FutureBase&)> callback) const;
  void RemoveOnCompletion(const CompletionCallbackHandle& callback_handle) const;

  // Blocks until the future is complete or `timeout_ms` milliseconds have
  // passed (kWaitTimeoutInfinite: no limit). Returns whether it completed.
  // Must not be called on the thread that would complete the future. An
  // invalid view never completes: a timed wait runs out its time, an
  // unlimited one returns false at once.
  bool Wait(int timeout_ms) const;

  FutureHandle GetHandle() const;
  FutureApiInterface* api() const;

  friend bool operator==(const FutureBase& a, const FutureBase& b) {
    return a.api() == b.api() && a.GetHandle() == b.GetHandle();
  }

 protected:
  CompletionCallbackHandle AddCompletionCallbackInternal(FutureCompletionCallback callback,
                                                         void* user_data,
                                                         void (*user_data_delete_fn)(void*),
                                                         bool single) const;

 private:
  friend class ReferenceCountedFutureImpl;
  struct AdoptTag {};
  // For the store: a view that neither references nor registers. The store
  // takes the reference itself and calls TakeForStore before the view dies.
  FutureBase(FutureApiInterface* api, const FutureHandle& handle, AdoptTag);
  // Empties the view without releasing; returns what it held.
  FutureHandle TakeForStore();
  // Reads both fields consistently.
  void Snapshot(FutureApiInterface** api, FutureHandle* handle) const;
  // Replaces the fields with (api, handle), whose reference the caller has
  // already taken, fixing the registration and releasing the old reference.
  void Assign(FutureApiInterface* api, const FutureHandle& handle);

  // A leaf lock: held only to read or swap the two fields, never while
  // calling into a store or a notifier.
  mutable Mutex mutex_{Mutex::kModeNonRecursive};
  FutureApiInterface* api_ QM_GUARDED_BY(mutex_) = nullptr;
  FutureHandle handle_ QM_GUARDED_BY(mutex_);
};

namespace internal {

template <typename T>
struct TypedCallbackData {
  void (*callback)(const Future<T>& future, void* user_data);
  void* user_data;
};

}  // namespace internal

// A view whose result has type T.
template <typename T>
class Future : public FutureBase {
 public:
  using TypedCompletionCallback = void (*)(const Future<T>& future, void* user_data);

  Future() = default;
  Future(FutureApiInterface* api, const FutureHandle& handle) : FutureBase(api, handle) {}
  // Retypes a view; the caller knows the result type.
  explicit Future(const FutureBase& untyped) : FutureBase(untyped) {}

  const T* result() const { return static_cast<const T*>(result_void()); }

  void OnCompletion(TypedCompletionCallback callback, void* user_data) const {
    AddTyped(callback, user_data, /*single=*/true);
  }
  void OnCompletion(std::function<void(const Future<T>&)> callback) const {
    FutureBase::OnCompletion(Untyped(std::move(callback)));
  }
  CompletionCallbackHandle AddOnCompletion(TypedCompletionCallback callback,
                                           void* user_data) const {
    return AddTyped(callback, user_data, /*single=*/false);
  }
  CompletionCallbackHandle AddOnCompletion(std::function<void(const Future<T>&)> callback) const {
    return FutureBase::AddOnCompletion(Untyped(std::move(callback)));
  }

 private:
  static void RunTyped(const FutureBase& future, void* data) {
    auto* typed = static_cast<internal::TypedCallbackData<T>*>(data);
    typed->callback(Future<T>(future), typed->user_data);
  }
  static void DeleteTyped(void* data) { delete static_cast<internal::TypedCallbackData<T>*>(data); }

  CompletionCallbackHandle AddTyped(TypedCompletionCallback callback, void* user_data,
                                    bool single) const {
    if (callback == nullptr) return CompletionCallbackHandle();
    auto* data = new internal::TypedCallbackData<T>{callback, user_data};
    return AddCompletionCallbackInternal(&RunTyped, data, &DeleteTyped, single);
  }

  static std::function<void(const FutureBase&)> Untyped(
      std::function<void(const Future<T>&)> callback) {
    if (!callback) return nullptr;
    return [callback = std::move(callback)](const FutureBase& future) {
      callback(Future<T>(future));
    };
  }
};

}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_FUTURE_H_
