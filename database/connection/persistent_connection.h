// PersistentConnection: the database client's one logical link to the
// server. It outlives individual sockets: it fetches tokens, opens a
// Connection, authenticates, restores listens and pending writes after every
// reconnect, numbers requests and routes their responses, turns server pushes
// into calls on its event handler (the repository), and keeps the set of
// reasons for which it must stay offline.
//
// States: 0 disconnected, 1 fetching tokens, 2 connecting, 3 authenticating,
// 4 connected. Writes (puts, merges, on-disconnect operations) go out only in
// state 4; listens in states 3 and 4. Everything else waits in the outstanding
// maps and is sent, in this order, once a new socket is authenticated: the
// auth token, every listen in query order, every put in put-id order, then the
// queued on-disconnect operations.
//
// Reconnects are paced by a ReconnectBackoff: the first attempt after a
// healthy connection goes at once, later ones wait 1 s doubling to 30 s with
// jitter, on the scheduler's clock.
//
// Threads: every public member except AppCheckTokenChanged must be called on
// the database scheduler's thread, which is also where socket events arrive
// and where every callback of a Response and of the event handler runs.
// AppCheckTokenChanged may be called from any thread. Token futures complete
// on their own threads; they only record the result and schedule the next
// step. Destroy the connection on the scheduler thread (or after it stopped).
//
// Secrets: auth and attestation tokens never appear in a log line; the
// messages that carry them are sent hidden.
#ifndef QUILLMERE_DATABASE_CONNECTION_PERSISTENT_CONNECTION_H_
#define QUILLMERE_DATABASE_CONNECTION_PERSISTENT_CONNECTION_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "database/connection/connection_factory.h"
#include "database/connection/reconnect_backoff.h"
#include "database/core/path.h"
#include "database/core/query_params.h"
#include "runtime/future.h"
#include "runtime/log.h"
#include "runtime/mutex.h"
#include "runtime/safe_reference.h"
#include "runtime/scheduler.h"
#include "runtime/tick_clock.h"
#include "runtime/variant.h"

namespace firebase {

class App;

namespace database {
namespace internal {
namespace connection {

class Response;
using ResponsePtr = std::shared_ptr<Response>;

// The outcome of one request, shared between the caller and the connection.
// The connection records a code (wire_protocol.h) and a message, then runs
// the callback on the scheduler thread. A listen's response runs once per
// answer the server gives to it (a restored listen can be refused later);
// every other response runs at most once.
class Response {
 public:
  using Callback = std::function<void(const ResponsePtr& response)>;

  explicit Response(Callback callback = nullptr) : callback_(std::move(callback)) {}
  virtual ~Response();

  int error_code() const { return error_code_; }
  const std::string& error_message() const { return error_message_; }
  bool HasError() const { return error_code_ != 0; }

  // Records the outcome and runs the callback. A null `response` is ignored.
  static void Complete(const ResponsePtr& response, int error_code, std::string error_message);

 private:
  Callback callback_;
  int error_code_ = 0;
  std::string error_message_;
};

// What the connection reports to the repository. Every call comes on the
// scheduler thread.
class PersistentConnectionEventHandler {
 public:
  virtual ~PersistentConnectionEventHandler();
  virtual void OnConnect() = 0;
  virtual void OnDisconnect() = 0;
  virtual void OnAuthStatus(bool authenticated) = 0;
  virtual void OnServerInfoUpdate(const std::map<Variant, Variant>& updates) = 0;
  virtual void OnDataUpdate(const Path& path, const Variant& data, bool is_merge,
                            std::optional<int64_t> tag) = 0;
};

struct PersistentConnectionOptions {
  // Makes the socket attempts; null means the real WebSocket connection.
  ConnectionFactory connection_factory;
  // The clock that says how long a connection stayed up; null means the
  // process's steady clock. Give it the scheduler's clock.
  TickClock* clock = nullptr;
  ReconnectBackoff::Config backoff;
  // See ReconnectBackoff; null draws at random.
  ReconnectBackoff::Jitter jitter;
};

class PersistentConnection : public ConnectionEventHandler {
 public:
  enum State : int {
    kStateDisconnected = 0,
    kStateGettingToken = 1,
    kStateConnecting = 2,
    kStateAuthenticating = 3,
    kStateConnected = 4,
  };

  // Interrupt reasons. While any reason is set no connection is attempted.
  static constexpr int kInterruptOffline = 0;
  static constexpr int kInterruptServerKill = 1;

  using Options = PersistentConnectionOptions;

  // `app`, `scheduler`, `logger` and `event_handler` must outlive the
  // connection. Nothing connects until ScheduleInitialize.
  PersistentConnection(App* app, const HostInfo& host_info, scheduler::Scheduler* scheduler,
                       const LoggerBase* logger, PersistentConnectionEventHandler* event_handler,
                       Options options = Options());
  ~PersistentConnection() override;

  PersistentConnection(const PersistentConnection&) = delete;
  PersistentConnection& operator=(const PersistentConnection&) = delete;

  // Schedules the first connection attempt.
  void ScheduleInitialize();

  // Registers a listen and sends it when authenticating or connected. A
  // second listen of the same query keeps the first one's tag and response.
  void Listen(const QuerySpec& query_spec, std::optional<int64_t> tag, ResponsePtr response);
  void Unlisten(const QuerySpec& query_spec);

  void Put(const Path& path, const Variant& data, ResponsePtr response);
  // A put that the server applies only while the data's hash is `hash`; fails
  // with kErrorDataStale otherwise, and with kErrorDisconnected when its
  // socket drops before the answer (the caller reruns its transaction).
  void CompareAndPut(const Path& path, const Variant& data, const std::string& hash,
                     ResponsePtr response);
  void Merge(const Path& path, const Variant& data, ResponsePtr response);

  // Operations the server runs when this client goes away. Sent at once when
  // connected, else queued for the next connection. One that was sent and
  // loses its socket before the answer fails with kErrorDisconnected: the
  // server may or may not have recorded it.
  void OnDisconnectPut(const Path& path, const Variant& data, ResponsePtr response);
  void OnDisconnectMerge(const Path& path, const Variant& data, ResponsePtr response);
  void OnDisconnectCancel(const Path& path, ResponsePtr response);

  void Interrupt(int reason);
  void Resume(int reason);
  bool IsInterrupted(int reason) const { return interrupt_reasons_.count(reason) != 0; }

  // Fails every outstanding put and queued on-disconnect operation with
  // kErrorWriteCanceled and forgets them.
  void PurgeOutstandingWrites();

  // Any thread: schedules the switch to a new attestation token.
  void AppCheckTokenChanged(const std::string& token);

  State state() const { return state_; }
  const std::string& log_id() const { return log_id_; }

  // ConnectionEventHandler: socket events, on the scheduler thread.
  void OnCacheHost(const std::string& host) override;
  void OnReady(int64_t timestamp, const std::string& session_id) override;
  void OnDataMessage(const Variant& message) override;
  void OnDisconnect(DisconnectReason reason) override;
  void OnKill(const std::string& reason) override;

 private:
  struct OutstandingListen {
    QuerySpec query_spec;
    std::optional<int64_t> tag;
    ResponsePtr response;
    uint64_t listen_id = 0;
  };
  struct OutstandingPut {
    std::string action;
    Variant body;
    ResponsePtr response;
    // A compare-and-put: lost with its socket instead of resent.
    bool has_hash = false;
    bool sent = false;
  };
  struct OutstandingOnDisconnect {
    std::string action;
    Path path;
    Variant data;
    ResponsePtr response;
  };
  struct OutstandingRequest {
    // Called with the response's "b"; may be empty.
    std::function<void(const Variant& body)> on_response;
    // Completed with kErrorDisconnected when the socket goes first.
    ResponsePtr fail_on_disconnect;
  };
  enum FetchState { kFetchNone = 0, kFetchPending = 1, kFetchComplete = 2 };
  struct TokenFetch {
    FetchState state = kFetchNone;
    Future<std::string> future;
  };

  struct TokenSink;
  using Ref = SafeReference<PersistentConnection>;
  // Runs `work` on the scheduler after `delay_ms` if the connection is still
  // there.
  scheduler::RequestHandle ScheduleSelf(std::function<void(PersistentConnection*)> work,
                                        int64_t delay_ms = 0);

  void TryScheduleReconnect();
  void FetchTokens();
  void OnTokenFetchComplete(uint64_t generation, bool is_auth);
  void OnTokensFetched(uint64_t generation);
  void OpenNetworkConnection();
  void RetireConnection();

  // Fetches the current auth token from the App (empty when none) and, when
  // it changed while authenticating or connected, sends it or "unauth".
  void CheckAuthToken();
  std::string CurrentAuthToken();
  void SendAuthToken(const std::string& token, bool restoring);
  void HandleAuthResponse(const Variant& body, bool restoring, const std::string& sent_token);
  void SendUnauth();
  void HandleAppCheckTokenChanged(const std::string& token);
  void SendAppCheckToken(const std::string& token);
  void SendStats();
  void RestoreOutstandingRequests();

  // Returns false when the socket refused the message (it cannot be
  // written); the request is then forgotten.
  bool SendRequest(const std::string& action, const Variant& body, OutstandingRequest request,
                   bool hide = false);
  void SendListen(const OutstandingListen& listen);
  void HandleListenResponse(uint64_t listen_id, const Variant& body);
  // Removes the listen of `query_spec` and its id; returns it when found.
  std::optional<OutstandingListen> RemoveListen(const QuerySpec& query_spec);

  void PutInternal(const std::string& action, const Path& path, const Variant& data,
                   const std::string* hash, ResponsePtr response);
  void SendPut(uint64_t put_id);
  void HandlePutResponse(uint64_t put_id, const Variant& body);
  void OnDisconnectInternal(const std::string& action, const Path& path, const Variant& data,
                            ResponsePtr response);
  void SendOnDisconnect(const OutstandingOnDisconnect& request);

  void HandleResponse(const Variant& message);
  void HandleServerMessage(const std::string& action, const Variant& body);
  void HandleDataPush(const Variant& body, bool is_merge);
  void HandleListenRevoked(const Path& path);
  void HandleAuthRevoked(const Variant& body);

  std::string QueryLogForm(const QuerySpec& query_spec) const;
  // Whether a debug line would be written: data written as JSON only for
  // the log is not worth its cost on every answer otherwise.
  bool DebugLogged() const;

  const std::string log_id_;
  App* const app_;
  HostInfo host_info_;
  scheduler::Scheduler* const scheduler_;
  const LoggerBase* const logger_;
  PersistentConnectionEventHandler* const event_handler_;
  ConnectionFactory connection_factory_;
  TickClock* const clock_;
  ReconnectBackoff backoff_;

  std::unique_ptr<WireConnection> connection_;
  // Connections that reported their end; destroyed from a later scheduler
  // run, never inside their own call into this object.
  std::vector<std::unique_ptr<WireConnection>> retired_connections_;
  State state_ = kStateDisconnected;
  bool first_connection_ = true;
  std::string last_session_id_;
  // The clock's time of the last handshake; unset while not connected.
  std::optional<int64_t> ready_since_ms_;
  int invalid_credential_count_ = 0;
  scheduler::RequestHandle pending_attempt_;

  uint64_t next_request_number_ = 1;
  uint64_t next_listen_id_ = 0;
  uint64_t next_put_id_ = 0;
  std::map<uint64_t, OutstandingRequest> outstanding_requests_;

  std::set<int> interrupt_reasons_;
  std::map<QuerySpec, OutstandingListen> listens_;
  std::map<uint64_t, QuerySpec> listen_ids_;
  std::map<uint64_t, OutstandingPut> outstanding_puts_;
  std::deque<OutstandingOnDisconnect> on_disconnect_queue_;

  // Token state: written by token completions on other threads.
  mutable Mutex token_mutex_{Mutex::kModeRecursive};
  std::string auth_token_ QM_GUARDED_BY(token_mutex_);
  std::string app_check_token_ QM_GUARDED_BY(token_mutex_);
  bool force_token_refresh_ QM_GUARDED_BY(token_mutex_) = false;
  uint64_t fetch_generation_ QM_GUARDED_BY(token_mutex_) = 0;
  TokenFetch auth_fetch_ QM_GUARDED_BY(token_mutex_);
  TokenFetch app_check_fetch_ QM_GUARDED_BY(token_mutex_);

  Ref self_;
  // Where token completions, on other threads, post their results.
  std::shared_ptr<TokenSink> token_sink_;

  static std::atomic<uint64_t> next_log_id_;
};

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CONNECTION_PERSISTENT_CONNECTION_H_
