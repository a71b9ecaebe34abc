/*
 * Maps error answers from the identity service to AuthError codes, and codes to English messages,
 * using two constant tables that are searched from start to end. AuthErrorFromServer first asks
 * FindServerError for an exact match of the whole message against kServerErrors, then for the text
 * before the first blank, and only then falls back to fixed substring and reason checks.
 * AuthErrorMessage looks a code up in kMessages. The two tables are independent, and a code
 * reached from the server table need not have a message. The static_asserts fix both row counts,
 * which the tests repeat.
 */
#include "auth/auth_error.h"

namespace firebase {
namespace auth {
namespace {

// The identity service names its errors with these texts. The provider-id
// error comes in two forms: with the suffix it means the account has no
// such provider linked; bare, that the provider is not enabled.
constexpr ServerErrorString kServerErrors[] = {
    {"INVALID_CUSTOM_TOKEN", kAuthErrorInvalidCustomToken},
    {"CREDENTIAL_MISMATCH", kAuthErrorCustomTokenMismatch},
    {"INVALID_IDP_RESPONSE", kAuthErrorInvalidCredential},
    {"USER_DISABLED", kAuthErrorUserDisabled},
    {"OPERATION_NOT_ALLOWED", kAuthErrorOperationNotAllowed},
    {"PASSWORD_LOGIN_DISABLED", kAuthErrorOperationNotAllowed},
    {"EMAIL_EXISTS", kAuthErrorEmailAlreadyInUse},
    {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", kAuthErrorRequiresRecentLogin},
    {"FEDERATED_USER_ID_ALREADY_LINKED", kAuthErrorCredentialAlreadyInUse},
    {"INVALID_EMAIL", kAuthErrorInvalidEmail},
    {"INVALID_PASSWORD", kAuthErrorWrongPassword},
    {"USER_NOT_FOUND", kAuthErrorUserNotFound},
    {"EMAIL_NOT_FOUND", kAuthErrorUserNotFound},
    {"INVALID_PROVIDER_ID : Provider Id is not supported.", kAuthErrorNoSuchProvider},
    {"INVALID_ID_TOKEN", kAuthErrorInvalidUserToken},
    {"TOKEN_EXPIRED", kAuthErrorUserTokenExpired},
    {"<<Network Error>>", kAuthErrorNetworkRequestFailed},
    {"INVALID_APP_CREDENTIAL", kAuthErrorAppNotAuthorized},
    {"EXPIRED_OOB_CODE", kAuthErrorExpiredActionCode},
    {"INVALID_OOB_CODE", kAuthErrorInvalidActionCode},
    {"INVALID_MESSAGE_PAYLOAD", kAuthErrorInvalidMessagePayload},
    {"INVALID_PHONE_NUMBER", kAuthErrorInvalidPhoneNumber},
    {"MISSING_PHONE_NUMBER", kAuthErrorMissingPhoneNumber},
    {"INVALID_RECIPIENT_EMAIL", kAuthErrorInvalidRecipientEmail},
    {"INVALID_SENDER", kAuthErrorInvalidSender},
    {"INVALID_CODE", kAuthErrorInvalidVerificationCode},
    {"INVALID_SESSION_INFO", kAuthErrorInvalidVerificationId},
    {"MISSING_CODE", kAuthErrorMissingVerificationCode},
    {"MISSING_SESSION_INFO", kAuthErrorMissingVerificationId},
    {"MISSING_EMAIL", kAuthErrorMissingEmail},
    {"MISSING_PASSWORD", kAuthErrorMissingPassword},
    {"QUOTA_EXCEEDED", kAuthErrorQuotaExceeded},
    {"SESSION_EXPIRED", kAuthErrorSessionExpired},
    {"INVALID_PROVIDER_ID", kAuthErrorInvalidProviderId},
    {"MISSING_CLIENT_IDENTIFIER", kAuthErrorMissingClientIdentifier},
    {"MISSING_MFA_PENDING_CREDENTIAL", kAuthErrorMissingMultiFactorSession},
    {"MISSING_MFA_ENROLLMENT_ID", kAuthErrorMissingMultiFactorInfo},
    {"INVALID_MFA_PENDING_CREDENTIAL", kAuthErrorInvalidMultiFactorSession},
    {"MFA_ENROLLMENT_NOT_FOUND", kAuthErrorMultiFactorInfoNotFound},
    {"ADMIN_ONLY_OPERATION", kAuthErrorAdminRestrictedOperation},
    {"UNVERIFIED_EMAIL", kAuthErrorUnverifiedEmail},
    {"SECOND_FACTOR_EXISTS", kAuthErrorSecondFactorAlreadyEnrolled},
    {"SECOND_FACTOR_LIMIT_EXCEEDED", kAuthErrorMaximumSecondFactorCountExceeded},
    {"UNSUPPORTED_FIRST_FACTOR", kAuthErrorUnsupportedFirstFactor},
    {"EMAIL_CHANGE_NEEDS_VERIFICATION", kAuthErrorEmailChangeNeedsVerification},
};

// Pairs an AuthError value with its text. The code is stored as int, so rows compare directly with
// the int argument of AuthErrorMessage.
struct CodeMessage {
  int code;
  // Points at a string literal with static storage, so the pointer returned by AuthErrorMessage
  // stays valid for the whole program.
  const char* message;
};

// One row per code that has a message. The enum values 0, 45, 46, 48, 49, 54, 58, 62 and 63 have
// no row and get the empty text. Codes 17 and 18 share the same text. The scan returns the first
// row with an equal code.
constexpr CodeMessage kMessages[] = {
    {kAuthErrorFailure, "An internal error has occurred."},
    {kAuthErrorInvalidCustomToken, "The custom token format is incorrect. Please check the documentation."},
    {kAuthErrorCustomTokenMismatch, "The custom token corresponds to a different audience."},
    {kAuthErrorInvalidCredential, "The supplied auth credential is malformed or has expired."},
    {kAuthErrorUserDisabled, "The user account has been disabled by an administrator."},
    {kAuthErrorAccountExistsWithDifferentCredentials,
     "An account already exists with the same email address but different sign-in credentials. Sign in using a "
     "provider associated with this email address."},
    {kAuthErrorOperationNotAllowed, "This operation is not allowed. You must enable this service in the console."},
    {kAuthErrorEmailAlreadyInUse, "The email address is already in use by another account."},
    {kAuthErrorRequiresRecentLogin,
     "This operation is sensitive and requires recent authentication. Log in again before retrying this request."},
    {kAuthErrorCredentialAlreadyInUse, "This credential is already associated with a different user account."},
    {kAuthErrorInvalidEmail, "The email address is badly formatted."},
    {kAuthErrorWrongPassword, "The password is invalid or the user does not have a password."},
    {kAuthErrorTooManyRequests,
     "We have blocked all requests from this device due to unusual activity. Try again later."},
    {kAuthErrorUserNotFound,
     "There is no user record corresponding to this identifier. The user may have been deleted."},
    {kAuthErrorProviderAlreadyLinked, "User has already been linked to the given provider."},
    {kAuthErrorNoSuchProvider, "User was not linked to an account with the given provider."},
    {kAuthErrorInvalidUserToken, "The user's credential is no longer valid. The user must sign in again."},
    {kAuthErrorUserTokenExpired, "The user's credential is no longer valid. The user must sign in again."},
    {kAuthErrorNetworkRequestFailed,
     "A network error (such as timeout, interrupted connection or unreachable host) has occurred."},
    {kAuthErrorInvalidApiKey, "Your API key is invalid, please check you have copied it correctly."},
    {kAuthErrorAppNotAuthorized,
     "This app is not authorized to use Firebase Authentication. Please verify that the correct package name and "
     "SHA-1 are configured in the Firebase Console."},
    {kAuthErrorUserMismatch, "The supplied credentials do not correspond to the previously signed in user"},
    {kAuthErrorWeakPassword, "The given password is invalid."},
    {kAuthErrorNoSignedInUser, "Please sign in before trying to get a token."},
    {kAuthErrorApiNotAvailable, "The API that you are calling is not available on desktop."},
    {kAuthErrorExpiredActionCode, "The out of band code has expired."},
    {kAuthErrorInvalidActionCode,
     "The out of band code is invalid. This can happen if the code is malformed, expired, or has already been "
     "used."},
    {kAuthErrorInvalidMessagePayload,
     "The email template corresponding to this action contains invalid characters in its message. Please fix by "
     "going to the Auth email templates section in the Firebase Console."},
    {kAuthErrorInvalidPhoneNumber,
     "The format of the phone number provided is incorrect. Please enter the phone number in a format that can be "
     "parsed into E.164 format. E.164 phone numbers are written in the format [+][country code][subscriber number "
     "including area code]."},
    {kAuthErrorMissingPhoneNumber, "To send verification codes, provide a phone number for the recipient."},
    {kAuthErrorInvalidRecipientEmail,
     "The email corresponding to this action failed to send as the provided recipient email address is invalid."},
    {kAuthErrorInvalidSender,
     "The email template corresponding to this action contains an invalid sender email or name. Please fix by "
     "going to the Auth email templates section in the Firebase Console."},
    {kAuthErrorInvalidVerificationCode,
     "The sms verification code used to create the phone auth credential is invalid. Please resend the "
     "verification code sms and be sure use the verification code provided by the user."},
    {kAuthErrorInvalidVerificationId, "The verification ID used to create the phone auth credential is invalid."},
    {kAuthErrorMissingVerificationCode, "The Phone Auth Credential was created with an empty sms verification Code"},
    {kAuthErrorMissingVerificationId, "The Phone Auth Credential was created with an empty verification ID"},
    {kAuthErrorMissingEmail, "An email address must be provided."},
    {kAuthErrorMissingPassword, "A password must be provided."},
    {kAuthErrorQuotaExceeded, "The project's quota for this operation has been exceeded."},
    {kAuthErrorSessionExpired, "The sms code has expired. Please re-send the verification code to try again."},
    {kAuthErrorInvalidProviderId,
     "The requested provider ID is invalid. You must enable this provider in the console."},
    {kAuthErrorMissingClientIdentifier, "This request is missing a reCAPTCHA token."},
    {kAuthErrorMissingMultiFactorSession, "The request is missing proof of first factor successful sign-in."},
    {kAuthErrorMissingMultiFactorInfo, "No second factor identifier is provided."},
    {kAuthErrorInvalidMultiFactorSession,
     "The request does not contain a valid proof of first factor successful sign-in."},
    {kAuthErrorMultiFactorInfoNotFound, "The user does not have a second factor matching the identifier provided."},
    {kAuthErrorAdminRestrictedOperation, "This operation is restricted to administrators only."},
    {kAuthErrorUnverifiedEmail, "This operation requires a verified email."},
    {kAuthErrorSecondFactorAlreadyEnrolled, "The second factor is already enrolled on this account."},
    {kAuthErrorMaximumSecondFactorCountExceeded,
     "The maximum allowed number of second factors on a user has been exceeded."},
    {kAuthErrorUnsupportedFirstFactor,
     "Enrolling a second factor or signing in with a multi-factor account requires sign-in with a supported first "
     "factor."},
    {kAuthErrorEmailChangeNeedsVerification, "Multi-factor users must always have a verified email."},
};

// Changing the rows of either table means changing its count here and in auth_error_test.cc.
static_assert(std::size(kServerErrors) == 45);
// 52 is the number of distinct codes with a message, which MessagesForEveryCodeThatHasOne checks
// by probing codes -1 to 100.
static_assert(std::size(kMessages) == 52);

// Returns the code of the row whose text equals `text` exactly, byte for byte and
// case-sensitively, or kAuthErrorNone when no row does. kAuthErrorNone can serve as the not-found
// signal because no row maps to 0. The texts are unique, so the order of rows does not change the
// result.
int FindServerError(std::string_view text) {
  for (const ServerErrorString& entry : kServerErrors) {
    // Comparing a string_view with a const char* builds a view over the whole literal, so a prefix
    // or an extension of a row's text never matches.
    if (text == entry.text) return entry.code;
  }
  return kAuthErrorNone;
}

}  // namespace

// Searches kMessages in order, and the first row with an equal code wins. Any code without a row,
// including 0, negatives and values above 78, yields the empty string rather than null, so the
// result can always be printed.
const char* AuthErrorMessage(int code) {
  for (const CodeMessage& entry : kMessages) {
    if (entry.code == code) return entry.message;
  }
  return "";
}

int AuthErrorFromServer(std::string_view message, std::string_view reason) {
  // Rule 1 compares the whole message, so "EMAIL_EXISTS" gives 8, and "INVALID_PROVIDER_ID :
  // Provider Id is not supported." gives 16 here before rule 2 could cut it down to the bare
  // provider-id row (59).
  if (int code = FindServerError(message); code != kAuthErrorNone) return code;
  // Rule 2 cuts at the first blank only. "INVALID_PROVIDER_ID : Provider Id is not enabled." is
  // not a row, so its prefix "INVALID_PROVIDER_ID" gives 59. A leading blank leaves an empty
  // prefix, which matches no row, so " EMAIL_EXISTS" ends at kAuthErrorFailure.
  if (size_t blank = message.find(' '); blank != std::string_view::npos) {
    if (int code = FindServerError(message.substr(0, blank)); code != kAuthErrorNone) return code;
  }
  // From here on the rules use no table row. Rule 3 is a substring test and runs before the reason
  // checks, so "TOO_MANY_ATTEMPTS_TRY_LATER" with reason "ipRefererBlocked" still gives 13.
  if (message.find("TOO_MANY_ATTEMPTS_TRY_LATER") != std::string_view::npos) return kAuthErrorTooManyRequests;
  // Rule 4 needs both exact, case-sensitive equalities. A message of "Bad Request." or a reason of
  // "keyinvalid" falls through to the later rules.
  if (message == "Bad Request" && reason == "keyInvalid") return kAuthErrorInvalidApiKey;
  // Rule 5 looks only at the reason, so it applies to any message that rules 1 to 4 left,
  // including the empty one, and it wins over rule 6.
  if (reason == "ipRefererBlocked") return kAuthErrorAppNotAuthorized;
  // WEAK_PASSWORD is not a table row, so "WEAK_PASSWORD : Password should be at least 6
  // characters" passes rules 1 and 2 and is caught here by substring, as is "ERROR_WEAK_PASSWORD".
  // "EMAIL_EXISTS WEAK_PASSWORD" has already returned 8 at rule 2.
  if (message.find("WEAK_PASSWORD") != std::string_view::npos) return kAuthErrorWeakPassword;
  // Every unmatched answer, an empty message with an empty reason included, becomes 1 and never
  // kAuthErrorNone, so an error answer is not reported as success.
  return kAuthErrorFailure;
}

// The array has static storage duration, so the returned span stays valid for the whole program
// and shows the rows in declaration order.
std::span<const ServerErrorString> ServerErrorStrings() { return kServerErrors; }

}  // namespace auth
}  // namespace firebase
