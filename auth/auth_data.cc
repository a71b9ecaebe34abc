/*
 * Implements the Auth client: AuthData holds the signed-in user record, the listener lists, the
 * configuration, and a scheduler thread on which the network operations run. Most public calls
 * check their arguments, allocate a future and schedule work that builds a request from Context(),
 * performs it and completes the future. Sign-ins go through CompleteSignIn, which reads the
 * account back before ReplaceUser installs it. ReplaceUser and the sign-out helpers persist the
 * record and notify listeners after releasing user_mutex_. StartUp must run first and ShutDown
 * last; the registered functions give the App's other clients the uid, tokens and auth-state
 * callbacks.
 */
#include "auth/auth_data.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "auth/credential_internal.h"
#include "auth/identity_requests.h"
#include "rest/transport_curl.h"
#include "runtime/log.h"
#include "runtime/variant_json.h"

namespace firebase {
namespace auth {
namespace internal {

namespace {

// Appends only when absent. The result tells callers whether the list changed, which the listener
// code uses to keep both sides of a membership in step.
template <typename T>
bool AddUnique(std::vector<T*>& list, T* item) {
  if (std::find(list.begin(), list.end(), item) != list.end()) return false;
  list.push_back(item);
  return true;
}

// Removes `item` by moving the last element into its place.
template <typename T>
bool RemoveSwapLast(std::vector<T*>& list, T* item) {
  // Order is not kept: removing A from [A, B, C] leaves [C, B]. Returns false when the item is
  // absent.
  auto it = std::find(list.begin(), list.end(), item);
  if (it == list.end()) return false;
  *it = list.back();
  list.pop_back();
  return true;
}

template <typename T>
bool Contains(const std::vector<T*>& list, T* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// These three errors mean the user's own credentials no longer work; SignOutOnCredentialError
// signs out only for them.
bool IsOwnCredentialError(int error) {
  return error == kAuthErrorUserDisabled || error == kAuthErrorUserNotFound || error == kAuthErrorUserTokenExpired;
}

std::vector<UserInfoData> ToUserInfos(const std::vector<ProviderUserInfo>& infos) {
  std::vector<UserInfoData> result;
  result.reserve(infos.size());
  // Each provider entry is copied field by field, in the order of the response.
  for (const ProviderUserInfo& info : infos) {
    result.push_back(UserInfoData{info.federated_id, info.email, info.display_name, info.photo_url,
                                  info.provider_id, info.phone_number});
  }
  return result;
}

// Merges a reloaded account into `user`; tokens stay.
void MergeAccountInfo(const GetAccountInfoResponse& response, UserData* user) {
  user->uid = response.local_id();
  user->email = response.email();
  user->display_name = response.display_name();
  user->photo_url = response.photo_url();
  user->phone_number = response.phone_number();
  user->is_email_verified = response.email_verified();
  user->has_email_password_credential = response.has_password();
  user->last_sign_in_timestamp = response.last_login_at();
  user->creation_timestamp = response.created_at();
  // is_anonymous is only ever cleared here, never set: an account with an email and a password
  // stops being anonymous, and every other account keeps its flag.
  if (!user->email.empty() && user->has_email_password_credential) user->is_anonymous = false;
  user->provider_data = ToUserInfos(response.provider_user_infos());
}

std::map<Variant, Variant> ParseProfile(const std::string& raw_user_info) {
  // Empty input, unparsable JSON and a non-object root all give an empty map; only the last two
  // log a warning.
  if (raw_user_info.empty()) return {};
  Variant profile;
  if (!JsonToVariant(raw_user_info.c_str(), &profile) || !profile.is_map()) {
    LogWarning("Expected user profile from server response to contain map as the root element");
    return {};
  }
  return profile.map();
}

// Puts the user's id token into a request made before it was known.
void SetIdToken(AuthRequest& request, const std::string& id_token) {
  if (id_token.empty()) LogError("No id token given.");
  request.application_data().idToken = id_token;
  // The body was built when the request was made, so it must be rebuilt or the new idToken would
  // not be sent.
  request.RegenerateBody();
}

// Read at each StartUp; null means the real UserSecureManager is built.
std::atomic<UserSecureManagerFactory> g_secure_manager_factory{nullptr};

}  // namespace

void SetUserSecureManagerFactoryForTesting(UserSecureManagerFactory factory) { g_secure_manager_factory = factory; }

Mutex& ListenerMembershipMutex() {
  // Guards every listener's auths_ vector across all Auths. It is non-recursive and is always
  // taken after listeners_mutex_ or the registry mutex, so code that holds it must not reach
  // another path that takes it.
  static Mutex* mutex = new Mutex(Mutex::kModeNonRecursive);
  return *mutex;
}

Mutex& AuthRegistryMutex() {
  // Recursive, so code that runs while a thread holds it (GetAuth holds it across StartUp) may
  // take it again.
  static Mutex* mutex = new Mutex(Mutex::kModeRecursive);
  return *mutex;
}

// --- FunctionRegistryAuthStateListener ---

void FunctionRegistryAuthStateListener::NotifyAuthState(Auth* auth) {
  MutexLock lock(mutex_);
  // A copy: a function may remove itself.
  std::vector<std::pair<AuthStateFunction, void*>> functions = functions_;
  for (const auto& [function, context] : functions) function(context);
}

void FunctionRegistryAuthStateListener::Add(AuthStateFunction function, void* context) {
  MutexLock lock(mutex_);
  functions_.emplace_back(function, context);
}

void FunctionRegistryAuthStateListener::Remove(AuthStateFunction function, void* context) {
  MutexLock lock(mutex_);
  // Only the first matching pair is removed, so a pair added twice needs two removals.
  auto it = std::find(functions_.begin(), functions_.end(), std::make_pair(function, context));
  if (it != functions_.end()) functions_.erase(it);
}

// --- Construction and shut-down ---

AuthData::AuthData(App* app, Auth* auth) : app_(app), auth_(auth), clock_(app->wall_clock()) {}

AuthData::~AuthData() = default;

void AuthData::StartUp() {
  // Remembered so that ShutDown stops the transfer worker only when this start succeeded.
  transfer_worker_started_ = rest::StartTransferWorker();
  RegisterFunctions();

  // The key joins the package name and the App name, so each App keeps its own stored user.
  const std::string key = std::string(app_->options().package_name()) + "." + app_->name();
  const UserSecureManagerFactory factory = g_secure_manager_factory.load();
  std::unique_ptr<app::secure::UserSecureManager> manager =
      factory != nullptr ? factory(kSecureStoreDomain, key)
                         : std::make_unique<app::secure::UserSecureManager>(kSecureStoreDomain, key);
  persist_ = std::make_unique<UserDataPersist>(this, std::move(manager));
  AddAuthStateListener(persist_.get());
  UserData stored;
  // With no stored user, user_ stays null and the Auth starts out signed out.
  if (persist_->Load(&stored)) {
    MutexLock lock(user_mutex_);
    user_ = std::make_unique<UserData>(std::move(stored));
  }

  refresher_.Start();
  // AddIdTokenListener takes no reference for refresher_ itself, so only other id-token listeners
  // and kFnAuthStartTokenListener keep the token refreshing.
  AddIdTokenListener(&refresher_);
  refresher_.ResetReferences();
  AddAuthStateListener(&registry_listener_);
  started_ = true;
  // The first notification runs on the scheduler, so GetAuth does not wait for a token refresh;
  // CurrentUser blocks until this notification has run.
  Schedule([this] { FirstNotification(); });
}

void AuthData::FirstNotification() {
  if (HasUser()) {
    std::string token;
    std::string message;
    // notify is false because the pass below tells the id-token listeners anyway. A failure is
    // only logged, but a credential error has already signed the user out through
    // SignOutOnCredentialError.
    int error = FetchToken(/*force_refresh=*/false, /*notify=*/false, &token, &message);
    if (error != kAuthErrorNone) LogDebug("Auth: the stored user's token could not be refreshed (%d).", error);
  }
  // One pass under the listeners' lock: a listener added between the two
  // lists would otherwise be told at once (the load no longer pending) and
  // then again by the id-token pass.
  MutexLock lock(listeners_mutex_);
  NotifyAuthStateListeners();
  NotifyIdTokenListeners();
}

void AuthData::ShutDown() {
  // Operations in flight still use everything; let them finish.
  while (!futures_.IsSafeToDelete()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    // Held so that listener destructors on other threads, which hold it while they detach, cannot
    // interleave with this removal.
    MutexLock lock(AuthRegistryMutex());
    RemoveAllListeners();
  }
  UnregisterFunctions();
  // Before the scheduler: the refresh thread may wait for a refresh that
  // only the scheduler can complete.
  refresher_.Stop();
  scheduler_.CancelAllAndShutdownWorkerThread();
  // The persister and the user record are dropped only after the scheduler has stopped, so no
  // scheduled work can reach them.
  persist_.reset();
  {
    MutexLock lock(user_mutex_);
    user_.reset();
  }
  if (transfer_worker_started_) rest::StopTransferWorker();
  transfer_worker_started_ = false;
}

void AuthData::Schedule(std::function<void()> work) { scheduler_.Schedule(std::move(work)); }

void AuthData::WaitForScheduledWork() {
  // Returns once a marker task queued on the scheduler has run; called on the scheduler thread
  // itself it would wait for a task that cannot run.
  Semaphore done(0);
  Schedule([&done] { done.Post(); });
  done.Wait();
}

RequestContext AuthData::Context() const {
  // The emulator address and the language are read under one lock, so a request sees a matching
  // pair; an unset language becomes an empty string.
  RequestContext context = RequestContext::ForApp(app_);
  MutexLock lock(config_mutex_);
  context.emulator_address = emulator_address_;
  context.language_code = language_code_.value_or(std::string());
  return context;
}

// --- Futures ---

template <typename T>
Future<T> AuthData::FailAtOnce(int error, const char* message) {
  // The future is already complete when it is returned, so nothing is scheduled and callbacks
  // added later run at once.
  SafeFutureHandle<T> handle = futures_.SafeAlloc<T>();
  futures_.Complete(handle, error, message);
  return futures_.MakeFuture(handle);
}

template <typename T>
void AuthData::FailHandle(const SafeFutureHandle<T>& handle, int error, const std::string& message) {
  futures_.Complete(handle, error, message.c_str());
}

namespace {
template <typename T>
void Succeed(ReferenceCountedFutureImpl& futures, const SafeFutureHandle<T>& handle) {
  futures.Complete(handle, kAuthErrorNone, "");
}
}  // namespace

// --- The user record ---

bool AuthData::HasUser() const {
  MutexLock lock(user_mutex_);
  return user_ != nullptr;
}

std::optional<UserData> AuthData::CopyUser() const {
  MutexLock lock(user_mutex_);
  if (!user_) return std::nullopt;
  // A copy, so the caller can read it without holding user_mutex_.
  return *user_;
}

std::string AuthData::CurrentUid() const {
  MutexLock lock(user_mutex_);
  return user_ ? user_->uid : std::string();
}

void AuthData::InstallUserForTesting(const UserData& user) {
  MutexLock lock(user_mutex_);
  user_ = std::make_unique<UserData>(user);
}

// Compares uid and id token before and after the swap: signing in again as the same uid with a new
// token tells only id-token listeners, and signing out a user who had a token tells both. Saving
// and notifying happen after user_mutex_ is released.
void AuthData::ReplaceUser(std::unique_ptr<UserData> user) {
  bool uid_changed;
  bool token_changed;
  {
    MutexLock lock(user_mutex_);
    const std::string old_uid = user_ ? user_->uid : std::string();
    const std::string old_token = user_ ? user_->id_token : std::string();
    user_ = std::move(user);
    uid_changed = old_uid != (user_ ? user_->uid : std::string());
    token_changed = old_token != (user_ ? user_->id_token : std::string());
  }
  if (persist_) persist_->SaveIfChanged();
  if (uid_changed) NotifyAuthStateListeners();
  if (token_changed) NotifyIdTokenListeners();
}

void AuthData::SignOut() { ReplaceUser(nullptr); }

void AuthData::SignOutIfCurrent(const std::string& uid) {
  bool token_changed;
  {
    // Checked and cleared under one lock: an account that signed in after
    // the failing operation started stays signed in.
    MutexLock lock(user_mutex_);
    if (!user_ || user_->uid != uid) return;
    // A user whose id token was empty produces only the auth-state notification.
    token_changed = !user_->id_token.empty();
    user_.reset();
  }
  if (persist_) persist_->SaveIfChanged();
  NotifyAuthStateListeners();
  if (token_changed) NotifyIdTokenListeners();
}

void AuthData::SignOutOnCredentialError(int error, const std::string& uid) {
  // An empty uid, as in a plain sign-in, never signs anyone out.
  if (IsOwnCredentialError(error) && !uid.empty()) SignOutIfCurrent(uid);
}

// --- Listeners ---

void AuthData::AddAuthStateListener(AuthStateListener* listener) {
  if (listener == nullptr) return;
  MutexLock lock(listeners_mutex_);
  // Both memberships change under listeners_mutex_; if only one side changed, the lists have
  // drifted apart and LogAssert reports it.
  const bool listener_added = AddUnique(auth_state_listeners_, listener);
  bool auth_added;
  {
    MutexLock membership(ListenerMembershipMutex());
    auth_added = AddUnique(listener->auths_, auth_);
  }
  if (listener_added != auth_added) LogAssert("listener_added == auth_added");
  // Only a newly added listener is called, and only after the first notification; adding it a
  // second time calls nothing. The call is made with listeners_mutex_ held.
  if (listener_added && !load_pending_) listener->NotifyAuthState(auth_);
}

void AuthData::AddIdTokenListener(IdTokenListener* listener) {
  if (listener == nullptr) return;
  MutexLock lock(listeners_mutex_);
  const bool listener_added = AddUnique(id_token_listeners_, listener);
  bool auth_added;
  {
    MutexLock membership(ListenerMembershipMutex());
    auth_added = AddUnique(listener->auths_, auth_);
  }
  if (listener_added != auth_added) LogAssert("listener_added == auth_added");
  // Each distinct outside listener takes one refresher reference, which RemoveIdTokenListener
  // gives back.
  if (listener_added && listener != &refresher_) refresher_.AddReference();
  if (listener_added && !load_pending_) listener->NotifyIdToken(auth_);
}

void AuthData::RemoveAuthStateListener(AuthStateListener* listener) {
  if (listener == nullptr) return;
  MutexLock lock(listeners_mutex_);
  // Removing an absent listener changes nothing. The mutexes are taken in the same order as in the
  // add paths.
  RemoveSwapLast(auth_state_listeners_, listener);
  MutexLock membership(ListenerMembershipMutex());
  RemoveSwapLast(listener->auths_, auth_);
}

void AuthData::RemoveIdTokenListener(IdTokenListener* listener) {
  if (listener == nullptr) return;
  MutexLock lock(listeners_mutex_);
  const bool removed = RemoveSwapLast(id_token_listeners_, listener);
  {
    MutexLock membership(ListenerMembershipMutex());
    RemoveSwapLast(listener->auths_, auth_);
  }
  // Only an actual removal drops a reference, so removing a listener twice does not undercount.
  if (removed && listener != &refresher_) refresher_.RemoveReference();
}

void AuthData::RemoveAllListeners() {
  // Takes one listener at a time and releases listeners_mutex_ before each removal, which takes it
  // again; refresher_ and the persister are removed like any other listener.
  while (true) {
    AuthStateListener* listener;
    {
      MutexLock lock(listeners_mutex_);
      if (auth_state_listeners_.empty()) break;
      listener = auth_state_listeners_.back();
    }
    RemoveAuthStateListener(listener);
  }
  while (true) {
    IdTokenListener* listener;
    {
      MutexLock lock(listeners_mutex_);
      if (id_token_listeners_.empty()) break;
      listener = id_token_listeners_.back();
    }
    RemoveIdTokenListener(listener);
  }
}

size_t AuthData::auth_state_listener_count() const {
  MutexLock lock(listeners_mutex_);
  return auth_state_listeners_.size();
}

size_t AuthData::id_token_listener_count() const {
  MutexLock lock(listeners_mutex_);
  return id_token_listeners_.size();
}

void AuthData::NotifyAuthStateListeners() {
  MutexLock lock(listeners_mutex_);
  // Any notification ends the pending state, so listeners added after it are called at once.
  load_pending_ = false;
  // A snapshot, so listeners may add or remove listeners while being called; a listener added
  // during the pass is not called in it.
  const std::vector<AuthStateListener*> listeners = auth_state_listeners_;
  LogDebug("Auth state changed. Notifying %d listeners.", static_cast<int>(listeners.size()));
  for (AuthStateListener* listener : listeners) {
    // One removed by an earlier listener of this pass is not called.
    if (Contains(auth_state_listeners_, listener)) listener->NotifyAuthState(auth_);
  }
}

void AuthData::NotifyIdTokenListeners() {
  MutexLock lock(listeners_mutex_);
  // Shares the pending flag with the auth-state pass; either pass clears it.
  load_pending_ = false;
  const std::vector<IdTokenListener*> listeners = id_token_listeners_;
  LogDebug("ID token changed. Notifying %d listeners.", static_cast<int>(listeners.size()));
  for (IdTokenListener* listener : listeners) {
    if (Contains(id_token_listeners_, listener)) listener->NotifyIdToken(auth_);
  }
}

User AuthData::CurrentUser() {
  {
    // The block listener is called at once unless the first notification
    // is still to come; either way the wait below ends after it.
    CurrentUserBlockListener block;
    AddAuthStateListener(&block);
    block.Wait();
    RemoveAuthStateListener(&block);
  }
  // The result is built from this AuthData rather than from a copy of the record.
  return User(this);
}

// --- Tokens ---

bool AuthData::FreshCachedToken(std::string* token) const {
  // Milliseconds are floored to seconds before comparing. With margin M, expiry E and time N, the
  // cached token is used only while N + M < E; at N + M == E a refresh is already due.
  const int64_t now_seconds = FloorSeconds(clock_->NowMs());
  MutexLock lock(user_mutex_);
  if (!user_ || user_->id_token.empty()) return false;
  if (now_seconds + kTokenFreshnessMarginSeconds >= user_->token_expiration) return false;
  *token = user_->id_token;
  return true;
}

int AuthData::FetchToken(bool force_refresh, bool notify, std::string* token, std::string* message) {
  if (!force_refresh && FreshCachedToken(token)) return kAuthErrorNone;
  // uid and refresh token are copied out so that the network call runs without user_mutex_ held.
  std::string uid;
  std::string refresh_token;
  {
    MutexLock lock(user_mutex_);
    if (!user_) {
      *message = AuthErrorMessage(kAuthErrorNoSignedInUser);
      return kAuthErrorNoSignedInUser;
    }
    uid = user_->uid;
    refresh_token = user_->refresh_token;
  }
  SecureTokenRequest request(Context(), refresh_token);
  SecureTokenResponse response;
  PerformRequest(request, &response);
  if (!response.IsSuccessful()) {
    const int error = response.auth_error();
    // The refresh token is this user's own credential: when the service says
    // the account is gone or disabled, or the token is dead, so is the user.
    SignOutOnCredentialError(error, uid);
    *message = response.auth_error_message();
    return error;
  }
  // A successful answer with no id token fails the call but signs no one out.
  if (response.id_token().empty()) {
    *message = kNoIdTokenMessage;
    return kAuthErrorFailure;
  }
  bool changed = false;
  {
    MutexLock lock(user_mutex_);
    if (!user_ || user_->uid != uid) {
      // Signed out (or another account signed in) while the request ran.
      *message = AuthErrorMessage(kAuthErrorNoSignedInUser);
      return kAuthErrorNoSignedInUser;
    }
    // Only a different token counts as a change; the refresh token is replaced only when the
    // answer carries one.
    if (response.id_token() != user_->id_token) {
      user_->id_token = response.id_token();
      user_->access_token = response.id_token();
      user_->token_expiration = response.token_expiration();
      changed = true;
    }
    if (!response.refresh_token().empty()) user_->refresh_token = response.refresh_token();
    *token = user_->id_token;
  }
  if (persist_) persist_->SaveIfChanged();
  // With notify false the caller tells the listeners itself, as FirstNotification does.
  if (changed && notify) NotifyIdTokenListeners();
  return kAuthErrorNone;
}

Future<std::string> AuthData::GetToken(bool force_refresh) {
  if (!HasUser()) {
    return FailAtOnce<std::string>(kAuthErrorNoSignedInUser, AuthErrorMessage(kAuthErrorNoSignedInUser));
  }
  SafeFutureHandle<std::string> handle = futures_.SafeAlloc<std::string>();
  std::string cached;
  // A fresh cached token completes the future on the calling thread; otherwise the fetch runs on
  // the scheduler and tells id-token listeners when the token changed.
  if (!force_refresh && FreshCachedToken(&cached)) {
    futures_.CompleteWithResult(handle, kAuthErrorNone, "", cached);
    return futures_.MakeFuture(handle);
  }
  Schedule([this, handle, force_refresh] {
    std::string token;
    std::string message;
    const int error = FetchToken(force_refresh, /*notify=*/true, &token, &message);
    if (error != kAuthErrorNone) {
      FailHandle(handle, error, message);
    } else {
      futures_.CompleteWithResult(handle, kAuthErrorNone, "", token);
    }
  });
  return futures_.MakeFuture(handle);
}

// Always goes to the network, even while the cached token is fresh.
Future<std::string> AuthData::RefreshTokenForRefresher() { return GetToken(/*force_refresh=*/true); }

void AuthData::ScheduleWithFreshToken(const std::string& uid, FailTask fail, TokenTask task) {
  Schedule([this, uid, fail = std::move(fail), task = std::move(task)] {
    std::string token;
    std::string message;
    int error = FetchToken(/*force_refresh=*/false, /*notify=*/true, &token, &message);
    // When another account signed in between scheduling and running, the task is failed with
    // kAuthErrorNoSignedInUser instead of being run with that account's token.
    if (error == kAuthErrorNone && CurrentUid() != uid) {
      error = kAuthErrorNoSignedInUser;
      message = kNoSignedInUserMessage;
    }
    if (error != kAuthErrorNone) {
      fail(error, message);
      return;
    }
    task(token);
  });
}

// --- Sign-in ---

AuthData::SignInOutcome AuthData::CompleteSignIn(const SignInResponse& response, bool anonymous_from_response,
                                                 bool password_sign_in, const std::string& required_uid,
                                                 const std::string& sign_out_uid) {
  // Checks run in order: service error, confirmation needed, missing uid or token, wrong uid,
  // read-back failure; each returns before ReplaceUser, so the previous user stays signed in.
  SignInOutcome outcome;
  if (!response.IsSuccessful()) {
    outcome.error = response.auth_error();
    outcome.message = response.auth_error_message();
    // Only a failure of the signed-in user's own credential signs them out;
    // a failed sign-in to some other account leaves them alone.
    SignOutOnCredentialError(outcome.error, sign_out_uid);
    return outcome;
  }
  const auto* assertion = dynamic_cast<const VerifyAssertionResponse*>(&response);
  // An assertion answer that asks for confirmation fails with
  // kAuthErrorAccountExistsWithDifferentCredentials before any user is made.
  if (assertion != nullptr && assertion->need_confirmation()) {
    outcome.error = kAuthErrorAccountExistsWithDifferentCredentials;
    outcome.message = AuthErrorMessage(outcome.error);
    return outcome;
  }
  if (response.local_id().empty() || response.id_token().empty()) {
    outcome.error = kAuthErrorFailure;
    outcome.message = kNoIdTokenMessage;
    return outcome;
  }
  // Set by link and reauthentication: an answer naming another account fails with
  // kAuthErrorUserMismatch.
  if (!required_uid.empty() && response.local_id() != required_uid) {
    outcome.error = kAuthErrorUserMismatch;
    outcome.message = AuthErrorMessage(outcome.error);
    return outcome;
  }

  auto user = std::make_unique<UserData>();
  user->uid = response.local_id();
  user->id_token = response.id_token();
  user->access_token = response.id_token();
  user->refresh_token = response.refresh_token();
  user->provider_id = kFirebaseProviderId;
  user->token_expiration = response.token_expiration();
  // The flag is taken only from a SignUpNewUser answer; otherwise it keeps UserData's default.
  if (anonymous_from_response) {
    const auto* sign_up = dynamic_cast<const SignUpNewUserResponse*>(&response);
    user->is_anonymous = sign_up != nullptr && sign_up->is_anonymous();
  }
  if (password_sign_in) user->is_anonymous = false;

  // The answer names the account; its profile comes from reading it back.
  GetAccountInfoRequest info_request(Context(), user->id_token);
  GetAccountInfoResponse info;
  PerformRequest(info_request, &info);
  // A failed read-back signs no one out, even for a credential error.
  if (!info.IsSuccessful()) {
    outcome.error = info.auth_error();
    outcome.message = info.auth_error_message();
    return outcome;
  }
  if (info.local_id() != user->uid) {
    outcome.error = kAuthErrorFailure;
    outcome.message = "The account read back is not the one that signed in.";
    return outcome;
  }
  MergeAccountInfo(info, user.get());
  // Notifies listeners and persists the new user before the future completes.
  ReplaceUser(std::move(user));

  // Only assertion sign-ins fill the additional info; user_name is never set here.
  if (assertion != nullptr) {
    outcome.additional_user_info.provider_id = assertion->provider_id();
    outcome.additional_user_info.profile = ParseProfile(assertion->raw_user_info());
  }
  return outcome;
}

namespace {
void CompleteResult(ReferenceCountedFutureImpl& futures, const SafeFutureHandle<AuthResult>& handle,
                    int error, const std::string& message, User user, const AdditionalUserInfo& info) {
  if (error != kAuthErrorNone) {
    futures.Complete(handle, error, message.c_str());
    return;
  }
  // The user and info are copied into the result inside the completion; on error the result keeps
  // its default value.
  futures.Complete(handle, kAuthErrorNone, "", [&](AuthResult* result) {
    result->user = user;
    result->additional_user_info = info;
  });
}
}  // namespace

AuthData::SignInOutcome AuthData::PerformSignIn(AuthRequest& request, bool is_assertion, bool password_sign_in,
                                                const std::string& required_uid,
                                                const std::string& sign_out_uid) {
  if (is_assertion) {
    VerifyAssertionResponse response;
    PerformRequest(request, &response);
    // Assertion answers never supply the anonymous flag.
    return CompleteSignIn(response, false, password_sign_in, required_uid, sign_out_uid);
  }
  // Email sign-in (verifyPassword) and linking an email (accounts:signUp,
  // whose answer says whether the account is still anonymous).
  SignUpNewUserResponse response;
  PerformRequest(request, &response);
  // anonymous_from_response is the opposite of password_sign_in: the answer to a link
  // (accounts:signUp) sets the flag, while a password sign-in forces it to false.
  return CompleteSignIn(response, !password_sign_in, password_sign_in, required_uid, sign_out_uid);
}

template <typename Response>
void AuthData::RunSignIn(SafeFutureHandle<AuthResult> handle,
                         std::function<std::unique_ptr<AuthRequest>(const RequestContext&)> make,
                         bool anonymous_from_response, bool password_sign_in) {
  Schedule([this, handle, make = std::move(make), anonymous_from_response, password_sign_in] {
    // The request is built on the scheduler thread, so it uses the emulator address and language
    // set when it runs, not when it was asked for.
    std::unique_ptr<AuthRequest> request = make(Context());
    Response response;
    PerformRequest(*request, &response);
    // No uid is required, and no one is signed out when this fails.
    SignInOutcome outcome = CompleteSignIn(response, anonymous_from_response, password_sign_in, "", "");
    CompleteResult(futures_, handle, outcome.error, outcome.message, User(this), outcome.additional_user_info);
  });
}

Future<AuthResult> AuthData::SignInAnonymously() {
  const bool anonymous = ReadUser([](const UserData* user) { return user != nullptr && user->is_anonymous; });
  SafeFutureHandle<AuthResult> handle = futures_.SafeAlloc<AuthResult>();
  // An already signed-in anonymous user is returned at once with empty additional info.
  if (anonymous) {
    CompleteResult(futures_, handle, kAuthErrorNone, "", User(this), AdditionalUserInfo());
    return futures_.MakeFuture(handle);
  }
  RunSignIn<SignUpNewUserResponse>(
      handle, [](const RequestContext& context) { return std::make_unique<SignUpNewUserRequest>(context); },
      /*anonymous_from_response=*/true, /*password_sign_in=*/false);
  return futures_.MakeFuture(handle);
}

Future<AuthResult> AuthData::CreateUserWithEmailAndPassword(const std::string& email, const std::string& password) {
  // With both arguments empty, the email error is the one reported.
  if (email.empty()) return FailAtOnce<AuthResult>(kAuthErrorMissingEmail, AuthErrorMessage(kAuthErrorMissingEmail));
  if (password.empty()) {
    return FailAtOnce<AuthResult>(kAuthErrorMissingPassword, AuthErrorMessage(kAuthErrorMissingPassword));
  }
  SafeFutureHandle<AuthResult> handle = futures_.SafeAlloc<AuthResult>();
  RunSignIn<SignUpNewUserResponse>(
      handle,
      [email, password](const RequestContext& context) {
        return std::make_unique<SignUpNewUserRequest>(context, email, password, "");
      },
      /*anonymous_from_response=*/true, /*password_sign_in=*/false);
  return futures_.MakeFuture(handle);
}

Future<AuthResult> AuthData::SignInWithEmailAndPassword(const std::string& email, const std::string& password) {
  if (email.empty()) return FailAtOnce<AuthResult>(kAuthErrorMissingEmail, AuthErrorMessage(kAuthErrorMissingEmail));
  if (password.empty()) {
    return FailAtOnce<AuthResult>(kAuthErrorMissingPassword, AuthErrorMessage(kAuthErrorMissingPassword));
  }
  SafeFutureHandle<AuthResult> handle = futures_.SafeAlloc<AuthResult>();
  RunSignIn<VerifyPasswordResponse>(
      handle,
      [email, password](const RequestContext& context) {
        return std::make_unique<VerifyPasswordRequest>(context, email, password);
      },
      /*anonymous_from_response=*/false, /*password_sign_in=*/true);
  return futures_.MakeFuture(handle);
}

Future<AuthResult> AuthData::SignInWithCustomToken(const std::string& token) {
  if (token.empty()) {
    return FailAtOnce<AuthResult>(kAuthErrorInvalidCustomToken, AuthErrorMessage(kAuthErrorInvalidCustomToken));
  }
  SafeFutureHandle<AuthResult> handle = futures_.SafeAlloc<AuthResult>();
  RunSignIn<VerifyCustomTokenResponse>(
      handle,
      [token](const RequestContext& context) { return std::make_unique<VerifyCustomTokenRequest>(context, token); },
      /*anonymous_from_response=*/false, /*password_sign_in=*/false);
  return futures_.MakeFuture(handle);
}

// Returns either an error or a make function that builds the request later on the scheduler;
// is_password and is_assertion choose how PerformSignIn reads the answer.
AuthData::CredentialRequest AuthData::RequestForCredential(const AuthCredential& credential, bool for_link) {
  CredentialRequest result;
  const CredentialImpl* impl = credential.impl();
  if (impl == nullptr) {
    result.error = kAuthErrorInvalidCredential;
    result.message = AuthErrorMessage(result.error);
    return result;
  }
  switch (impl->kind()) {
    case CredentialImpl::Kind::kEmail: {
      if (impl->email().empty()) {
        result.error = kAuthErrorMissingEmail;
      } else if (impl->password().empty()) {
        result.error = kAuthErrorMissingPassword;
      }
      if (result.error != kAuthErrorNone) {
        result.message = AuthErrorMessage(result.error);
        return result;
      }
      const std::string email = impl->email();
      const std::string password = impl->password();
      // A link sends accounts:signUp, so is_password stays false and the answer's anonymous flag
      // is used.
      result.is_password = !for_link;
      if (for_link) {
        result.make = [email, password](const RequestContext& context) -> std::unique_ptr<AuthRequest> {
          return std::make_unique<SignUpRequest>(context, email, password);
        };
      } else {
        result.make = [email, password](const RequestContext& context) -> std::unique_ptr<AuthRequest> {
          return std::make_unique<VerifyPasswordRequest>(context, email, password);
        };
      }
      return result;
    }
    case CredentialImpl::Kind::kPhone:
      // Phone credentials always fail here.
      result.error = kAuthErrorApiNotAvailable;
      result.message = kPhoneNotSupportedMessage;
      return result;
    case CredentialImpl::Kind::kAssertion: {
      const AssertionCredential assertion = impl->assertion();
      result.is_assertion = true;
      result.make = [assertion](const RequestContext& context) -> std::unique_ptr<AuthRequest> {
        return std::make_unique<VerifyAssertionRequest>(context, assertion);
      };
      return result;
    }
  }
  // Reached only for a kind the switch does not handle.
  result.error = kAuthErrorInvalidCredential;
  result.message = AuthErrorMessage(result.error);
  return result;
}

Future<AuthResult> AuthData::SignInAndRetrieveDataWithCredential(const AuthCredential& credential) {
  CredentialRequest request = RequestForCredential(credential, /*for_link=*/false);
  if (request.error != kAuthErrorNone) return FailAtOnce<AuthResult>(request.error, request.message.c_str());
  SafeFutureHandle<AuthResult> handle = futures_.SafeAlloc<AuthResult>();
  // request is captured by value, so the copies of email and password held by make live as long as
  // the task.
  Schedule([this, handle, request] {
    std::unique_ptr<AuthRequest> built = request.make(Context());
    SignInOutcome outcome = PerformSignIn(*built, request.is_assertion, request.is_password, "", "");
    CompleteResult(futures_, handle, outcome.error, outcome.message, User(this), outcome.additional_user_info);
  });
  return futures_.MakeFuture(handle);
}

Future<User> AuthData::SignInWithCredential(const AuthCredential& credential) {
  CredentialRequest request = RequestForCredential(credential, /*for_link=*/false);
  if (request.error != kAuthErrorNone) return FailAtOnce<User>(request.error, request.message.c_str());
  SafeFutureHandle<User> handle = futures_.SafeAlloc<User>();
  Schedule([this, handle, request] {
    std::unique_ptr<AuthRequest> built = request.make(Context());
    SignInOutcome outcome = PerformSignIn(*built, request.is_assertion, request.is_password, "", "");
    if (outcome.error != kAuthErrorNone) {
      FailHandle(handle, outcome.error, outcome.message);
    } else {
      futures_.CompleteWithResult(handle, kAuthErrorNone, "", User(this));
    }
  });
  return futures_.MakeFuture(handle);
}

Future<AuthResult> AuthData::SignInWithProvider() {
  return FailAtOnce<AuthResult>(-1, kNotSupportedOnDesktopMessage);
}

Future<FetchProvidersResult> AuthData::FetchProvidersForEmail(const std::string& email) {
  SafeFutureHandle<FetchProvidersResult> handle = futures_.SafeAlloc<FetchProvidersResult>();
  // No local check: an empty email is sent to the service as it is.
  Schedule([this, handle, email] {
    CreateAuthUriRequest request(Context(), email);
    CreateAuthUriResponse response;
    PerformRequest(request, &response);
    if (!response.IsSuccessful()) {
      FailHandle(handle, response.auth_error(), response.auth_error_message());
      return;
    }
    futures_.Complete(handle, kAuthErrorNone, "",
                      [&](FetchProvidersResult* result) { result->providers = response.all_providers(); });
  });
  return futures_.MakeFuture(handle);
}

Future<void> AuthData::SendPasswordResetEmail(const std::string& email) {
  if (email.empty()) return FailAtOnce<void>(kAuthErrorMissingEmail, AuthErrorMessage(kAuthErrorMissingEmail));
  SafeFutureHandle<void> handle = futures_.SafeAlloc<void>();
  Schedule([this, handle, email] {
    auto request = GetOobConfirmationCodeRequest::CreateSendPasswordResetEmailRequest(Context(), email);
    GetOobConfirmationCodeResponse response;
    PerformRequest(*request, &response);
    if (!response.IsSuccessful()) {
      FailHandle(handle, response.auth_error(), response.auth_error_message());
    } else {
      Succeed(futures_, handle);
    }
  });
  return futures_.MakeFuture(handle);
}

// --- Configuration ---

void AuthData::UseEmulator(const std::string& host, uint32_t port) {
  MutexLock lock(config_mutex_);
  // No check of its own: host "localhost" and port 9099 give "localhost:9099". Only requests whose
  // Context is built afterwards use it.
  emulator_address_ = host + ":" + std::to_string(port);
}

std::string AuthData::language_code() const {
  MutexLock lock(config_mutex_);
  return language_code_.value_or(std::string());
}

void AuthData::SetLanguageCode(std::optional<std::string> language_code) {
  MutexLock lock(config_mutex_);
  language_code_ = std::move(language_code);
}

// --- User operations ---

bool AuthData::ApplyAccountResult(const std::string& uid, const SetAccountInfoResponse& response) {
  bool token_changed = false;
  {
    MutexLock lock(user_mutex_);
    // Returns false, applying nothing, when the user signed out or changed while the request ran.
    if (!user_ || user_->uid != uid) return false;
    if (!response.id_token().empty() && response.id_token() != user_->id_token) {
      user_->id_token = response.id_token();
      user_->access_token = response.id_token();
      user_->token_expiration = response.token_expiration();
      token_changed = true;
    }
    if (!response.refresh_token().empty()) user_->refresh_token = response.refresh_token();
    if (!response.local_id().empty()) user_->uid = response.local_id();
    // Email, display name and photo are always taken from the answer, even when it leaves them
    // empty.
    user_->email = response.email();
    user_->display_name = response.display_name();
    user_->photo_url = response.photo_url();
    user_->has_email_password_credential = response.has_password();
    if (!user_->email.empty() && user_->has_email_password_credential) user_->is_anonymous = false;
    user_->provider_data = ToUserInfos(response.provider_user_infos());
  }
  if (persist_) persist_->SaveIfChanged();
  // Auth-state listeners are not called here, even when local_id changed the uid.
  if (token_changed) NotifyIdTokenListeners();
  return true;
}

template <typename T>
Future<T> AuthData::RunUserOperation(UserTask<T> task) {
  // The uid is taken at call time; ScheduleWithFreshToken fails the future when another account is
  // signed in by the time the task runs.
  const std::string uid = CurrentUid();
  if (uid.empty()) return FailAtOnce<T>(kAuthErrorNoSignedInUser, kNoSignedInUserMessage);
  SafeFutureHandle<T> handle = futures_.SafeAlloc<T>();
  ScheduleWithFreshToken(
      uid, [this, handle](int error, const std::string& message) { FailHandle(handle, error, message); },
      [handle, uid, task = std::move(task)](const std::string& token) { task(handle, uid, token); });
  return futures_.MakeFuture(handle);
}

template <typename T, typename Response>
bool AuthData::PerformUserRequest(AuthRequest& request, const std::string& uid, const SafeFutureHandle<T>& handle,
                                  Response* response) {
  // On failure the future is completed with the service's error and the user is signed out for
  // credential errors; callers return at once on false.
  PerformRequest(request, response);
  if (response->IsSuccessful()) return true;
  SignOutOnCredentialError(response->auth_error(), uid);
  FailHandle(handle, response->auth_error(), response->auth_error_message());
  return false;
}

template <typename T>
bool AuthData::ApplyAccountChange(AuthRequest& request, const std::string& uid, const SafeFutureHandle<T>& handle) {
  SetAccountInfoResponse response;
  if (!PerformUserRequest(request, uid, handle, &response)) return false;
  // A user who changed or signed out while the request ran fails the future with
  // kAuthErrorNoSignedInUser.
  if (!ApplyAccountResult(uid, response)) {
    FailHandle(handle, kAuthErrorNoSignedInUser, kNoSignedInUserMessage);
    return false;
  }
  return true;
}

void AuthData::SendUserEmail(AuthRequest& request, const std::string& uid, const SafeFutureHandle<void>& handle) {
  GetOobConfirmationCodeResponse response;
  if (PerformUserRequest(request, uid, handle, &response)) Succeed(futures_, handle);
}

Future<void> AuthData::Reload() {
  return RunUserOperation<void>([this](const SafeFutureHandle<void>& handle, const std::string& uid,
                                       const std::string& token) {
    GetAccountInfoRequest request(Context(), token);
    GetAccountInfoResponse response;
    if (!PerformUserRequest(request, uid, handle, &response)) return;
    bool merged = false;
    // Merges only when the answer names the same uid and that user is still signed in. No listener
    // is called, since a merge changes neither the uid nor the tokens.
    if (response.local_id() == uid) {
      MutexLock lock(user_mutex_);
      if (user_ && user_->uid == uid) {
        MergeAccountInfo(response, user_.get());
        merged = true;
      }
    }
    if (!merged) {
      FailHandle(handle, kAuthErrorNoSignedInUser, kNoSignedInUserMessage);
      return;
    }
    if (persist_) persist_->SaveIfChanged();
    Succeed(futures_, handle);
  });
}

Future<void> AuthData::Delete() {
  return RunUserOperation<void>([this](const SafeFutureHandle<void>& handle, const std::string& uid,
                                       const std::string& token) {
    DeleteAccountRequest request(Context(), token);
    DeleteAccountResponse response;
    if (!PerformUserRequest(request, uid, handle, &response)) return;
    // Signing out after the delete succeeds tells both listener kinds when the user had a token.
    SignOutIfCurrent(uid);
    Succeed(futures_, handle);
  });
}

Future<void> AuthData::SendEmailVerification() {
  return RunUserOperation<void>([this](const SafeFutureHandle<void>& handle, const std::string& uid,
                                       const std::string& token) {
    SendUserEmail(*GetOobConfirmationCodeRequest::CreateSendEmailVerificationRequest(Context(), token), uid, handle);
  });
}

Future<void> AuthData::SendEmailVerificationBeforeUpdatingEmail(const std::string& new_email) {
  return RunUserOperation<void>([this, new_email](const SafeFutureHandle<void>& handle, const std::string& uid,
                                                  const std::string& token) {
    SendUserEmail(*GetOobConfirmationCodeRequest::CreateVerifyBeforeUpdateEmailRequest(Context(), new_email, token),
                  uid, handle);
  });
}

Future<void> AuthData::UpdatePassword(const std::string& password) {
  // Nobody signed in is the first thing to say, before what is wrong with
  // the password.
  if (CurrentUid().empty()) return FailAtOnce<void>(kAuthErrorNoSignedInUser, kNoSignedInUserMessage);
  if (password.empty()) {
    return FailAtOnce<void>(kAuthErrorMissingPassword, AuthErrorMessage(kAuthErrorMissingPassword));
  }
  return RunUserOperation<void>([this, password](const SafeFutureHandle<void>& handle, const std::string& uid,
                                                 const std::string& token) {
    // The request carries the fresh token fetched for this run.
    auto request = SetAccountInfoRequest::CreateUpdatePasswordRequest(Context(), password, token);
    if (ApplyAccountChange(*request, uid, handle)) Succeed(futures_, handle);
  });
}

Future<void> AuthData::UpdateUserProfile(const UserProfile& profile) {
  return RunUserOperation<void>([this, profile](const SafeFutureHandle<void>& handle, const std::string& uid,
                                                const std::string& token) {
    auto request =
        SetAccountInfoRequest::CreateUpdateProfileRequest(Context(), profile.display_name, profile.photo_url, token);
    if (ApplyAccountChange(*request, uid, handle)) Succeed(futures_, handle);
  });
}

Future<AuthResult> AuthData::Unlink(const std::string& provider_id) {
  return RunUserOperation<AuthResult>([this, provider_id](const SafeFutureHandle<AuthResult>& handle,
                                                          const std::string& uid, const std::string& token) {
    auto request = SetAccountInfoRequest::CreateUnlinkProviderRequest(Context(), provider_id, token);
    if (ApplyAccountChange(*request, uid, handle)) {
      CompleteResult(futures_, handle, kAuthErrorNone, "", User(this), AdditionalUserInfo());
    }
  });
}

Future<AuthResult> AuthData::LinkWithCredential(const AuthCredential& credential) {
  // Checked before the credential, so with nobody signed in a bad credential still reports
  // kAuthErrorNoSignedInUser.
  if (CurrentUid().empty()) return FailAtOnce<AuthResult>(kAuthErrorNoSignedInUser, kNoSignedInUserMessage);
  CredentialRequest request = RequestForCredential(credential, /*for_link=*/true);
  if (request.error != kAuthErrorNone) return FailAtOnce<AuthResult>(request.error, request.message.c_str());
  return RunUserOperation<AuthResult>([this, request](const SafeFutureHandle<AuthResult>& handle,
                                                      const std::string& uid, const std::string& token) {
    std::unique_ptr<AuthRequest> built = request.make(Context());
    // The request was built without a token; the fresh one fetched for this run is put into it.
    SetIdToken(*built, token);
    // The link answers for the same account; it must stay this user's.
    SignInOutcome outcome = PerformSignIn(*built, request.is_assertion, /*password_sign_in=*/false,
                                          /*required_uid=*/uid, /*sign_out_uid=*/uid);
    CompleteResult(futures_, handle, outcome.error, outcome.message, User(this), outcome.additional_user_info);
  });
}

Future<AuthResult> AuthData::ReauthenticateAndRetrieveData(const AuthCredential& credential) {
  const std::string uid = CurrentUid();
  if (uid.empty()) return FailAtOnce<AuthResult>(kAuthErrorNoSignedInUser, kNoSignedInUserMessage);
  CredentialRequest request = RequestForCredential(credential, /*for_link=*/false);
  if (request.error != kAuthErrorNone) return FailAtOnce<AuthResult>(request.error, request.message.c_str());
  SafeFutureHandle<AuthResult> handle = futures_.SafeAlloc<AuthResult>();
  Schedule([this, handle, uid, request] {
    // Checked again on the scheduler, since another account may have signed in after the call.
    if (CurrentUid() != uid) {
      FailHandle(handle, kAuthErrorNoSignedInUser, kNoSignedInUserMessage);
      return;
    }
    std::unique_ptr<AuthRequest> built = request.make(Context());
    // required_uid makes an answer for another account fail, and sign_out_uid signs this user out
    // when their credential no longer works.
    SignInOutcome outcome = PerformSignIn(*built, request.is_assertion, request.is_password,
                                          /*required_uid=*/uid, /*sign_out_uid=*/uid);
    CompleteResult(futures_, handle, outcome.error, outcome.message, User(this), outcome.additional_user_info);
  });
  return futures_.MakeFuture(handle);
}

Future<void> AuthData::Reauthenticate(const AuthCredential& credential) {
  Future<AuthResult> full = ReauthenticateAndRetrieveData(credential);
  SafeFutureHandle<void> handle = futures_.SafeAlloc<void>();
  // The callback keeps its own view of `full` alive until it has run.
  full.OnCompletion([this, handle](const Future<AuthResult>& done) {
    // Passes on only the error and message; the result is dropped.
    futures_.Complete(handle, done.error(), done.error_message().c_str());
  });
  return futures_.MakeFuture(handle);
}

// Fails at once with -1, like SignInWithProvider.
Future<AuthResult> AuthData::LinkWithProvider() { return FailAtOnce<AuthResult>(-1, kNotSupportedOnDesktopMessage); }

Future<AuthResult> AuthData::ReauthenticateWithProvider() {
  return FailAtOnce<AuthResult>(-1, kNotSupportedOnDesktopMessage);
}

Future<User> AuthData::UpdatePhoneNumberCredential() {
  return FailAtOnce<User>(kAuthErrorApiNotAvailable, kPhoneNotSupportedMessage);
}

// --- Function registry ---

namespace {

AuthData* FindAuthData(App* app) {
  // Null for a null App or for an App that has no Auth.
  if (app == nullptr) return nullptr;
  MutexLock lock(AuthRegistryMutex());
  Auth* auth = FindAuthLocked(app);
  return auth != nullptr ? auth->auth_data() : nullptr;
}

bool GetCurrentToken(App* app, void* args, void* out) {
  AuthData* data = FindAuthData(app);
  if (data == nullptr || out == nullptr) return false;
  // Called only to wait for the first notification; the answer is the refresher's last token, not
  // a fresh fetch.
  data->CurrentUser();
  *static_cast<std::string*>(out) = data->refresher().last_token();
  return true;
}

bool StartTokenListener(App* app, void* args, void* out) {
  AuthData* data = FindAuthData(app);
  if (data == nullptr) return false;
  // Adds to the same count that id-token listeners keep; each start needs a matching stop.
  data->refresher().AddReference();
  return true;
}

bool StopTokenListener(App* app, void* args, void* out) {
  AuthData* data = FindAuthData(app);
  if (data == nullptr) return false;
  data->refresher().RemoveReference();
  return true;
}

bool GetTokenAsync(App* app, void* args, void* out) {
  AuthData* data = FindAuthData(app);
  if (data == nullptr || out == nullptr || !data->HasUser()) return false;
  // args, when given, points to a bool force_refresh. Without a signed-in user the function
  // returns false and out is left unchanged.
  const bool force_refresh = args != nullptr && *static_cast<const bool*>(args);
  *static_cast<Future<std::string>*>(out) = data->GetToken(force_refresh);
  return true;
}

bool GetCurrentUserUid(App* app, void* args, void* out) {
  if (out == nullptr) return false;
  auto* uid = static_cast<std::string*>(out);
  // Cleared first, so a false answer always leaves an empty uid; true only while a user is signed
  // in.
  uid->clear();
  AuthData* data = FindAuthData(app);
  if (data == nullptr) return false;
  *uid = data->ReadUser([](const UserData* user) { return user != nullptr ? user->uid : std::string(); });
  return !uid->empty();
}

bool AddAuthStateFunction(App* app, void* args, void* out) {
  AuthData* data = FindAuthData(app);
  if (data == nullptr || args == nullptr) return false;
  // args carries the function and out its context; both reach the registry listener unchanged, and
  // removal needs the same pair.
  data->registry_listener().Add(AuthStateFunctionFromRegistryArgument(args), out);
  return true;
}

bool RemoveAuthStateFunction(App* app, void* args, void* out) {
  AuthData* data = FindAuthData(app);
  if (data == nullptr || args == nullptr) return false;
  data->registry_listener().Remove(AuthStateFunctionFromRegistryArgument(args), out);
  return true;
}

}  // namespace

void AuthData::RegisterFunctions() {
  FunctionRegistry* registry = app_->function_registry();
  registry->RegisterFunction(kFnAuthGetCurrentToken, &GetCurrentToken);
  // Stays registered after the Auth goes (and answers false then), so a
  // second registration of a later Auth of the same App finds it taken.
  registry->RegisterFunction(kFnAuthGetCurrentUserUid, &GetCurrentUserUid);
  registry->RegisterFunction(kFnAuthStartTokenListener, &StartTokenListener);
  registry->RegisterFunction(kFnAuthStopTokenListener, &StopTokenListener);
  registry->RegisterFunction(kFnAuthGetTokenAsync, &GetTokenAsync);
  registry->RegisterFunction(kFnAuthAddAuthStateListener, &AddAuthStateFunction);
  registry->RegisterFunction(kFnAuthRemoveAuthStateListener, &RemoveAuthStateFunction);
}

void AuthData::UnregisterFunctions() {
  FunctionRegistry* registry = app_->function_registry();
  // kFnAuthGetCurrentUserUid is left registered, as RegisterFunctions explains.
  registry->UnregisterFunction(kFnAuthRemoveAuthStateListener);
  registry->UnregisterFunction(kFnAuthAddAuthStateListener);
  registry->UnregisterFunction(kFnAuthGetCurrentToken);
  registry->UnregisterFunction(kFnAuthStartTokenListener);
  registry->UnregisterFunction(kFnAuthStopTokenListener);
  registry->UnregisterFunction(kFnAuthGetTokenAsync);
}

}  // namespace internal
}  // namespace auth
}  // namespace firebase
