// How the App's other clients (authentication, database) reach the app
// attestation client without linking against it: through the App's function
// registry. This header only declares argument types; include it, do not link
// qm_app_check for it.
//
// Every App's attestation client registers these in its own App's registry:
//
//   kFnAppCheckGetTokenAsync (7)
//     args: unused; out: Future<std::string>*. Sets *out to a future of the
//     token text: the cached token when valid, else (with auto-refresh on)
//     one from the provider, else error 5.
//   kFnAppCheckGetLimitedUseTokenAsync (10)
//     as 7 with a limited-use token from the provider.
//   kFnAppCheckAddListener (8)
//     args: an AppCheckTokenFunction cast with ToRegistryArgument;
//     out: the context passed back to it (may be null). Calls the function
//     with every new token, and at once with the cached one when valid.
//   kFnAppCheckRemoveListener (9)
//     the same pair as 8; removes its first registration. Once the call
//     returns the function is not called again for that registration.
//
// Each returns false when the App has no client or a required argument is
// null. Token functions run on the thread that obtained the token and must
// not block on a thread that registers or removes token functions.
#ifndef QUILLMERE_APP_CHECK_APP_CHECK_FUNCTIONS_H_
#define QUILLMERE_APP_CHECK_APP_CHECK_FUNCTIONS_H_

#include <string>

namespace firebase {
namespace app_check {

using AppCheckTokenFunction = void (*)(const std::string& token, void* context);

// A function pointer travels through the registry's void* argument. POSIX
// and Windows both give data and function pointers the same size.
inline void* ToRegistryArgument(AppCheckTokenFunction function) {
  return reinterpret_cast<void*>(function);
}
inline AppCheckTokenFunction FromRegistryArgument(void* argument) {
  return reinterpret_cast<AppCheckTokenFunction>(argument);
}

}  // namespace app_check
}  // namespace firebase

#endif  // QUILLMERE_APP_CHECK_APP_CHECK_FUNCTIONS_H_
