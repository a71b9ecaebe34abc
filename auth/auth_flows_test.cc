// Sign-in flows and user operations against an in-process fake service:
// what fails at once, what a failed sign-in leaves behind, and what is
// stored in the secure store.
#include <functional>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "auth/auth_data.h"
#include "auth/testing/auth_fixture.h"
#include "gtest/gtest.h"
#include "runtime/log.h"
#include "runtime/testing/scoped_log_capture.h"

namespace firebase {
namespace auth {
namespace {

using firebase::testing::ScopedLogCapture;
using testing::FakeIdentityService;
using testing::kWait;
using testing::MemoryUserSecure;

// Adds nothing to the shared fixture; the tests use its auth_, app_ and service_ members and
// helpers such as StartAuth, DeleteAuth, SignInNewAccount and StoredUser.
class AuthFlowTest : public testing::AuthFixture {};

TEST_F(AuthFlowTest, NoAppGivesNoAuth) {
  // Starts as success, so the check below shows that GetAuth wrote the failure rather than leaving
  // the value alone.
  InitResult result = kInitResultSuccess;
  EXPECT_EQ(Auth::GetAuth(nullptr, &result), nullptr);
  EXPECT_EQ(result, kInitResultFailedMissingDependency);
}

// Checks that need no request fail before anything is sent.
TEST_F(AuthFlowTest, InvalidArgumentsFailAtOnceWithoutARequest) {
  StartAuth();
  // Pairs each call with the exact future error and message it must complete with.
  struct Case {
    const char* name;
    // Each call is wrapped in a lambda, so it runs only inside the loop, after StartAuth and under
    // its own SCOPED_TRACE.
    std::function<FutureBase()> call;
    // The provider case expects -1 instead of an AuthError value, together with the not-supported
    // message.
    int error;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"create, no email", [&] { return auth_->CreateUserWithEmailAndPassword("", "pw-123456"); },
       kAuthErrorMissingEmail, AuthErrorMessage(kAuthErrorMissingEmail)},
      {"create, no password", [&] { return auth_->CreateUserWithEmailAndPassword("a@example.com", ""); },
       kAuthErrorMissingPassword, AuthErrorMessage(kAuthErrorMissingPassword)},
      {"sign in, no email", [&] { return auth_->SignInWithEmailAndPassword("", "pw-123456"); },
       kAuthErrorMissingEmail, AuthErrorMessage(kAuthErrorMissingEmail)},
      {"sign in, no password", [&] { return auth_->SignInWithEmailAndPassword("a@example.com", ""); },
       kAuthErrorMissingPassword, AuthErrorMessage(kAuthErrorMissingPassword)},
      {"custom token", [&] { return auth_->SignInWithCustomToken(""); }, kAuthErrorInvalidCustomToken,
       AuthErrorMessage(kAuthErrorInvalidCustomToken)},
      {"provider", [&] { return auth_->SignInWithProvider({"github.com", {}, {}}); }, -1,
       internal::kNotSupportedOnDesktopMessage},
      {"phone credential", [&] { return auth_->SignInWithCredential(PhoneAuthProvider::GetCredential("v", "1")); },
       kAuthErrorApiNotAvailable, internal::kPhoneNotSupportedMessage},
      {"invalid credential", [&] { return auth_->SignInWithCredential(AuthCredential()); },
       kAuthErrorInvalidCredential, AuthErrorMessage(kAuthErrorInvalidCredential)},
      {"email credential, no password",
       [&] { return auth_->SignInAndRetrieveDataWithCredential(EmailAuthProvider::GetCredential("a@b.c", "")); },
       kAuthErrorMissingPassword, AuthErrorMessage(kAuthErrorMissingPassword)},
      {"password reset, no email", [&] { return auth_->SendPasswordResetEmail(""); }, kAuthErrorMissingEmail,
       AuthErrorMessage(kAuthErrorMissingEmail)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FutureBase future = c.call();
    // The status is read without any Wait, so the future must already be complete when the call
    // returns.
    EXPECT_EQ(future.status(), kFutureStatusComplete);
    EXPECT_EQ(future.error(), c.error);
    EXPECT_EQ(future.error_message(), c.message);
  }
  // These are every endpoint the cases could reach; a count of zero on each proves that no failure
  // was decided by the fake service.
  for (const char* method : {"signupNewUser", "verifyPassword", "verifyCustomToken", "verifyAssertion",
                             "getOobConfirmationCode"}) {
    EXPECT_EQ(service_.count(method), 0) << method;
  }
}

// Without a signed-in user a user operation completes at once with a clear
// error instead of never completing.
TEST_F(AuthFlowTest, UserOperationsWithoutAUserFailAtOnce) {
  StartAuth();
  // The signed-out Auth's current_user and a default-constructed User both lack a signed-in user
  // and must fail the same way.
  for (User user : {auth_->current_user(), User()}) {
    // All the futures are made before any is checked, and none is waited on: each must be complete
    // as soon as it is returned.
    const std::vector<std::pair<const char*, FutureBase>> futures = {
        {"reload", user.Reload()},
        {"delete", user.Delete()},
        {"verification mail", user.SendEmailVerification()},
        {"verify new email", user.SendEmailVerificationBeforeUpdatingEmail("n@example.com")},
        {"password", user.UpdatePassword("pw-654321")},
        {"profile", user.UpdateUserProfile({"Name", std::nullopt})},
        {"link", user.LinkWithCredential(EmailAuthProvider::GetCredential("a@b.c", "pw-123456"))},
        {"unlink", user.Unlink("password")},
        {"reauthenticate", user.Reauthenticate(EmailAuthProvider::GetCredential("a@b.c", "pw-123456"))},
    };
    for (const auto& [name, future] : futures) {
      SCOPED_TRACE(name);
      EXPECT_EQ(future.status(), kFutureStatusComplete);
      EXPECT_EQ(future.error(), kAuthErrorNoSignedInUser);
      EXPECT_EQ(future.error_message(), kNoSignedInUserMessage);
    }
    // GetToken returns Future<std::string> rather than a FutureBase, so it is checked outside the
    // list.
    Future<std::string> token = user.GetToken(false);
    EXPECT_EQ(token.status(), kFutureStatusComplete);
    EXPECT_EQ(token.error(), kAuthErrorNoSignedInUser);
  }
}

// Disabled, unknown or expired: when the failed sign-in was for another
// account, the signed-in user and their stored record stay.
TEST_F(AuthFlowTest, FailedSignInToAnotherAccountLeavesTheUserSignedIn) {
  StartAuth();
  // SignInNewAccount returns the uid of the account it creates and signs in.
  const std::string uid = SignInNewAccount("stays@example.com");
  // A snapshot of the stored text, compared byte for byte after each failed attempt.
  const std::string stored = MemoryUserSecure::Stored(app_->name());
  for (const char* message : {"USER_DISABLED", "EMAIL_NOT_FOUND", "USER_NOT_FOUND", "TOKEN_EXPIRED"}) {
    SCOPED_TRACE(message);
    // Each pass replaces the previous override, so verifyPassword answers with this pass's error
    // message.
    service_.Override("verifyPassword", FakeIdentityService::Error(message));
    Future<AuthResult> other = auth_->SignInWithEmailAndPassword("other@example.com", "pw-123456");
    ASSERT_TRUE(other.Wait(kWait));
    // Any error code is accepted; what matters is that the user and the store are unchanged.
    EXPECT_NE(other.error(), kAuthErrorNone);
    EXPECT_EQ(auth_->current_user().uid(), uid);
    EXPECT_EQ(MemoryUserSecure::Stored(app_->name()), stored);
  }
}

// The profile read after a sign-in decides: when it fails, so does the
// sign-in, and the previous user stays.
TEST_F(AuthFlowTest, FailedAccountReadBackKeepsThePreviousUser) {
  StartAuth();
  const std::string uid = SignInNewAccount("first@example.com");
  // The second account exists, so verifyPassword succeeds and only the profile read that follows
  // fails.
  service_.AddAccount("second@example.com", "pw-123456");
  service_.Override("getAccountInfo", FakeIdentityService::Error("INVALID_ID_TOKEN"));
  Future<AuthResult> second = auth_->SignInWithEmailAndPassword("second@example.com", "pw-123456");
  ASSERT_TRUE(second.Wait(kWait));
  // INVALID_ID_TOKEN from getAccountInfo becomes the invalid-user-token error of the whole
  // sign-in.
  EXPECT_EQ(second.error(), kAuthErrorInvalidUserToken);
  EXPECT_EQ(auth_->current_user().uid(), uid);
}

TEST_F(AuthFlowTest, FederatedAccountNeedingConfirmationFailsWithCodeSix) {
  StartAuth();
  // The reply has status 200 and carries tokens, yet needConfirmation alone must make the sign-in
  // fail.
  service_.Override("verifyAssertion",
                    {200, R"({"needConfirmation":true,"localId":"u","idToken":"t","refreshToken":"r"})"});
  Future<User> user = auth_->SignInWithCredential(GoogleAuthProvider::GetCredential("google-id-token", ""));
  ASSERT_TRUE(user.Wait(kWait));
  EXPECT_EQ(user.error(), kAuthErrorAccountExistsWithDifferentCredentials);
  // None of the reply's tokens may sign anyone in.
  EXPECT_FALSE(auth_->current_user().is_valid());
}

TEST_F(AuthFlowTest, ReauthenticatingAsSomeoneElseFailsWithUserMismatch) {
  StartAuth();
  // The other account is added first, so the reauthentication below names a real account with the
  // right password.
  service_.AddAccount("someone@example.com", "pw-123456");
  const std::string uid = SignInNewAccount("me@example.com");
  Future<void> again =
      auth_->current_user().Reauthenticate(EmailAuthProvider::GetCredential("someone@example.com", "pw-123456"));
  ASSERT_TRUE(again.Wait(kWait));
  // The credentials are valid, but they belong to a different uid, and the current user must not
  // be replaced.
  EXPECT_EQ(again.error(), kAuthErrorUserMismatch);
  EXPECT_EQ(auth_->current_user().uid(), uid);
  // "password-1" is the password that SignInNewAccount accounts are signed into again with, so
  // this reauthentication must succeed.
  Future<void> mine = auth_->current_user().Reauthenticate(EmailAuthProvider::GetCredential("me@example.com", "password-1"));
  ASSERT_TRUE(mine.Wait(kWait));
  EXPECT_EQ(mine.error(), kAuthErrorNone);
}

TEST_F(AuthFlowTest, AnonymousSignInTwiceReturnsTheSameUserWithoutARequest) {
  StartAuth();
  Future<AuthResult> first = auth_->SignInAnonymously();
  ASSERT_TRUE(first.Wait(kWait));
  ASSERT_EQ(first.error(), kAuthErrorNone);
  EXPECT_TRUE(first.result()->user.is_anonymous());
  Future<AuthResult> second = auth_->SignInAnonymously();
  // Complete without waiting, which together with the signup count of one shows that no second
  // request was made.
  EXPECT_EQ(second.status(), kFutureStatusComplete);
  EXPECT_EQ(second.result()->user.uid(), first.result()->user.uid());
  EXPECT_EQ(service_.count("signupNewUser"), 1);
}

// What is stored follows every change of the stored form: a re-sign-in of
// the same account, a refresh, a profile change.
TEST_F(AuthFlowTest, StoredRecordFollowsTokenAndProfileChanges) {
  StartAuth();
  const std::string uid = SignInNewAccount("store@example.com");
  // StoredUser gives the stored record decoded into UserData.
  internal::UserData stored = StoredUser();
  EXPECT_EQ(stored.uid, uid);
  EXPECT_EQ(stored.id_token, service_.last_id_token());

  Future<AuthResult> again = auth_->SignInWithEmailAndPassword("store@example.com", "password-1");
  ASSERT_TRUE(again.Wait(kWait));
  EXPECT_EQ(StoredUser().id_token, service_.last_id_token());
  // Signing in to the same account again stores a new refresh token, not only a new id token.
  EXPECT_NE(StoredUser().refresh_token, stored.refresh_token);

  Future<std::string> refreshed = auth_->current_user().GetToken(true);
  ASSERT_TRUE(refreshed.Wait(kWait));
  // A forced refresh writes the token it returns into the store.
  EXPECT_EQ(StoredUser().id_token, *refreshed.result());

  Future<void> profile = auth_->current_user().UpdateUserProfile({"Stored Name", std::nullopt});
  ASSERT_TRUE(profile.Wait(kWait));
  ASSERT_EQ(profile.error(), kAuthErrorNone);
  EXPECT_EQ(StoredUser().display_name, "Stored Name");

  // A restart finds the latest record.
  DeleteAuth();
  // The new Auth reads only the store, so the uid and the display name prove the last write
  // survived.
  StartAuth();
  EXPECT_EQ(auth_->current_user().uid(), uid);
  EXPECT_EQ(auth_->current_user().display_name(), "Stored Name");

  auth_->SignOut();
  // After sign-out, nothing is left stored under the App's name.
  EXPECT_EQ(MemoryUserSecure::Stored(app_->name()), "");
}

// Without a reachable store, sign-in still works for this run and one
// warning (not one per change) says the user will not be remembered.
TEST_F(AuthFlowTest, UnreachableStoreWarnsOnceAndSignInStillWorks) {
  // The capture starts before StartAuth, so warnings given at start-up are counted as well.
  ScopedLogCapture log;
  // Every write to the store fails from here on.
  MemoryUserSecure::FailWrites(true);
  StartAuth();
  SignInNewAccount("nostore@example.com");
  EXPECT_TRUE(auth_->current_user().is_valid());
  // A refresh, a sign-out and a second sign-in each change the stored form, which gives several
  // chances for a repeated warning.
  Future<std::string> refreshed = auth_->current_user().GetToken(true);
  ASSERT_TRUE(refreshed.Wait(kWait));
  auth_->SignOut();
  SignInNewAccount("nostore2@example.com");
  int warnings = 0;
  for (const auto& [level, text] : log.lines()) {
    if (text.find(internal::kNotRememberedWarning) != std::string::npos) {
      ++warnings;
      EXPECT_EQ(level, kLogLevelWarning);
    }
    // Every captured line, not only the warnings, is checked so that these token fragments never
    // appear in the log.
    EXPECT_EQ(text.find("refresh-"), std::string::npos) << text;
    EXPECT_EQ(text.find("id-uid"), std::string::npos) << text;
  }
  // Exactly one warning across all the failed writes.
  EXPECT_EQ(warnings, 1);
}

// Stored text that is not a user leaves the Auth signed out, with the
// warning that says why.
TEST_F(AuthFlowTest, UnusableStoredRecordLeavesTheAuthSignedOut) {
  // The same namespace the Auth reads at start-up: "auth" plus the test prefix and the App's name,
  // with the entry keyed by that name.
  const std::string name_space =
      app::secure::UserSecureNamespace("auth", "dev.quillmere.test." + std::string(app_->name()));
  struct Case {
    std::string stored;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"not encoded", "Auth: Error decoding persistent user data."},
      {"#AAAA", "Auth: Error verifying persistent user data."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ScopedLogCapture log;
    // Written before StartAuth, so the new Auth finds it when it loads the stored user.
    MemoryUserSecure::Put(name_space, app_->name(), c.stored);
    StartAuth();
    EXPECT_FALSE(auth_->current_user().is_valid());
    bool warned = false;
    // A warning must match the expected text exactly and be logged at warning level.
    for (const auto& [level, text] : log.lines()) warned |= level == kLogLevelWarning && text == c.warning;
    EXPECT_TRUE(warned);
    // Destroyed each time, so the next case's StartAuth reads the store anew.
    DeleteAuth();
  }
}

}  // namespace
}  // namespace auth
}  // namespace firebase
