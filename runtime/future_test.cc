/*
 * Exercises ReferenceCountedFutureImpl and the Future views it hands out: allocation, completion
 * with and without a result, invalid views, completion callbacks and their user data, last-result
 * slots and proxies, reference counting, context data, destruction of the store, and waiting. Each
 * test allocates entries through the fixture's impl_, gets views with MakeFuture, completes
 * through impl_, and reads back through the views. Tracked counts live result objects, so TearDown
 * can check that destroying the store left no result behind. Calls records callback names and
 * threads behind a mutex, so order and thread can be compared after completion. Several tests use
 * ScopedLogCapture to match assertion and warning text exactly.
 */
#include "runtime/future.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/log.h"
#include "runtime/mutex.h"
#include "runtime/reference_counted_future_impl.h"
#include "runtime/semaphore.h"
#include "runtime/testing/scoped_log_capture.h"

namespace firebase {
namespace {

// Function slots for LastResult. kFnCount is the slot count given to the store, so kFnCount itself
// is out of range, as LastResultFollowsTheLatestAllocation checks.
enum Fn { kFnFetch = 0, kFnSave = 1, kFnCount = 2 };

// A result type that counts its live instances, so tests see when an entry
// (and with it its result) is destroyed.
struct Tracked {
  // Every construction path increments live and the destructor decrements it, so live equals the
  // number of Tracked objects in existence. Copy assignment stays defaulted because it creates no
  // new object.
  Tracked() { ++live; }
  Tracked(const Tracked& other) : value(other.value) { ++live; }
  Tracked& operator=(const Tracked& other) = default;
  ~Tracked() { --live; }
  std::string value;
  // One inline atomic counter is shared by all tests and threads. TearDown expects it back at zero
  // once the store and every local Tracked are gone.
  static inline std::atomic<int> live{0};
};

using testing::ScopedLogCapture;

// Records callback runs (name and thread) in order.
struct Calls {
  // Both vectors grow under the same lock, so names[i] and threads[i] describe the same run.
  void Add(const std::string& name) {
    MutexLock lock(mutex);
    names.push_back(name);
    threads.push_back(std::this_thread::get_id());
  }
  // Returns a copy taken under the lock, so the comparison does not race with a later Add from the
  // completing thread.
  std::vector<std::string> Names() {
    MutexLock lock(mutex);
    return names;
  }
  Mutex mutex;
  std::vector<std::string> names;
  std::vector<std::thread::id> threads;
};

// User data for function-pointer callbacks: a name, where to record, and a
// counter of deletions.
struct Note {
  // calls and deleted are borrowed from the test. The Note itself is heap-allocated and freed only
  // by DeleteNote.
  std::string name;
  Calls* calls;
  int* deleted;
};
// Fits the function-pointer callback shape. It only records the run and leaves the Note alive,
// because freeing it is the job of the deleter passed alongside.
void RecordNote(const FutureBase&, void* data) {
  auto* note = static_cast<Note*>(data);
  note->calls->Add(note->name);
}
// Counts before deleting, so a test can tell how many Notes were freed and at which step.
void DeleteNote(void* data) {
  auto* note = static_cast<Note*>(data);
  ++*note->deleted;
  delete note;
}

// These are the fixed readings the tests expect from any view not tied to a live entry: invalid
// status, error -1, the message "Invalid Future", and no result.
void ExpectInvalid(const FutureBase& future) {
  EXPECT_EQ(future.status(), kFutureStatusInvalid);
  EXPECT_EQ(future.error(), -1);
  EXPECT_EQ(future.error_message(), "Invalid Future");
  EXPECT_EQ(future.result_void(), nullptr);
}

class FutureTest : public ::testing::Test {
 protected:
  // Resets the store first so that its entries and their results are destroyed. A nonzero live
  // count afterwards means some Tracked outlived its entry. Tests that already reset impl_ leave
  // it null, and reset on null does nothing.
  void TearDown() override {
    impl_.reset();
    EXPECT_EQ(Tracked::live, 0) << "a result outlived its entry";
  }
  std::unique_ptr<ReferenceCountedFutureImpl> impl_ =
      std::make_unique<ReferenceCountedFutureImpl>(kFnCount);
};

TEST_F(FutureTest, CompletionSetsStatusErrorMessageAndResult) {
  struct Case {
    const char* name;
    int error;
    const char* message;
    std::optional<std::string> result;  // written by the completion when set
    std::string expected_message;
    std::string expected_value;
  };
  // Without a result, Complete leaves the value the entry was allocated with, so expected_value is
  // "initial". With a result, CompleteWithResult replaces it even when error is nonzero, as the
  // fourth case shows.
  const Case cases[] = {
      {"success with result", 0, "", "token", "", "token"},
      {"error keeps the initial result", 7, "boom", std::nullopt, "boom", "initial"},
      {"null message reads as empty", 3, nullptr, std::nullopt, "", "initial"},
      {"error with a result", 2, "partial", "half", "partial", "half"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value the entry's result starts from. It is a separate local, destroyed at the end of
    // each iteration, so it never adds to live at TearDown.
    Tracked initial;
    initial.value = "initial";
    SafeFutureHandle<Tracked> handle = impl_->SafeAlloc<Tracked>(kFnFetch, initial);
    Future<Tracked> future = impl_->MakeFuture(handle);
    EXPECT_EQ(future.status(), kFutureStatusPending);
    EXPECT_EQ(future.error(), 0);
    EXPECT_EQ(future.error_message(), "");
    EXPECT_EQ(future.result(), nullptr) << "no result before completion";

    if (c.result) {
      Tracked value;
      value.value = *c.result;
      impl_->CompleteWithResult(handle, c.error, c.message, value);
    } else {
      // In the third case a null message is expected to read back as an empty string.
      impl_->Complete(handle, c.error, c.message);
    }
    EXPECT_EQ(future.status(), kFutureStatusComplete);
    EXPECT_EQ(future.error(), c.error);
    EXPECT_EQ(future.error_message(), c.expected_message);
    ASSERT_NE(future.result(), nullptr);
    EXPECT_EQ(future.result()->value, c.expected_value);
  }
}

TEST_F(FutureTest, FutureWithoutResultReadsNullResult) {
  SafeFutureHandle<void> handle = impl_->SafeAlloc<void>(kFnSave);
  Future<void> future = impl_->MakeFuture(handle);
  bool populated = false;
  // A void entry has no result storage, so result_void stays null. The lambda passed to Complete
  // has run by the time Complete returns, since populated is checked right after.
  impl_->Complete(handle, 5, "no space", [&populated] { populated = true; });
  EXPECT_TRUE(populated);
  EXPECT_EQ(future.status(), kFutureStatusComplete);
  EXPECT_EQ(future.error(), 5);
  EXPECT_EQ(future.error_message(), "no space");
  EXPECT_EQ(future.result_void(), nullptr);
}

TEST_F(FutureTest, InvalidViewsReadAsInvalid) {
  SafeFutureHandle<Tracked> handle = impl_->SafeAlloc<Tracked>(kFnFetch);
  Future<Tracked> released = impl_->MakeFuture(handle);
  // Release detaches this view only. handle still holds the entry, which stays pending, as the
  // last check shows.
  released.Release();
  FutureBase default_constructed;
  // A handle naming another store's entry is not this store's future.
  ReferenceCountedFutureImpl other(1);
  // Built with impl_ as the API but with a FutureHandle naming other, so a matching id alone does
  // not make it this store's future.
  FutureBase foreign(impl_.get(), FutureHandle(handle.get().id(), &other));
  struct Case {
    const char* name;
    const FutureBase* future;
  };
  const Case cases[] = {
      {"default constructed", &default_constructed},
      {"released", &released},
      {"foreign handle", &foreign},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectInvalid(*c.future);
    // Waiting on any of these invalid views reports false.
    EXPECT_FALSE(c.future->Wait(1));
  }
  // The entry itself is untouched by all of that.
  EXPECT_EQ(impl_->GetFutureStatus(handle.get()), kFutureStatusPending);
}

TEST_F(FutureTest, SecondCompletionIsAnAssertionAndChangesNothing) {
  ScopedLogCapture log;
  SafeFutureHandle<Tracked> handle = impl_->SafeAlloc<Tracked>(kFnFetch);
  Future<Tracked> future = impl_->MakeFuture(handle);
  int runs = 0;
  future.AddOnCompletion([&runs](const Future<Tracked>&) { ++runs; });
  Tracked first;
  first.value = "first";
  impl_->CompleteWithResult(handle, 0, "ok", first);
  // A first completion on a pending entry logs no assertion.
  EXPECT_TRUE(log.At(kLogLevelAssert).empty());

  Tracked second;
  second.value = "second";
  // This second completion trips the pending-status assertion, which is logged rather than
  // aborting. The first completion's error, message and result stay, and callbacks do not run
  // again, so runs stays 1.
  impl_->CompleteWithResult(handle, 9, "again", second);
  EXPECT_EQ(log.At(kLogLevelAssert),
            std::vector<std::string>{"GetFutureStatus(handle) == kFutureStatusPending"});
  EXPECT_EQ(future.error(), 0);
  EXPECT_EQ(future.error_message(), "ok");
  EXPECT_EQ(future.result()->value, "first");
  EXPECT_EQ(runs, 1);
}

TEST_F(FutureTest, CallbacksRunOnCompletingThreadSingleFirstThenListInOrder) {
  Calls calls;
  int deleted = 0;
  SafeFutureHandle<Tracked> handle = impl_->SafeAlloc<Tracked>(kFnFetch);
  Future<Tracked> future = impl_->MakeFuture(handle);
  // false adds to the callback list. true sets the single callback slot instead, as
  // NewSingleCallbackReplacesTheOldOne shows.
  CompletionCallbackHandle first = impl_->AddCompletionCallback(
      handle.get(), &RecordNote, new Note{"list 1", &calls, &deleted}, &DeleteNote, false);
  EXPECT_TRUE(first.is_valid()) << "a pending future hands back a removable handle";
  future.AddOnCompletion([&calls](const Future<Tracked>& f) {
    EXPECT_EQ(f.status(), kFutureStatusComplete);
    EXPECT_EQ(f.result()->value, "done");
    calls.Add("list 2");
  });
  // OnCompletion fills the single slot. Although it is added third, it is expected to run before
  // every list entry, and the list entries run in the order they were added.
  future.OnCompletion([&calls](const FutureBase&) { calls.Add("single"); });
  impl_->AddCompletionCallback(handle.get(), &RecordNote, new Note{"list 3", &calls, &deleted},
                               &DeleteNote, false);
  EXPECT_TRUE(calls.Names().empty());

  std::thread::id completer;
  // Completing on a worker lets the recorded thread ids show that callbacks run on the completing
  // thread, not on the thread that added them.
  std::thread worker([&] {
    completer = std::this_thread::get_id();
    Tracked value;
    value.value = "done";
    impl_->CompleteWithResult(handle, 0, nullptr, value);
  });
  // join makes the worker's writes to calls and completer visible before they are read here.
  worker.join();
  EXPECT_EQ(calls.Names(), (std::vector<std::string>{"single", "list 1", "list 2", "list 3"}));
  for (std::thread::id id : calls.threads) EXPECT_EQ(id, completer);
  // Only the two Notes carry a deleter. The lambdas own no user data.
  EXPECT_EQ(deleted, 2) << "user data is deleted once its callback has run";

  // They ran once; a later callback does not rerun them.
  future.AddOnCompletion([&calls](const FutureBase&) { calls.Add("late"); });
  // Five names: the four from completion plus "late", which ran at once because the future was
  // already complete.
  EXPECT_EQ(calls.Names().size(), 5u);
}

TEST_F(FutureTest, CallbackAddedAfterCompletionRunsAtOnceOnTheCaller) {
  struct Case {
    const char* name;
    // Each case adds a callback in one of four forms: typed or untyped view, single or list slot,
    // function object or function pointer with user data.
    std::function<CompletionCallbackHandle(const Future<Tracked>&, Calls*)> add;
  };
  const Case cases[] = {
      {"typed single function object",
       [](const Future<Tracked>& f, Calls* calls) {
         f.OnCompletion([calls](const Future<Tracked>&) { calls->Add("ran"); });
         // The single-slot cases return a default handle, so the final is_valid check holds for
         // them by construction.
         return CompletionCallbackHandle();
       }},
      {"typed list function pointer",
       [](const Future<Tracked>& f, Calls* calls) {
         return f.AddOnCompletion(
             [](const Future<Tracked>& typed, void* data) {
               EXPECT_EQ(typed.result()->value, "v");
               static_cast<Calls*>(data)->Add("ran");
             },
             calls);
       }},
      {"untyped single function pointer",
       [](const Future<Tracked>& f, Calls* calls) {
         // The cast to FutureBase picks the untyped overloads, whose callbacks receive a
         // FutureBase.
         static_cast<const FutureBase&>(f).OnCompletion(
             [](const FutureBase&, void* data) { static_cast<Calls*>(data)->Add("ran"); }, calls);
         return CompletionCallbackHandle();
       }},
      {"untyped list function object",
       [](const Future<Tracked>& f, Calls* calls) {
         return static_cast<const FutureBase&>(f).AddOnCompletion(
             [calls](const FutureBase&) { calls->Add("ran"); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SafeFutureHandle<Tracked> handle = impl_->SafeAlloc<Tracked>(kFnFetch);
    Future<Tracked> future = impl_->MakeFuture(handle);
    Tracked value;
    value.value = "v";
    // The entry completes before any callback is added, so every case covers the already-complete
    // path.
    impl_->CompleteWithResult(handle, 0, "", value);
    Calls calls;
    CompletionCallbackHandle callback = c.add(future, &calls);
    EXPECT_EQ(calls.Names(), std::vector<std::string>{"ran"});
    EXPECT_EQ(calls.threads[0], std::this_thread::get_id());
    // For the list forms, a callback that ran at once leaves nothing to remove, so its handle is
    // invalid.
    EXPECT_FALSE(callback.is_valid());
  }
}

TEST_F(FutureTest, NewSingleCallbackReplacesTheOldOne) {
  Calls calls;
  int deleted = 0;
  SafeFutureHandle<Tracked> handle = impl_->SafeAlloc<Tracked>(kFnFetch);
  // true targets the single slot. Adding a second callback there replaces the first and deletes
  // the first one's user data right away.
  impl_->AddCompletionCallback(handle.get(), &RecordNote, new Note{"old", &calls, &deleted},
                               &DeleteNote, true);
  impl_->AddCompletionCallback(handle.get(), &RecordNote, new Note{"new", &calls, &deleted},
                               &DeleteNote, true);
  EXPECT_EQ(deleted, 1) << "the replaced callback's user data goes at once";
  impl_->Complete(handle, 0);
  EXPECT_EQ(calls.Names(), std::vector<std::string>{"new"});
  // The new Note is deleted after it runs on completion.
  EXPECT_EQ(deleted, 2);
}

TEST_F(FutureTest, RemovedCallbacksDoNotRun) {
  Calls calls;
  int deleted = 0;
  SafeFutureHandle<Tracked> handle = impl_->SafeAlloc<Tracked>(kFnFetch);
  Future<Tracked> future = impl_->MakeFuture(handle);
  CompletionCallbackHandle kept = impl_->AddCompletionCallback(
      handle.get(), &RecordNote, new Note{"kept", &calls, &deleted}, &DeleteNote, false);
  CompletionCallbackHandle removed_list = impl_->AddCompletionCallback(
      handle.get(), &RecordNote, new Note{"removed list", &calls, &deleted}, &DeleteNote, false);
  // A single-slot callback also hands back a handle that RemoveOnCompletion accepts.
  CompletionCallbackHandle removed_single = impl_->AddCompletionCallback(
      handle.get(), &RecordNote, new Note{"removed single", &calls, &deleted}, &DeleteNote, true);
  CompletionCallbackHandle lambda =
      future.AddOnCompletion([&calls](const FutureBase&) { calls.Add("removed lambda"); });

  future.RemoveOnCompletion(removed_list);
  future.RemoveOnCompletion(removed_single);
  future.RemoveOnCompletion(lambda);
  // Two deletions, one for each removed Note. The removed lambda has no user data to delete.
  EXPECT_EQ(deleted, 2) << "removal deletes the user data";
  future.RemoveOnCompletion(removed_list);  // already gone: nothing happens
  // A default handle is ignored as well.
  future.RemoveOnCompletion(CompletionCallbackHandle());
  EXPECT_EQ(deleted, 2);

  impl_->Complete(handle, 0);
  EXPECT_EQ(calls.Names(), std::vector<std::string>{"kept"});
  // The test expects kept's handle to still report valid after its callback has run.
  EXPECT_TRUE(kept.is_valid());
}

TEST_F(FutureTest, CallbacksMayAddCallbacksAndReleaseTheirFuture) {
  Calls calls;
  // No slot, so the handle and the view are the only outside references.
  SafeFutureHandle<Tracked> handle =
      impl_->SafeAlloc<Tracked>(ReferenceCountedFutureImpl::kNoFunctionIndex);
  // The view is held in a unique_ptr so the callback can destroy it mid-run through held.reset().
  auto held = std::make_unique<Future<Tracked>>(impl_->MakeFuture(handle));
  // Captures held and handle by reference, so the test's own references are cleared from inside
  // the completion.
  held->AddOnCompletion([&](const Future<Tracked>& f) {
    calls.Add("outer");
    // Added to a complete future from inside a callback: runs right here.
    f.AddOnCompletion([&calls](const FutureBase&) { calls.Add("nested"); });
    // Dropping every outside reference must not pull the entry away from
    // the callbacks still to run.
    held.reset();
    handle = SafeFutureHandle<Tracked>();
  });
  held->AddOnCompletion([&calls](const Future<Tracked>& f) {
    EXPECT_EQ(f.status(), kFutureStatusComplete);
    calls.Add("after");
  });
  // Read now, before the callback clears handle, so validity can be probed after every reference
  // is gone.
  const FutureHandle raw = handle.get();
  // The temporary copy lives until the end of this full expression, so one reference survives the
  // callback clearing handle and held until Complete returns.
  impl_->Complete(SafeFutureHandle<Tracked>(handle), 0);
  // "nested" joined the list behind "after", and the nested run took both.
  EXPECT_EQ(calls.Names(), (std::vector<std::string>{"outer", "after", "nested"}));
  // Once the temporary is gone no reference remains, and the entry is expected to be destroyed.
  EXPECT_FALSE(impl_->ValidFuture(raw)) << "the entry goes with its last reference";
}

TEST_F(FutureTest, LastResultFollowsTheLatestAllocation) {
  // Before any allocation the slot is empty and reads as invalid.
  ExpectInvalid(impl_->LastResult(kFnFetch));
  SafeFutureHandle<Tracked> first = impl_->SafeAlloc<Tracked>(kFnFetch);
  Future<Tracked> first_view = impl_->MakeFuture(first);
  EXPECT_EQ(impl_->LastResult(kFnFetch).GetHandle(), first.get());

  SafeFutureHandle<Tracked> second = impl_->SafeAlloc<Tracked>(kFnFetch);
  SafeFutureHandle<Tracked> unslotted =
      impl_->SafeAlloc<Tracked>(ReferenceCountedFutureImpl::kNoFunctionIndex);
  // Neither kNoFunctionIndex nor the out-of-range kFnCount fills a slot, so second stays in
  // kFnFetch.
  SafeFutureHandle<Tracked> out_of_range = impl_->SafeAlloc<Tracked>(kFnCount);
  EXPECT_EQ(impl_->LastResult(kFnFetch).GetHandle(), second.get());
  ExpectInvalid(impl_->LastResult(kFnSave));
  ExpectInvalid(impl_->LastResult(kFnCount));
  // A negative index also reads as invalid.
  ExpectInvalid(impl_->LastResult(-1));

  // The replaced future stays usable while someone holds it.
  Tracked value;
  value.value = "first";
  impl_->CompleteWithResult(first, 0, "", value);
  EXPECT_EQ(first_view.status(), kFutureStatusComplete);
  EXPECT_EQ(first_view.result()->value, "first");
  // last views what the slot holds now, which is second, still pending.
  Future<Tracked> last(impl_->LastResult(kFnFetch));
  EXPECT_EQ(last.status(), kFutureStatusPending);
  impl_->Complete(second, 1, "second failed");
  EXPECT_EQ(last.error_message(), "second failed");

  // Once nobody else holds the first future, it is gone.
  const FutureHandle first_raw = first.get();
  // Both outside references go. The slot has moved on to second, so nothing keeps the first entry.
  first_view.Release();
  first = SafeFutureHandle<Tracked>();
  EXPECT_FALSE(impl_->ValidFuture(first_raw));
}

TEST_F(FutureTest, ProxyCompletesWithItsOriginal) {
  Calls calls;
  SafeFutureHandle<Tracked> handle = impl_->SafeAlloc<Tracked>(kFnFetch);
  Future<Tracked> original = impl_->MakeFuture(handle);
  // While the slot's future is pending, each LastResultProxy call yields a new entry whose handle
  // differs from the original's and from every other proxy's.
  Future<Tracked> proxy(impl_->LastResultProxy(kFnFetch));
  Future<Tracked> second_proxy(impl_->LastResultProxy(kFnFetch));
  Future<Tracked> dropped_proxy(impl_->LastResultProxy(kFnFetch));
  EXPECT_FALSE(proxy.GetHandle() == original.GetHandle());
  EXPECT_FALSE(proxy.GetHandle() == second_proxy.GetHandle());
  EXPECT_EQ(proxy.status(), kFutureStatusPending);
  // One proxy is released before completion. The remaining views are still expected to complete
  // normally.
  dropped_proxy.Release();

  original.AddOnCompletion([&calls](const FutureBase&) { calls.Add("original"); });
  proxy.AddOnCompletion([&calls](const Future<Tracked>& f) {
    calls.Add("proxy saw " + f.result()->value);
  });
  Tracked value;
  value.value = "shared";
  // Completing the original is expected to complete each live proxy with the same error, message
  // and result pointer, and to run the original's callbacks before the proxy's.
  impl_->CompleteWithResult(handle, 4, "denied", value);
  EXPECT_EQ(calls.Names(), (std::vector<std::string>{"original", "proxy saw shared"}));
  for (const Future<Tracked>* f : {&proxy, &second_proxy}) {
    EXPECT_EQ(f->status(), kFutureStatusComplete);
    EXPECT_EQ(f->error(), 4);
    EXPECT_EQ(f->error_message(), "denied");
    EXPECT_EQ(f->result(), original.result()) << "a proxy shares its original's result";
  }

  // The proxy keeps the shared result alive after the original is let go.
  original.Release();
  handle = SafeFutureHandle<Tracked>();
  // proxy is now the only holder of the shared result.
  EXPECT_EQ(proxy.result()->value, "shared");

  // Once complete, the proxy of the slot is the slot itself.
  SafeFutureHandle<Tracked> next = impl_->SafeAlloc<Tracked>(kFnFetch);
  impl_->Complete(next, 0);
  EXPECT_EQ(impl_->LastResultProxy(kFnFetch).GetHandle(), next.get());
  // An empty slot has no proxy and reads as invalid.
  ExpectInvalid(impl_->LastResultProxy(kFnSave));
}

TEST_F(FutureTest, ReferencesKeepEntriesAndTheLastOneDestroysThem) {
  // -1 fills no slot, so only the references made in this test keep the entry.
  SafeFutureHandle<Tracked> handle = impl_->SafeAlloc<Tracked>(-1);
  const FutureHandle raw = handle.get();
  // Exactly one Tracked exists: the entry's default result.
  EXPECT_EQ(Tracked::live, 1);
  {
    SafeFutureHandle<Tracked> copy = handle;
    SafeFutureHandle<Tracked> moved = std::move(copy);
    EXPECT_FALSE(copy.is_valid());  // NOLINT: checking the moved-from state
    Future<Tracked> view = impl_->MakeFuture(moved);
    Future<Tracked> view_copy = view;
    Future<Tracked> view_moved = std::move(view_copy);
    // handle is dropped, but moved, view and view_moved remain, so the entry stays valid and
    // counts as externally referenced.
    handle = SafeFutureHandle<Tracked>();
    EXPECT_TRUE(impl_->ValidFuture(raw));
    EXPECT_TRUE(impl_->IsReferencedExternally());
  }
  // The last reference of a pending future went: the entry and its result
  // are gone, and completing the stale handle does nothing.
  EXPECT_FALSE(impl_->ValidFuture(raw));
  EXPECT_EQ(Tracked::live, 0);
  ScopedLogCapture log;
  // Both calls name an already destroyed entry and are expected to log no assertion.
  impl_->CompleteHandle(raw, 0, "late", nullptr, nullptr);
  impl_->ReleaseFuture(raw);
  EXPECT_TRUE(log.At(kLogLevelAssert).empty());
  // No handle or view remains, so the store reports no outside references.
  EXPECT_FALSE(impl_->IsReferencedExternally());
}

TEST_F(FutureTest, ContextDataIsDeletedWithItsEntry) {
  ScopedLogCapture log;
  int deleted = 0;
  // Deleter in the void* form that SetContextData takes.
  auto delete_int = [](void* p) { delete static_cast<int*>(p); };
  SafeFutureHandle<void> handle = impl_->SafeAlloc<void>(-1);
  impl_->SetContextData(handle.get(), new int(1), delete_int);
  impl_->SetContextData(handle.get(), new int(2), delete_int);  // the first one goes now
  EXPECT_EQ(*static_cast<int*>(impl_->GetContextData(handle.get())), 2);
  // A deleter that counts instead of freeing, because deleted is a stack int.
  struct Counter {
    static void Delete(void* p) { ++*static_cast<int*>(p); }
  };
  impl_->SetContextData(handle.get(), &deleted, &Counter::Delete);
  // Dropping the only reference destroys the entry, which calls the current deleter once with
  // &deleted.
  handle = SafeFutureHandle<void>();
  EXPECT_EQ(deleted, 1);
  EXPECT_TRUE(log.At(kLogLevelAssert).empty());

  int stray = 0;
  SafeFutureHandle<void> other = impl_->SafeAlloc<void>(-1);
  // Non-null data with no deleter trips the assertion expected below.
  impl_->SetContextData(other.get(), &stray, nullptr);
  EXPECT_EQ(log.At(kLogLevelAssert),
            std::vector<std::string>{
                "(delete_context_data_fn != nullptr) || (context_data == nullptr)"});
  // Resets the data to null with no deleter, a combination the assertion allows, before other goes
  // at the end of the test.
  impl_->SetContextData(other.get(), nullptr, nullptr);
}

TEST_F(FutureTest, DestroyingTheStoreDetachesViewsAndHandles) {
  ScopedLogCapture log;
  int deleted = 0;
  Calls calls;
  // in_flight keeps a handle reference and a pending list callback through the store's
  // destruction.
  SafeFutureHandle<Tracked> in_flight = impl_->SafeAlloc<Tracked>(kFnFetch);
  impl_->AddCompletionCallback(in_flight.get(), &RecordNote, new Note{"never", &calls, &deleted},
                               &DeleteNote, false);
  SafeFutureHandle<Tracked> viewed = impl_->SafeAlloc<Tracked>(kFnSave);
  Future<Tracked> view = impl_->MakeFuture(viewed);
  Future<Tracked> copy = view;
  // viewed is now held only by view and copy. The test expects views not to produce the warning.
  viewed = SafeFutureHandle<Tracked>();
  // The id and the API pointer are captured now, to build the expected warning text after impl_ is
  // gone.
  const auto in_flight_id = static_cast<int>(in_flight.get().id());
  // The expected text names the store by its FutureApiInterface pointer, formatted with %X after
  // narrowing to unsigned.
  char api[32];
  snprintf(api, sizeof(api), "0x%X",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(
               static_cast<FutureApiInterface*>(impl_.get()))));

  impl_.reset();

  // Only the future still held by a handle was left; views let go of theirs.
  EXPECT_EQ(log.At(kLogLevelWarning),
            std::vector<std::string>{
                "Future with handle " + std::to_string(in_flight_id) +
                " still exists though its backing API " + api +
                " is being deleted. Please call Future::Release() before deleting the "
                "backing API."});
  EXPECT_FALSE(in_flight.is_valid());
  ExpectInvalid(view);
  ExpectInvalid(copy);
  // The Note of the never-run callback is still deleted, and its callback never runs.
  EXPECT_EQ(deleted, 1);
  EXPECT_TRUE(calls.Names().empty());
  EXPECT_EQ(Tracked::live, 0);
  // Using the detached pieces is harmless.
  Future<Tracked> again = view;
  view.Release();
  // A copy, a Release and a Wait on detached views all act on invalid state without touching the
  // destroyed store.
  EXPECT_FALSE(again.Wait(1));
  // Dropping a detached handle is expected to have no further effect.
  in_flight = SafeFutureHandle<Tracked>();
}

// --- Waiting --------------------------------------------------------------------

TEST_F(FutureTest, WaitReportsCompletion) {
  // A complete entry gives true for every limit, zero included. A pending one gives false for both
  // 1 and 0.
  struct Case {
    const char* name;
    bool complete_before;
    int timeout_ms;
    bool expected;
  };
  const Case cases[] = {
      {"complete, long limit", true, 10000, true},
      {"complete, no limit", true, FutureBase::kWaitTimeoutInfinite, true},
      {"complete, zero limit", true, 0, true},
      {"pending, short limit", false, 1, false},
      {"pending, zero limit", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SafeFutureHandle<Tracked> handle = impl_->SafeAlloc<Tracked>(-1);
    Future<Tracked> future = impl_->MakeFuture(handle);
    if (c.complete_before) impl_->Complete(handle, 0);
    EXPECT_EQ(future.Wait(c.timeout_ms), c.expected);
    // A wait leaves no callback behind: with the view and the handle gone
    // the entry must go too (a callback record would hold it).
    const FutureHandle raw = handle.get();
    // Both outside references go, so the entry can only survive if the wait left something holding
    // it.
    future.Release();
    handle = SafeFutureHandle<Tracked>();
    EXPECT_FALSE(impl_->ValidFuture(raw));
  }
}

TEST_F(FutureTest, WaitWithoutLimitReturnsWhenAnotherThreadCompletes) {
  SafeFutureHandle<Tracked> handle = impl_->SafeAlloc<Tracked>(-1);
  Future<Tracked> future = impl_->MakeFuture(handle);
  // Nothing orders the completion against the start of the wait, so either order can occur, and
  // the test expects true in both.
  std::thread completer([&] {
    Tracked value;
    value.value = "late";
    impl_->CompleteWithResult(handle, 0, "", value);
  });
  EXPECT_TRUE(future.Wait(FutureBase::kWaitTimeoutInfinite));
  EXPECT_EQ(future.result()->value, "late");
  completer.join();
}

TEST_F(FutureTest, UnlimitedWaitOnInvalidViewDoesNotHang) {
  ScopedLogCapture log;
  FutureBase invalid;
  // An unlimited wait on a view with no entry returns false instead of blocking, and logs one
  // warning.
  EXPECT_FALSE(invalid.Wait(FutureBase::kWaitTimeoutInfinite));
  EXPECT_EQ(log.At(kLogLevelWarning).size(), 1u);
}

// A client deleted on another thread while a caller waits on one of its
// futures: the wait ends (the future can no longer complete) and touches
// nothing of the store afterwards (checked by the sanitizer builds). The
// destroying thread starts once the waiter is about to wait; the short spin
// only makes it likely that the store goes during the wait, which is the
// path under test, and no outcome depends on it.
TEST_F(FutureTest, WaitEndsWhenItsStoreIsDestroyedMeanwhile) {
  // Runs once with no limit and once with a long finite limit, so both wait paths must end on
  // destruction rather than by timing out.
  for (int timeout_ms : {FutureBase::kWaitTimeoutInfinite, 60000}) {
    SCOPED_TRACE(timeout_ms);
    ScopedLogCapture log(kLogLevelVerbose);
    // A fresh store each round, since the previous round destroyed its own.
    impl_ = std::make_unique<ReferenceCountedFutureImpl>(kFnCount);
    SafeFutureHandle<Tracked> handle = impl_->SafeAlloc<Tracked>(kFnFetch);
    Future<Tracked> future = impl_->MakeFuture(handle);
    // waiting starts at zero, so the destroyer blocks until the main thread posts just before its
    // Wait.
    Semaphore waiting(0);
    std::thread destroyer([&] {
      waiting.Wait();
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      while (std::chrono::steady_clock::now() < until) {
      }
      impl_.reset();
    });
    waiting.Post();
    // The store goes while the entry is still pending, so Wait reports false.
    EXPECT_FALSE(future.Wait(timeout_ms));
    destroyer.join();
    // After destruction the view reads as invalid.
    ExpectInvalid(future);
  }
}

// A completion racing a wait's time-out: whichever wins, the semaphore the
// completion posts must still exist (checked by the sanitizer builds).
TEST_F(FutureTest, CompletionRacingATimedOutWaitIsSafe) {
  constexpr int kRounds = 2000;
  Semaphore start(0);
  Semaphore finished(0);
  // Written by the main thread before start.Post and read by the completer after start.Wait, so
  // the semaphore orders each access.
  SafeFutureHandle<void> current;
  std::atomic<bool> stop{false};
  std::thread completer([&] {
    for (int round = 0;; ++round) {
      start.Wait();
      // stop is set before the final post, so the completer sees it on waking and exits.
      if (stop) return;
      // Spread the completions closely around the 1 ms limit so that both
      // outcomes, and the crossing between them, come up. The timing only
      // picks the path; no outcome is asserted.
      const auto until = std::chrono::steady_clock::now() +
                         std::chrono::microseconds(round % 4 == 0 ? 0 : 850 + (round % 16) * 25);
      while (std::chrono::steady_clock::now() < until) {
      }
      // Completes whether or not the main thread's wait has already timed out.
      impl_->Complete(current, 0);
      finished.Post();
    }
  });
  int completed_in_time = 0;
  for (int i = 0; i < kRounds; ++i) {
    current = impl_->SafeAlloc<void>(kFnFetch);
    Future<void> future = impl_->MakeFuture(current);
    start.Post();
    if (future.Wait(1)) ++completed_in_time;
    // Waiting on finished ensures the completion has returned before status is checked and before
    // the next round reassigns current.
    finished.Wait();
    EXPECT_EQ(future.status(), kFutureStatusComplete);
  }
  stop = true;
  start.Post();
  completer.join();
  // Both outcomes are fine; the count only shows the race was exercised.
  RecordProperty("completed_in_time", completed_in_time);
}

}  // namespace
}  // namespace firebase
