// The Auth object against the local emulator, keeping its user in the
// platform's secure store: a keyring of this test's own (the test runs in a
// private D-Bus session with a GNOME Keyring, see
// runtime/secure_store/testing/run_with_keyring.sh). A restarted Auth finds
// the user the way the application's next run would.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth.h"
#include "auth/auth_data.h"
#include "auth/user_data.h"
#include "emulator/testing/emulator_test.h"
#include "emulator/testing/unsigned_jwt.h"
#include "gtest/gtest.h"
#include "runtime/log.h"
#include "runtime/secure_store/user_secure_manager.h"
#include "runtime/testing/scoped_log_capture.h"
#include "runtime/testing/test_apps.h"

namespace firebase {
namespace auth {
namespace {

using firebase::testing::ScopedLogCapture;
using firebase::testing::TestApps;
using quillmere::testing::UnsignedJwt;

::testing::Environment* const kDataHome =
    ::testing::AddGlobalTestEnvironment(new firebase::testing::DataHomeEnvironment("qm_auth_client"));

constexpr int kWait = FutureBase::kWaitTimeoutInfinite;
constexpr char kPassword[] = "client-pass-4711";
constexpr char kNewPassword[] = "client-pass-0815";

class AuthClientEmulatorTest : public quillmere::testing::EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    AppOptions options;
    options.set_app_id("1:123:desktop:client");
    options.set_api_key("client-api-key");
    options.set_project_id("quillmere-emulator");
    options.set_package_name("dev.quillmere.client");
    app_ = apps_.Create(options, TestApps::UniqueName("client"));
    ASSERT_NE(app_, nullptr);
  }

  void TearDown() override {
    delete auth_;
    auth_ = nullptr;
    for (const auto& [level, text] : log_.lines()) {
      for (const char* secret : {kPassword, kNewPassword}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
      }
      for (const std::string& token : tokens_) EXPECT_EQ(text.find(token), std::string::npos) << text;
    }
  }

  Auth* StartAuth() {
    auth_ = Auth::GetAuth(app_);
    auth_->UseEmulator("127.0.0.1", emulator_->http_port());
    auth_->current_user();
    return auth_;
  }
  void StopAuth() {
    delete auth_;
    auth_ = nullptr;
  }

  // A copy of the result: the future (often a temporary) owns it.
  template <typename T>
  T Ok(const Future<T>& future) {
    EXPECT_TRUE(future.Wait(kWait));
    EXPECT_EQ(future.error(), kAuthErrorNone) << future.error_message();
    return future.result() != nullptr ? *future.result() : T();
  }
  void Ok(const Future<void>& future) {
    EXPECT_TRUE(future.Wait(kWait));
    EXPECT_EQ(future.error(), kAuthErrorNone) << future.error_message();
  }
  template <typename T>
  int Error(const Future<T>& future) {
    EXPECT_TRUE(future.Wait(kWait));
    return future.error();
  }

  // What the keyring holds for this App, read by a manager of its own.
  std::optional<internal::UserData> Stored() {
    app::secure::UserSecureManager manager("auth", "dev.quillmere.client." + std::string(app_->name()));
    Future<std::string> load = manager.LoadUserData(app_->name());
    EXPECT_TRUE(load.Wait(kWait));
    internal::UserData user;
    if (load.error() != 0 || internal::DecodeUserData(*load.result(), &user) != internal::DecodeResult::kOk) {
      return std::nullopt;
    }
    tokens_.push_back(user.id_token);
    tokens_.push_back(user.refresh_token);
    return user;
  }

  ScopedLogCapture log_{kLogLevelVerbose};
  TestApps apps_;
  App* app_ = nullptr;
  Auth* auth_ = nullptr;
  std::vector<std::string> tokens_;
};

// An account's life: anonymous, upgraded with an email, signed in again,
// refused with a wrong password, left signed in when another email is
// unknown, renamed, linked and unlinked, deleted.
TEST_F(AuthClientEmulatorTest, AnAccountsLifeThroughTheClient) {
  StartAuth();
  const std::string uid = Ok(auth_->SignInAnonymously()).user.uid();
  EXPECT_FALSE(uid.empty());
  EXPECT_TRUE(auth_->current_user().is_anonymous());

  Ok(auth_->current_user().LinkWithCredential(EmailAuthProvider::GetCredential("life@example.com", kPassword)));
  User user = auth_->current_user();
  EXPECT_EQ(user.uid(), uid);
  EXPECT_EQ(user.email(), "life@example.com");
  EXPECT_FALSE(user.is_anonymous());

  auth_->SignOut();
  EXPECT_FALSE(Stored().has_value());
  Ok(auth_->SignInWithEmailAndPassword("life@example.com", kPassword));
  EXPECT_EQ(auth_->current_user().uid(), uid);
  ASSERT_TRUE(Stored().has_value());
  EXPECT_EQ(Stored()->uid, uid);

  EXPECT_EQ(Error(auth_->SignInWithEmailAndPassword("life@example.com", "not-the-password")), kAuthErrorWrongPassword);
  EXPECT_EQ(Error(auth_->SignInWithEmailAndPassword("nobody@example.com", kPassword)), kAuthErrorUserNotFound);
  EXPECT_EQ(auth_->current_user().uid(), uid);
  ASSERT_TRUE(Stored().has_value());
  EXPECT_EQ(Stored()->uid, uid);

  Ok(auth_->current_user().UpdateUserProfile({"Life Long", "https://p.example/life.png"}));
  Ok(auth_->current_user().Reload());
  EXPECT_EQ(auth_->current_user().display_name(), "Life Long");
  EXPECT_EQ(auth_->current_user().photo_url(), "https://p.example/life.png");
  EXPECT_EQ(Stored()->display_name, "Life Long");
  Ok(auth_->current_user().UpdateUserProfile({"", std::nullopt}));
  EXPECT_EQ(auth_->current_user().display_name(), "");
  EXPECT_EQ(auth_->current_user().photo_url(), "https://p.example/life.png");

  const std::string google = UnsignedJwt(R"({"sub":"g-life","email":"life.g@example.com","name":"G Life"})");
  tokens_.push_back(google);
  const AuthResult with_google =
      Ok(auth_->current_user().LinkWithCredential(GoogleAuthProvider::GetCredential(google, "")));
  EXPECT_EQ(with_google.additional_user_info.provider_id, "google.com");
  std::vector<std::string> providers;
  for (const UserInfo& info : auth_->current_user().provider_data()) providers.push_back(info.provider_id());
  EXPECT_NE(std::find(providers.begin(), providers.end(), "google.com"), providers.end());
  EXPECT_EQ(auth_->current_user().uid(), uid);

  Ok(auth_->current_user().Unlink("google.com"));
  for (const UserInfo& info : auth_->current_user().provider_data()) EXPECT_NE(info.provider_id(), "google.com");
  EXPECT_EQ(Error(auth_->current_user().Unlink("google.com")), kAuthErrorNoSuchProvider);

  EXPECT_EQ(Ok(auth_->FetchProvidersForEmail("life@example.com")).providers, std::vector<std::string>{"password"});

  Ok(auth_->current_user().Delete());
  EXPECT_FALSE(auth_->current_user().is_valid());
  EXPECT_FALSE(Stored().has_value());
  EXPECT_EQ(Error(auth_->SignInWithEmailAndPassword("life@example.com", kPassword)), kAuthErrorUserNotFound);
}

TEST_F(AuthClientEmulatorTest, CustomTokenAndFederatedSignIn) {
  StartAuth();
  const std::string custom = UnsignedJwt(R"({"uid":"custom-client-1"})");
  tokens_.push_back(custom);
  Ok(auth_->SignInWithCustomToken(custom));
  EXPECT_EQ(auth_->current_user().uid(), "custom-client-1");

  // A federated identity whose email belongs to an email account needs the
  // user to sign in with that account first.
  Ok(auth_->CreateUserWithEmailAndPassword("taken@example.com", kPassword));
  const std::string uid = auth_->current_user().uid();
  const std::string google = UnsignedJwt(R"({"sub":"g-taken","email":"taken@example.com"})");
  tokens_.push_back(google);
  EXPECT_EQ(Error(auth_->SignInWithCredential(GoogleAuthProvider::GetCredential(google, ""))),
            kAuthErrorAccountExistsWithDifferentCredentials);
  EXPECT_EQ(auth_->current_user().uid(), uid);

  const std::string fresh = UnsignedJwt(R"({"sub":"g-fresh","email":"fresh.g@example.com","name":"Fresh"})");
  tokens_.push_back(fresh);
  const AuthResult federated =
      Ok(auth_->SignInAndRetrieveDataWithCredential(GoogleAuthProvider::GetCredential(fresh, "")));
  EXPECT_EQ(auth_->current_user().email(), "fresh.g@example.com");
  EXPECT_EQ(federated.additional_user_info.provider_id, "google.com");
  ASSERT_EQ(federated.additional_user_info.profile.count(Variant("name")), 1u);
  EXPECT_EQ(federated.additional_user_info.profile.at(Variant("name")), Variant("Fresh"));
}

// The next run: a new Auth of the same App with a new store manager finds
// the user, and the refresh token it finds is the one issued last (a
// password change revokes the earlier ones).
TEST_F(AuthClientEmulatorTest, RestartFindsTheUserWithTheRefreshTokenIssuedLast) {
  StartAuth();
  Ok(auth_->CreateUserWithEmailAndPassword("restart@example.com", kPassword));
  const std::string uid = auth_->current_user().uid();
  Ok(auth_->current_user().UpdatePassword(kNewPassword));
  StopAuth();

  StartAuth();
  EXPECT_EQ(auth_->current_user().uid(), uid);
  EXPECT_EQ(auth_->current_user().email(), "restart@example.com");
  const std::string token = Ok(auth_->current_user().GetToken(true));
  EXPECT_FALSE(token.empty());
  tokens_.push_back(token);
  EXPECT_TRUE(auth_->current_user().is_valid());
  ASSERT_TRUE(Stored().has_value());
  EXPECT_EQ(Stored()->id_token, token);

  auth_->SignOut();
  StopAuth();
  StartAuth();
  EXPECT_FALSE(auth_->current_user().is_valid());
}

}  // namespace
}  // namespace auth
}  // namespace firebase
