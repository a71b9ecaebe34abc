/*
 * Checks both wire-protocol lookups. Every known server status maps to its code, and near misses
 * fall to the unknown error. Each code 0 through 14 has its own non-empty message, while codes
 * outside that range get none.
 */
#include "database/connection/wire_protocol.h"

#include <set>
#include <string>

#include "gtest/gtest.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {
namespace {

TEST(WireProtocolTest, EveryServerStatusHasItsCode) {
  struct Case {
    const char* status;
    int code;
  };
  const Case cases[] = {
      {"ok", kErrorNone},
      {"datastale", kErrorDataStale},
      {"failure", kErrorOperationFailed},
      {"permission_denied", kErrorPermissionDenied},
      {"disconnected", kErrorDisconnected},
      {"expired_token", kErrorExpiredToken},
      {"invalid_token", kErrorInvalidToken},
      {"maxretries", kErrorMaxRetries},
      {"overriddenbyset", kErrorOverriddenBySet},
      {"unavailable", kErrorUnavailable},
      {"network_error", kErrorNetworkError},
      {"write_canceled", kErrorWriteCanceled},
      // Near misses and the unknown are all the unknown error.
      {"", kErrorUnknownError},
      {"OK", kErrorUnknownError},
      {"ok ", kErrorUnknownError},
      {"permission", kErrorUnknownError},
  };
  // SCOPED_TRACE names the failing status in the output, since one loop covers every case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(StatusToErrorCode(c.status), c.code);
  }
  // A status is the whole text, NUL bytes included.
  EXPECT_EQ(StatusToErrorCode(std::string_view("ok\0x", 4)), kErrorUnknownError);
}

TEST(WireProtocolTest, MessagesAreFixedForTheKnownCodesOnly) {
  EXPECT_STREQ(GetErrorMessage(kErrorNone), "The operation was a success, no error occurred.");
  EXPECT_STREQ(GetErrorMessage(kErrorDisconnected),
               "The operation had to be aborted due to a network disconnect.");
  EXPECT_STREQ(GetErrorMessage(kErrorPermissionDenied),
               "This client does not have permission to perform this operation.");
  EXPECT_STREQ(GetErrorMessage(kErrorTransactionAbortedByUser),
               "The transaction was aborted by the user's code.");
  // Collecting the messages into a set proves they are pairwise distinct: 15 codes giving a set of
  // size 15 means no two share a text.
  std::set<std::string> distinct;
  for (int code = 0; code <= 14; ++code) {
    SCOPED_TRACE(code);
    EXPECT_STRNE(GetErrorMessage(code), "");
    distinct.insert(GetErrorMessage(code));
  }
  EXPECT_EQ(distinct.size(), 15u);
  // kErrorDataStale is -1, so this code has no message even though it has its own enum value, the
  // same as -2 and the values past 14.
  for (int code : {int{kErrorDataStale}, -2, 15, 1000}) EXPECT_STREQ(GetErrorMessage(code), "") << code;
}

}  // namespace
}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase
