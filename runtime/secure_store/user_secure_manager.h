// UserSecureManager: asynchronous load, save and delete of secret per-App
// data (the auth client keeps its signed-in user here between runs). Every
// operation returns a future at once and runs later on the store scheduler,
// one worker thread shared by all managers of the process, against the
// manager's platform store (user_secure_internal.h).
//
// Ordering: operations of all managers run one at a time in the order they
// were requested, with one exception: a request replaces a queued, not yet
// started request of the same operation for the same app (for DeleteAllData:
// any queued DeleteAllData). The replaced request does not run; its future
// completes together with the newer one, with the newer one's error, message
// and result, so a caller that waits on it never waits forever and sees the
// outcome that now holds in the store.
//
// Results: LoadUserData completes with the text and error 0, or with empty
// text, kUserSecureErrorNoData and the message "Failed to read user data for
// app (NAME).  This could happen if ..." when nothing is stored or the store
// cannot be read (the store's log says which). A save or delete that the
// store could not carry out completes with kUserSecureErrorWriteFailed and a
// message naming the app and the reason; secrets never appear in messages.
//
// Threads: every member may be called from any thread. Futures complete on
// the store scheduler thread, where their callbacks run; a callback must not
// wait for another operation of the store. Destroying the manager waits for
// an operation of its that is running, and completes its queued requests with
// kUserSecureErrorCancelled before they are dropped.
#ifndef QUILLMERE_RUNTIME_SECURE_STORE_USER_SECURE_MANAGER_H_
#define QUILLMERE_RUNTIME_SECURE_STORE_USER_SECURE_MANAGER_H_

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "runtime/future.h"
#include "runtime/mutex.h"
#include "runtime/reference_counted_future_impl.h"
#include "runtime/safe_reference.h"
#include "runtime/scheduler.h"
#include "runtime/secure_store/user_secure_internal.h"
#include "runtime/thread_annotations.h"

namespace firebase {
namespace app {
namespace secure {

enum UserSecureError {
  kUserSecureErrorNone = 0,
  // Nothing stored for the app, or the store could not be read.
  kUserSecureErrorNoData = 1,
  // The store refused or could not be reached; nothing new was kept.
  kUserSecureErrorWriteFailed = 2,
  // The manager was destroyed before the request ran.
  kUserSecureErrorCancelled = 3,
};

class UserSecureManager {
 public:
  // Function indexes of the manager's futures, one last-result slot each.
  enum Function {
    kLoadUserData = 0,
    kSaveUserData = 1,
    kDeleteUserData = 2,
    kDeleteAllData = 3,
    kFunctionCount
  };

  // The platform store for `domain` and `key` (see UserSecureNamespace).
  UserSecureManager(const std::string& domain, const std::string& key);
  // Any store; owned from here on.
  explicit UserSecureManager(std::unique_ptr<UserSecureInternal> store);
  ~UserSecureManager();

  UserSecureManager(const UserSecureManager&) = delete;
  UserSecureManager& operator=(const UserSecureManager&) = delete;

  Future<std::string> LoadUserData(const std::string& app_name);
  Future<void> SaveUserData(const std::string& app_name, const std::string& data);
  Future<void> DeleteUserData(const std::string& app_name);
  Future<void> DeleteAllData();

  // Bytes to storable text: "#" + standard Base64 without trailing "=".
  // `encoded` must not be null (an assertion).
  static void BinaryToAscii(const std::string& original, std::string* encoded);
  // Reverses BinaryToAscii. Accepts "#" + Base64 in the standard or the
  // URL-safe alphabet, "=" padding optional, and "$" + hexadecimal pairs (a
  // character that is not a hexadecimal digit counts as 0, an odd last digit
  // is ignored). Anything else, and empty text, fail with empty output.
  // `decoded` must not be null (an assertion).
  static bool AsciiToBinary(const std::string& encoded, std::string* decoded);

 private:
  struct Operation;
  using OperationKey = std::pair<int, std::string>;

  // Queues `operation` under `key`, taking over the futures of a queued
  // request it replaces.
  void Schedule(const OperationKey& key, std::shared_ptr<Operation> operation);
  static void Run(SafeReference<UserSecureManager> self, std::shared_ptr<Operation> operation);

  std::unique_ptr<UserSecureInternal> store_;
  ReferenceCountedFutureImpl futures_{kFunctionCount};

  Mutex mutex_;
  // The latest request of each (function, app name), until it has run.
  std::map<OperationKey, std::pair<scheduler::RequestHandle, std::shared_ptr<Operation>>>
      queued_ QM_GUARDED_BY(mutex_);

  SafeReference<UserSecureManager> self_{this};
  scheduler::Scheduler* scheduler_;
};

}  // namespace secure
}  // namespace app
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_SECURE_STORE_USER_SECURE_MANAGER_H_
