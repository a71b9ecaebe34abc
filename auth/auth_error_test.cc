/*
 * Checks AuthErrorFromServer and AuthErrorMessage against expectations written with numeric codes.
 * The first test passes every known server string through rules 1 and 2 and through near misses.
 * The second drives the fallback rules 3 to 7 and their order with named cases. The third probes a
 * range of codes to find exactly which ones carry a message. The counts 45 and 52 are asserted on
 * both sides, so a row added to only one side fails.
 */
#include "auth/auth_error.h"

#include <cctype>
#include <iterator>
#include <set>
#include <string>

#include "gtest/gtest.h"

namespace firebase {
namespace auth {
namespace {

// The code is a literal int rather than an enum name, so the expected values do not depend on the
// enum in auth_error.h.
struct ServerCase {
  const char* text;
  int code;
};

// Written out from the service's documented error names, so that a typo in
// the client's table shows as a mismatch here.
constexpr ServerCase kServerStrings[] = {
    {"INVALID_CUSTOM_TOKEN", 2},
    {"CREDENTIAL_MISMATCH", 3},
    {"INVALID_IDP_RESPONSE", 4},
    {"USER_DISABLED", 5},
    {"OPERATION_NOT_ALLOWED", 7},
    {"PASSWORD_LOGIN_DISABLED", 7},
    {"EMAIL_EXISTS", 8},
    {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", 9},
    {"FEDERATED_USER_ID_ALREADY_LINKED", 10},
    {"INVALID_EMAIL", 11},
    {"INVALID_PASSWORD", 12},
    {"USER_NOT_FOUND", 14},
    {"EMAIL_NOT_FOUND", 14},
    {"INVALID_PROVIDER_ID : Provider Id is not supported.", 16},
    {"INVALID_ID_TOKEN", 17},
    {"TOKEN_EXPIRED", 18},
    {"<<Network Error>>", 19},
    {"INVALID_APP_CREDENTIAL", 21},
    {"EXPIRED_OOB_CODE", 26},
    {"INVALID_OOB_CODE", 27},
    {"INVALID_MESSAGE_PAYLOAD", 28},
    {"INVALID_PHONE_NUMBER", 29},
    {"MISSING_PHONE_NUMBER", 30},
    {"INVALID_RECIPIENT_EMAIL", 31},
    {"INVALID_SENDER", 32},
    {"INVALID_CODE", 33},
    {"INVALID_SESSION_INFO", 34},
    {"MISSING_CODE", 35},
    {"MISSING_SESSION_INFO", 36},
    {"MISSING_EMAIL", 37},
    {"MISSING_PASSWORD", 38},
    {"QUOTA_EXCEEDED", 39},
    {"SESSION_EXPIRED", 41},
    {"INVALID_PROVIDER_ID", 59},
    {"MISSING_CLIENT_IDENTIFIER", 68},
    {"MISSING_MFA_PENDING_CREDENTIAL", 69},
    {"MISSING_MFA_ENROLLMENT_ID", 70},
    {"INVALID_MFA_PENDING_CREDENTIAL", 71},
    {"MFA_ENROLLMENT_NOT_FOUND", 72},
    {"ADMIN_ONLY_OPERATION", 73},
    {"UNVERIFIED_EMAIL", 74},
    {"SECOND_FACTOR_EXISTS", 75},
    {"SECOND_FACTOR_LIMIT_EXCEEDED", 76},
    {"UNSUPPORTED_FIRST_FACTOR", 77},
    {"EMAIL_CHANGE_NEEDS_VERIFICATION", 78},
};

TEST(AuthErrorTest, EveryServerStringMapsToItsCodeWholeAndBeforeAnExplanation) {
  // Both counts are needed because the loop only checks that each listed string maps correctly,
  // not that the client has no extra strings.
  ASSERT_EQ(std::size(kServerStrings), 45u);
  ASSERT_EQ(ServerErrorStrings().size(), 45u) << "the client knows strings this table does not";
  for (const ServerCase& entry : kServerStrings) {
    SCOPED_TRACE(entry.text);
    // Rule 1: the whole message.
    EXPECT_EQ(AuthErrorFromServer(entry.text, ""), entry.code);
    // The reason does not matter once the message matched.
    EXPECT_EQ(AuthErrorFromServer(entry.text, "ipRefererBlocked"), entry.code);
    // Rule 2: the first word of a message with an explanation.
    if (std::string(entry.text).find(' ') == std::string::npos) {
      // Strings that contain a blank skip this check. For the suffixed provider-id row, appended
      // text would make the whole message unknown, and the cut at the first blank would give the
      // bare row's 59 instead of 16.
      EXPECT_EQ(AuthErrorFromServer(std::string(entry.text) + " : some explanation", ""), entry.code);
    }
    // Case and partial names are not the string.
    std::string lower = entry.text;
    // Lowercases through unsigned char because std::tolower has undefined behaviour for negative
    // char values other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The lowered text matches no row, whole or up to its first blank, and no longer contains the
    // uppercase names used by rules 3 and 6, so it must reach rule 7 and give 1.
    EXPECT_EQ(AuthErrorFromServer(lower, ""), 1);
    // Dropping the first character yields text that no row equals, so this checks that matching is
    // exact from the front.
    EXPECT_EQ(AuthErrorFromServer(std::string(entry.text).substr(1), ""), 1);
  }
}

// Each case names the rule it exercises. Cases where two rules could apply fix which one wins.
TEST(AuthErrorTest, RulesAfterTheTableApplyInOrder) {
  struct Case {
    const char* name;
    const char* message;
    const char* reason;
    int code;
  };
  const Case cases[] = {
      {"rule 3: anywhere in the message", "x TOO_MANY_ATTEMPTS_TRY_LATER : later", "", 13},
      {"rule 3 before rule 5", "TOO_MANY_ATTEMPTS_TRY_LATER", "ipRefererBlocked", 13},
      {"rule 4", "Bad Request", "keyInvalid", 20},
      {"rule 4 needs the exact reason", "Bad Request", "keyinvalid", 1},
      {"rule 4 needs the exact message", "Bad Request.", "keyInvalid", 1},
      {"rule 4 with another reason", "Bad Request", "badRequest", 1},
      {"rule 5 whatever the message", "Forbidden", "ipRefererBlocked", 21},
      {"rule 5 with an empty message", "", "ipRefererBlocked", 21},
      {"rule 5 before rule 6", "WEAK_PASSWORD", "ipRefererBlocked", 21},
      {"rule 6: bare", "WEAK_PASSWORD", "", 23},
      {"rule 6: with an explanation", "WEAK_PASSWORD : Password should be at least 6 characters", "", 23},
      {"rule 6: inside the message", "ERROR_WEAK_PASSWORD", "", 23},
      {"table before rule 6", "EMAIL_EXISTS WEAK_PASSWORD", "", 8},
      {"rule 7: unknown", "SOMETHING_NEW", "", 1},
      {"rule 7: empty", "", "", 1},
      {"a blank first", " EMAIL_EXISTS", "", 1},
      {"the provider-id row with another explanation is the bare row",
       "INVALID_PROVIDER_ID : Provider Id is not enabled.", "", 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AuthErrorFromServer(c.message, c.reason), c.code);
  }
}

// Probes codes -1 to 100 and collects those whose message is non-empty. AuthErrorMessage never
// returns null, so dereferencing the result is valid for every probe.
TEST(AuthErrorTest, MessagesForEveryCodeThatHasOne) {
  std::set<int> with_message;
  for (int code = -1; code <= 100; ++code) {
    if (*AuthErrorMessage(code) != '\0') with_message.insert(code);
  }
  EXPECT_EQ(with_message.size(), 52u);
  std::set<int> expected;
  // The expected set is 1 to 39 plus the 13 codes below, giving 39 + 13 = 52.
  for (int code = 1; code <= 39; ++code) expected.insert(code);
  for (int code : {41, 59, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78}) expected.insert(code);
  EXPECT_EQ(with_message, expected);
  EXPECT_STREQ(AuthErrorMessage(1), "An internal error has occurred.");
  EXPECT_STREQ(AuthErrorMessage(12), "The password is invalid or the user does not have a password.");
  EXPECT_STREQ(AuthErrorMessage(22), "The supplied credentials do not correspond to the previously signed in user");
  EXPECT_STREQ(AuthErrorMessage(59),
               "The requested provider ID is invalid. You must enable this provider in the console.");
  // 0 is success and has no row, and 45 is an enum value without a row, so both get the empty
  // text.
  EXPECT_STREQ(AuthErrorMessage(0), "");
  EXPECT_STREQ(AuthErrorMessage(45), "");
}

}  // namespace
}  // namespace auth
}  // namespace firebase
