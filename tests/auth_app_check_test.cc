// Identity requests and the attestation client meeting through the App's
// function registry: the request carries "X-Firebase-AppCheck" only when the
// attestation client gave it a token within the wait.
#include <memory>
#include <string>

#include "app_check/app_check.h"
#include "app_check/testing/fake_provider.h"
#include "app_check/testing/test_apps.h"
#include "auth/identity_requests.h"
#include "auth/testing/fake_environment.h"
#include "runtime/testing/fake_wall_clock.h"
#include "gtest/gtest.h"

namespace firebase {
namespace {

using app_check::AppCheck;
using app_check::testing::FakeProvider;
using app_check::testing::FakeProviderFactory;
using firebase::testing::FakeWallClock;

::testing::Environment* const kDataHome =
    ::testing::AddGlobalTestEnvironment(new app_check::testing::DataHomeEnvironment);

class AuthAppCheckTest : public ::testing::Test {
 protected:
  void TearDown() override { AppCheck::SetAppCheckProviderFactory(nullptr); }

  // A request for `app` as the Auth object would build it, heartbeat aside.
  auth::RequestContext Context(App* app, int wait_ms = auth::kAppCheckWaitMs) {
    auth::RequestContext context;
    context.app = app;
    context.app_check_wait_ms = wait_ms;
    context.environment = &auth::testing::ScopedFakeEnvironment::Lookup;
    return context;
  }

  static const char* Header(const auth::AuthRequest& request) {
    auto found = request.headers().find("X-Firebase-AppCheck");
    return found == request.headers().end() ? nullptr : found->second.c_str();
  }

  FakeWallClock clock_;
  auth::testing::ScopedFakeEnvironment environment_;
  app_check::testing::TestApps apps_{&clock_};
};

TEST_F(AuthAppCheckTest, ATokenFromTheProviderGoesIntoEveryRequest) {
  FakeProviderFactory factory;
  AppCheck::SetAppCheckProviderFactory(&factory);
  App* app = apps_.Create("token");
  ASSERT_NE(AppCheck::GetInstance(app), nullptr);
  auth::VerifyPasswordRequest sign_in(Context(app), "a@b.c", "pw");
  ASSERT_NE(Header(sign_in), nullptr);
  EXPECT_EQ(std::string(Header(sign_in)), factory.ProviderOf(app)->TokenText(1));
  // The refresh is no exception; the cached token serves it.
  auth::SecureTokenRequest refresh(Context(app), "rt");
  ASSERT_NE(Header(refresh), nullptr);
  EXPECT_EQ(std::string(Header(refresh)), factory.ProviderOf(app)->TokenText(1));
  EXPECT_EQ(factory.ProviderOf(app)->requests(), 1);
}

TEST_F(AuthAppCheckTest, NoHeaderWithoutAToken) {
  FakeProviderFactory factory;
  AppCheck::SetAppCheckProviderFactory(&factory);
  App* failing = apps_.Create("failing");
  factory.CreateProvider(failing);
  factory.ProviderOf(failing)->FailWith(app_check::kAppCheckErrorServerUnreachable, "offline");
  App* empty = apps_.Create("empty");
  factory.CreateProvider(empty);
  factory.ProviderOf(empty)->AnswerWithEmptyToken();
  for (App* app : {failing, empty}) {
    SCOPED_TRACE(app->name());
    ASSERT_NE(AppCheck::GetInstance(app), nullptr);
    auth::GetAccountInfoRequest request(Context(app), "idt");
    EXPECT_EQ(Header(request), nullptr);
    EXPECT_EQ(factory.ProviderOf(app)->requests(), 1);
  }

  // No provider at all: the getter fails at once.
  AppCheck::SetAppCheckProviderFactory(nullptr);
  App* without = apps_.Create("without");
  ASSERT_NE(AppCheck::GetInstance(without), nullptr);
  auth::GetAccountInfoRequest request(Context(without), "idt");
  EXPECT_EQ(Header(request), nullptr);
}

TEST_F(AuthAppCheckTest, ATokenLaterThanTheWaitIsNotSent) {
  FakeProviderFactory factory(FakeProvider::Mode::kHeld);
  AppCheck::SetAppCheckProviderFactory(&factory);
  App* app = apps_.Create("slow");
  ASSERT_NE(AppCheck::GetInstance(app), nullptr);
  {
    auth::DeleteAccountRequest request(Context(app, /*wait_ms=*/0), "idt");
    EXPECT_EQ(Header(request), nullptr);
  }
  ASSERT_EQ(factory.ProviderOf(app)->held(), 1u);
  // Answering after the request gave up harms nothing, and the next request
  // takes the now cached token.
  EXPECT_TRUE(factory.ProviderOf(app)->AnswerHeld());
  auth::DeleteAccountRequest next(Context(app, /*wait_ms=*/0), "idt");
  ASSERT_NE(Header(next), nullptr);
  EXPECT_EQ(std::string(Header(next)), factory.ProviderOf(app)->TokenText(1));
}

}  // namespace
}  // namespace firebase
