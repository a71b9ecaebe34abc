// The code strings the application receives for client error numbers, and
// the answers of the operations this platform does not offer.
#include "bridges/auth/auth_error_codes.h"

#include <set>
#include <string>
#include <utility>

#include "auth/auth_error.h"
#include "gtest/gtest.h"

namespace firebase_auth_windows {
namespace {

// Pins the numeric values, not the named constants, so a renumbering in the client or a changed
// code string in the table both fail here.
TEST(AuthErrorCodesTest, EveryNamedNumberHasItsCodeString) {
  // The gaps in these numbers (0, 1, 25, 38, 40, 42–44, 47, 50–53, 55–57, 59–61, 64–67, and
  // everything above 68) are exactly what the sweep below expects to be "unknown-error".
  const std::pair<int, const char*> kNamed[] = {
      {2, "invalid-custom-token"}, {3, "custom-token-mismatch"}, {4, "invalid-credential"}, {5, "user-disabled"},
      {6, "account-exists-with-different-credentials"}, {7, "operation-not-allowed"}, {8, "email-already-in-use"},
      {9, "requires-recent-login"}, {10, "credential-already-in-use"}, {11, "invalid-email"},
      {12, "wrong-password"}, {13, "too-many-requests"}, {14, "user-not-found"}, {15, "provider-already-linked"},
      {16, "no-such-provider"}, {17, "invalid-user-token"}, {18, "user-token-expired"},
      {19, "network-request-failed"}, {20, "invalid-api-key"}, {21, "app-not-authorized"}, {22, "user-mismatch"},
      {23, "weak-password"}, {24, "no-signed-in-user"}, {26, "expired-action-code"}, {27, "invalid-action-code"},
      {28, "invalid-message-payload"}, {29, "invalid-phone-number"}, {30, "missing-phone-number"},
      {31, "invalid-recipient-email"}, {32, "invalid-sender"}, {33, "invalid-verification-code"},
      {34, "invalid-verification-id"}, {35, "missing-verification-code"}, {36, "missing-verification-id"},
      {37, "missing-email"}, {39, "quota-exceeded"}, {41, "session-expired"}, {45, "invalid-app-credential"},
      {46, "missing-app-credential"}, {48, "invalid-continue-uri"}, {49, "missing-continue-uri"},
      {54, "unauthorized-domain"}, {58, "cancelled"}, {62, "tenant-id-mismatch"},
      {63, "unsupported-tenant-operation"}, {68, "missing-client-identifier"},
  };
  // Collects the numbers checked above so the sweep can skip them.
  std::set<int> named;
  for (const auto& [error, code] : kNamed) {
    // Adds the number to any failure reported in this iteration.
    SCOPED_TRACE(error);
    EXPECT_EQ(AuthErrorCodeString(error), code);
    named.insert(error);
  }
  // Everything else, the client's own -1 and numbers it never uses included,
  // is "unknown-error".
  for (int error = -2; error <= 100; ++error) {
    // Named numbers were already checked against their own codes.
    if (named.count(error) != 0) continue;
    SCOPED_TRACE(error);
    EXPECT_EQ(AuthErrorCodeString(error), "unknown-error");
  }
  // Values far outside the swept range, of both signs, must still fall back, because the lookup
  // makes no range assumption.
  EXPECT_EQ(AuthErrorCodeString(1 << 30), "unknown-error");
  EXPECT_EQ(AuthErrorCodeString(-(1 << 30)), "unknown-error");
}

// Each operation must come back with code "unimplemented", its own exact text, and details false.
TEST(AuthErrorCodesTest, ElevenOperationsAreNotAvailableWithTheirOwnTexts) {
  // A separate literal copy of the production table, so changing a message text there fails this
  // test.
  const std::pair<const char*, const char*> kNotAvailable[] = {
      {"applyActionCode", "ApplyActionCode is not available on this platform yet."},
      {"checkActionCode", "CheckActionCode is not available on this platform yet."},
      {"confirmPasswordReset", "ConfirmPasswordReset is not available on this platform yet."},
      {"signInWithEmailLink", "SignInWithEmailLink is not available on this platform yet."},
      {"sendSignInLinkToEmail", "SendSignInLinkToEmail is not available on this platform yet."},
      {"setSettings", "SetSettings is not available on this platform yet."},
      {"verifyPasswordResetCode", "VerifyPasswordResetCode is not available on this platform yet."},
      {"verifyPhoneNumber", "VerifyPhoneNumber is not available on this platform yet."},
      {"revokeTokenWithAuthorizationCode",
       "RevokeTokenWithAuthorizationCode is not available on this platform yet."},
      {"revokeAccessToken", "RevokeAccessToken is not available on this platform."},
      {"initializeRecaptchaConfig", "InitializeRecaptchaConfig is not available on this platform yet."},
  };
  // Goes through NotAvailableError, which also covers NotAvailableMessage for the listed names.
  for (const auto& [operation, message] : kNotAvailable) {
    SCOPED_TRACE(operation);
    FlutterError error = NotAvailableError(operation);
    EXPECT_EQ(error.code(), "unimplemented");
    EXPECT_EQ(error.message(), message);
    // Details must be the encodable false, not a null value.
    EXPECT_EQ(error.details(), flutter::EncodableValue(false));
  }
  // Names that must not match: operations this platform implements, the capitalised spelling of an
  // unavailable one (matching is case-sensitive), and the empty string.
  for (const char* available : {"signInAnonymously", "signOut", "delete", "ApplyActionCode", ""}) {
    SCOPED_TRACE(available);
    EXPECT_EQ(NotAvailableMessage(available), nullptr);
  }
}

}  // namespace
}  // namespace firebase_auth_windows
