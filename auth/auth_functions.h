// How the App's other clients (the database connection, the requests of
// other services) reach the authentication client without linking against
// it: through the App's function registry. This header only declares
// argument types; include it, do not link qm_auth for it.
//
// Every App's Auth registers these in its App's registry when it is made:
//
//   kFnAuthGetCurrentToken (0)
//     args: unused; out: std::string*. Waits for the Auth's first
//     notification after start-up, then sets *out to the id token last seen
//     by the Auth's token tracking (empty when signed out). True.
//   kFnAuthStartTokenListener (1) / kFnAuthStopTokenListener (2)
//     args, out: unused. Take / drop one reference on proactive token
//     refresh: while any is held and a user is signed in, the token is
//     refreshed before it expires. True.
//   kFnAuthGetTokenAsync (3)
//     args: const bool* force refresh (null: false); out: Future<std::string>*.
//     When a user is signed in, sets *out to User::GetToken(force) and
//     returns true; otherwise false, leaving *out alone.
//   kFnAuthGetCurrentUserUid (4)
//     args: unused; out: std::string*, cleared first. True and the uid when
//     a user is signed in, else false.
//   kFnAuthAddAuthStateListener (5)
//     args: an AuthStateFunction cast with ToRegistryArgument; out: the
//     context passed back to it. The function is called with its context on
//     every auth-state notification, in registration order. True.
//   kFnAuthRemoveAuthStateListener (6)
//     the same pair as 5; removes its first registration. True.
//
// Each returns false when a required pointer is null, and when the App has
// no Auth (entry 4 stays registered after the Auth is destroyed and then
// answers false). Auth-state functions run on the notifying thread, with the
// Auth's listeners mutex held: they must not wait for a thread that adds or
// removes listeners of the same Auth.
#ifndef QUILLMERE_AUTH_AUTH_FUNCTIONS_H_
#define QUILLMERE_AUTH_AUTH_FUNCTIONS_H_

namespace firebase {
namespace auth {

using AuthStateFunction = void (*)(void* context);

// A function pointer travels through the registry's void* argument. POSIX
// and Windows both give data and function pointers the same size.
inline void* ToRegistryArgument(AuthStateFunction function) { return reinterpret_cast<void*>(function); }
inline AuthStateFunction AuthStateFunctionFromRegistryArgument(void* argument) {
  return reinterpret_cast<AuthStateFunction>(argument);
}

}  // namespace auth
}  // namespace firebase

#endif  // QUILLMERE_AUTH_AUTH_FUNCTIONS_H_
