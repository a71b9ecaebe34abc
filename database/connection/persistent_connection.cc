/*
 * Keeps one long-lived database session alive on a scheduler thread. A connection attempt fetches
 * the auth and App Check tokens through the app's function registry, opens a WireConnection from
 * the factory, sends the auth token once the handshake reports ready, and then replays the stored
 * listens, puts and onDisconnect operations. Server messages come back through OnDataMessage and
 * are matched to outstanding requests by request number or dispatched by action. Every disconnect
 * retires the socket, fails what cannot be resent and schedules the next attempt with backoff,
 * unless an interrupt reason is held. Token fields are shared with completion threads under
 * token_mutex_; the rest is touched only from scheduled work.
 */
#include "database/connection/persistent_connection.h"

#include <inttypes.h>

#include <algorithm>
#include <utility>

#include "database/connection/wire_protocol.h"
#include "runtime/app.h"
#include "runtime/function_registry.h"
#include "runtime/variant_json.h"
#include "runtime/wall_clock.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {
namespace {

// HandleAuthResponse warns once the count of consecutive invalid-token refusals reaches this.
// Because the test is >=, the third, fourth and later refusals in a row all warn, and an "ok" sets
// the count back to 0.
constexpr int kInvalidCredentialWarningThreshold = 3;

// The entry of `map` under `key`; null when `map` is not a map or lacks it.
// Server messages are outside input: nothing here assumes their shape.
const Variant* Find(const Variant& map, const char* key) {
  // A body that is a string, vector or null gives null here, so callers only need a null check
  // before reading an entry.
  if (!map.is_map()) return nullptr;
  auto found = map.map().find(Variant(key));
  return found == map.map().end() ? nullptr : &found->second;
}

// A missing "s", or an "s" that is not a string, becomes the empty string. StatusToErrorCode then
// sees "" and never a malformed value.
std::string StatusOf(const Variant& body) {
  const Variant* status = Find(body, "s");
  return status != nullptr && status->is_string() ? std::string(status->string_view_value())
                                                  : std::string();
}

// A string comes back as its own text, without JSON quotes. A map or number comes back as its JSON
// form, for example {"a":1}.
std::string TextOrJson(const Variant& value) {
  return value.is_string() ? std::string(value.string_view_value()) : VariantToJson(value);
}

// The message a failed request completes with: what the server said, or the
// code's own text when it said nothing.
std::string FailureMessage(int code, const Variant& body) {
  // A missing or null "d" falls back to the standard text for `code`. Any other value, even a
  // number, is returned as text or JSON.
  const Variant* data = Find(body, "d");
  if (data == nullptr || data->is_null()) return GetErrorMessage(code);
  return TextOrJson(*data);
}

// The root path is empty as a Path, but the wire always needs a path text, so it is sent as "/".
std::string PathText(const Path& path) { return path.empty() ? "/" : path.str(); }

Variant MakeMap(std::initializer_list<std::pair<const Variant, Variant>> entries) {
  return Variant(std::map<Variant, Variant>(entries));
}

// A server's reason text may echo the credential it refused.
std::string Redact(std::string text, const std::string& secret) {
  // This check is needed because an empty search string would match at every position of the text.
  if (secret.empty()) return text;
  // Every occurrence is replaced, not just the first. For example, "bad token abc" with secret
  // "abc" becomes "bad token (hidden)".
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "(hidden)");
  }
  return text;
}

}  // namespace

// This counter is shared by the whole process, so each connection gets its own log prefix: the
// first is "[pc_0]", the next "[pc_1]".
std::atomic<uint64_t> PersistentConnection::next_log_id_{0};

// Token futures may complete on any thread, and possibly after the connection is gone. Their
// callbacks hold this sink through a shared_ptr, so the sink outlives the connection, and Detach
// turns later completions into no-ops.
struct PersistentConnection::TokenSink {
  explicit TokenSink(scheduler::Scheduler* scheduler_in, Ref ref_in)
      : scheduler(scheduler_in), ref(std::move(ref_in)) {}

  // Posts the completion to the connection's scheduler unless the connection
  // is gone. Never waits for the scheduler thread: the completing thread may
  // be one the scheduler thread is waiting for.
  void Post(uint64_t generation, bool is_auth) {
    // Post and Detach take the same mutex. Once Detach returns, no new task can reach the
    // scheduler.
    MutexLock lock(mutex);
    if (scheduler == nullptr) return;
    Ref target = ref;
    scheduler->Schedule([target, generation, is_auth] {
      // The task checks the reference again when it runs, because the connection may be destroyed
      // between scheduling and running.
      SafeReferenceLock<PersistentConnection> lock(&target);
      if (PersistentConnection* self = lock.GetReference()) {
        self->OnTokenFetchComplete(generation, is_auth);
      }
    });
  }
  void Detach() {
    MutexLock lock(mutex);
    scheduler = nullptr;
  }

  // The mutex guards only `scheduler`. `ref` is const and is copied into each task without
  // locking.
  Mutex mutex{Mutex::kModeNonRecursive};
  scheduler::Scheduler* scheduler QM_GUARDED_BY(mutex);
  const Ref ref;
};

Response::~Response() = default;

// A null response is ignored, so callers can complete responses they never got. The error fields
// are written before the callback runs, so the callback can read them from the pointer it
// receives.
void Response::Complete(const ResponsePtr& response, int error_code, std::string error_message) {
  if (!response) return;
  response->error_code_ = error_code;
  response->error_message_ = std::move(error_message);
  if (response->callback_) response->callback_(response);
}

PersistentConnectionEventHandler::~PersistentConnectionEventHandler() = default;
WireConnection::~WireConnection() = default;

// Each instance takes the next log id. A missing factory or clock in the options is replaced by
// the default, and `self_` is the weak handle that every scheduled task checks before touching
// this object.
PersistentConnection::PersistentConnection(App* app, const HostInfo& host_info,
                                           scheduler::Scheduler* scheduler,
                                           const LoggerBase* logger,
                                           PersistentConnectionEventHandler* event_handler,
                                           Options options)
    : log_id_("[pc_" + std::to_string(next_log_id_.fetch_add(1)) + "]"),
      app_(app),
      host_info_(host_info),
      scheduler_(scheduler),
      logger_(logger),
      event_handler_(event_handler),
      connection_factory_(options.connection_factory ? std::move(options.connection_factory)
                                                     : DefaultConnectionFactory()),
      clock_(options.clock != nullptr ? options.clock : TickClock::Default()),
      backoff_(options.backoff, std::move(options.jitter)),
      self_(this) {
  // This runs in the body rather than the initializer list because the sink copies `self_`, which
  // must already be built.
  token_sink_ = std::make_shared<TokenSink>(scheduler_, self_);
}

PersistentConnection::~PersistentConnection() {
  // The reference is cleared first, so scheduled tasks and token completions that still hold
  // copies find no connection. Detaching the sink then keeps new completions off the scheduler.
  self_.ClearReference();
  token_sink_->Detach();
  pending_attempt_.Cancel();
  {
    // Resetting the fetch records under the lock releases their futures while completion threads
    // may still be looking at the token state.
    MutexLock lock(token_mutex_);
    auth_fetch_ = TokenFetch();
    app_check_fetch_ = TokenFetch();
  }
  // The live socket and any retired ones are destroyed last, after nothing can schedule work on
  // this object.
  connection_.reset();
  retired_connections_.clear();
}

// Every deferred step goes through here. The work runs only if the connection still exists when
// the scheduler reaches it, and the returned handle lets TryScheduleReconnect, Interrupt and
// OnKill cancel a pending attempt.
scheduler::RequestHandle PersistentConnection::ScheduleSelf(
    std::function<void(PersistentConnection*)> work, int64_t delay_ms) {
  Ref ref = self_;
  return scheduler_->Schedule(
      [ref, work = std::move(work)] {
        SafeReferenceLock<PersistentConnection> lock(&ref);
        if (PersistentConnection* self = lock.GetReference()) work(self);
      },
      delay_ms);
}

void PersistentConnection::ScheduleInitialize() {
  // The first attempt runs on the scheduler thread, not the caller's. All later state changes
  // happen on that same thread.
  ScheduleSelf([](PersistentConnection* self) { self->TryScheduleReconnect(); });
}

// ---------------------------------------------------------------------------
// Connecting

void PersistentConnection::TryScheduleReconnect() {
  // Any held interrupt reason keeps the connection offline. Resume calls this again once the last
  // reason is removed.
  if (!interrupt_reasons_.empty()) return;
  // One attempt at a time: a resume racing a disconnect must not open two
  // sockets.
  if (pending_attempt_.IsValid() && !pending_attempt_.IsCancelled() &&
      !pending_attempt_.IsTriggered()) {
    return;
  }
  // The backoff sets the wait. After Reset, or before any failure, the delay can be 0, and the
  // attempt is then queued with no wait.
  int64_t delay_ms = backoff_.NextDelayMs();
  if (delay_ms == 0) {
    logger_->LogDebug("%s Scheduling connection attempt", log_id_.c_str());
  } else {
    logger_->LogDebug("%s Scheduling connection attempt in %" PRId64 " ms", log_id_.c_str(),
                      delay_ms);
  }
  pending_attempt_ = ScheduleSelf(
      [](PersistentConnection* self) {
        // The handle is cleared when the attempt runs, so the next TryScheduleReconnect is not
        // held back by an attempt that has already happened.
        self->pending_attempt_ = scheduler::RequestHandle();
        self->FetchTokens();
      },
      delay_ms);
}

void PersistentConnection::FetchTokens() {
  // An attempt that was queued before an interrupt, or before another attempt got going, is
  // dropped here. Only the disconnected state may start a token fetch.
  if (!interrupt_reasons_.empty() || state_ != kStateDisconnected) {
    logger_->LogDebug("%s Connection attempt dropped: state %d", log_id_.c_str(),
                      static_cast<int>(state_));
    return;
  }
  state_ = kStateGettingToken;
  logger_->LogDebug("%s Trying to fetch auth token", log_id_.c_str());

  bool force_refresh;
  uint64_t generation;
  {
    MutexLock lock(token_mutex_);
    // The force flag is read and cleared in one step. It is set after an auth refusal or
    // revocation and makes only the next fetch ask for a fresh token.
    force_refresh = std::exchange(force_token_refresh_, false);
    // Each round gets a new generation, and completions carry the round they belong to. For
    // example, if round 3 has started, a late completion tagged 2 fails the generation check in
    // OnTokenFetchComplete and is dropped.
    generation = ++fetch_generation_;
    auth_fetch_ = TokenFetch();
    app_check_fetch_ = TokenFetch();
  }

  FunctionRegistry* registry = app_->function_registry();
  Future<std::string> auth_future;
  // A token source counts only if its function is registered and it returned a valid future. An
  // app without Auth, for example, falls through with `auth_available` false.
  bool auth_available =
      registry->CallFunction(kFnAuthGetTokenAsync, app_, &force_refresh, &auth_future) &&
      auth_future.status() != kFutureStatusInvalid;
  Future<std::string> app_check_future;
  bool app_check_available =
      registry->CallFunction(kFnAppCheckGetTokenAsync, app_, nullptr, &app_check_future) &&
      app_check_future.status() != kFutureStatusInvalid;

  // With neither source available, the connection opens right away with empty tokens, clearing any
  // left from an earlier session.
  if (!auth_available && !app_check_available) {
    {
      MutexLock lock(token_mutex_);
      auth_token_.clear();
      app_check_token_.clear();
    }
    OpenNetworkConnection();
    return;
  }
  {
    // The fetch records are marked pending before the completion callbacks are attached, so any
    // completion that reaches OnTokenFetchComplete finds its fetch pending.
    MutexLock lock(token_mutex_);
    if (auth_available) auth_fetch_ = TokenFetch{kFetchPending, auth_future};
    if (app_check_available) app_check_fetch_ = TokenFetch{kFetchPending, app_check_future};
  }
  // The callbacks capture the shared sink, not `this`, so a future that completes after
  // destruction touches only the sink.
  std::shared_ptr<TokenSink> sink = token_sink_;
  if (auth_available) {
    auth_future.AddOnCompletion(
        [sink, generation](const FutureBase&) { sink->Post(generation, /*is_auth=*/true); });
  }
  if (app_check_available) {
    app_check_future.AddOnCompletion(
        [sink, generation](const FutureBase&) { sink->Post(generation, /*is_auth=*/false); });
  }
}

// This joins the two fetches. Each completion marks its own fetch complete, and only the
// completion that finds the other fetch no longer pending goes on. For example, if auth finishes
// first while App Check is pending, it returns; the App Check completion then proceeds.
void PersistentConnection::OnTokenFetchComplete(uint64_t generation, bool is_auth) {
  {
    MutexLock lock(token_mutex_);
    if (generation != fetch_generation_) return;
    TokenFetch& fetch = is_auth ? auth_fetch_ : app_check_fetch_;
    // A repeated completion for a fetch that is already complete, or that was reset, is ignored
    // here.
    if (fetch.state != kFetchPending) return;
    fetch.state = kFetchComplete;
    const TokenFetch& other = is_auth ? app_check_fetch_ : auth_fetch_;
    if (other.state == kFetchPending) return;
  }
  OnTokensFetched(generation);
}

void PersistentConnection::OnTokensFetched(uint64_t generation) {
  std::string error;
  bool failed = false;
  {
    MutexLock lock(token_mutex_);
    if (generation != fetch_generation_) return;
    // Only an auth failure fails the round. A failed App Check fetch just leaves that token empty,
    // and the connection still opens.
    if (auth_fetch_.state == kFetchComplete && auth_fetch_.future.error() != 0) {
      failed = true;
      error = auth_fetch_.future.error_message();
    } else if (state_ == kStateGettingToken) {
      auto result_of = [](const TokenFetch& fetch) {
        if (fetch.state != kFetchComplete || fetch.future.error() != 0) return std::string();
        const std::string* result = fetch.future.result();
        return result != nullptr ? *result : std::string();
      };
      auth_token_ = result_of(auth_fetch_);
      app_check_token_ = result_of(app_check_fetch_);
    }
    // The records are reset in every case so the futures are released. The generation check above
    // still rejects any late completion for this round.
    auth_fetch_ = TokenFetch();
    app_check_fetch_ = TokenFetch();
  }
  if (failed) {
    state_ = kStateDisconnected;
    logger_->LogDebug("%s Error fetching token: %s", log_id_.c_str(), error.c_str());
    // A failed token fetch counts as a failed attempt, so the retry waits for the next backoff
    // delay.
    TryScheduleReconnect();
  } else if (state_ == kStateGettingToken) {
    logger_->LogDebug("%s Successfully fetched token, opening connection", log_id_.c_str());
    OpenNetworkConnection();
  } else {
    logger_->LogDebug(
        "%s Not opening connection after token refresh, because connection was set to "
        "disconnected",
        log_id_.c_str());
  }
}

// The auth token is not handed to the socket. OnReady sends it after the handshake. Only the App
// Check token travels in the connection parameters.
void PersistentConnection::OpenNetworkConnection() {
  std::string auth_token;
  std::string app_check_token;
  {
    MutexLock lock(token_mutex_);
    auth_token = auth_token_;
    app_check_token = app_check_token_;
  }
  // With no auth token, listeners hear "unauthenticated" before the socket even opens.
  if (auth_token.empty()) event_handler_->OnAuthStatus(false);
  state_ = kStateConnecting;
  // The previous socket is retired before its replacement is stored, so `connection_` only ever
  // holds the newest socket.
  RetireConnection();
  ConnectionParams params;
  params.scheduler = scheduler_;
  // This points at a member, so it stays valid for as long as this connection exists.
  params.host_info = &host_info_;
  params.last_session_id = last_session_id_;
  params.handler = this;
  params.logger = logger_;
  params.app_check_token = std::move(app_check_token);
  connection_ = connection_factory_(params);
  // A factory that cannot build a socket is treated like a failed attempt: back to disconnected,
  // with a retry after backoff.
  if (!connection_) {
    logger_->LogError("%s Could not create a connection", log_id_.c_str());
    state_ = kStateDisconnected;
    TryScheduleReconnect();
    return;
  }
  connection_->Open();
}

// A retired socket is kept until a later scheduler task clears the list. It is not destroyed while
// one of its own callbacks, such as OnDisconnect, may still be running.
void PersistentConnection::RetireConnection() {
  if (!connection_) return;
  retired_connections_.push_back(std::move(connection_));
  ScheduleSelf([](PersistentConnection* self) { self->retired_connections_.clear(); });
}

void PersistentConnection::OnCacheHost(const std::string& /*host*/) {
  // The host of the host info never changes: a moved database is reached
  // again through its original host.
}

void PersistentConnection::OnReady(int64_t timestamp, const std::string& session_id) {
  logger_->LogDebug("%s OnReady", log_id_.c_str());
  logger_->LogDebug("%s Handle timestamp: %" PRId64 " in ms", log_id_.c_str(), timestamp);
  // The offset is the server's clock minus the local wall clock. For example, server 1000500 ms
  // against local 1000000 ms gives 500.
  int64_t offset = timestamp - app_->wall_clock()->NowMs();
  event_handler_->OnServerInfoUpdate({{Variant("serverTimeOffset"), Variant(offset)}});
  // This uses the tick clock, not the wall clock. OnDisconnect measures from here whether the
  // session lasted long enough to reset the backoff.
  ready_since_ms_ = clock_->NowMs();

  // Stats go out once in the life of this object, not on every reconnect.
  if (first_connection_) {
    logger_->LogDebug("%s Sending first connection stats", log_id_.c_str());
    SendStats();
    first_connection_ = false;
  }

  logger_->LogDebug("%s calling restore state", log_id_.c_str());
  // The current token is read again instead of reusing the fetched one, because it may have
  // changed during the handshake.
  std::string token = CurrentAuthToken();
  {
    MutexLock lock(token_mutex_);
    auth_token_ = token;
  }
  // With a token, stored requests wait until the auth answer arrives (restoring is true). Without
  // one, they are replayed at once.
  if (!token.empty()) {
    logger_->LogDebug("%s Restoring auth", log_id_.c_str());
    state_ = kStateAuthenticating;
    SendAuthToken(token, /*restoring=*/true);
  } else {
    logger_->LogDebug("%s Not restoring auth because token is null.", log_id_.c_str());
    state_ = kStateConnected;
    RestoreOutstandingRequests();
  }
  // The session id is kept for the next socket's connection URL, which carries it as the "ls"
  // parameter.
  last_session_id_ = session_id;
  event_handler_->OnConnect();
}

void PersistentConnection::OnDisconnect(DisconnectReason reason) {
  logger_->LogDebug("%s Got on disconnect due to %u", log_id_.c_str(),
                    static_cast<unsigned>(reason));
  // A session counts as healthy only if it reached OnReady and stayed up at least stable_ms. For
  // example, with stable_ms 30000, ready at 10000 and a drop at 45000, 35000 >= 30000, so the
  // backoff is reset.
  bool was_healthy =
      ready_since_ms_ && clock_->NowMs() - *ready_since_ms_ >= backoff_.config().stable_ms;
  ready_since_ms_.reset();
  state_ = kStateDisconnected;
  RetireConnection();

  // Requests of the lost socket never get their answers. Plain puts and
  // listens are sent again after the next handshake; what cannot be repeated
  // blindly fails now instead of waiting forever.
  std::map<uint64_t, OutstandingRequest> lost = std::exchange(outstanding_requests_, {});
  std::vector<ResponsePtr> failed;
  for (auto it = outstanding_puts_.begin(); it != outstanding_puts_.end();) {
    // Plain puts and unsent compare-and-puts stay, and RestoreOutstandingRequests sends them
    // again. A compare-and-put that was already sent is failed and removed.
    if (it->second.has_hash && it->second.sent) {
      failed.push_back(std::move(it->second.response));
      it = outstanding_puts_.erase(it);
    } else {
      ++it;
    }
  }
  // Only sent onDisconnect operations carry `fail_on_disconnect`. Listens stay in `listens_` and
  // are sent again after the next handshake.
  for (auto& [number, request] : lost) {
    if (request.fail_on_disconnect) failed.push_back(std::move(request.fail_on_disconnect));
  }
  // Responses are completed only after the maps are updated. A callback that issues new requests
  // then sees consistent state, and never a map in the middle of iteration.
  for (const ResponsePtr& response : failed) {
    Response::Complete(response, kErrorDisconnected, GetErrorMessage(kErrorDisconnected));
  }

  if (was_healthy) backoff_.Reset();
  // With an interrupt held, for example after OnKill, the connection stays down here.
  if (interrupt_reasons_.empty()) TryScheduleReconnect();
  event_handler_->OnDisconnect();
}

void PersistentConnection::OnKill(const std::string& reason) {
  logger_->LogDebug(
      "%s Firebase Database connection was forcefully killed by the server. Will not attempt "
      "reconnect. Reason: %s",
      log_id_.c_str(), reason.c_str());
  // The socket closes itself right after this (and reports OnDisconnect,
  // which finds the interrupt and stays down); closing it from here as well
  // would only make it complain about a second close.
  logger_->LogDebug("%s Connection interrupted for: %d", log_id_.c_str(), kInterruptServerKill);
  // The server-kill reason is never removed by anything here. From now on PutInternal and
  // OnDisconnectInternal fail new writes at once.
  interrupt_reasons_.insert(kInterruptServerKill);
  pending_attempt_.Cancel();
  pending_attempt_ = scheduler::RequestHandle();
  std::vector<ResponsePtr> failed;
  // Writes are failed, whether sent or not, because no reconnect will deliver them. Listens are
  // left as they are.
  for (auto& [id, put] : outstanding_puts_) failed.push_back(std::move(put.response));
  outstanding_puts_.clear();
  for (auto& request : on_disconnect_queue_) failed.push_back(std::move(request.response));
  on_disconnect_queue_.clear();
  for (const ResponsePtr& response : failed) {
    Response::Complete(response, kErrorDisconnected, GetErrorMessage(kErrorDisconnected));
  }
}

void PersistentConnection::Interrupt(int reason) {
  logger_->LogDebug("%s Connection interrupted for: %d", log_id_.c_str(), reason);
  // Reasons are held by value. Reconnecting waits until Resume has removed every reason that was
  // added.
  interrupt_reasons_.insert(reason);
  pending_attempt_.Cancel();
  pending_attempt_ = scheduler::RequestHandle();
  if (connection_) {
    // Reports OnDisconnect, which retires the connection.
    connection_->Close(kDisconnectReasonManual);
    // The socket is retired here as well, so `connection_` is empty right away, whatever
    // OnDisconnect does later.
    RetireConnection();
  }
  state_ = kStateDisconnected;
}

void PersistentConnection::Resume(int reason) {
  logger_->LogDebug("%s Connection no longer interrupted for: %d", log_id_.c_str(), reason);
  interrupt_reasons_.erase(reason);
  // A resume while another reason is still held, or while an attempt is already under way, does
  // nothing more.
  if (interrupt_reasons_.empty() && state_ == kStateDisconnected) {
    // Going online is the user's request: try now, not after the pause a
    // string of failures built up.
    backoff_.Reset();
    TryScheduleReconnect();
  }
}

// ---------------------------------------------------------------------------
// Tokens

std::string PersistentConnection::CurrentAuthToken() {
  std::string token;
  // A failed registry call gives an empty token. That happens when no auth function is registered,
  // and the token is cleared in case the call wrote part of one.
  if (!app_->function_registry()->CallFunction(kFnAuthGetCurrentToken, app_, nullptr, &token)) {
    token.clear();
  }
  return token;
}

void PersistentConnection::CheckAuthToken() {
  std::string token = CurrentAuthToken();
  bool changed;
  {
    MutexLock lock(token_mutex_);
    // The stored token is updated even while offline, so OnReady and later checks compare against
    // the latest value.
    changed = token != auth_token_;
    auth_token_ = token;
  }
  // A change found while not yet authenticating or connected is not sent. OnReady reads the
  // current token for the next session anyway.
  if (!changed || (state_ != kStateAuthenticating && state_ != kStateConnected)) return;
  if (!token.empty()) {
    // A new token is sent as a plain auth request (not restoring), so stored requests are not
    // replayed a second time.
    SendAuthToken(token, /*restoring=*/false);
  } else {
    SendUnauth();
  }
}

void PersistentConnection::SendAuthToken(const std::string& token, bool restoring) {
  logger_->LogDebug("%s Sending auth token", log_id_.c_str());
  OutstandingRequest request;
  // The sent token is captured so HandleAuthResponse can redact it from the server's reply.
  request.on_response = [this, restoring, token](const Variant& body) {
    HandleAuthResponse(body, restoring, token);
  };
  SendRequest("auth", MakeMap({{"cred", token}}), std::move(request), /*hide=*/true);
}

void PersistentConnection::HandleAuthResponse(const Variant& body, bool restoring,
                                              const std::string& sent_token) {
  // The state becomes connected on any answer. A refusal then closes the socket below, and the
  // disconnect starts a new attempt.
  state_ = kStateConnected;
  std::string status = StatusOf(body);
  // A restoring auth is the one sent from OnReady. Only that one replays listens, puts and
  // onDisconnect operations.
  if (status == "ok") {
    invalid_credential_count_ = 0;
    event_handler_->OnAuthStatus(true);
    logger_->LogDebug("%s Authentication success", log_id_.c_str());
    if (restoring) RestoreOutstandingRequests();
    return;
  }
  {
    MutexLock lock(token_mutex_);
    auth_token_.clear();
    // The next token fetch is forced to refresh, so the reconnect does not present the refused
    // token again.
    force_token_refresh_ = true;
  }
  event_handler_->OnAuthStatus(false);
  const Variant* data = Find(body, "d");
  std::string reason = Redact(data != nullptr ? TextOrJson(*data) : "null", sent_token);
  logger_->LogDebug("%s Authentication failed: %s (%s)", log_id_.c_str(),
                    Redact(status, sent_token).c_str(), reason.c_str());
  // Only invalid-token refusals count. Other failures neither add to the count nor reset it.
  if (StatusToErrorCode(status) == kErrorInvalidToken &&
      ++invalid_credential_count_ >= kInvalidCredentialWarningThreshold) {
    logger_->LogWarning(
        "%s The database refused the provided authentication credentials as invalid %d times "
        "in a row. The App seems not to have been initialized correctly: check that the "
        "configuration file holds the correct database URL and API key.",
        log_id_.c_str(), invalid_credential_count_);
  }
  // Closing leads to OnDisconnect, which schedules a reconnect. That reconnect fetches a forced
  // fresh token.
  if (connection_) connection_->Close(kDisconnectReasonManual);
}

void PersistentConnection::SendUnauth() {
  SendRequest("unauth", Variant::EmptyMap(), OutstandingRequest());
}

void PersistentConnection::AppCheckTokenChanged(const std::string& token) {
  // This may be called from any thread. The change is moved onto the scheduler thread before any
  // state is touched.
  ScheduleSelf([token](PersistentConnection* self) { self->HandleAppCheckTokenChanged(token); });
}

void PersistentConnection::HandleAppCheckTokenChanged(const std::string& token) {
  // While offline the token is not recorded. The next attempt fetches an App Check token anyway.
  if (state_ != kStateAuthenticating && state_ != kStateConnected) return;
  {
    MutexLock lock(token_mutex_);
    // The same token twice is ignored. An empty token is stored but not sent, so the next change
    // to a real token is seen as a change.
    if (token == app_check_token_) return;
    app_check_token_ = token;
  }
  if (token.empty()) return;
  logger_->LogDebug("%s Refreshing App Check token", log_id_.c_str());
  SendAppCheckToken(token);
}

void PersistentConnection::SendAppCheckToken(const std::string& token) {
  OutstandingRequest request;
  request.on_response = [this, token](const Variant& body) {
    // A refused App Check refresh only logs a warning. Unlike an auth refusal, the socket stays
    // open.
    std::string status = StatusOf(body);
    if (status == "ok") {
      logger_->LogDebug("%s Refreshing App Check token succeeded.", log_id_.c_str());
      return;
    }
    const Variant* data = Find(body, "d");
    logger_->LogWarning("%s Refreshing App Check token failed: %s (%s)", log_id_.c_str(),
                        Redact(status, token).c_str(),
                        Redact(data != nullptr ? TextOrJson(*data) : "null", token).c_str());
  };
  SendRequest("appcheck", MakeMap({{"token", token}}), std::move(request), /*hide=*/true);
}

void PersistentConnection::SendStats() {
  OutstandingRequest request;
  request.on_response = [this](const Variant& body) {
    std::string status = StatusOf(body);
    if (status == "ok") return;
    const Variant* data = Find(body, "d");
    logger_->LogDebug("%s Failed to send stats: %s  (message: %s)", log_id_.c_str(),
                      status.c_str(), data != nullptr ? TextOrJson(*data).c_str() : "null");
  };
  // The stats body counts the user agent once. For example, {"c": {"sdk.fire-cpp.13-11-0-windows":
  // 1}}.
  Variant stats = MakeMap({{host_info_.user_agent(), int64_t{1}}});
  SendRequest("s", MakeMap({{"c", stats}}), std::move(request));
}

void PersistentConnection::RestoreOutstandingRequests() {
  logger_->LogDebug("%s Restoring outstanding listens", log_id_.c_str());
  // A listen the socket refuses is removed while this runs.
  std::vector<OutstandingListen> listens;
  // The listens are copied before sending, because SendListen removes a listen the socket refuses,
  // which would change `listens_` during iteration.
  for (const auto& [query_spec, listen] : listens_) listens.push_back(listen);
  for (const OutstandingListen& listen : listens) {
    logger_->LogDebug("%s Restoring listen %s", log_id_.c_str(),
                      QueryLogForm(listen.query_spec).c_str());
    SendListen(listen);
  }
  std::vector<uint64_t> put_ids;
  // The ids are copied for the same reason, since SendPut erases a put it cannot send.
  for (const auto& [id, put] : outstanding_puts_) put_ids.push_back(id);
  for (uint64_t id : put_ids) SendPut(id);
  // The queue is emptied by this swap. Once sent, each onDisconnect operation is tracked only
  // through its outstanding request and its `fail_on_disconnect`.
  std::deque<OutstandingOnDisconnect> queue = std::exchange(on_disconnect_queue_, {});
  for (const OutstandingOnDisconnect& request : queue) SendOnDisconnect(request);
}

// ---------------------------------------------------------------------------
// Requests

bool PersistentConnection::SendRequest(const std::string& action, const Variant& body,
                                       OutstandingRequest request, bool hide) {
  // With no socket the request is not recorded, and the caller gets false.
  if (!connection_) return false;
  uint64_t number = next_request_number_++;
  Variant message = MakeMap({{"r", static_cast<int64_t>(number)}, {"a", action}, {"b", body}});
  // The handler is registered before the send, so an answer can always be matched by its number.
  // It is removed again if the socket refuses the message.
  outstanding_requests_[number] = std::move(request);
  if (connection_->Send(message, hide)) return true;
  outstanding_requests_.erase(number);
  return false;
}

std::string PersistentConnection::QueryLogForm(const QuerySpec& query_spec) const {
  // This builds log text only: for example "/a params: {...})". Any query parameters appear as
  // their wire form.
  return PathText(query_spec.path) + " params: " +
         VariantToJson(GetWireProtocolParams(query_spec.params)) + ")";
}

bool PersistentConnection::DebugLogged() const {
  // Both the logger and the global level must allow debug output. Callers check this first to skip
  // building JSON that would only be thrown away.
  return logger_->GetLogLevel() <= kLogLevelDebug && GetLogLevel() <= kLogLevelDebug;
}

void PersistentConnection::Listen(const QuerySpec& query_spec, std::optional<int64_t> tag,
                                  ResponsePtr response) {
  CheckAuthToken();
  logger_->LogDebug("%s Listening on %s", log_id_.c_str(), QueryLogForm(query_spec).c_str());
  // A second Listen on the same query keeps the stored tag and response, and only sends the listen
  // again.
  auto [it, inserted] = listens_.try_emplace(query_spec);
  if (inserted) {
    uint64_t id = next_listen_id_++;
    it->second = OutstandingListen{query_spec, tag, std::move(response), id};
    // Each new listen gets a fresh id that maps back to its query. An answer to a listen that was
    // removed and added again under a new id is then recognised as stale.
    listen_ids_[id] = query_spec;
  }
  // Listens go out while authenticating too. Puts, in contrast, wait for the connected state.
  if (state_ == kStateAuthenticating || state_ == kStateConnected) SendListen(it->second);
}

void PersistentConnection::SendListen(const OutstandingListen& listen) {
  Variant body = MakeMap({{"p", PathText(listen.query_spec.path)}});
  // Only tagged listens carry the query parameters and tag. Untagged listens send the path alone.
  if (listen.tag) {
    body.map()[Variant("q")] = GetWireProtocolParams(listen.query_spec.params);
    body.map()[Variant("t")] = Variant(*listen.tag);
  }
  uint64_t id = listen.listen_id;
  OutstandingRequest request;
  request.on_response = [this, id](const Variant& response) { HandleListenResponse(id, response); };
  if (SendRequest("q", body, std::move(request))) return;
  // A query the socket cannot write would be refused on every reconnect.
  QuerySpec query_spec = listen.query_spec;
  std::optional<OutstandingListen> removed = RemoveListen(query_spec);
  if (removed) {
    Response::Complete(removed->response, kErrorInvalidVariantType,
                       GetErrorMessage(kErrorInvalidVariantType));
  }
}

void PersistentConnection::HandleListenResponse(uint64_t listen_id, const Variant& body) {
  auto id_it = listen_ids_.find(listen_id);
  // An answer whose id was removed belongs to a listen that was unlistened, revoked or refused,
  // and is ignored.
  if (id_it == listen_ids_.end()) {
    logger_->LogDebug("%s Listen Id has been removed.  Do nothing. response: %s", log_id_.c_str(),
                      VariantToJson(body).c_str());
    return;
  }
  QuerySpec query_spec = id_it->second;
  auto listen_it = listens_.find(query_spec);
  if (listen_it == listens_.end()) {
    logger_->LogDebug("%s Listen Request for %s has been removed.  Do nothing. response: %s",
                      log_id_.c_str(), QueryLogForm(query_spec).c_str(),
                      VariantToJson(body).c_str());
    return;
  }
  if (DebugLogged()) {
    logger_->LogDebug("%s Listen response: %s", log_id_.c_str(), VariantToJson(body).c_str());
  }
  int code = StatusToErrorCode(StatusOf(body));
  // A refused listen is removed, and its response gets the server's reason when there is one.
  if (code != kErrorNone) {
    std::optional<OutstandingListen> removed = RemoveListen(query_spec);
    if (removed) Response::Complete(removed->response, code, FailureMessage(code, body));
    return;
  }
  const Variant* data = Find(body, "d");
  const Variant* warnings = data != nullptr ? Find(*data, "w") : nullptr;
  // A "no_index" warning only logs. The listen still succeeds below.
  if (warnings != nullptr && warnings->is_vector() &&
      std::find(warnings->vector().begin(), warnings->vector().end(), Variant("no_index")) !=
          warnings->vector().end()) {
    Variant params = GetWireProtocolParams(query_spec.params);
    const Variant* index = Find(params, "i");
    std::string index_text = index != nullptr && index->is_string()
                                 ? std::string(index->string_view_value())
                                 : std::string("NULL");
    logger_->LogWarning(
        "%s Using an unspecified index. Consider adding '\".indexOn\": \"%s\"' at %s to your "
        "security and Firebase Database rules for better performance",
        log_id_.c_str(), index_text.c_str(), PathText(query_spec.path).c_str());
  }
  // This runs on every successful answer, so a listen that is restored after each reconnect
  // completes its response again each time.
  Response::Complete(listen_it->second.response, kErrorNone, "");
}

std::optional<PersistentConnection::OutstandingListen> PersistentConnection::RemoveListen(
    const QuerySpec& query_spec) {
  auto it = listens_.find(query_spec);
  if (it == listens_.end()) {
    logger_->LogDebug("%s Trying to remove listener for QuerySpec %s but no listener exists.",
                      log_id_.c_str(), QueryLogForm(query_spec).c_str());
    return std::nullopt;
  }
  logger_->LogDebug("%s Removing query %s", log_id_.c_str(), QueryLogForm(query_spec).c_str());
  // The listen is returned to the caller so its response can still be completed after it is
  // erased.
  OutstandingListen listen = std::move(it->second);
  listens_.erase(it);
  listen_ids_.erase(listen.listen_id);
  return listen;
}

void PersistentConnection::Unlisten(const QuerySpec& query_spec) {
  CheckAuthToken();
  logger_->LogDebug("%s Unlisten on %s", log_id_.c_str(), QueryLogForm(query_spec).c_str());
  std::optional<OutstandingListen> removed = RemoveListen(query_spec);
  // The listen is forgotten locally even while offline. The "n" request goes out only on a live
  // session, and its answer is not tracked.
  if (!removed || (state_ != kStateAuthenticating && state_ != kStateConnected)) return;
  Variant body = MakeMap({{"p", PathText(query_spec.path)}});
  if (removed->tag) {
    body.map()[Variant("q")] = GetWireProtocolParams(query_spec.params);
    body.map()[Variant("t")] = Variant(*removed->tag);
  }
  SendRequest("n", body, OutstandingRequest());
}

void PersistentConnection::Put(const Path& path, const Variant& data, ResponsePtr response) {
  PutInternal("p", path, data, nullptr, std::move(response));
}

void PersistentConnection::CompareAndPut(const Path& path, const Variant& data,
                                         const std::string& hash, ResponsePtr response) {
  PutInternal("p", path, data, &hash, std::move(response));
}

void PersistentConnection::Merge(const Path& path, const Variant& data, ResponsePtr response) {
  PutInternal("m", path, data, nullptr, std::move(response));
}

void PersistentConnection::PutInternal(const std::string& action, const Path& path,
                                       const Variant& data, const std::string* hash,
                                       ResponsePtr response) {
  CheckAuthToken();
  // After a server kill there will be no reconnect, so the write fails at once instead of waiting
  // forever.
  if (IsInterrupted(kInterruptServerKill)) {
    Response::Complete(response, kErrorOperationFailed, GetErrorMessage(kErrorOperationFailed));
    return;
  }
  Variant body = MakeMap({{"p", PathText(path)}, {"d", data}});
  if (hash != nullptr) body.map()[Variant("h")] = Variant(*hash);
  // Put ids have their own counter, separate from request numbers. The key stays stable across
  // reconnects, while each send gets a new request number.
  uint64_t id = next_put_id_++;
  outstanding_puts_[id] = OutstandingPut{action, std::move(body), std::move(response),
                                         hash != nullptr, /*sent=*/false};
  // While authenticating or offline the put only waits. RestoreOutstandingRequests sends it once
  // the session is ready.
  if (state_ == kStateConnected) SendPut(id);
}

void PersistentConnection::SendPut(uint64_t put_id) {
  auto it = outstanding_puts_.find(put_id);
  if (it == outstanding_puts_.end()) return;
  // The sent flag is set before sending. OnDisconnect reads it to decide whether a compare-and-put
  // can stay for a resend.
  it->second.sent = true;
  OutstandingRequest request;
  request.on_response = [this, put_id](const Variant& body) { HandlePutResponse(put_id, body); };
  if (SendRequest(it->second.action, it->second.body, std::move(request))) return;
  // Data the socket cannot write would otherwise wait, and be refused again,
  // on every reconnect without its caller ever hearing of it.
  ResponsePtr response = std::move(it->second.response);
  outstanding_puts_.erase(it);
  Response::Complete(response, kErrorInvalidVariantType,
                     GetErrorMessage(kErrorInvalidVariantType));
}

void PersistentConnection::HandlePutResponse(uint64_t put_id, const Variant& body) {
  auto it = outstanding_puts_.find(put_id);
  // A put that is missing here was already failed or canceled, by OnDisconnect, OnKill or
  // PurgeOutstandingWrites.
  if (it == outstanding_puts_.end()) {
    logger_->LogDebug("%s Ignore on complete for put (%" PRIu64
                      ") because it was removed already.",
                      log_id_.c_str(), put_id);
    return;
  }
  if (DebugLogged()) {
    logger_->LogDebug("%s %s response: %s", log_id_.c_str(), it->second.action.c_str(),
                      VariantToJson(body).c_str());
  }
  int code = StatusToErrorCode(StatusOf(body));
  // The put is removed before its callback runs, so the callback sees the put gone and may issue
  // new writes.
  ResponsePtr response = std::move(it->second.response);
  outstanding_puts_.erase(it);
  Response::Complete(response, code, code == kErrorNone ? "" : FailureMessage(code, body));
}

void PersistentConnection::OnDisconnectPut(const Path& path, const Variant& data,
                                           ResponsePtr response) {
  OnDisconnectInternal("o", path, data, std::move(response));
}

void PersistentConnection::OnDisconnectMerge(const Path& path, const Variant& data,
                                             ResponsePtr response) {
  OnDisconnectInternal("om", path, data, std::move(response));
}

void PersistentConnection::OnDisconnectCancel(const Path& path, ResponsePtr response) {
  OnDisconnectInternal("oc", path, Variant::Null(), std::move(response));
}

void PersistentConnection::OnDisconnectInternal(const std::string& action, const Path& path,
                                                const Variant& data, ResponsePtr response) {
  CheckAuthToken();
  // After a server kill nothing reconnects, so a queued operation would
  // wait forever.
  if (IsInterrupted(kInterruptServerKill)) {
    Response::Complete(response, kErrorOperationFailed, GetErrorMessage(kErrorOperationFailed));
    return;
  }
  OutstandingOnDisconnect request{action, path, data, std::move(response)};
  // Only a fully connected session sends at once. Otherwise the operation waits in the queue that
  // RestoreOutstandingRequests drains.
  if (state_ == kStateConnected) {
    SendOnDisconnect(request);
  } else {
    on_disconnect_queue_.push_back(std::move(request));
  }
}

void PersistentConnection::SendOnDisconnect(const OutstandingOnDisconnect& request) {
  Variant body = MakeMap({{"p", PathText(request.path)}, {"d", request.data}});
  OutstandingRequest outstanding;
  ResponsePtr response = request.response;
  // The answer handler and `fail_on_disconnect` share one response. HandleResponse removes the
  // entry before answering, and OnDisconnect takes all entries, so only one of them completes it.
  outstanding.on_response = [response](const Variant& answer) {
    int code = StatusToErrorCode(StatusOf(answer));
    Response::Complete(response, code, code == kErrorNone ? "" : FailureMessage(code, answer));
  };
  outstanding.fail_on_disconnect = response;
  // A refused send removes the request inside SendRequest, so completing the response here is its
  // only completion.
  if (!SendRequest(request.action, body, std::move(outstanding))) {
    Response::Complete(response, kErrorInvalidVariantType,
                       GetErrorMessage(kErrorInvalidVariantType));
  }
}

void PersistentConnection::PurgeOutstandingWrites() {
  std::vector<ResponsePtr> canceled;
  // Sent and unsent puts are both canceled. Any answer that arrives later finds no put, and
  // HandlePutResponse ignores it.
  for (auto& [id, put] : outstanding_puts_) canceled.push_back(std::move(put.response));
  outstanding_puts_.clear();
  // Only queued onDisconnect operations are canceled. Ones already sent stay with their
  // outstanding requests, and listens are untouched.
  for (auto& request : on_disconnect_queue_) canceled.push_back(std::move(request.response));
  on_disconnect_queue_.clear();
  for (const ResponsePtr& response : canceled) {
    Response::Complete(response, kErrorWriteCanceled, GetErrorMessage(kErrorWriteCanceled));
  }
}

// ---------------------------------------------------------------------------
// Messages from the server

void PersistentConnection::OnDataMessage(const Variant& message) {
  if (message.is_map()) {
    // Checks run in a fixed order: a message with "r" is always treated as a response, even if it
    // also has "a".
    if (Find(message, "r") != nullptr) {
      HandleResponse(message);
      return;
    }
    if (const Variant* action = Find(message, "a")) {
      if (!action->is_string()) {
        logger_->LogError("Received Server Async Action is not a string.");
        return;
      }
      const Variant* body = Find(message, "b");
      if (body == nullptr) {
        logger_->LogDebug("%s Ignoring server message without body: %s", log_id_.c_str(),
                          VariantToJson(message).c_str());
        return;
      }
      std::string action_text(action->string_view_value());
      // A revocation may quote the credential it revokes.
      if (DebugLogged()) {
        logger_->LogDebug("%s handleServerMessage %s %s", log_id_.c_str(), action_text.c_str(),
                          action_text == "ac" ? "(contents hidden)" : VariantToJson(*body).c_str());
      }
      HandleServerMessage(action_text, *body);
      return;
    }
    if (const Variant* error = Find(message, "error")) {
      logger_->LogError("%s Received Error Data Message: %s", log_id_.c_str(),
                        TextOrJson(*error).c_str());
      return;
    }
  }
  logger_->LogDebug("%s Ignoring unknown message: %s", log_id_.c_str(),
                    VariantToJson(message).c_str());
}

void PersistentConnection::HandleResponse(const Variant& message) {
  const Variant* number = Find(message, "r");
  // Numbers are positive int64 values. Zero, negatives and non-integers are logged and dropped
  // before any lookup.
  if (!number->is_int64() || number->int64_value() <= 0) {
    logger_->LogDebug("%s Ignoring response with a bad request number: %s", log_id_.c_str(),
                      VariantToJson(message).c_str());
    return;
  }
  auto it = outstanding_requests_.find(static_cast<uint64_t>(number->int64_value()));
  if (it == outstanding_requests_.end()) {
    logger_->LogDebug("%s Ignoring response to unknown request %" PRId64, log_id_.c_str(),
                      number->int64_value());
    return;
  }
  // The entry is removed before its handler runs, so the handler may send new requests. An answer
  // with no body still removes the entry without running the handler.
  OutstandingRequest request = std::move(it->second);
  outstanding_requests_.erase(it);
  const Variant* body = Find(message, "b");
  if (body == nullptr || !request.on_response) return;
  logger_->LogDebug("%s Trigger handler for request %" PRId64, log_id_.c_str(),
                    number->int64_value());
  request.on_response(*body);
}

void PersistentConnection::HandleServerMessage(const std::string& action, const Variant& body) {
  if (action == "d" || action == "m") {
    HandleDataPush(body, action == "m");
  } else if (action == "rm") {
    // Range merges are not used by this client.
  } else if (action == "c") {
    const Variant* path = Find(body, "p");
    if (path == nullptr || !path->is_string()) {
      logger_->LogError("Received path from Server Async Action is missing.");
      return;
    }
    // The revoked path is compared for exact equality in HandleListenRevoked. Listens on child
    // paths stay.
    HandleListenRevoked(Path(path->string_view_value()));
  } else if (action == "ac") {
    HandleAuthRevoked(body);
  } else if (action == "sd") {
    const Variant* text = Find(body, "msg");
    logger_->LogInfo("%s %s", log_id_.c_str(),
                     text != nullptr ? VariantToJson(*text).c_str() : "null");
  } else {
    logger_->LogDebug("%s Unrecognized action from server: %s", log_id_.c_str(), action.c_str());
  }
}

void PersistentConnection::HandleDataPush(const Variant& body, bool is_merge) {
  const Variant* path = Find(body, "p");
  if (path == nullptr || !path->is_string()) {
    logger_->LogError("Received path from Server Async Action is missing.");
    return;
  }
  const Variant* data = Find(body, "d");
  if (data == nullptr) {
    logger_->LogError("Received payload data from Server Async Action is missing.");
    return;
  }
  std::string path_text(path->string_view_value());
  // A merge must be a non-empty map. A non-map merge is logged as an error, an empty one is
  // quietly skipped, and neither reaches the event handler.
  if (is_merge && !data->is_map()) {
    // The sync tree takes a merge as children to overwrite; anything else
    // cannot be applied.
    logger_->LogError("%s Ignoring merge that is not a map for path %s", log_id_.c_str(),
                      path_text.c_str());
    return;
  }
  if (is_merge && data->map().empty()) {
    logger_->LogDebug("%s ignoring empty merge for path %s", log_id_.c_str(), path_text.c_str());
    return;
  }
  const Variant* tag_value = Find(body, "t");
  std::optional<int64_t> tag;
  // A tag that is missing, or is not an int64, leaves the update untagged.
  if (tag_value != nullptr && tag_value->is_int64()) tag = tag_value->int64_value();
  event_handler_->OnDataUpdate(Path(path_text), *data, is_merge, tag);
}

void PersistentConnection::HandleListenRevoked(const Path& path) {
  // The matches are collected first because RemoveListen erases from `listens_`.
  std::vector<QuerySpec> revoked;
  for (const auto& [query_spec, listen] : listens_) {
    if (query_spec.path == path) revoked.push_back(query_spec);
  }
  for (const QuerySpec& query_spec : revoked) {
    std::optional<OutstandingListen> listen = RemoveListen(query_spec);
    if (listen) {
      // Each revoked listen fails with permission denied. Its response is completed once, as it
      // leaves the map.
      Response::Complete(listen->response, kErrorPermissionDenied,
                         GetErrorMessage(kErrorPermissionDenied));
    }
  }
}

void PersistentConnection::HandleAuthRevoked(const Variant& body) {
  const Variant* status = Find(body, "s");
  // A missing status, or one that is not a string, is reported as an unknown error.
  int code = status != nullptr && status->is_string()
                 ? StatusToErrorCode(status->string_view_value())
                 : kErrorUnknownError;
  const Variant* data = Find(body, "d");
  std::string reason = data != nullptr && data->is_string()
                           ? std::string(data->string_view_value())
                           : std::string("null");
  std::string token;
  {
    MutexLock lock(token_mutex_);
    // The token is moved out so the logged reason can be redacted. The explicit clear that follows
    // is needed because a moved-from string has no specified value.
    token = std::move(auth_token_);
    auth_token_.clear();
    force_token_refresh_ = true;
  }
  logger_->LogDebug("%s Auth token revoked: %i (%s)", log_id_.c_str(), code,
                    Redact(reason, token).c_str());
  event_handler_->OnAuthStatus(false);
  // Closing leads to OnDisconnect, which reconnects (unless interrupted) with a forced token
  // refresh.
  if (connection_) connection_->Close(kDisconnectReasonManual);
}

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase
