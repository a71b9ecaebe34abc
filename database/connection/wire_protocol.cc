/*
 * Turns error codes into fixed English messages and server status texts into error codes, using
 * two constant tables that are indexed or scanned with no shared state, so both functions may run
 * on any thread.
 */
#include "database/connection/wire_protocol.h"

#include <iterator>
#include <utility>

namespace firebase {
namespace database {
namespace internal {
namespace connection {
namespace {

// Indexed by code: entry i is the message of code i, so the order must follow ErrorCode from
// kErrorNone through kErrorTransactionAbortedByUser, 15 entries in all.
constexpr const char* kErrorMessages[] = {
    "The operation was a success, no error occurred.",
    "The operation had to be aborted due to a network disconnect.",
    "The supplied auth token has expired.",
    "The specified authentication token is invalid.",
    "The transaction had too many retries.",
    "The operation could not be performed due to a network error.",
    "The server indicated that this operation failed.",
    "The transaction was overridden by a subsequent set.",
    "This client does not have permission to perform this operation.",
    "The service is unavailable.",
    "An unknown error occurred.",
    "The write was canceled locally.",
    "You specified an invalid Variant type for a field.",
    "An operation that conflicts with this one is already in progress.",
    "The transaction was aborted by the user's code.",
};

constexpr std::pair<std::string_view, int> kStatusCodes[] = {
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
};

}  // namespace

const char* GetErrorMessage(int code) {
  // Negative codes such as kErrorDataStale (-1), and codes of 15 or more, fall outside the table
  // and get the empty string instead of an out-of-bounds read.
  if (code < 0 || code >= static_cast<int>(std::size(kErrorMessages))) return "";
  return kErrorMessages[code];
}

int StatusToErrorCode(std::string_view status) {
  // A linear scan with exact byte-wise comparison, so "OK" or "ok " does not match "ok".
  for (const auto& [text, code] : kStatusCodes) {
    if (text == status) return code;
  }
  return kErrorUnknownError;
}

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase
