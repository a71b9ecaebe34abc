// The platform store of this build (the Credential Manager on Windows, the
// Secret Service on Linux) through the manager, as the auth client uses it.
// On Linux this runs inside testing/run_with_keyring.sh, never against the
// keyring of whoever runs the tests.
#include <memory>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "runtime/secure_store/testing/gated_user_secure.h"
#include "runtime/secure_store/user_secure_internal.h"
#include "runtime/secure_store/user_secure_manager.h"

#ifdef _WIN32
#include <windows.h>
#include <wincred.h>

#include "runtime/secure_store/user_secure_windows_internal.h"
#endif

namespace firebase {
namespace app {
namespace secure {
namespace {

constexpr int kWait = FutureBase::kWaitTimeoutInfinite;
constexpr char kDomain[] = "auth";
constexpr char kKey[] = "dev.quillmere.test.__FIRAPP_DEFAULT";

// Every byte value, repeated to `size`.
std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 256);
  return bytes;
}

class UserSecurePlatformTest : public ::testing::Test {
 protected:
  UserSecurePlatformTest() : manager_(kDomain, kKey) {}
  void SetUp() override { ASSERT_EQ(Wait(manager_.DeleteAllData()), kUserSecureErrorNone); }
  void TearDown() override { Wait(manager_.DeleteAllData()); }

  template <typename T>
  static int Wait(const Future<T>& future) {
    EXPECT_TRUE(future.Wait(kWait));
    return future.error();
  }
  // The stored text, or "<error N>".
  std::string Load(UserSecureManager& manager, const std::string& app) {
    Future<std::string> load = manager.LoadUserData(app);
    const int error = Wait(load);
    return error == 0 ? *load.result() : "<error " + std::to_string(error) + ">";
  }

  UserSecureManager manager_;
};

TEST_F(UserSecurePlatformTest, ValuesOfEverySizeLoadBackWhole) {
  // Around one and two credential pieces of 2560 bytes.
  for (size_t size : {1, 2559, 2560, 2561, 5120, 5121, 12000}) {
    SCOPED_TRACE(size);
    const std::string data = Bytes(size);
    ASSERT_EQ(Wait(manager_.SaveUserData("app", data)), kUserSecureErrorNone);
    EXPECT_TRUE(Load(manager_, "app") == data);
  }
}

TEST_F(UserSecurePlatformTest, ShorterValueAfterLongerLeavesNothingOfIt) {
  ASSERT_EQ(Wait(manager_.SaveUserData("app", Bytes(6000))), kUserSecureErrorNone);
  ASSERT_EQ(Wait(manager_.SaveUserData("app", "short")), kUserSecureErrorNone);
  EXPECT_EQ(Load(manager_, "app"), "short");
}

TEST_F(UserSecurePlatformTest, MissingValueLoadsAsErrorOneAndDeletesQuietly) {
  Future<std::string> load = manager_.LoadUserData("never-saved");
  EXPECT_EQ(Wait(load), kUserSecureErrorNoData);
  EXPECT_EQ(*load.result(), "");
  EXPECT_NE(load.error_message().find("Failed to read user data for app (never-saved)."),
            std::string::npos);
  EXPECT_EQ(Wait(manager_.DeleteUserData("never-saved")), kUserSecureErrorNone);

  ASSERT_EQ(Wait(manager_.SaveUserData("app", "data")), kUserSecureErrorNone);
  ASSERT_EQ(Wait(manager_.DeleteUserData("app")), kUserSecureErrorNone);
  EXPECT_EQ(Load(manager_, "app"), "<error 1>");
}

// Namespaces whose names share a prefix with this one must survive.
TEST_F(UserSecurePlatformTest, DeleteAllRemovesOnlyItsOwnNamespace) {
  UserSecureManager longer_domain(std::string(kDomain) + "2", kKey);
  UserSecureManager longer_key(kDomain, std::string(kKey) + "2");
  ASSERT_EQ(Wait(manager_.SaveUserData("one", "1")), kUserSecureErrorNone);
  ASSERT_EQ(Wait(manager_.SaveUserData("two", Bytes(3000))), kUserSecureErrorNone);
  ASSERT_EQ(Wait(longer_domain.SaveUserData("one", "other domain")), kUserSecureErrorNone);
  ASSERT_EQ(Wait(longer_key.SaveUserData("one", "other key")), kUserSecureErrorNone);

  ASSERT_EQ(Wait(manager_.DeleteAllData()), kUserSecureErrorNone);
  EXPECT_EQ(Load(manager_, "one"), "<error 1>");
  EXPECT_EQ(Load(manager_, "two"), "<error 1>");
  EXPECT_EQ(Load(longer_domain, "one"), "other domain");
  EXPECT_EQ(Load(longer_key, "one"), "other key");
  Wait(longer_domain.DeleteAllData());
  Wait(longer_key.DeleteAllData());
}

TEST_F(UserSecurePlatformTest, TwoQueuedSavesReachTheStoreOnce) {
  auto gated =
      std::make_unique<testing::GatedUserSecure>(CreatePlatformUserSecure(kDomain, kKey));
  testing::GatedUserSecure* store = gated.get();
  UserSecureManager manager(std::move(gated));

  store->HoldNextCall();
  Future<std::string> blocker = manager.LoadUserData("other");
  store->WaitUntilHeld();
  Future<void> first = manager.SaveUserData("app", Bytes(3000));
  Future<void> second = manager.SaveUserData("app", "second");
  store->Release();

  EXPECT_EQ(Wait(second), kUserSecureErrorNone);
  EXPECT_EQ(Wait(first), kUserSecureErrorNone);
  EXPECT_EQ(store->saves(), 1);
  EXPECT_EQ(Load(manager, "app"), "second");
}

#ifdef _WIN32
// What other programs see in the Credential Manager.
class CredentialManagerTest : public UserSecurePlatformTest {
 protected:
  CredentialManagerTest() : names_(kDomain, kKey) {}

  // The blob size of credential `index` of `app`, or -1 when it is absent.
  long PieceSize(const std::string& app, size_t index) {
    PCREDENTIALA credential = nullptr;
    if (!CredReadA(names_.TargetName(app, index).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
      return -1;
    }
    const long size = static_cast<long>(credential->CredentialBlobSize);
    CredFree(credential);
    return size;
  }

  UserSecureWindowsInternal names_;
};

TEST_F(CredentialManagerTest, ValueIsCutIntoPiecesOf2560Bytes) {
  struct Case {
    size_t size;
    long pieces[3];
  };
  const Case cases[] = {
      {2560, {2560, -1, -1}},
      {2561, {2560, 1, -1}},
      {6000, {2560, 2560, 880}},
      // Shorter after longer: the third and second pieces are gone.
      {10, {10, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(Wait(manager_.SaveUserData("app", Bytes(c.size))), kUserSecureErrorNone);
    for (size_t n = 0; n < 3; ++n) EXPECT_EQ(PieceSize("app", n), c.pieces[n]) << "piece " << n;
  }
}

TEST_F(CredentialManagerTest, CredentialsAreNamedAndDescribed) {
  ASSERT_EQ(Wait(manager_.SaveUserData("app", Bytes(2561))), kUserSecureErrorNone);
  const std::string ns = std::string(kKey) + ".firebase." + kDomain;
  for (size_t n = 0; n < 2; ++n) {
    const std::string target = ns + "/app[" + std::to_string(n) + "]";
    SCOPED_TRACE(target);
    PCREDENTIALA credential = nullptr;
    ASSERT_TRUE(CredReadA(target.c_str(), CRED_TYPE_GENERIC, 0, &credential));
    EXPECT_EQ(credential->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
    EXPECT_EQ(credential->AttributeCount, 0u);
    ASSERT_NE(credential->Comment, nullptr);
    EXPECT_EQ(std::string(credential->Comment), "Firebase auth persistent data for " + target);
    CredFree(credential);
  }
}

// Windows refuses comments longer than 256 characters; a long App name must
// still save rather than fail (or, as an assertion, end the process). The
// name stays short enough for Wine, which keeps targets as registry keys.
TEST_F(CredentialManagerTest, LongNamesGetAShortenedComment) {
  const std::string app(180, 'a');
  const std::string target = names_.TargetName(app, 0);
  const std::string full_comment = "Firebase auth persistent data for " + target;
  ASSERT_GT(full_comment.size(), static_cast<size_t>(CRED_MAX_STRING_LENGTH));
  ASSERT_EQ(Wait(manager_.SaveUserData(app, "data")), kUserSecureErrorNone);
  EXPECT_EQ(Load(manager_, app), "data");
  PCREDENTIALA credential = nullptr;
  ASSERT_TRUE(CredReadA(target.c_str(), CRED_TYPE_GENERIC, 0, &credential));
  ASSERT_NE(credential->Comment, nullptr);
  EXPECT_EQ(std::string(credential->Comment),
            full_comment.substr(0, CRED_MAX_STRING_LENGTH - 1));
  CredFree(credential);
}
#endif  // _WIN32

}  // namespace
}  // namespace secure
}  // namespace app
}  // namespace firebase
