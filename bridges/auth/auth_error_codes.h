// How the authentication bridge names failures on its channels: the code
// string of each client error number, and the fixed answer of the operations
// this platform does not offer.
//
// Thread rules: constant data and pure functions, callable from any thread.
#ifndef QUILLMERE_BRIDGES_AUTH_AUTH_ERROR_CODES_H_
#define QUILLMERE_BRIDGES_AUTH_AUTH_ERROR_CODES_H_

#include <string>
#include <string_view>

#include "bridges/frame/flutter_error.h"

namespace firebase_auth_windows {

// The code string of an authentication error number. Numbers without one of
// their own (-1, 0, unknown numbers, and the few the application has no name
// for) give "unknown-error".
std::string AuthErrorCodeString(int error);

// The code of the reply to a user operation while nobody is signed in. The
// bridge answers it itself, without calling the client.
inline constexpr char kNoCurrentUserCode[] = "no-current-user";
inline constexpr char kNoCurrentUserMessage[] = "No user is currently signed in.";

// The operations (by channel operation name) that are not available on this
// platform, and the error each answers: code "unimplemented", details false.
// Null for any other operation.
const char* NotAvailableMessage(std::string_view operation);
FlutterError NotAvailableError(std::string_view operation);

}  // namespace firebase_auth_windows

#endif  // QUILLMERE_BRIDGES_AUTH_AUTH_ERROR_CODES_H_
