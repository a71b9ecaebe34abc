/*
 * Tests UserSecureManager against a GatedUserSecure store, which the fixture owns through the
 * manager but still steers through a raw pointer. The tests cover load, save and delete results,
 * error codes and messages, and how queued requests for the same app are merged.
 * HoldStoreThreadWith pins the store thread inside one call, so that later requests pile up in the
 * queue, and Release lets them run. The encoding tests then check the "#" base64 and "$" hex text
 * forms that BinaryToAscii and AsciiToBinary convert between.
 */
#include "runtime/secure_store/user_secure_manager.h"

#include <memory>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "runtime/secure_store/testing/gated_user_secure.h"
#include "runtime/testing/scoped_log_capture.h"

namespace firebase {
namespace app {
namespace secure {
namespace {

using testing::GatedUserSecure;

// An infinite wait means a request that never completes shows up as a hang, not as a timeout that
// could pass by chance.
constexpr int kWait = FutureBase::kWaitTimeoutInfinite;

// A manager over an in-memory store the test can hold and break.
class UserSecureManagerTest : public ::testing::Test {
 protected:
  UserSecureManagerTest() {
    auto store = std::make_unique<GatedUserSecure>(nullptr);
    // The raw pointer is taken before ownership moves into the manager, and it stays valid only as
    // long as manager_ lives.
    store_ = store.get();
    manager_ = std::make_unique<UserSecureManager>(std::move(store));
  }

  // Makes the store thread wait inside the next call, which `start` makes.
  template <typename F>
  void HoldStoreThreadWith(F start) {
    // The gate is armed before `start` runs; armed after, the call could pass straight through the
    // store.
    store_->HoldNextCall();
    start();
    // Waiting until the store thread is held guarantees that every request made after this point
    // queues behind it instead of running.
    store_->WaitUntilHeld();
  }

  GatedUserSecure* store_;
  std::unique_ptr<UserSecureManager> manager_;
};

TEST_F(UserSecureManagerTest, SavedDataLoadsBack) {
  ASSERT_TRUE(manager_->SaveUserData("app", "secret").Wait(kWait));
  Future<std::string> load = manager_->LoadUserData("app");
  ASSERT_TRUE(load.Wait(kWait));
  EXPECT_EQ(load.error(), kUserSecureErrorNone);
  EXPECT_EQ(*load.result(), "secret");
}

TEST_F(UserSecureManagerTest, LoadOfMissingDataFailsWithErrorOne) {
  Future<std::string> load = manager_->LoadUserData("nobody");
  ASSERT_TRUE(load.Wait(kWait));
  EXPECT_EQ(load.error(), kUserSecureErrorNoData);
  EXPECT_EQ(load.error_message(),
            "Failed to read user data for app (nobody).  This could happen if the current user "
            "doesn't have access to the keystore, the keystore has been corrupted or the app "
            "intentionally deleted the stored data.");
  // A failed load still carries a result, the empty string, so dereferencing it is valid.
  EXPECT_EQ(*load.result(), "");
}

// A store that refuses must not be reported as success.
TEST_F(UserSecureManagerTest, FailedWritesCompleteWithAnError) {
  // All three write futures below are created while writes fail, so each must reach the store and
  // fail there.
  store_->FailWrites(true);
  struct Case {
    const char* name;
    Future<void> future;
    const char* message;
  };
  Case cases[] = {
      {"save", manager_->SaveUserData("app", "secret"), "Failed to save user data for app (app): "},
      {"delete", manager_->DeleteUserData("app"), "Failed to delete user data for app (app): "},
      {"delete all", manager_->DeleteAllData(), "Failed to delete all user data: "},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.future.Wait(kWait));
    EXPECT_EQ(c.future.error(), kUserSecureErrorWriteFailed);
    EXPECT_EQ(c.future.error_message(),
              std::string(c.message) + GatedUserSecure::kFailureReason);
    // Error messages name the app but must never echo the stored value.
    EXPECT_EQ(c.future.error_message().find("secret"), std::string::npos);
  }
  // Turning failure off again shows that an earlier failure leaves no lasting error state in the
  // manager.
  store_->FailWrites(false);
  Future<void> save = manager_->SaveUserData("app", "secret");
  ASSERT_TRUE(save.Wait(kWait));
  EXPECT_EQ(save.error(), kUserSecureErrorNone);
}

// Two saves queued behind a running request: the newer replaces the older,
// which never reaches the store but still completes, with the newer outcome.
TEST_F(UserSecureManagerTest, QueuedSaveIsReplacedAndCompletesWithTheNewerOutcome) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing store" : "working store");
    store_->FailWrites(fail);
    // The save counter runs on across both loop passes, so only the difference counts.
    const int saves_before = store_->saves();
    Future<std::string> blocker;
    // The blocker works on another app, so it cannot merge with the saves queued below.
    HoldStoreThreadWith([&] { blocker = manager_->LoadUserData("other"); });
    Future<void> older = manager_->SaveUserData("app", "older");
    Future<void> newer = manager_->SaveUserData("app", "newer");
    store_->Release();

    ASSERT_TRUE(newer.Wait(kWait));
    ASSERT_TRUE(older.Wait(kWait));
    // Exactly one save reached the store, and it was the newer one, even though two futures were
    // handed out.
    EXPECT_EQ(store_->saves() - saves_before, 1);
    EXPECT_EQ(store_->last_saved(), "newer");
    const int expected = fail ? kUserSecureErrorWriteFailed : kUserSecureErrorNone;
    EXPECT_EQ(newer.error(), expected);
    EXPECT_EQ(older.error(), expected);
    EXPECT_EQ(older.error_message(), newer.error_message());
  }
}

TEST_F(UserSecureManagerTest, ReplacedLoadGetsTheNewerResult) {
  ASSERT_TRUE(manager_->SaveUserData("app", "first").Wait(kWait));
  Future<void> blocker;
  // A delete of another app holds the thread this time, so the three requests for "app" below all
  // queue.
  HoldStoreThreadWith([&] { blocker = manager_->DeleteUserData("other"); });
  Future<std::string> older = manager_->LoadUserData("app");
  Future<void> save = manager_->SaveUserData("app", "second");
  Future<std::string> newer = manager_->LoadUserData("app");
  store_->Release();

  ASSERT_TRUE(older.Wait(kWait));
  ASSERT_TRUE(newer.Wait(kWait));
  // The save at the start of the test is not a load, so the count of one means the two queued
  // loads became a single store call, and both see the value of the save queued between them.
  EXPECT_EQ(store_->loads(), 1);
  EXPECT_EQ(*newer.result(), "second");
  EXPECT_EQ(*older.result(), "second");
}

// Replacing is per app: a queued save of one app never drops another's.
TEST_F(UserSecureManagerTest, QueuedRequestsOfDifferentAppsAllRun) {
  Future<std::string> blocker;
  HoldStoreThreadWith([&] { blocker = manager_->LoadUserData("x"); });
  Future<void> save_a = manager_->SaveUserData("a", "data a");
  Future<void> save_b = manager_->SaveUserData("b", "data b");
  store_->Release();
  ASSERT_TRUE(save_a.Wait(kWait));
  ASSERT_TRUE(save_b.Wait(kWait));
  // The count starts with the fixture, so two means one store call per app and nothing merged
  // across apps.
  EXPECT_EQ(store_->saves(), 2);

  Future<std::string> load_a = manager_->LoadUserData("a");
  Future<std::string> load_b = manager_->LoadUserData("b");
  ASSERT_TRUE(load_a.Wait(kWait));
  ASSERT_TRUE(load_b.Wait(kWait));
  EXPECT_EQ(*load_a.result(), "data a");
  EXPECT_EQ(*load_b.result(), "data b");
}

// The store thread is shared: a manager destroyed while its request waits
// behind another manager's completes that request instead of dropping it.
TEST_F(UserSecureManagerTest, DestroyingTheManagerCompletesItsQueuedRequests) {
  auto other_store = std::make_unique<GatedUserSecure>(nullptr);
  // This manager has its own store, yet its requests queue on the same thread that the first
  // manager is about to hold.
  auto other = std::make_unique<UserSecureManager>(std::move(other_store));
  Future<std::string> blocker;
  HoldStoreThreadWith([&] { blocker = manager_->LoadUserData("x"); });

  // The value -1 marks a callback that never ran, which no error code would equal.
  int error = -1;
  other->SaveUserData("app", "data").OnCompletion(
      [&error](const FutureBase& future) { error = future.error(); });
  other.reset();
  store_->Release();
  // The check is made without waiting on any future, so completion with a cancellation is expected
  // by the time reset and Release have returned.
  EXPECT_EQ(error, kUserSecureErrorCancelled);
  ASSERT_TRUE(blocker.Wait(kWait));
}

TEST(UserSecureEncodingTest, BinaryToAsciiIsHashAndUnpaddedBase64) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", "#"},
      {"f", "#Zg"},
      {"fo", "#Zm8"},
      {"foo", "#Zm9v"},
      {std::string("\xfb\xff\x00", 3), "#+/8A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from "stale" shows that the output is replaced, not appended to.
    std::string encoded = "stale";
    UserSecureManager::BinaryToAscii(c.bytes, &encoded);
    EXPECT_EQ(encoded, c.text);
    std::string decoded;
    // Each encoded form must decode back to the exact bytes, including the empty string and a zero
    // byte.
    EXPECT_TRUE(UserSecureManager::AsciiToBinary(encoded, &decoded));
    EXPECT_EQ(decoded, c.bytes);
  }
}

TEST(UserSecureEncodingTest, AsciiToBinaryAcceptsBothAlphabetsAndHex) {
  struct Case {
    const char* text;
    bool ok;
    std::string bytes;
  };
  // These cases accept padding but do not require it, and accept either base64 alphabet. They
  // reject excess padding, padding before data and spaces. A "$" prefix selects hex, as "$666f6F"
  // giving "foo" shows. Text without a "#" or "$" prefix fails, and so does empty text.
  const Case cases[] = {
      {"#+/8A", true, std::string("\xfb\xff\x00", 3)},
      {"#-_8A", true, std::string("\xfb\xff\x00", 3)},
      {"#Zg==", true, "f"},
      {"#Zg=", true, "f"},
      {"#Zm8=", true, "fo"},
      {"#Z", false, ""},
      {"#Zg===", false, ""},
      {"#Z=g", false, ""},
      {"#Zm 9v", false, ""},
      {"$666f6F", true, "foo"},
      {"$666", true, "f"},
      {"$zz41", true, std::string("\x00" "A", 2)},
      {"$", true, ""},
      {"", false, ""},
      {"Zm9v", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A rejected input must leave the output empty, not holding the old "stale" value.
    std::string decoded = "stale";
    EXPECT_EQ(UserSecureManager::AsciiToBinary(c.text, &decoded), c.ok);
    EXPECT_EQ(decoded, c.bytes);
  }
}

class UserSecureEncodingAssertTest : public ::testing::Test {
 protected:
  // The log capture lives for the whole fixture, so a failed assertion in the encoders is recorded
  // and the test goes on to inspect it.
  firebase::testing::ScopedLogCapture log_;
};

TEST_F(UserSecureEncodingAssertTest, NullOutputIsAnAssertion) {
  UserSecureManager::BinaryToAscii("x", nullptr);
  EXPECT_TRUE(log_.Contains("encoded != nullptr"));
  // A null output is both reported as an assertion and answered with false.
  EXPECT_FALSE(UserSecureManager::AsciiToBinary("#eA", nullptr));
  EXPECT_TRUE(log_.Contains("decoded != nullptr"));
}

}  // namespace
}  // namespace secure
}  // namespace app
}  // namespace firebase
