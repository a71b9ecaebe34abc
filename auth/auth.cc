/*
 * Keeps one Auth per App in a process-wide map guarded by AuthRegistryMutex, creates it on the
 * first GetAuth and forwards each public Auth call to its AuthData. GetAuth adds the new Auth to
 * the map before StartUp runs, so the entry exists by the time StartUp registers the functions
 * that look it up. It also registers the Auth with the App's cleanup notifier, so deleting the App
 * deletes the Auth. The destructor undoes these steps in reverse. The listener destructors detach
 * a listener from every Auth it is still added to.
 */
#include "auth/auth.h"

#include <map>
#include <string>
#include <vector>

#include "auth/auth_data.h"
#include "runtime/app.h"
#include "runtime/app_internal.h"
#include "runtime/heartbeat/heartbeat_controller.h"
#include "runtime/log.h"

namespace firebase {
namespace auth {

namespace internal {

namespace {

// Allocated once and never freed, so the map stays usable during static destruction; read or
// change it only while holding AuthRegistryMutex.
std::map<App*, Auth*>& AuthMap() {
  static auto* map = new std::map<App*, Auth*>();
  return *map;
}

// An App going away takes its Auth with it.
void DeleteAuthOfDeletedApp(void* object) {
  // The cleanup notifier passes back the object given to RegisterObject; deleting it runs ~Auth,
  // which leaves the notifier and erases the map entry.
  Auth* auth = static_cast<Auth*>(object);
  // Only the low 32 bits of each address are printed.
  LogWarning("Auth object 0x%08x should be deleted before the App 0x%08x it depends upon.",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(auth)),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(&auth->app())));
  delete auth;
}

}  // namespace

// The caller must hold AuthRegistryMutex. Returns null when no Auth was made for this App, or when
// its Auth has been destroyed.
Auth* FindAuthLocked(App* app) {
  auto it = AuthMap().find(app);
  return it != AuthMap().end() ? it->second : nullptr;
}

}  // namespace internal

AuthStateListener::AuthStateListener() = default;

AuthStateListener::~AuthStateListener() {
  // The registry mutex keeps the Auths in the list alive while the listener
  // leaves them; each removal takes the Auth out of the list.
  MutexLock lock(internal::AuthRegistryMutex());
  while (true) {
    Auth* auth;
    {
      // The membership mutex is non-recursive and RemoveAuthStateListener takes it again, so it is
      // released before the call; back() is read afresh each round because the removal shrinks
      // auths_.
      MutexLock membership(internal::ListenerMembershipMutex());
      if (auths_.empty()) break;
      auth = auths_.back();
    }
    auth->RemoveAuthStateListener(this);
  }
}

IdTokenListener::IdTokenListener() = default;

// Works like the AuthStateListener destructor; RemoveIdTokenListener also drops the refresher
// reference this listener held.
IdTokenListener::~IdTokenListener() {
  MutexLock lock(internal::AuthRegistryMutex());
  while (true) {
    Auth* auth;
    {
      MutexLock membership(internal::ListenerMembershipMutex());
      if (auths_.empty()) break;
      auth = auths_.back();
    }
    auth->RemoveIdTokenListener(this);
  }
}

Auth* Auth::GetAuth(App* app, InitResult* init_result) {
  // Success is written first and overwritten only on the null-App path.
  if (init_result != nullptr) *init_result = kInitResultSuccess;
  // A caller may look up an App by a name it was given and find none; that
  // must not end the process.
  if (app == nullptr) {
    LogError("Auth: no App given.");
    if (init_result != nullptr) *init_result = kInitResultFailedMissingDependency;
    return nullptr;
  }
  MutexLock lock(internal::AuthRegistryMutex());
  // A repeat call returns the existing Auth and notes a usage with the heartbeat controller; the
  // call that creates the Auth does not.
  if (Auth* existing = internal::FindAuthLocked(app)) {
    if (firebase::internal::AppInternal* app_internal = firebase::internal::GetAppInternal(app)) {
      if (app_internal->heartbeat_controller) app_internal->heartbeat_controller->NoteUsageToday();
    }
    return existing;
  }
  Auth* auth = new Auth(app);
  LogDebug("Creating Auth %p for App %p", static_cast<void*>(auth), static_cast<void*>(app));
  // The map entry is made before StartUp, while the registry mutex is still held.
  internal::AuthMap()[app] = auth;
  auth->auth_data_->StartUp();
  // Without a notifier, the Auth is not deleted with the App.
  if (CleanupNotifier* notifier = firebase::internal::GetAppCleanupNotifier(app)) {
    notifier->RegisterObject(auth, &internal::DeleteAuthOfDeletedApp);
  }
  return auth;
}

Auth::Auth(App* app) : auth_data_(new internal::AuthData(app, this)) {}

Auth::~Auth() {
  App* app = auth_data_->app();
  // Leaving the notifier first keeps it from calling DeleteAuthOfDeletedApp on an Auth already
  // being destroyed.
  if (CleanupNotifier* notifier = firebase::internal::GetAppCleanupNotifier(app)) {
    notifier->UnregisterObject(this);
  }
  {
    MutexLock lock(internal::AuthRegistryMutex());
    LogDebug("Deleting Auth %p for App %p", static_cast<void*>(this), static_cast<void*>(app));
    // From here on FindAuthData answers null for this App, so the registry functions return false
    // while ShutDown runs, and a new GetAuth would make a fresh Auth.
    internal::AuthMap().erase(app);
  }
  // ShutDown waits for pending futures and stops the threads before auth_data_ is freed.
  auth_data_->ShutDown();
  delete auth_data_;
  auth_data_ = nullptr;
}

App& Auth::app() const { return *auth_data_->app(); }

User Auth::current_user() { return auth_data_->CurrentUser(); }

Future<AuthResult> Auth::SignInAnonymously() { return auth_data_->SignInAnonymously(); }

Future<AuthResult> Auth::CreateUserWithEmailAndPassword(const std::string& email, const std::string& password) {
  return auth_data_->CreateUserWithEmailAndPassword(email, password);
}

Future<AuthResult> Auth::SignInWithEmailAndPassword(const std::string& email, const std::string& password) {
  return auth_data_->SignInWithEmailAndPassword(email, password);
}

Future<AuthResult> Auth::SignInWithCustomToken(const std::string& token) {
  return auth_data_->SignInWithCustomToken(token);
}

Future<User> Auth::SignInWithCredential(const AuthCredential& credential) {
  return auth_data_->SignInWithCredential(credential);
}

Future<AuthResult> Auth::SignInAndRetrieveDataWithCredential(const AuthCredential& credential) {
  return auth_data_->SignInAndRetrieveDataWithCredential(credential);
}

Future<AuthResult> Auth::SignInWithProvider(const FederatedOAuthProviderData& provider) {
  return auth_data_->SignInWithProvider();
}

Future<FetchProvidersResult> Auth::FetchProvidersForEmail(const std::string& email) {
  return auth_data_->FetchProvidersForEmail(email);
}

Future<void> Auth::SendPasswordResetEmail(const std::string& email) {
  return auth_data_->SendPasswordResetEmail(email);
}

void Auth::SignOut() { auth_data_->SignOut(); }

void Auth::UseEmulator(const std::string& host, uint32_t port) { auth_data_->UseEmulator(host, port); }

std::string Auth::language_code() const { return auth_data_->language_code(); }

void Auth::set_language_code(const std::string& language_code) { auth_data_->SetLanguageCode(language_code); }

// After clearing, language_code() returns an empty string.
void Auth::clear_language_code() { auth_data_->SetLanguageCode(std::nullopt); }

void Auth::AddAuthStateListener(AuthStateListener* listener) { auth_data_->AddAuthStateListener(listener); }

void Auth::RemoveAuthStateListener(AuthStateListener* listener) { auth_data_->RemoveAuthStateListener(listener); }

void Auth::AddIdTokenListener(IdTokenListener* listener) { auth_data_->AddIdTokenListener(listener); }

void Auth::RemoveIdTokenListener(IdTokenListener* listener) { auth_data_->RemoveIdTokenListener(listener); }

}  // namespace auth
}  // namespace firebase
