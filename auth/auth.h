// Auth: the authentication client of one App. It signs users in and out
// against the identity and token services, owns the signed-in user (user.h),
// keeps that user in the platform's secure store between runs, refreshes its
// id token before it expires while anyone wants fresh tokens, and tells
// listeners when the user or the token changes. The App's other clients
// reach it through the App's function registry (auth_functions.h).
//
// One Auth exists per App, made by the first GetAuth for it. Production code
// never destroys one; tests may, and then must first release the futures and
// remove the listeners they hold (an Auth's destructor waits until none of
// its operations is pending).
//
// Operations return futures (runtime/future.h) whose error is an AuthError
// (auth_error.h) with its message. Checks that need no request fail at once
// (the future is already complete); everything else runs on the Auth's own
// scheduler thread, where the future completes and its callbacks run. A
// sign-in completes only after the account has been read back (the result
// carries the full profile); when that read fails the sign-in fails with its
// error and the previous user stays signed in.
//
// Listeners (AuthStateListener, IdTokenListener) run on the thread that
// changed the state (normally the scheduler thread; the token refresh thread
// for proactive refreshes; the adding thread for the first call after an
// add). They are called with the Auth's listeners mutex held and never with
// the user record's lock: a listener may read the user and add or remove
// listeners, but must not wait for another thread that does either.
//
// Threads: every member may be called from any thread.
#ifndef QUILLMERE_AUTH_AUTH_H_
#define QUILLMERE_AUTH_AUTH_H_

#include <map>
#include <string>
#include <vector>

#include "auth/auth_error.h"
#include "auth/credential.h"
#include "auth/user.h"
#include "runtime/future.h"
#include "runtime/variant.h"

namespace firebase {

class App;

namespace auth {

class Auth;

namespace internal {
class AuthData;
}  // namespace internal

enum InitResult {
  kInitResultSuccess = 0,
  kInitResultFailedMissingDependency = 1,
};

// What the provider said about the user at sign-in.
struct AdditionalUserInfo {
  std::string provider_id;
  std::string user_name;
  // The provider's profile of the user (a JSON object read into Variants);
  // empty when it sent none.
  std::map<Variant, Variant> profile;
};

struct AuthResult {
  // The Auth's (now) signed-in user.
  User user;
  AdditionalUserInfo additional_user_info;
};

struct FetchProvidersResult {
  std::vector<std::string> providers;
};

// Told when the signed-in user changes: sign-in as another uid, sign-out,
// and once after the Auth has loaded the stored user at start-up.
class AuthStateListener {
 public:
  AuthStateListener();
  // Removes the listener from every Auth it was added to.
  virtual ~AuthStateListener();
  AuthStateListener(const AuthStateListener&) = delete;
  AuthStateListener& operator=(const AuthStateListener&) = delete;

  virtual void NotifyAuthState(Auth* auth) = 0;

 private:
  friend class internal::AuthData;
  // The Auths this listener is added to (guarded by a process-wide lock).
  std::vector<Auth*> auths_;
};

// Told when the id token changes: sign-in, refresh, account changes that
// issue a new token, sign-out, and once after start-up.
class IdTokenListener {
 public:
  IdTokenListener();
  // Removes the listener from every Auth it was added to.
  virtual ~IdTokenListener();
  IdTokenListener(const IdTokenListener&) = delete;
  IdTokenListener& operator=(const IdTokenListener&) = delete;

  virtual void NotifyIdToken(Auth* auth) = 0;

 private:
  friend class internal::AuthData;
  std::vector<Auth*> auths_;
};

class Auth {
 public:
  // The Auth of `app`, made (and its stored user loaded) on first use.
  // `init_result` (may be null) receives kInitResultSuccess, or, with null
  // (and an error logged) for a null App, kInitResultFailedMissingDependency.
  static Auth* GetAuth(App* app, InitResult* init_result = nullptr);

  // Waits until no operation is pending, removes every listener, stops the
  // refresh thread and the scheduler, and withdraws the function-registry
  // entries (but kFnAuthGetCurrentUserUid, which then answers false).
  ~Auth();
  Auth(const Auth&) = delete;
  Auth& operator=(const Auth&) = delete;

  App& app() const;

  // The signed-in user (a facade that reads as signed out when nobody is).
  // Blocks until the Auth has told its listeners about the stored user once
  // after start-up, which happens soon after GetAuth returns.
  User current_user();

  // An anonymous account; when an anonymous user is signed in already,
  // completes at once with that user and sends nothing.
  Future<AuthResult> SignInAnonymously();
  // Empty email: kAuthErrorMissingEmail; empty password:
  // kAuthErrorMissingPassword; both at once.
  Future<AuthResult> CreateUserWithEmailAndPassword(const std::string& email,
                                                    const std::string& password);
  Future<AuthResult> SignInWithEmailAndPassword(const std::string& email, const std::string& password);
  // Empty token: kAuthErrorInvalidCustomToken at once.
  Future<AuthResult> SignInWithCustomToken(const std::string& token);
  // The user only; SignInAndRetrieveDataWithCredential also gives the
  // provider's additional information.
  Future<User> SignInWithCredential(const AuthCredential& credential);
  Future<AuthResult> SignInAndRetrieveDataWithCredential(const AuthCredential& credential);
  // Not available on desktop: fails at once with -1.
  Future<AuthResult> SignInWithProvider(const FederatedOAuthProviderData& provider);

  // The sign-in methods of the account with `email`.
  Future<FetchProvidersResult> FetchProvidersForEmail(const std::string& email);
  // Empty email: kAuthErrorMissingEmail at once.
  Future<void> SendPasswordResetEmail(const std::string& email);

  // Forgets the signed-in user here (and in the secure store); sends nothing.
  // Listeners hear of it only when someone was signed in.
  void SignOut();

  // Sends this Auth's requests to an emulator at host:port instead of the
  // services. Only a loopback host is accepted: requests to any other fail
  // without being sent.
  void UseEmulator(const std::string& host, uint32_t port);

  // Sent as "X-Firebase-Locale" with the requests that mail the user.
  // Empty when unset.
  std::string language_code() const;
  void set_language_code(const std::string& language_code);
  void clear_language_code();

  // The listener is called at once (on this thread) with the current state,
  // unless the Auth has not yet told anyone about the stored user; it is
  // called then. Adding a listener twice adds it once. The listener must
  // stay alive until it is removed (its destructor removes it).
  void AddAuthStateListener(AuthStateListener* listener);
  void RemoveAuthStateListener(AuthStateListener* listener);
  // An id-token listener also asks the Auth to keep the token fresh: while
  // any is added (or kFnAuthStartTokenListener holds a reference) the token
  // is refreshed before it expires.
  void AddIdTokenListener(IdTokenListener* listener);
  void RemoveIdTokenListener(IdTokenListener* listener);

  // For the client's own parts.
  internal::AuthData* auth_data() const { return auth_data_; }

 private:
  friend class internal::AuthData;
  explicit Auth(App* app);

  internal::AuthData* auth_data_ = nullptr;
};

}  // namespace auth
}  // namespace firebase

#endif  // QUILLMERE_AUTH_AUTH_H_
