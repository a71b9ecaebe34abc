/*
 * Turns a debug token into attestation tokens by checking the exchange host on the caller's
 * thread, then queuing a task on the provider's scheduler that runs internal::ExchangeDebugToken
 * with copied settings and hands its result to the completion. The factory keeps one provider per
 * App in a map guarded by mutex_, and registers each provider with that App's cleanup notifier so
 * that deleting the App reaches OnAppCleanup and then RemoveProvider. Provider teardown happens in
 * a fixed order: cancel first, then release the transfer worker, then shut the scheduler down.
 * Providers are always destroyed outside mutex_, because their destructors join a thread.
 */
#include "app_check/debug_provider.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "app_check/token_exchange.h"
#include "rest/transport_curl.h"
#include "runtime/app.h"
#include "runtime/app_internal.h"
#include "runtime/log.h"

namespace firebase {
namespace app_check {

DebugAppCheckProvider::DebugAppCheckProvider(App* app, std::string debug_token)
    : project_id_(app->options().project_id()),
      app_id_(app->options().app_id()),
      api_key_(app->options().api_key()),
      debug_token_(std::move(debug_token)),
      cancel_(std::make_shared<rest::CancelToken>()) {
  // The result records whether a reference was actually taken, and the destructor releases one
  // only in that case, so starts and stops stay paired.
  holds_transfer_worker_ = rest::StartTransferWorker();
}

DebugAppCheckProvider::~DebugAppCheckProvider() {
  // Without this the scheduler's join below waits out the exchange's whole
  // time limit when the server never answers.
  cancel_->Cancel();
  if (holds_transfer_worker_) rest::StopTransferWorker();
  scheduler_.CancelAllAndShutdownWorkerThread();
}

void DebugAppCheckProvider::GetToken(Completion completion_callback) {
  Exchange(/*limited_use=*/false, std::move(completion_callback));
}

void DebugAppCheckProvider::GetLimitedUseToken(Completion completion_callback) {
  Exchange(/*limited_use=*/true, std::move(completion_callback));
}

void DebugAppCheckProvider::Exchange(bool limited_use, Completion completion) {
  // With no completion there is nobody to answer, so nothing is checked or sent.
  if (!completion) return;
  // A copy is used so that debug_token_ stays empty; an empty provider therefore consults the
  // environment again on every call.
  std::string debug_token = debug_token_;
  if (debug_token.empty()) {
    const char* from_environment = std::getenv(kDebugTokenVariable);
    // A variable that is set but empty leaves the token empty, which falls through to the error
    // below.
    if (from_environment != nullptr) debug_token = from_environment;
  }
  if (debug_token.empty()) {
    completion(AppCheckToken(), kAppCheckErrorInvalidConfiguration, "Missing debug token");
    return;
  }
  // The host is checked here, before scheduling, so a refused URL is answered on the calling
  // thread and the debug token is never handed to the task; an empty url_problem means the URL
  // passed.
  rest::ServiceHost host = internal::GetTokenExchangeHost();
  std::string url_problem = internal::CheckTokenExchangeBaseUrl(host.base_url);
  if (!url_problem.empty()) {
    completion(AppCheckToken(), kAppCheckErrorInvalidConfiguration, "Cannot exchange the debug token: " + url_problem);
    return;
  }
  internal::ExchangeParams params;
  params.base_url = std::move(host.base_url);
  params.configured_host = host.configured;
  params.project_id = project_id_;
  params.app_id = app_id_;
  params.api_key = api_key_;
  params.debug_token = std::move(debug_token);
  params.limited_use = limited_use;
  // The cancel token is shared rather than copied, so one Cancel in the destructor reaches every
  // queued and running exchange.
  params.cancel = cancel_;
  // The task owns copies of everything it needs, so it never reaches back
  // into the provider.
  scheduler_.Schedule([params = std::move(params), completion = std::move(completion)] {
    // The task runs on the scheduler thread, so the completion is called there with the exchange's
    // token, error and message unchanged.
    internal::ExchangeResult result = internal::ExchangeDebugToken(params);
    completion(result.token, result.error, result.message);
  });
}

DebugAppCheckProviderFactory* DebugAppCheckProviderFactory::GetInstance() {
  // A function-local static is built once, even when several threads make the first call, and is
  // destroyed at exit.
  static DebugAppCheckProviderFactory instance;
  return &instance;
}

DebugAppCheckProviderFactory::DebugAppCheckProviderFactory()
    : holds_transfer_worker_(rest::StartTransferWorker()) {}

DebugAppCheckProviderFactory::~DebugAppCheckProviderFactory() {
  // The map is swapped out under the lock and emptied after it is released, so no provider
  // destructor runs with mutex_ held.
  std::map<App*, std::unique_ptr<DebugAppCheckProvider>> providers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    providers.swap(providers_);
  }
  for (auto& [app, provider] : providers) {
    // This unregisters each provider, so an App deleted after this point no longer calls
    // OnAppCleanup on a provider that is gone; an App with no notifier is skipped.
    if (CleanupNotifier* notifier = firebase::internal::GetAppCleanupNotifier(app)) {
      notifier->UnregisterObject(provider.get());
    }
  }
  // Providers stop their threads outside the lock.
  providers.clear();
  if (holds_transfer_worker_) rest::StopTransferWorker();
}

void DebugAppCheckProviderFactory::SetDebugToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  debug_token_ = token;
}

AppCheckProvider* DebugAppCheckProviderFactory::CreateProvider(App* app) {
  if (app == nullptr) return nullptr;
  DebugAppCheckProvider* created = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = providers_.find(app);
    // A later call for the same App returns the existing provider, ignoring any token set since it
    // was made.
    if (it != providers_.end()) return it->second.get();
    // The provider copies the factory's current debug_token_ while the lock is held.
    auto provider = std::make_unique<DebugAppCheckProvider>(app, debug_token_);
    created = provider.get();
    providers_.emplace(app, std::move(provider));
  }
  // Registered outside the lock: the App's notifier calls OnAppCleanup with
  // its own lock held, and that takes ours.
  if (CleanupNotifier* notifier = firebase::internal::GetAppCleanupNotifier(app)) {
    // The notifier later passes created back to OnAppCleanup as a void pointer.
    notifier->RegisterObject(created, &DebugAppCheckProviderFactory::OnAppCleanup);
  }
  return created;
}

void DebugAppCheckProviderFactory::OnAppCleanup(void* provider) {
  // The callback is static and has no object, so it reaches the factory through the singleton.
  GetInstance()->RemoveProvider(static_cast<DebugAppCheckProvider*>(provider));
}

void DebugAppCheckProviderFactory::RemoveProvider(DebugAppCheckProvider* provider) {
  std::unique_ptr<DebugAppCheckProvider> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The callback knows only the provider, not its App key, so the search is by value; a provider
    // that is already gone, for example swapped out by the destructor, matches nothing and nothing
    // happens.
    for (auto it = providers_.begin(); it != providers_.end(); ++it) {
      if (it->second.get() == provider) {
        // Moving the provider into removed defers its destructor, which joins its thread, until
        // the lock has been released at the end of the function.
        removed = std::move(it->second);
        providers_.erase(it);
        break;
      }
    }
  }
}

}  // namespace app_check
}  // namespace firebase
