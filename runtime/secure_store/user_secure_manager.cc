/*
 * Each public call wraps its request and a newly allocated future in an Operation, and Schedule
 * queues it on the process-wide store scheduler under a (function, app name) key. If a request
 * with the same key is still queued, it is cancelled and its futures move to the new request. Run
 * executes on the scheduler thread: it removes its own queue entry, calls the platform store, and
 * completes every future it holds with a single outcome. Managers share the scheduler through a
 * mutex-guarded user count, and self_ lets Run return early once the manager is being destroyed.
 * The static Base64 and hex helpers convert between binary values and text that can be stored.
 */
#include "runtime/secure_store/user_secure_manager.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/log.h"

namespace firebase {
namespace app {
namespace secure {

namespace {

// The store scheduler: one worker for every manager of the process, so that
// all platform calls happen on one thread in request order.
Mutex& StoreSchedulerMutex() {
  // Allocated once and never deleted, so no static destructor ever runs for it.
  static Mutex* mutex = new Mutex(Mutex::kModeNonRecursive);
  return *mutex;
}
scheduler::Scheduler* g_store_scheduler = nullptr;
int g_store_scheduler_users = 0;

scheduler::Scheduler* AcquireStoreScheduler() {
  MutexLock lock(StoreSchedulerMutex());
  // The count goes from 0 to 1 only for the first manager, which creates the scheduler; later
  // managers reuse it.
  if (g_store_scheduler_users++ == 0) g_store_scheduler = new scheduler::Scheduler();
  return g_store_scheduler;
}

void ReleaseStoreScheduler() {
  scheduler::Scheduler* last = nullptr;
  {
    MutexLock lock(StoreSchedulerMutex());
    // Only the last manager to leave takes the scheduler, so it alone deletes it.
    if (--g_store_scheduler_users == 0) {
      last = g_store_scheduler;
      g_store_scheduler = nullptr;
    }
  }
  // Outside the lock: stopping waits for a running callback, which may be
  // creating a manager of its own.
  delete last;
}

std::string LoadFailedMessage(const std::string& app_name) {
  return "Failed to read user data for app (" + app_name +
         ").  This could happen if the current user doesn't have access to the keystore, the "
         "keystore has been corrupted or the app intentionally deleted the stored data.";
}

constexpr char kCancelledMessage[] = "The secure user store was shut down before the request ran.";

}  // namespace

// Shared between the queue entry and the scheduled callback, so it stays alive for whichever of
// them finishes last.
struct UserSecureManager::Operation {
  int function = kLoadUserData;
  std::string app_name;
  std::string data;
  // This request's future, then those of the queued requests it replaced.
  // Only the thread that owns the operation touches it: the scheduling
  // thread until it is queued, the store thread once it runs.
  std::vector<SafeFutureHandleBase> futures;
};

UserSecureManager::UserSecureManager(const std::string& domain, const std::string& key)
    : UserSecureManager(CreatePlatformUserSecure(domain, key)) {}

UserSecureManager::UserSecureManager(std::unique_ptr<UserSecureInternal> store)
    : store_(std::move(store)), scheduler_(AcquireStoreScheduler()) {}

UserSecureManager::~UserSecureManager() {
  std::map<OperationKey, std::pair<scheduler::RequestHandle, std::shared_ptr<Operation>>> queued;
  {
    MutexLock lock(mutex_);
    // The map is swapped out so that cancelling, which may wait on a running request, happens
    // without holding mutex_.
    queued.swap(queued_);
  }
  for (auto& [key, request] : queued) {
    // A request that already runs finishes on its own (ClearReference below
    // waits for it); the others would never complete.
    if (!request.first.Cancel()) continue;
    for (const SafeFutureHandleBase& handle : request.second->futures) {
      futures_.CompleteHandle(handle.get(), kUserSecureErrorCancelled, kCancelledMessage, nullptr,
                              nullptr);
    }
  }
  // Once this returns, no Run is still using this manager, and any Run that starts later finds a
  // null reference and returns. Only after that are the scheduler released and the store freed.
  self_.ClearReference();
  ReleaseStoreScheduler();
  store_.reset();
}

Future<std::string> UserSecureManager::LoadUserData(const std::string& app_name) {
  // Each function has its own future slot. The other three public methods follow the same steps
  // with their own function index.
  SafeFutureHandle<std::string> handle = futures_.SafeAlloc<std::string>(kLoadUserData);
  auto operation = std::make_shared<Operation>();
  operation->function = kLoadUserData;
  operation->app_name = app_name;
  operation->futures.push_back(handle);
  Schedule({kLoadUserData, app_name}, std::move(operation));
  return futures_.MakeFuture(handle);
}

Future<void> UserSecureManager::SaveUserData(const std::string& app_name, const std::string& data) {
  SafeFutureHandle<void> handle = futures_.SafeAlloc<void>(kSaveUserData);
  auto operation = std::make_shared<Operation>();
  operation->function = kSaveUserData;
  operation->app_name = app_name;
  operation->data = data;
  operation->futures.push_back(handle);
  Schedule({kSaveUserData, app_name}, std::move(operation));
  return futures_.MakeFuture(handle);
}

Future<void> UserSecureManager::DeleteUserData(const std::string& app_name) {
  SafeFutureHandle<void> handle = futures_.SafeAlloc<void>(kDeleteUserData);
  auto operation = std::make_shared<Operation>();
  operation->function = kDeleteUserData;
  operation->app_name = app_name;
  operation->futures.push_back(handle);
  Schedule({kDeleteUserData, app_name}, std::move(operation));
  return futures_.MakeFuture(handle);
}

Future<void> UserSecureManager::DeleteAllData() {
  SafeFutureHandle<void> handle = futures_.SafeAlloc<void>(kDeleteAllData);
  auto operation = std::make_shared<Operation>();
  operation->function = kDeleteAllData;
  operation->futures.push_back(handle);
  // The app name is empty, so every DeleteAllData shares one key and a newer one replaces a queued
  // one.
  Schedule({kDeleteAllData, std::string()}, std::move(operation));
  return futures_.MakeFuture(handle);
}

void UserSecureManager::Schedule(const OperationKey& key, std::shared_ptr<Operation> operation) {
  std::pair<scheduler::RequestHandle, std::shared_ptr<Operation>> previous;
  {
    MutexLock lock(mutex_);
    // Only a request that is still in queued_ can be replaced; Run erases its entry as soon as it
    // starts.
    auto it = queued_.find(key);
    if (it != queued_.end()) {
      previous = std::move(it->second);
      queued_.erase(it);
    }
  }
  // Cancel outside mutex_: a request that is running holds its status lock,
  // which Cancel waits for, and Run takes mutex_.
  if (previous.second != nullptr && previous.first.Cancel()) {
    for (SafeFutureHandleBase& handle : previous.second->futures) {
      operation->futures.push_back(std::move(handle));
    }
  }
  MutexLock lock(mutex_);
  // The lambda captures a copy of self_, so a callback that runs after the manager is destroyed
  // sees a null reference and does nothing.
  scheduler::RequestHandle request =
      scheduler_->Schedule([self = self_, operation] { Run(self, operation); });
  queued_[key] = {request, std::move(operation)};
}

void UserSecureManager::Run(SafeReference<UserSecureManager> self,
                            std::shared_ptr<Operation> operation) {
  // The lock is held for the whole run, which is why ClearReference in the destructor waits for
  // this run to finish.
  SafeReferenceLock<UserSecureManager> lock(&self);
  UserSecureManager* manager = lock.GetReference();
  if (manager == nullptr) return;
  {
    MutexLock queued_lock(manager->mutex_);
    const OperationKey key{operation->function, operation->app_name};
    auto it = manager->queued_.find(key);
    // The entry is removed only if it is this operation. A newer request with the same key may
    // already hold the slot after failing to cancel this running one, and its entry must stay.
    if (it != manager->queued_.end() && it->second.second == operation) manager->queued_.erase(it);
  }

  UserSecureInternal* store = manager->store_.get();
  std::string result;
  std::string reason;
  int error = kUserSecureErrorNone;
  std::string message;
  switch (operation->function) {
    case kLoadUserData:
      result = store->LoadUserData(operation->app_name);
      // An empty result is reported as NoData, so a value stored as empty text reads back as
      // nothing stored.
      if (result.empty()) {
        error = kUserSecureErrorNoData;
        message = LoadFailedMessage(operation->app_name);
      }
      break;
    case kSaveUserData:
      if (!store->SaveUserData(operation->app_name, operation->data, &reason)) {
        error = kUserSecureErrorWriteFailed;
        message = "Failed to save user data for app (" + operation->app_name + "): " + reason;
      }
      break;
    case kDeleteUserData:
      if (!store->DeleteUserData(operation->app_name, &reason)) {
        error = kUserSecureErrorWriteFailed;
        message = "Failed to delete user data for app (" + operation->app_name + "): " + reason;
      }
      break;
    case kDeleteAllData:
      if (!store->DeleteAllData(&reason)) {
        error = kUserSecureErrorWriteFailed;
        message = "Failed to delete all user data: " + reason;
      }
      break;
  }

  // Replaced requests receive exactly the same error, message and result as this one. For a load,
  // the lambda copies result into each future's string.
  for (const SafeFutureHandleBase& handle : operation->futures) {
    if (operation->function == kLoadUserData) {
      manager->futures_.CompleteHandle(
          handle.get(), error, message.c_str(),
          [](void* data, void* context) {
            *static_cast<std::string*>(data) = *static_cast<const std::string*>(context);
          },
          &result);
    } else {
      manager->futures_.CompleteHandle(handle.get(), error, message.c_str(), nullptr, nullptr);
    }
  }
}

// --- Encoding ---

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a Base64 digit of either alphabet, or -1.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

bool DecodeBase64(const std::string& text, size_t begin, std::string* out) {
  size_t end = text.size();
  // Up to two "=" of padding, and only at the end.
  for (int i = 0; i < 2 && end > begin && text[end - 1] == '='; ++i) --end;
  // A single leftover digit carries only 6 bits, which is too few for a byte; 2 or 3 leftover
  // digits produce 1 or 2 bytes.
  if ((end - begin) % 4 == 1) return false;
  uint32_t bits = 0;
  int bit_count = 0;
  for (size_t i = begin; i < end; ++i) {
    const int value = Base64Value(text[i]);
    if (value < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bit_count += 6;
    // Example: decoding "TWE" emits 77 ('M') after "TW" and 97 ('a') after "E", and the last 2
    // bits are dropped. Only the low bit_count plus 8 bits matter, so bits shifted past 32 bits
    // are harmless.
    if (bit_count >= 8) {
      bit_count -= 8;
      out->push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

void UserSecureManager::BinaryToAscii(const std::string& original, std::string* encoded) {
  FIREBASE_ASSERT_RETURN_VOID(encoded != nullptr);
  encoded->clear();
  // One character for '#' plus 4 for every started 3-byte group; for 4 bytes that reserves 9, and
  // 8 are used.
  encoded->reserve(1 + (original.size() + 2) / 3 * 4);
  encoded->push_back('#');
  size_t i = 0;
  for (; i + 3 <= original.size(); i += 3) {
    const uint32_t chunk = (static_cast<uint8_t>(original[i]) << 16) |
                           (static_cast<uint8_t>(original[i + 1]) << 8) |
                           static_cast<uint8_t>(original[i + 2]);
    encoded->push_back(kBase64Alphabet[(chunk >> 18) & 63]);
    encoded->push_back(kBase64Alphabet[(chunk >> 12) & 63]);
    encoded->push_back(kBase64Alphabet[(chunk >> 6) & 63]);
    encoded->push_back(kBase64Alphabet[chunk & 63]);
  }
  const size_t rest = original.size() - i;
  // The last 1 or 2 bytes become 2 or 3 digits with no '=' padding: "Ma" has chunk 0x4D6100, which
  // encodes as "TWE".
  if (rest > 0) {
    uint32_t chunk = static_cast<uint8_t>(original[i]) << 16;
    if (rest == 2) chunk |= static_cast<uint8_t>(original[i + 1]) << 8;
    encoded->push_back(kBase64Alphabet[(chunk >> 18) & 63]);
    encoded->push_back(kBase64Alphabet[(chunk >> 12) & 63]);
    if (rest == 2) encoded->push_back(kBase64Alphabet[(chunk >> 6) & 63]);
  }
}

bool UserSecureManager::AsciiToBinary(const std::string& encoded, std::string* decoded) {
  FIREBASE_ASSERT_RETURN(false, decoded != nullptr);
  decoded->clear();
  bool ok = false;
  if (!encoded.empty() && encoded[0] == '#') {
    ok = DecodeBase64(encoded, 1, decoded);
  } else if (!encoded.empty() && encoded[0] == '$') {
    // Condition i + 1 < size reads only whole pairs, so an odd last digit is skipped: "$4a" gives
    // one byte, 0x4A.
    for (size_t i = 1; i + 1 < encoded.size(); i += 2) {
      decoded->push_back(static_cast<char>(HexValue(encoded[i]) << 4 | HexValue(encoded[i + 1])));
    }
    ok = true;
  }
  // DecodeBase64 may have appended bytes before it found a bad digit, so a failure clears them.
  if (!ok) decoded->clear();
  return ok;
}

std::string UserSecureNamespace(const std::string& domain, const std::string& key) {
  // For example, key "pkg.App" and domain "auth" give "pkg.App.firebase.auth".
  return key + ".firebase." + domain;
}

}  // namespace secure
}  // namespace app
}  // namespace firebase
