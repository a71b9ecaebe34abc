// The vocabulary the persistent connection speaks with the database server on
// top of the data messages: the error codes every database operation
// completes with, their fixed messages, and how a server status text maps to
// a code.
//
// Thread rules: pure functions and constants, callable from any thread.
#ifndef QUILLMERE_DATABASE_CONNECTION_WIRE_PROTOCOL_H_
#define QUILLMERE_DATABASE_CONNECTION_WIRE_PROTOCOL_H_

#include <string_view>

namespace firebase {
namespace database {
namespace internal {
namespace connection {

// The codes shared by the connection, the repository and the public API.
enum ErrorCode : int {
  // A compare-and-put whose hash no longer matches the server's data. Never
  // reaches the public API except as a failed write.
  kErrorDataStale = -1,
  kErrorNone = 0,
  kErrorDisconnected = 1,
  kErrorExpiredToken = 2,
  kErrorInvalidToken = 3,
  kErrorMaxRetries = 4,
  kErrorNetworkError = 5,
  kErrorOperationFailed = 6,
  kErrorOverriddenBySet = 7,
  kErrorPermissionDenied = 8,
  kErrorUnavailable = 9,
  kErrorUnknownError = 10,
  kErrorWriteCanceled = 11,
  kErrorInvalidVariantType = 12,
  kErrorConflictingOperationInProgress = 13,
  kErrorTransactionAbortedByUser = 14,
};

// The fixed message of `code`; "" outside 0-14.
const char* GetErrorMessage(int code);

// The code of a response's or revocation's status: "ok" 0, "datastale" -1,
// the named failures their codes, anything else kErrorUnknownError.
int StatusToErrorCode(std::string_view status);

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CONNECTION_WIRE_PROTOCOL_H_
