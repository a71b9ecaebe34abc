/*
 * Builds the shared error replies: the missing-App error, and the turn of a finished future into
 * either nothing or a FlutterError that carries the client kind's code.
 */
#include "bridges/frame/client_lookup.h"

namespace firebase_bridges {

FlutterError NoAppError(std::string_view app_name) {
  return FlutterError(kNoAppCode,
                      "No Firebase App named \"" + std::string(app_name) + "\" exists; call initializeApp first.");
}

std::optional<FlutterError> FutureFailure(const firebase::FutureBase& future, const ClientKind& kind) {
  if (future.status() == firebase::kFutureStatusInvalid) {
    // An invalid future can never complete, so it is answered at once as a client that is gone.
    return FlutterError("unknown", "The " + std::string(kind.name) + " client of this App is gone.");
  }
  if (future.error() == 0) return std::nullopt;
  std::string message = future.error_message();
  // Error 7 with an empty message gives kind.error_code(7) and "An unknown error occurred".
  return FlutterError(kind.error_code(future.error()), message.empty() ? "An unknown error occurred" : message);
}

}  // namespace firebase_bridges
