// Authentication error codes, their messages, and how an error answer of the
// identity or token service maps to a code.
//
// Futures of the authentication client complete with these codes (0 is
// success) and with AuthErrorMessage of the code. Thread rules: everything
// here is constant data and pure functions, callable from any thread.
#ifndef QUILLMERE_AUTH_AUTH_ERROR_H_
#define QUILLMERE_AUTH_AUTH_ERROR_H_

#include <span>
#include <string_view>

namespace firebase {
namespace auth {

enum AuthError {
  kAuthErrorNone = 0,
  kAuthErrorFailure = 1,
  kAuthErrorInvalidCustomToken = 2,
  kAuthErrorCustomTokenMismatch = 3,
  kAuthErrorInvalidCredential = 4,
  kAuthErrorUserDisabled = 5,
  kAuthErrorAccountExistsWithDifferentCredentials = 6,
  kAuthErrorOperationNotAllowed = 7,
  kAuthErrorEmailAlreadyInUse = 8,
  kAuthErrorRequiresRecentLogin = 9,
  kAuthErrorCredentialAlreadyInUse = 10,
  kAuthErrorInvalidEmail = 11,
  kAuthErrorWrongPassword = 12,
  kAuthErrorTooManyRequests = 13,
  kAuthErrorUserNotFound = 14,
  kAuthErrorProviderAlreadyLinked = 15,
  kAuthErrorNoSuchProvider = 16,
  kAuthErrorInvalidUserToken = 17,
  kAuthErrorUserTokenExpired = 18,
  kAuthErrorNetworkRequestFailed = 19,
  kAuthErrorInvalidApiKey = 20,
  kAuthErrorAppNotAuthorized = 21,
  kAuthErrorUserMismatch = 22,
  kAuthErrorWeakPassword = 23,
  kAuthErrorNoSignedInUser = 24,
  kAuthErrorApiNotAvailable = 25,
  kAuthErrorExpiredActionCode = 26,
  kAuthErrorInvalidActionCode = 27,
  kAuthErrorInvalidMessagePayload = 28,
  kAuthErrorInvalidPhoneNumber = 29,
  kAuthErrorMissingPhoneNumber = 30,
  kAuthErrorInvalidRecipientEmail = 31,
  kAuthErrorInvalidSender = 32,
  kAuthErrorInvalidVerificationCode = 33,
  kAuthErrorInvalidVerificationId = 34,
  kAuthErrorMissingVerificationCode = 35,
  kAuthErrorMissingVerificationId = 36,
  kAuthErrorMissingEmail = 37,
  kAuthErrorMissingPassword = 38,
  kAuthErrorQuotaExceeded = 39,
  kAuthErrorSessionExpired = 41,
  kAuthErrorInvalidAppCredential = 45,
  kAuthErrorMissingAppCredential = 46,
  kAuthErrorInvalidContinueUri = 48,
  kAuthErrorMissingContinueUri = 49,
  kAuthErrorUnauthorizedDomain = 54,
  kAuthErrorCancelled = 58,
  kAuthErrorInvalidProviderId = 59,
  kAuthErrorTenantIdMismatch = 62,
  kAuthErrorUnsupportedTenantOperation = 63,
  kAuthErrorMissingClientIdentifier = 68,
  kAuthErrorMissingMultiFactorSession = 69,
  kAuthErrorMissingMultiFactorInfo = 70,
  kAuthErrorInvalidMultiFactorSession = 71,
  kAuthErrorMultiFactorInfoNotFound = 72,
  kAuthErrorAdminRestrictedOperation = 73,
  kAuthErrorUnverifiedEmail = 74,
  kAuthErrorSecondFactorAlreadyEnrolled = 75,
  kAuthErrorMaximumSecondFactorCountExceeded = 76,
  kAuthErrorUnsupportedFirstFactor = 77,
  kAuthErrorEmailChangeNeedsVerification = 78,
};

// The message that goes with `code`; the empty text for 0, for the codes
// that have none and for unknown codes.
const char* AuthErrorMessage(int code);

// The code of an error answer, from its error message and the reason of its
// first error detail (empty when there is none). First match wins:
//   1. the whole message is a known server error string;
//   2. the text before the message's first blank is one
//      ("WEAK_PASSWORD : Password should be at least 6 characters");
//   3. the message contains "TOO_MANY_ATTEMPTS_TRY_LATER": too many requests;
//   4. message "Bad Request" with reason "keyInvalid": invalid API key;
//   5. reason "ipRefererBlocked": app not authorized;
//   6. the message contains "WEAK_PASSWORD": weak password;
//   7. otherwise kAuthErrorFailure.
int AuthErrorFromServer(std::string_view message, std::string_view reason);

struct ServerErrorString {
  const char* text;
  int code;
};
// Every server error string that rule 1 knows, for tests and diagnostics.
std::span<const ServerErrorString> ServerErrorStrings();

}  // namespace auth
}  // namespace firebase

#endif  // QUILLMERE_AUTH_AUTH_ERROR_H_
