/*
 * Implements the working part of the attestation client: it answers the App's function-registry
 * entries, fetches tokens from a provider, caches the current token and delivers it to listeners
 * and token functions. Registry calls reach a client through FindClient and the static Of, then
 * end in the same token and listener methods the public client forwards to. Each token request
 * allocates a future. A valid cached token answers it at once; otherwise FetchToken asks the
 * provider, and its completion stores and delivers a normal token before completing the future.
 * Token functions ride on the listener list through one internal listener placed first, so they
 * hear each delivery ahead of application listeners.
 */
#include "app_check/app_check_internal.h"

#include <algorithm>
#include <limits>

#include "runtime/app.h"
#include "runtime/function_registry.h"
#include "runtime/log.h"

namespace firebase {
namespace app_check {
namespace internal {
namespace {

// The four registry entries this client owns. The constructor registers exactly these and the
// destructor unregisters them, so FunctionFor must return a handler for each.
constexpr FunctionId kOwnFunctions[] = {kFnAppCheckGetTokenAsync, kFnAppCheckGetLimitedUseTokenAsync,
                                        kFnAppCheckAddListener, kFnAppCheckRemoveListener};

// The client that answers registry calls for `app`, or null.
AppCheckInternal* InternalOf(App* app) {
  if (app == nullptr) return nullptr;
  // Only looks the client up and never creates one, so a registry call for an App whose client was
  // destroyed finds null and fails.
  AppCheck* client = FindClient(app);
  return client == nullptr ? nullptr : AppCheckInternal::Of(client);
}

// Entry 7 ignores args and overwrites the caller's Future<std::string> with the new future, which
// may already be complete when this returns.
bool GetTokenAsyncFunction(App* app, void* /*args*/, void* out) {
  AppCheckInternal* client = InternalOf(app);
  if (client == nullptr || out == nullptr) return false;
  *static_cast<Future<std::string>*>(out) = client->GetAppCheckTokenString();
  return true;
}

bool GetLimitedUseTokenAsyncFunction(App* app, void* /*args*/, void* out) {
  AppCheckInternal* client = InternalOf(app);
  if (client == nullptr || out == nullptr) return false;
  *static_cast<Future<std::string>*>(out) = client->GetLimitedUseAppCheckTokenString();
  return true;
}

// Entry 8 takes the function pointer from args and the context from out. A null context is
// accepted and handed back to the function as is.
bool AddListenerFunction(App* app, void* args, void* out) {
  AppCheckInternal* client = InternalOf(app);
  AppCheckTokenFunction function = FromRegistryArgument(args);
  if (client == nullptr || function == nullptr) return false;
  client->AddTokenFunction(function, out);
  return true;
}

// Entry 9 matches on the same (function, context) pair as entry 8, so the caller must pass back
// the context it registered with.
bool RemoveListenerFunction(App* app, void* args, void* out) {
  AppCheckInternal* client = InternalOf(app);
  AppCheckTokenFunction function = FromRegistryArgument(args);
  if (client == nullptr || function == nullptr) return false;
  client->RemoveTokenFunction(function, out);
  return true;
}

// Maps each owned id to its handler. Any other id gets null.
FunctionRegistry::Function FunctionFor(FunctionId id) {
  switch (id) {
    case kFnAppCheckGetTokenAsync:
      return &GetTokenAsyncFunction;
    case kFnAppCheckGetLimitedUseTokenAsync:
      return &GetLimitedUseTokenAsyncFunction;
    case kFnAppCheckAddListener:
      return &AddListenerFunction;
    case kFnAppCheckRemoveListener:
      return &RemoveListenerFunction;
    default:
      return nullptr;
  }
}

}  // namespace

// Compares in milliseconds so that a fractional expiry still counts. With an expiry of 10999 ms at
// 10 s, 10000 < 10999, so the token is valid. With an expiry of 10000 ms at 10 s it is not.
bool IsTokenValid(const AppCheckToken& token, int64_t now_seconds) {
  // An empty text is the never-set state of cached_token_, so it is invalid whatever its expiry.
  if (token.token.empty()) return false;
  int64_t now_millis = 0;
  // When now × 1000 leaves the int64 range, a positive now lies past every representable expiry
  // (invalid) and a negative one lies before every expiry (valid). For example, INT64_MAX / 1000 +
  // 1 seconds overflows and reads as invalid even against an INT64_MAX expiry.
  if (__builtin_mul_overflow(now_seconds, int64_t{1000}, &now_millis)) {
    return now_seconds < 0;
  }
  return now_millis < token.expire_time_millis;
}

// app_ must be non-null, because its wall clock is read in the initializer list.
AppCheckInternal::AppCheckInternal(App* app) : app_(app), wall_clock_(app->wall_clock()) {
  {
    MutexLock lock(mutex_);
    // The internal listener is pushed before any application listener can exist, which is what
    // puts token functions ahead of listeners in every delivery.
    listeners_.push_back(&function_listener_);
  }
  // Every App's client offers the entries in its own App's registry, so that
  // the other clients of any App find a token source.
  for (FunctionId id : kOwnFunctions) {
    // A refused id keeps whatever entry it already had, and construction goes on with the
    // remaining ids.
    if (!app_->function_registry()->RegisterFunction(id, FunctionFor(id))) {
      LogWarning("App Check: function %d is already registered for App %s; it is left as it is.",
                 static_cast<int>(id), app_->name());
    }
  }
}

// Unregistering first stops new registry calls from reaching this client. Clearing the safe
// reference then makes later provider completions find null. futures_ is destroyed only after this
// body, so an answer still being handled can complete its future.
AppCheckInternal::~AppCheckInternal() {
  for (FunctionId id : kOwnFunctions) app_->function_registry()->UnregisterFunction(id);
  safe_this_.ClearReference();
}

// Callers must not hold mutex_, since it is taken here twice.
AppCheckProvider* AppCheckInternal::GetProvider() {
  {
    MutexLock lock(mutex_);
    if (provider_ != nullptr) return provider_;
  }
  AppCheckProviderFactory* factory = GetProviderFactory();
  // Nothing is stored when no factory is set, so a factory set later is still asked by the same
  // client.
  if (factory == nullptr) return nullptr;
  // Asked outside the lock: the factory may take locks of its own.
  AppCheckProvider* provider = factory->CreateProvider(app_);
  MutexLock lock(mutex_);
  // The factory was asked without the lock, so two threads may both have created a provider. The
  // first one stored wins and every caller returns it. The factory keeps ownership, so the other
  // result is simply unused.
  if (provider_ == nullptr) provider_ = provider;
  return provider_;
}

// Reads under mutex_ so that a concurrent StoreAndDeliver cannot tear the token. This path never
// takes delivery_mutex_.
bool AppCheckInternal::ValidCachedToken(AppCheckToken* token) const {
  MutexLock lock(mutex_);
  if (!IsTokenValid(cached_token_, NowSeconds())) return false;
  *token = cached_token_;
  return true;
}

int64_t AppCheckInternal::NowSeconds() const { return FloorSeconds(wall_clock_->NowMs()); }

AppCheckToken AppCheckInternal::cached_token() const {
  MutexLock lock(mutex_);
  return cached_token_;
}

// Callers must not hold mutex_: the completion may run synchronously inside the provider call and
// lock it through StoreAndDeliver.
void AppCheckInternal::FetchToken(bool limited_use, Answer answer) {
  AppCheckProvider* provider = GetProvider();
  if (provider == nullptr) {
    // Without a provider the answer runs at once on this thread, so the caller's future is already
    // complete when returned.
    answer(AppCheckToken(), kAppCheckErrorInvalidConfiguration, kNoProviderMessage);
    return;
  }
  // The completion captures a copy of the safe reference rather than this, so it may safely
  // outlive the client.
  SafeReference<AppCheckInternal> ref = safe_this_;
  AppCheckProvider::Completion completion = [ref, limited_use, answer = std::move(answer)](
                                                const AppCheckToken& token, int error,
                                                const std::string& message) {
    // Held until the answer is out, so that the client cannot go meanwhile.
    SafeReferenceLock<AppCheckInternal> lock(&ref);
    AppCheckInternal* self = lock.GetReference();
    // The client was destroyed before the answer came. Nothing runs, not even answer, whose future
    // went with futures_.
    if (self == nullptr) return;
    if (error != kAppCheckErrorNone) {
      answer(AppCheckToken(), error, message);
      return;
    }
    // An empty token would read as "no token" everywhere; caching it or
    // handing it to listeners would only spread the failure.
    if (token.token.empty()) {
      answer(AppCheckToken(), kAppCheckErrorUnknown, kEmptyTokenMessage);
      return;
    }
    // A normal token is stored and delivered before answer, so listeners hear it before the future
    // completes. Limited-use tokens skip both.
    if (!limited_use) self->StoreAndDeliver(token);
    answer(token, kAppCheckErrorNone, "");
  };
  if (limited_use) {
    provider->GetLimitedUseToken(std::move(completion));
  } else {
    provider->GetToken(std::move(completion));
  }
}

// Takes only mutex_, which is free during the delivery loop because StoreAndDeliver released it
// after copying the list.
bool AppCheckInternal::IsListenerRegistered(AppCheckListener* listener) const {
  MutexLock lock(mutex_);
  return std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
}

// delivery_mutex_ is taken before mutex_, following the documented order. Holding it for the whole
// loop makes removals on other threads wait, while its recursive mode lets a listener remove
// itself or others from inside its call.
void AppCheckInternal::StoreAndDeliver(const AppCheckToken& token) {
  MutexLock delivery(delivery_mutex_);
  std::vector<AppCheckListener*> listeners;
  {
    MutexLock lock(mutex_);
    cached_token_ = token;
    // The copy lets listeners be called without mutex_, which their own add or remove calls need.
    listeners = listeners_;
  }
  for (AppCheckListener* listener : listeners) {
    // A listener may have removed another one (or itself) from inside its
    // call; removals from other threads wait for this delivery to end.
    if (IsListenerRegistered(listener)) listener->OnAppCheckTokenChanged(token);
  }
}

Future<AppCheckToken> AppCheckInternal::GetAppCheckToken(bool force_refresh) {
  // The handle and future exist before any fetch, because the fetch may complete the handle
  // synchronously.
  SafeFutureHandle<AppCheckToken> handle = futures_.SafeAlloc<AppCheckToken>(kAppCheckFnGetAppCheckToken);
  Future<AppCheckToken> future = futures_.MakeFuture(handle);
  AppCheckToken cached;
  // A forced refresh bypasses the cache but does not clear it. On a provider error the old token
  // stays cached.
  if (!force_refresh && ValidCachedToken(&cached)) {
    futures_.CompleteWithResult(handle, kAppCheckErrorNone, "", cached);
    return future;
  }
  // Capturing this is sound because the completion calls answer only while holding the safe
  // reference.
  FetchToken(/*limited_use=*/false,
             [this, handle](const AppCheckToken& token, int error, const std::string& message) {
               futures_.CompleteWithResult(handle, error, message.c_str(), token);
             });
  return future;
}

Future<std::string> AppCheckInternal::GetAppCheckTokenString() {
  SafeFutureHandle<std::string> handle =
      futures_.SafeAlloc<std::string>(kAppCheckFnGetAppCheckStringInternal);
  Future<std::string> future = futures_.MakeFuture(handle);
  AppCheckToken cached;
  // A valid cached token is served even with auto-refresh off. The flag is consulted only when the
  // provider would have to be asked.
  if (ValidCachedToken(&cached)) {
    futures_.CompleteWithResult(handle, kAppCheckErrorNone, "", cached.token);
    return future;
  }
  if (!token_auto_refresh_enabled()) {
    // Fails without asking the provider, so the provider sees no request.
    futures_.Complete(handle, kAppCheckErrorUnknown, kAutoRefreshDisabledMessage);
    return future;
  }
  FetchToken(/*limited_use=*/false,
             [this, handle](const AppCheckToken& token, int error, const std::string& message) {
               futures_.CompleteWithResult(handle, error, message.c_str(), token.token);
             });
  return future;
}

Future<AppCheckToken> AppCheckInternal::GetLimitedUseAppCheckToken() {
  SafeFutureHandle<AppCheckToken> handle =
      futures_.SafeAlloc<AppCheckToken>(kAppCheckFnGetLimitedUseAppCheckToken);
  Future<AppCheckToken> future = futures_.MakeFuture(handle);
  // No cache check: every limited-use request goes to the provider's limited-use path.
  FetchToken(/*limited_use=*/true,
             [this, handle](const AppCheckToken& token, int error, const std::string& message) {
               futures_.CompleteWithResult(handle, error, message.c_str(), token);
             });
  return future;
}

Future<std::string> AppCheckInternal::GetLimitedUseAppCheckTokenString() {
  SafeFutureHandle<std::string> handle =
      futures_.SafeAlloc<std::string>(kAppCheckFnGetLimitedUseAppCheckStringInternal);
  Future<std::string> future = futures_.MakeFuture(handle);
  FetchToken(/*limited_use=*/true,
             [this, handle](const AppCheckToken& token, int error, const std::string& message) {
               futures_.CompleteWithResult(handle, error, message.c_str(), token.token);
             });
  return future;
}

Future<AppCheckToken> AppCheckInternal::GetAppCheckTokenLastResult() {
  // Only GetAppCheckToken futures fill this slot; entry 7 requests use their own slot and never
  // show here.
  return Future<AppCheckToken>(futures_.LastResult(kAppCheckFnGetAppCheckToken));
}

Future<AppCheckToken> AppCheckInternal::GetLimitedUseAppCheckTokenLastResult() {
  return Future<AppCheckToken>(futures_.LastResult(kAppCheckFnGetLimitedUseAppCheckToken));
}

void AppCheckInternal::SetTokenAutoRefreshEnabled(bool enabled) {
  MutexLock lock(mutex_);
  auto_refresh_ = enabled;
}

bool AppCheckInternal::token_auto_refresh_enabled() const {
  MutexLock lock(mutex_);
  return auto_refresh_;
}

void AppCheckInternal::AddAppCheckListener(AppCheckListener* listener) {
  if (listener == nullptr) return;
  // Holding delivery_mutex_ keeps this add from landing inside another thread's delivery and makes
  // the immediate call a delivery of its own.
  MutexLock delivery(delivery_mutex_);
  AppCheckToken cached;
  bool valid = false;
  {
    MutexLock lock(mutex_);
    // Duplicates are kept: a listener added twice is called twice per delivery, and a single
    // removal drops both entries.
    listeners_.push_back(listener);
    valid = IsTokenValid(cached_token_, NowSeconds());
    if (valid) cached = cached_token_;
  }
  // Called outside mutex_ but inside delivery_mutex_, so the listener may itself add or remove
  // listeners.
  if (valid) listener->OnAppCheckTokenChanged(cached);
}

void AppCheckInternal::RemoveAppCheckListener(AppCheckListener* listener) {
  // Waits for a delivery on another thread, which may be calling `listener`.
  MutexLock delivery(delivery_mutex_);
  MutexLock lock(mutex_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void AppCheckInternal::AddTokenFunction(AppCheckTokenFunction function, void* context) {
  MutexLock delivery(delivery_mutex_);
  AppCheckToken cached;
  bool valid = false;
  {
    MutexLock lock(mutex_);
    // Equal (function, context) pairs are stored as separate registrations.
    token_functions_.emplace_back(function, context);
    valid = IsTokenValid(cached_token_, NowSeconds());
    if (valid) cached = cached_token_;
  }
  if (valid) function(cached.token, context);
}

void AppCheckInternal::RemoveTokenFunction(AppCheckTokenFunction function, void* context) {
  MutexLock delivery(delivery_mutex_);
  MutexLock lock(mutex_);
  auto it = std::find(token_functions_.begin(), token_functions_.end(), std::make_pair(function, context));
  // Only the first match is erased, so two equal registrations need two removals. An unknown pair
  // is ignored.
  if (it != token_functions_.end()) token_functions_.erase(it);
}

// Applies the same copy-then-recheck pattern as StoreAndDeliver to the token functions: a function
// removed by an earlier one in this loop is skipped.
void AppCheckInternal::FunctionRegistryListener::OnAppCheckTokenChanged(const AppCheckToken& token) {
  // Runs inside the owner's delivery: only this thread can change the list.
  std::vector<std::pair<AppCheckTokenFunction, void*>> functions;
  {
    MutexLock lock(owner_->mutex_);
    functions = owner_->token_functions_;
  }
  for (const auto& entry : functions) {
    bool still_registered = false;
    {
      MutexLock lock(owner_->mutex_);
      still_registered = std::find(owner_->token_functions_.begin(), owner_->token_functions_.end(), entry) !=
                         owner_->token_functions_.end();
    }
    // Only the token text and the registered context reach the function; the expiry is not passed
    // on.
    if (still_registered) entry.first(token.token, entry.second);
  }
}

}  // namespace internal
}  // namespace app_check
}  // namespace firebase
