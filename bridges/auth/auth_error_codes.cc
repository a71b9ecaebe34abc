/*
 * Maps client authentication error numbers to the code strings the application receives, and names
 * the operations this platform answers with a fixed "unimplemented" error. Both lookups scan a
 * constant table in order and return the first match. AuthErrorCodeString falls back to
 * "unknown-error" and NotAvailableMessage falls back to null. NotAvailableError builds its error
 * from NotAvailableMessage and uses a generic text when the name has no row. Nothing here is
 * mutated, so the functions can be called in any order.
 */
#include "bridges/auth/auth_error_codes.h"

#include <utility>

#include "auth/auth_error.h"

namespace firebase_auth_windows {

namespace {

using namespace firebase::auth;  // NOLINT: the error numbers only

// One row of the number-to-code table. `code` points at a string literal, so the text it names
// lives for the whole program.
struct CodeString {
  int error;
  const char* code;
};

// Numbers missing here (the "unknown-error" ones) are left out on purpose.
constexpr CodeString kCodeStrings[] = {
    {kAuthErrorInvalidCustomToken, "invalid-custom-token"},
    {kAuthErrorCustomTokenMismatch, "custom-token-mismatch"},
    {kAuthErrorInvalidCredential, "invalid-credential"},
    {kAuthErrorUserDisabled, "user-disabled"},
    {kAuthErrorAccountExistsWithDifferentCredentials, "account-exists-with-different-credentials"},
    {kAuthErrorOperationNotAllowed, "operation-not-allowed"},
    {kAuthErrorEmailAlreadyInUse, "email-already-in-use"},
    {kAuthErrorRequiresRecentLogin, "requires-recent-login"},
    {kAuthErrorCredentialAlreadyInUse, "credential-already-in-use"},
    {kAuthErrorInvalidEmail, "invalid-email"},
    {kAuthErrorWrongPassword, "wrong-password"},
    {kAuthErrorTooManyRequests, "too-many-requests"},
    {kAuthErrorUserNotFound, "user-not-found"},
    {kAuthErrorProviderAlreadyLinked, "provider-already-linked"},
    {kAuthErrorNoSuchProvider, "no-such-provider"},
    {kAuthErrorInvalidUserToken, "invalid-user-token"},
    {kAuthErrorUserTokenExpired, "user-token-expired"},
    {kAuthErrorNetworkRequestFailed, "network-request-failed"},
    {kAuthErrorInvalidApiKey, "invalid-api-key"},
    {kAuthErrorAppNotAuthorized, "app-not-authorized"},
    {kAuthErrorUserMismatch, "user-mismatch"},
    {kAuthErrorWeakPassword, "weak-password"},
    {kAuthErrorNoSignedInUser, "no-signed-in-user"},
    {kAuthErrorExpiredActionCode, "expired-action-code"},
    {kAuthErrorInvalidActionCode, "invalid-action-code"},
    {kAuthErrorInvalidMessagePayload, "invalid-message-payload"},
    {kAuthErrorInvalidPhoneNumber, "invalid-phone-number"},
    {kAuthErrorMissingPhoneNumber, "missing-phone-number"},
    {kAuthErrorInvalidRecipientEmail, "invalid-recipient-email"},
    {kAuthErrorInvalidSender, "invalid-sender"},
    {kAuthErrorInvalidVerificationCode, "invalid-verification-code"},
    {kAuthErrorInvalidVerificationId, "invalid-verification-id"},
    {kAuthErrorMissingVerificationCode, "missing-verification-code"},
    {kAuthErrorMissingVerificationId, "missing-verification-id"},
    {kAuthErrorMissingEmail, "missing-email"},
    {kAuthErrorQuotaExceeded, "quota-exceeded"},
    {kAuthErrorSessionExpired, "session-expired"},
    {kAuthErrorInvalidAppCredential, "invalid-app-credential"},
    {kAuthErrorMissingAppCredential, "missing-app-credential"},
    {kAuthErrorInvalidContinueUri, "invalid-continue-uri"},
    {kAuthErrorMissingContinueUri, "missing-continue-uri"},
    {kAuthErrorUnauthorizedDomain, "unauthorized-domain"},
    {kAuthErrorCancelled, "cancelled"},
    {kAuthErrorTenantIdMismatch, "tenant-id-mismatch"},
    {kAuthErrorUnsupportedTenantOperation, "unsupported-tenant-operation"},
    {kAuthErrorMissingClientIdentifier, "missing-client-identifier"},
};

// Names are matched exactly and case-sensitively against the channel operation name, so
// "ApplyActionCode" with a capital A finds no row. Each message is a literal, so a pointer
// returned to a caller stays valid.
constexpr std::pair<std::string_view, const char*> kNotAvailable[] = {
    {"applyActionCode", "ApplyActionCode is not available on this platform yet."},
    {"checkActionCode", "CheckActionCode is not available on this platform yet."},
    {"confirmPasswordReset", "ConfirmPasswordReset is not available on this platform yet."},
    {"signInWithEmailLink", "SignInWithEmailLink is not available on this platform yet."},
    {"sendSignInLinkToEmail", "SendSignInLinkToEmail is not available on this platform yet."},
    {"setSettings", "SetSettings is not available on this platform yet."},
    {"verifyPasswordResetCode", "VerifyPasswordResetCode is not available on this platform yet."},
    {"verifyPhoneNumber", "VerifyPhoneNumber is not available on this platform yet."},
    {"revokeTokenWithAuthorizationCode", "RevokeTokenWithAuthorizationCode is not available on this platform yet."},
    // Without "yet": the application shows this text as it is.
    {"revokeAccessToken", "RevokeAccessToken is not available on this platform."},
    {"initializeRecaptchaConfig", "InitializeRecaptchaConfig is not available on this platform yet."},
};

}  // namespace

// Linear scan that returns the first row whose number matches; if a number appeared twice, its
// later row would never be reached.
std::string AuthErrorCodeString(int error) {
  for (const CodeString& entry : kCodeStrings) {
    // Copies the literal into a new std::string on every call.
    if (entry.error == error) return entry.code;
  }
  // Reached for any number without a row. For example, 25 sits between "no-signed-in-user" and
  // "expired-action-code" in the client's numbering, has no row, and so lands here.
  return "unknown-error";
}

// Compares by content through string_view, so `operation` need not be null-terminated. An empty
// name matches no row and gives null.
const char* NotAvailableMessage(std::string_view operation) {
  for (const auto& [name, message] : kNotAvailable) {
    if (name == operation) return message;
  }
  return nullptr;
}

// Always uses code "unimplemented" and details false, whether or not the operation is listed.
FlutterError NotAvailableError(std::string_view operation) {
  const char* message = NotAvailableMessage(operation);
  // Example: "fooBar" has no row, so the message becomes "fooBar is not available."; "setSettings"
  // gets its own table text.
  return FlutterError("unimplemented", message != nullptr ? message : std::string(operation) + " is not available.",
                      flutter::EncodableValue(false));
}

}  // namespace firebase_auth_windows
