#include "app_check/app_check.h"

#include <atomic>
#include <map>
#include <mutex>

#include "app_check/app_check_internal.h"
#include "runtime/app.h"
#include "runtime/app_internal.h"
#include "runtime/log.h"

namespace firebase {
namespace app_check {
namespace {

struct Clients {
  std::mutex mutex;
  std::map<App*, AppCheck*> by_app;  // guarded by mutex
};

// Never destroyed: clients live as long as their Apps, which outlive every
// static.
Clients& GetClients() {
  static Clients* clients = new Clients();
  return *clients;
}

std::atomic<AppCheckProviderFactory*> g_provider_factory{nullptr};

// The client is made with its App, so that the App's other clients find the
// token functions in its registry from the start.
int OnAppCreated(App* app) {
  AppCheck::GetInstance(app);
  return 0;
}

void OnAppDestroyed(App* app) { internal::DestroyClient(app); }

// Lives in this file, which every user of the client links, so that the
// module is registered wherever the client exists.
firebase::internal::ModuleRegistrar app_check_module("app_check", OnAppCreated, OnAppDestroyed,
                                                     /*enabled=*/true);

}  // namespace

namespace internal {

AppCheck* FindClient(App* app) {
  Clients& clients = GetClients();
  std::lock_guard<std::mutex> lock(clients.mutex);
  auto it = clients.by_app.find(app);
  return it == clients.by_app.end() ? nullptr : it->second;
}

void DestroyClient(App* app) {
  AppCheck* client = nullptr;
  {
    Clients& clients = GetClients();
    std::lock_guard<std::mutex> lock(clients.mutex);
    auto it = clients.by_app.find(app);
    if (it == clients.by_app.end()) return;
    client = it->second;
    clients.by_app.erase(it);
  }
  delete client;
}

AppCheckProviderFactory* GetProviderFactory() { return g_provider_factory.load(); }

}  // namespace internal

AppCheckProvider::~AppCheckProvider() = default;

void AppCheckProvider::GetLimitedUseToken(Completion completion_callback) {
  LogWarning(
      "A limited-use token was requested, but the custom provider did not implement the "
      "GetLimitedUseToken method. The default implementation is triggered as a result, and "
      "GetToken has been invoked instead.");
  GetToken(std::move(completion_callback));
}

AppCheckProviderFactory::~AppCheckProviderFactory() = default;

AppCheckListener::~AppCheckListener() = default;

AppCheck* AppCheck::GetInstance(App* app) {
  if (app == nullptr) return nullptr;
  Clients& clients = GetClients();
  std::lock_guard<std::mutex> lock(clients.mutex);
  AppCheck*& client = clients.by_app[app];
  if (client == nullptr) client = new AppCheck(app);
  return client;
}

void AppCheck::SetAppCheckProviderFactory(AppCheckProviderFactory* factory) {
  g_provider_factory.store(factory);
}

AppCheck::AppCheck(App* app) : internal_(new internal::AppCheckInternal(app)) {}

AppCheck::~AppCheck() { delete internal_; }

App* AppCheck::app() const { return internal_->app(); }

void AppCheck::SetTokenAutoRefreshEnabled(bool enabled) { internal_->SetTokenAutoRefreshEnabled(enabled); }

Future<AppCheckToken> AppCheck::GetAppCheckToken(bool force_refresh) {
  return internal_->GetAppCheckToken(force_refresh);
}

Future<AppCheckToken> AppCheck::GetAppCheckTokenLastResult() { return internal_->GetAppCheckTokenLastResult(); }

Future<AppCheckToken> AppCheck::GetLimitedUseAppCheckToken() { return internal_->GetLimitedUseAppCheckToken(); }

Future<AppCheckToken> AppCheck::GetLimitedUseAppCheckTokenLastResult() {
  return internal_->GetLimitedUseAppCheckTokenLastResult();
}

void AppCheck::AddAppCheckListener(AppCheckListener* listener) { internal_->AddAppCheckListener(listener); }

void AppCheck::RemoveAppCheckListener(AppCheckListener* listener) { internal_->RemoveAppCheckListener(listener); }

}  // namespace app_check
}  // namespace firebase
