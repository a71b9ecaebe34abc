/*
 * Serves the emulated realtime database over WebSocket and through a control HTTP API.
 * DatabaseService owns each namespace's data tree and rules, the registry of open sessions and the
 * queue of armed faults. Each DatabaseSession owns one socket and decodes its requests for Handle,
 * which takes a matching fault, runs Answer and replies through Respond. Writes go through Put or
 * Merge into Commit, which notifies every affected listen of the namespace on every socket.
 * Outgoing frames pass through a per-session queue so slow faults can delay them in order, and
 * Reset bumps a generation so old sockets' on-disconnect operations never run on fresh data.
 */
#include "emulator/database_service.h"

#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "emulator/database_rules.h"
#include "emulator/database_tree.h"
#include "emulator/websocket_frames.h"

namespace quillmere::emulator {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Whole messages nest a few levels above the data they carry.
constexpr int kMaxMessageDepth = kMaxDataDepth + 8;
// Upper bound for a fault's delay_ms: one hour in milliseconds.
constexpr int64_t kMaxDelayMs = 3600000;

// Serializes compactly; invalid UTF-8 in strings is replaced instead of making dump throw.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

HttpResponse JsonResponse(int status, const json& value) { return HttpResponse::Json(status, Dump(value)); }

// Hex text of `bytes` random bytes, two digits per byte with the high nibble first, so 16 bytes
// give 32 characters; throws std::runtime_error when OpenSSL cannot supply the bytes.
std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xf]);
  }
  return out;
}

// `text` as a count frame and pieces of `bytes`, for a slow answer. Pieces
// grow when `bytes` would need a count of more than 6 digits, which
// clients would no longer take for a count.
std::vector<std::string> SlowFrames(const std::string& text, size_t bytes) {
  // Raises the piece size until the piece count fits in 6 digits: the count is ceil(size / bytes),
  // so bytes must be at least ceil(size / 999999). Example: 10 characters with bytes 4 give frames
  // "3", then pieces of 4, 4 and 2; 3,000,000 characters with bytes 1 raise bytes to 4, a count of
  // 750000.
  bytes = std::max(bytes, (text.size() + 999998) / 999999);
  std::vector<std::string> frames;
  frames.push_back(std::to_string((text.size() + bytes - 1) / bytes));
  for (size_t at = 0; at < text.size(); at += bytes) frames.push_back(text.substr(at, bytes));
  return frames;
}

// The {"s": status, "d": data} body that every answer uses; data defaults to an empty object.
json StatusBody(const std::string& status, json data = json::object()) {
  return {{"s", status}, {"d", std::move(data)}};
}

// A fault armed through the control API; see README.md, "Realtime database".
struct DbFault {
  // refuse acts on the WebSocket upgrade; drop ends the socket; hold keeps the answer back;
  // malformed sends `frame` in its place; slow sends it in pieces of frame_bytes, each after
  // delay_ms.
  enum class Kind { kRefuse, kHold, kDrop, kMalformed, kSlow };
  int64_t id = 0;
  Kind kind = Kind::kHold;
  std::string action;  // "" any request; "h" the handshake
  std::string ns;      // "" any namespace
  int times = 1;       // -1: until cleared
  int64_t delay_ms = 0;
  // HTTP status for refuse; 0 drops the upgrade without any answer.
  int status = 503;
  std::string frame = "{\"not json";
  size_t frame_bytes = 16;
  // For drop only: carry out the request before its answer is lost.
  bool apply = false;

  // Wire names, used both to parse "kind" and by ToJson.
  static const char* KindName(Kind kind) {
    switch (kind) {
      case Kind::kRefuse:
        return "refuse";
      case Kind::kHold:
        return "hold";
      case Kind::kDrop:
        return "drop";
      case Kind::kMalformed:
        return "malformed";
      case Kind::kSlow:
        return "slow";
    }
    return "";
  }

  // Starts from the defaults above and overrides each member given. "kind" is required and matched
  // first, any member not handled here is refused, and the first bad member ends parsing with
  // `*error` set.
  static std::optional<DbFault> FromJson(const json& body, std::string* error) {
    if (!body.is_object()) {
      *error = "a fault is a JSON object";
      return std::nullopt;
    }
    DbFault fault;
    const json kind = body.value("kind", json());
    bool known = false;
    for (Kind k : {Kind::kRefuse, Kind::kHold, Kind::kDrop, Kind::kMalformed, Kind::kSlow}) {
      if (kind == KindName(k)) {
        fault.kind = k;
        known = true;
      }
    }
    if (!known) {
      *error = "\"kind\" must be refuse, hold, drop, malformed or slow";
      return std::nullopt;
    }
    for (auto it = body.begin(); it != body.end(); ++it) {
      const std::string& key = it.key();
      const json& v = it.value();
      // Checks `v` against an inclusive range and stores it; on failure it sets `*error`, which
      // the error->empty() checks below then keep.
      auto integer = [&](int64_t min, int64_t max, int64_t* out) {
        if (!v.is_number_integer() || v.get<int64_t>() < min || v.get<int64_t>() > max) {
          *error = "\"" + key + "\" must be an integer from " + std::to_string(min) + " to " + std::to_string(max);
          return false;
        }
        *out = v.get<int64_t>();
        return true;
      };
      int64_t number = 0;
      if (key == "kind") {
        continue;
      } else if (key == "action" || key == "ns" || key == "frame") {
        if (!v.is_string()) {
          *error = "\"" + key + "\" must be a string";
          return std::nullopt;
        }
        (key == "action" ? fault.action : key == "ns" ? fault.ns : fault.frame) = v.get<std::string>();
      } else if (key == "times") {
        // 0 passes the range check but is still refused; -1 keeps the fault armed until cleared.
        if (!integer(-1, 1000000, &number) || number == 0) {
          if (error->empty()) *error = "\"times\" must not be 0";
          return std::nullopt;
        }
        fault.times = static_cast<int>(number);
      } else if (key == "delay_ms") {
        if (!integer(0, kMaxDelayMs, &fault.delay_ms)) return std::nullopt;
      } else if (key == "status") {
        // Accepts 0 or 400 to 599, so 200 is in range but refused.
        if (!integer(0, 599, &number) || (number != 0 && number < 400)) {
          if (error->empty()) *error = "\"status\" must be 0 (drop) or 400-599";
          return std::nullopt;
        }
        fault.status = static_cast<int>(number);
      } else if (key == "frame_bytes") {
        if (!integer(1, static_cast<int64_t>(kMaxFrameBytes), &number)) return std::nullopt;
        fault.frame_bytes = static_cast<size_t>(number);
      } else if (key == "apply") {
        if (!v.is_boolean()) {
          *error = "\"apply\" must be a bool";
          return std::nullopt;
        }
        fault.apply = v.get<bool>();
      } else {
        *error = "unknown member \"" + key + "\"";
        return std::nullopt;
      }
    }
    return fault;
  }

  json ToJson() const {
    return {{"id", id},         {"kind", KindName(kind)}, {"action", action}, {"ns", ns},
            {"times", times},   {"delay_ms", delay_ms},   {"status", status}, {"frame", frame},
            {"frame_bytes", frame_bytes}, {"apply", apply}};
  }
};

class DatabaseService;

// One client socket: its authentication, listens, on-disconnect operations
// and the responses a fault holds back.
class DatabaseSession : public WebSocketPeer, public std::enable_shared_from_this<DatabaseSession> {
 public:
  // q is kept as sent, with an empty object turned into null by Answer, so an unlisten can find
  // the listen by path and q. query is its parsed form, and tag, when present, is copied into the
  // listen's pushes.
  struct Listen {
    DbPath path;
    json q;  // as sent; null for a listen without a query
    DbQuery query;
    std::optional<int64_t> tag;
  };
  struct OnDisconnect {
    std::string action;  // "o" or "om"
    DbPath path;
    json data;
  };

  // handshake_fault was taken at accept time and shapes the handshake in SendHandshake.
  DatabaseSession(DatabaseService& service, uint64_t id, uint64_t generation, std::string ns, std::string host,
                  std::string scheme, std::optional<DbFault> handshake_fault)
      : service_(service),
        id_(id),
        generation_(generation),
        ns_(std::move(ns)),
        host_(std::move(host)),
        scheme_(std::move(scheme)),
        handshake_fault_(std::move(handshake_fault)) {}

  void OnOpen(std::shared_ptr<WebSocketConnection> connection) override;
  void OnMessage(std::string text) override;
  void OnClose() override;

  uint64_t id() const { return id_; }
  uint64_t generation() const { return generation_; }
  const std::string& ns() const { return ns_; }
  const std::optional<std::string>& uid() const { return uid_; }
  // Mutable so the service can add, remove and run listens and on-disconnect operations.
  std::vector<Listen>& listens() { return listens_; }
  std::vector<OnDisconnect>& on_disconnect() { return on_disconnect_; }

  // A data message {"t":"d","d":message}.
  void SendData(const json& message) { SendFrames(SplitIntoFrames(Dump({{"t", "d"}, {"d", message}}))); }
  // A control message {"t":"c","d":message}.
  void SendControl(const json& message) { SendFrames(SplitIntoFrames(Dump({{"t", "c"}, {"d", message}}))); }
  // A server push {"a": action, "b": body}, sent as a data message.
  void Push(const std::string& action, json body) { SendData({{"a", action}, {"b", std::move(body)}}); }
  // Sends `frame` unchanged, through the same ordered queue.
  void SendRawFrame(std::string frame) { SendFrames({std::move(frame)}); }

  // Frames go out in order; a frame with a delay holds back the ones after it.
  void SendFrames(std::vector<std::string> frames, milliseconds delay_each = milliseconds(0));

  // Answers request `r`, through the fault armed for it, if any.
  void Respond(int64_t r, json body, const std::optional<DbFault>& fault);
  // Keeps `message` back until released, or for the fault's delay.
  void Hold(json message, const DbFault& fault);
  // Sends every held message now, oldest first.
  void ReleaseHeld();
  size_t held() const { return held_.size(); }

  // Ends the socket at once (held responses and queued frames are lost).
  void Drop();
  // Sends the control message, if any, and closes the socket (close frame).
  void CloseWith(const std::optional<json>& control);
  // Forgets everything so that nothing of this socket outlives a reset.
  void Detach() {
    listens_.clear();
    on_disconnect_.clear();
    held_.clear();
    // Tells OnClose not to call the service's Closed, so no on-disconnect operation runs.
    detached_ = true;
  }

  void SetAuth(std::optional<std::string> uid) { uid_ = std::move(uid); }
  // True once the server dropped or closed the socket, or once the socket has closed.
  bool closing() const { return dropped_; }
  json Describe() const;

 private:
  void SendHandshake();
  void Pump();

  DatabaseService& service_;
  uint64_t id_;
  uint64_t generation_;
  std::string ns_;
  std::string host_;
  std::string scheme_;
  std::optional<DbFault> handshake_fault_;
  std::shared_ptr<WebSocketConnection> connection_;
  // Joins a message that arrives in several frames.
  FrameAssembler assembler_;
  std::optional<std::string> uid_;
  std::vector<Listen> listens_;
  std::vector<OnDisconnect> on_disconnect_;
  std::deque<std::pair<uint64_t, json>> held_;  // whole messages, by hold number
  uint64_t next_held_id_ = 1;
  // A frame and the wait before it is sent.
  struct Outgoing {
    std::string frame;
    milliseconds delay;
  };
  std::deque<Outgoing> outgoing_;
  // A timer is pending for the front frame; Pump sends nothing until it fires.
  bool waiting_ = false;
  // Set by Drop, CloseWith and OnClose; from then on SendFrames and OnMessage do nothing.
  bool dropped_ = false;
  bool detached_ = false;
};

// Holds the shared state: namespaces with their data and rules, sessions by id and faults in
// arming order.
class DatabaseService {
 public:
  explicit DatabaseService(DatabaseOptions options) : options_(std::move(options)) {
    // Falls back to the wall clock when no clock is injected.
    if (!options_.now_ms) {
      options_.now_ms = [] {
        return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
      };
    }
  }

  int64_t NowMs() const { return options_.now_ms(); }

  // A refuse fault is checked before the namespace, so it can refuse even a request without ns,
  // though then only a fault with no ns matches. Otherwise the handshake fault, if any, is taken
  // now and bound to the new session.
  WebSocketPlan Accept(const HttpRequest& request) {
    WebSocketPlan plan;
    std::string ns = request.QueryParam("ns").value_or("");
    if (std::optional<DbFault> refuse = TakeFault(DbFault::Kind::kRefuse, "", ns)) {
      HttpResponse refusal = HttpResponse::Error(refuse->status ? refuse->status : 503, "refused by a fault");
      // Status 0 still builds an error response but delivers it as a dropped connection.
      if (refuse->status == 0) refusal.delivery = HttpResponse::Delivery::kDrop;
      plan.refusal = std::move(refusal);
      return plan;
    }
    if (ns.empty()) {
      plan.refusal = HttpResponse::Error(400, "the query needs the namespace, ns=NAME");
      return plan;
    }
    // Only a fault whose action is "h" matches here.
    std::optional<DbFault> handshake_fault = TakeFault(std::nullopt, "h", ns);
    std::string scheme = request.scheme == "https" ? "wss" : "ws";
    plan.peer = std::make_shared<DatabaseSession>(*this, next_session_id_++, generation_, std::move(ns),
                                                  request.Header("Host").value_or(""), std::move(scheme),
                                                  std::move(handshake_fault));
    return plan;
  }

  // Called from OnOpen after the connection is stored, so Sessions never returns a session without
  // a connection.
  void Opened(const std::shared_ptr<DatabaseSession>& session) { sessions_[session->id()] = session; }

  // Unregisters the session and runs its on-disconnect operations in the order they were queued,
  // ignoring their errors. A session accepted before the last Reset runs none of them.
  void Closed(DatabaseSession& session) {
    sessions_.erase(session.id());
    if (session.generation() != generation_) return;
    // What the client asked to happen when it goes away.
    std::vector<DatabaseSession::OnDisconnect> operations = std::move(session.on_disconnect());
    session.on_disconnect().clear();
    for (const auto& op : operations) {
      std::string error;
      if (op.action == "o") {
        Put(session.ns(), op.path, op.data, &error);
      } else {
        Merge(session.ns(), op.path, op.data, &error);
      }
    }
  }

  // The fault armed first for this request, counted down; nullopt when
  // none. `kind` nullopt: any kind but refuse.
  std::optional<DbFault> TakeFault(std::optional<DbFault::Kind> kind, const std::string& action,
                                   const std::string& ns) {
    // Walks the faults in arming order, so the first match wins.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      DbFault& fault = *it;
      bool kind_matches = kind ? fault.kind == *kind : fault.kind != DbFault::Kind::kRefuse;
      if (!kind_matches) continue;
      // Refuse faults ignore the action: they act on the upgrade itself.
      if (fault.kind != DbFault::Kind::kRefuse) {
        // Without an action a fault applies to requests, never to the handshake.
        if (fault.action.empty() ? action == "h" : fault.action != action) continue;
      }
      if (!fault.ns.empty() && fault.ns != ns) continue;
      DbFault taken = fault;
      // times -1 never counts down; reaching 0 removes the fault, so times 2 matches twice. A copy
      // is returned because the erase invalidates `fault`.
      if (fault.times > 0 && --fault.times == 0) faults_.erase(it);
      return taken;
    }
    return std::nullopt;
  }

  // One request of a session.
  void Handle(DatabaseSession& session, int64_t r, const std::string& action, const json& body) {
    // The nullopt kind excludes refuse, so any fault here is hold, drop, malformed or slow.
    std::optional<DbFault> fault = TakeFault(std::nullopt, action, session.ns());
    if (fault && fault->kind == DbFault::Kind::kDrop) {
      // The request is lost with the socket, or (apply) carried out but its
      // answer lost.
      if (fault->apply) {
        // Dropping first turns every send to this socket into a no-op, so neither the answer nor
        // any push to it goes out. Other sockets still see the write.
        session.Drop();
        Answer(session, action, body);
      } else {
        session.Drop();
      }
      return;
    }
    std::optional<json> response = Answer(session, action, body);
    // Only the answer goes through the fault; pushes made inside Answer were already sent
    // normally.
    if (response) session.Respond(r, std::move(*response), fault);
  }

  // Carries out a request; the response body, or nullopt for none.
  std::optional<json> Answer(DatabaseSession& session, const std::string& action, const json& body) {
    // operator[] creates the namespace on first use, with null data and open rules.
    Namespace& ns = namespaces_[session.ns()];
    const json p = body.value("p", json());
    // A missing or non-string "p" parses as the root, but has_path stops requests that need a path
    // from acting on it.
    DbPath path = ParseDbPath(p.is_string() ? p.get<std::string>() : "");
    bool has_path = p.is_string();
    if (action == "auth") return Authenticate(session, body);
    if (action == "unauth") {
      session.SetAuth(std::nullopt);
      RevokeUnreadable(session);
      return StatusBody("ok", "");
    }
    // Accepted and otherwise ignored.
    if (action == "appcheck" || action == "s") return StatusBody("ok");
    if (action == "q" || action == "n" || action == "g") {
      if (!has_path) return StatusBody("failure", "missing path");
      std::optional<DbQuery> query = DbQuery::Parse(body.value("q", json()));
      if (!query) return StatusBody("failure", "malformed query");
      json q = body.value("q", json());
      // {} and an absent q both become null, so a listen and its unlisten match however the client
      // wrote "no query".
      if (q.is_object() && q.empty()) q = nullptr;
      if (action == "n") {
        auto& listens = session.listens();
        // An unlisten needs no read permission and answers ok even when nothing matched.
        std::erase_if(listens, [&](const auto& l) { return l.path == path && l.q == q; });
        return StatusBody("ok");
      }
      if (!ns.rules.CanRead(path, session.uid())) return StatusBody("permission_denied", "Permission denied");
      json view = QueryView(NodeAt(ns.root, path), *query);
      if (action == "g") return StatusBody("ok", view);
      std::optional<int64_t> tag;
      // A non-integer "t" is ignored, leaving the listen untagged.
      if (body.contains("t") && body["t"].is_number_integer()) tag = body["t"].get<int64_t>();
      auto& listens = session.listens();
      // Listening again with the same path and q replaces the listen instead of adding a second
      // one.
      std::erase_if(listens, [&](const auto& l) { return l.path == path && l.q == q; });
      listens.push_back({path, q, *query, tag});
      json push = {{"p", DbPathText(path)}, {"d", view}};
      if (tag) push["t"] = *tag;
      // The initial data push goes out before the ok answer.
      session.Push("d", std::move(push));
      std::string index = query->IndexName();
      // The warning is only advisory: the listen stays in place.
      if (!index.empty() && !ns.rules.HasIndex(path, index)) {
        return StatusBody("ok", {{"w", json::array({"no_index"})}});
      }
      return StatusBody("ok");
    }
    if (action == "p" || action == "m" || action == "o" || action == "om" || action == "oc") {
      if (!has_path) return StatusBody("failure", "missing path");
      if (!IsValidWritePath(path)) return StatusBody("failure", "invalid path " + p.get<std::string>());
      const json data = body.value("d", json());
      std::vector<DbPath> targets;
      if ((action == "m" || action == "om") && !data.is_object()) {
        return StatusBody("failure", "a merge needs an object");
      }
      if (action == "m" || action == "om") {
        // Each key is a path relative to `path`, so {"a/b": 1} at "x" targets "x/a/b".
        for (auto it = data.begin(); it != data.end(); ++it) targets.push_back(Child(path, ParseDbPath(it.key())));
      } else {
        targets.push_back(path);
      }
      // Every target must be writable before anything is written, so a merge is refused as a
      // whole.
      for (const DbPath& target : targets) {
        if (!ns.rules.CanWrite(target, session.uid())) return StatusBody("permission_denied", "Permission denied");
      }
      std::string error;
      if (action == "p") {
        // A compare-and-set: the put applies only while the client's hash matches the current
        // node's.
        if (body.contains("h") && body["h"].is_string() && body["h"] != NodeHash(NodeAt(ns.root, path))) {
          return StatusBody("datastale", "the data changed since the hash was taken");
        }
        if (!Put(session.ns(), path, data, &error)) return StatusBody("failure", error);
      } else if (action == "m") {
        if (!Merge(session.ns(), path, data, &error)) return StatusBody("failure", error);
      } else if (action == "oc") {
        // Cancels the queued operations at or below `path`.
        std::erase_if(session.on_disconnect(), [&](const auto& op) { return IsAncestorOrSelf(path, op.path); });
      } else {
        // Refuse bad data now rather than when the client is gone.
        if (!Validate(session.ns(), action == "o" ? std::vector<DbPath>{path} : targets, action == "o", data, &error)) {
          return StatusBody("failure", error);
        }
        // Closed later applies it through Put or Merge with no rule check.
        session.on_disconnect().push_back({action, path, data});
      }
      return StatusBody("ok");
    }
    return StatusBody("failure", "unknown action " + action);
  }

  // Without a verifier or a string cred, `why` stays kMalformed and the answer is invalid_token.
  // The uid is the first non-empty string among the user_id, uid and sub claims; a token with none
  // is refused like a bad one.
  json Authenticate(DatabaseSession& session, const json& body) {
    const json cred = body.value("cred", json());
    IdTokenError why = IdTokenError::kMalformed;
    std::optional<json> claims;
    if (cred.is_string() && options_.verifier) {
      claims = options_.verifier->Verify(cred.get<std::string>(), NowMs() / 1000, &why);
    }
    std::string uid;
    if (claims) {
      for (const char* name : {"user_id", "uid", "sub"}) {
        auto it = claims->find(name);
        if (it != claims->end() && it->is_string() && !it->get<std::string>().empty()) {
          uid = it->get<std::string>();
          break;
        }
      }
    }
    if (!claims || uid.empty()) {
      // A refused token leaves the socket unauthenticated.
      session.SetAuth(std::nullopt);
      RevokeUnreadable(session);
      if (why == IdTokenError::kExpired) return StatusBody("expired_token", "Auth token is expired.");
      return StatusBody("invalid_token", "Could not parse auth token.");
    }
    session.SetAuth(uid);
    // A new identity can narrow what is readable, so listens are checked again on success too.
    RevokeUnreadable(session);
    // "expires" is the exp claim, or null when the token has none.
    return StatusBody("ok", {{"auth", *claims}, {"expires", claims->value("exp", json())}});
  }

  // Writes `data` at `path` of `ns` and tells every listener; false and
  // `*error` when the data is refused.
  bool Put(const std::string& ns, const DbPath& path, const json& data, std::string* error) {
    Namespace& space = namespaces_[ns];
    // Passes the current node and the current time, which the stored form may depend on.
    NormalizedWrite write = NormalizeWrite(data, NodeAt(space.root, path), NowMs());
    if (!write.error.empty()) {
      *error = write.error;
      return false;
    }
    // A write to a .priority leaf may not be an object.
    if (!path.empty() && path.back() == ".priority" && write.value.is_object()) {
      *error = "a priority must be null, a number or a string";
      return false;
    }
    // The write is the only change, and base equals its path.
    Commit(ns, path, {{path, std::move(write.value)}}, false);
    return true;
  }

  // Writes each member of `children` (keys are relative paths, "a/b" for
  // deeper) below `path`, all or none.
  bool Merge(const std::string& ns, const DbPath& path, const json& children, std::string* error) {
    Namespace& space = namespaces_[ns];
    std::vector<std::pair<DbPath, json>> changes;
    // Every member is normalized before anything is stored, so one bad member leaves the tree
    // untouched.
    for (auto it = children.begin(); it != children.end(); ++it) {
      DbPath target = Child(path, ParseDbPath(it.key()));
      if (!IsValidWritePath(target)) {
        *error = "invalid path " + it.key();
        return false;
      }
      NormalizedWrite write = NormalizeWrite(*it, NodeAt(space.root, target), NowMs());
      if (!write.error.empty()) {
        *error = write.error;
        return false;
      }
      changes.emplace_back(std::move(target), std::move(write.value));
    }
    // An empty merge stores nothing and notifies no one.
    if (changes.empty()) return true;
    Commit(ns, path, std::move(changes), true);
    return true;
  }

  // Checks queued on-disconnect data with the same normalization that Put and Merge use, without
  // storing it. For a merge, targets[i] is the i-th member's path because Answer built targets by
  // walking the same object in the same order. Merge members are normalized against null, not
  // against the current node.
  bool Validate(const std::string& ns, const std::vector<DbPath>& targets, bool put, const json& data,
                std::string* error) {
    Namespace& space = namespaces_[ns];
    if (put) {
      NormalizedWrite write = NormalizeWrite(data, NodeAt(space.root, targets.front()), NowMs());
      *error = write.error;
      return error->empty();
    }
    size_t i = 0;
    for (auto it = data.begin(); it != data.end(); ++it, ++i) {
      if (!IsValidWritePath(targets[i])) {
        *error = "invalid path " + it.key();
        return false;
      }
      NormalizedWrite write = NormalizeWrite(*it, json(), NowMs());
      if (!write.error.empty()) {
        *error = write.error;
        return false;
      }
    }
    return true;
  }

  // Applies `changes` (stored form) and sends every listen whose data they
  // touch what changed: a listen at or above `base` without a query gets
  // the write as made ("d" for a put, "m" for a merge), once per socket;
  // any other listen whose view changed gets its whole view again.
  void Commit(const std::string& ns, const DbPath& base, std::vector<std::pair<DbPath, json>> changes, bool merge) {
    Namespace& space = namespaces_[ns];
    // A listen is touched when a change lies at, above or below its path.
    auto touches = [&](const DbPath& listen_path) {
      for (const auto& change : changes) {
        if (IsAncestorOrSelf(listen_path, change.first) || IsAncestorOrSelf(change.first, listen_path)) return true;
      }
      return false;
    };
    struct Affected {
      std::shared_ptr<DatabaseSession> session;
      size_t listen;
      json before;
    };
    std::vector<Affected> affected;
    // Sessions that have an untagged, whole-data listen at or above base; each gets the raw write
    // once, not once per listen.
    std::vector<std::shared_ptr<DatabaseSession>> covered;
    for (const auto& [id, weak] : sessions_) {
      std::shared_ptr<DatabaseSession> session = weak.lock();
      if (!session || session->ns() != ns) continue;
      bool covers = false;
      for (const auto& listen : session->listens()) {
        if (!listen.tag && listen.query.LoadsAllData() && IsAncestorOrSelf(listen.path, base)) covers = true;
      }
      if (covers) covered.push_back(session);
      for (size_t i = 0; i < session->listens().size(); ++i) {
        const auto& listen = session->listens()[i];
        bool plain = !listen.tag && listen.query.LoadsAllData();
        // Skips a covered session's plain listens, which the raw write already serves, and listens
        // the changes cannot reach; tagged or query listens are still compared.
        if ((covers && plain) || !touches(listen.path)) continue;
        // The view before the write, compared afterwards. `listen` is an index into the session's
        // listens that is taken before the write and used after it, so those vectors must not
        // change in between.
        affected.push_back({session, i, QueryView(NodeAt(space.root, listen.path), listen.query)});
      }
    }
    // The changes are stored only now, after every before-view has been taken.
    for (auto& [path, value] : changes) SetNodeAt(space.root, path, std::move(value));

    for (const auto& session : covered) {
      if (merge) {
        json children = json::object();
        for (const auto& change : changes) {
          // Every change path starts with base, since Merge builds targets under it; stripping
          // base gives the member key. Example: base users/alice and change users/alice/name give
          // "name".
          DbPath relative(change.first.begin() + static_cast<ptrdiff_t>(base.size()), change.first.end());
          children[DbPathText(relative)] = NodeAt(space.root, change.first);
        }
        session->Push("m", {{"p", DbPathText(base)}, {"d", children}});
      } else {
        // Sends the node as it is after the write, so a put goes out in its stored form.
        session->Push("d", {{"p", DbPathText(base)}, {"d", NodeAt(space.root, base)}});
      }
    }
    for (auto& entry : affected) {
      const auto& listen = entry.session->listens()[entry.listen];
      json after = QueryView(NodeAt(space.root, listen.path), listen.query);
      // A query whose view did not change, such as a limited window the write missed, gets no
      // push.
      if (after == entry.before) continue;
      json push = {{"p", DbPathText(listen.path)}, {"d", std::move(after)}};
      if (listen.tag) push["t"] = *listen.tag;
      entry.session->Push("d", std::move(push));
    }
  }

  // Listens the socket may no longer read are revoked ("c" push).
  void RevokeUnreadable(DatabaseSession& session) {
    const DbRules& rules = namespaces_[session.ns()].rules;
    auto& listens = session.listens();
    for (auto it = listens.begin(); it != listens.end();) {
      if (rules.CanRead(it->path, session.uid())) {
        ++it;
        continue;
      }
      // Each revoked listen gets its own "c" push naming its path.
      session.Push("c", {{"p", DbPathText(it->path)}});
      it = listens.erase(it);
    }
  }

  // Live sessions that match the selector; "id" and "ns" each filter when present, and an empty
  // selector selects all.
  std::vector<std::shared_ptr<DatabaseSession>> Sessions(const json& selector) {
    std::vector<std::shared_ptr<DatabaseSession>> out;
    for (const auto& [id, weak] : sessions_) {
      std::shared_ptr<DatabaseSession> session = weak.lock();
      // A socket being closed is as good as gone.
      if (!session || session->closing()) continue;
      // Compared as JSON, so an id given as a string never matches.
      if (selector.contains("id") && selector["id"] != id) continue;
      if (selector.contains("ns") && selector["ns"] != session->ns()) continue;
      out.push_back(std::move(session));
    }
    return out;
  }

  // Bumping generation first makes any later Closed of an old session skip its on-disconnect
  // operations, and Detach stops OnClose from calling Closed at all. Session and fault ids keep
  // counting across resets.
  void Reset() {
    ++generation_;
    for (const auto& [id, weak] : sessions_) {
      if (std::shared_ptr<DatabaseSession> session = weak.lock()) {
        session->Detach();
        session->Drop();
      }
    }
    sessions_.clear();
    namespaces_.clear();
    faults_.clear();
  }

  // One namespace's data tree and rules; a new one starts with null data and open rules.
  struct Namespace {
    json root;
    DbRules rules;
  };

  DatabaseOptions options_;
  // std::less<> allows lookups without building a std::string key.
  std::map<std::string, Namespace, std::less<>> namespaces_;
  // Weak, so the registry never keeps a closed session alive; entries that fail to lock are
  // skipped.
  std::map<uint64_t, std::weak_ptr<DatabaseSession>> sessions_;
  std::deque<DbFault> faults_;
  int64_t next_fault_id_ = 1;
  uint64_t next_session_id_ = 1;
  // Stamped on each session at accept and compared in Closed.
  uint64_t generation_ = 0;
};

// Registers the session before any handshake is sent; a drop fault on the handshake ends the
// socket without sending it.
void DatabaseSession::OnOpen(std::shared_ptr<WebSocketConnection> connection) {
  connection_ = std::move(connection);
  service_.Opened(shared_from_this());
  if (handshake_fault_ && handshake_fault_->kind == DbFault::Kind::kDrop) return Drop();
  SendHandshake();
}

// The handshake is a control message carrying the server time, protocol version "5", the Host
// header and a random 32-digit hex value.
void DatabaseSession::SendHandshake() {
  json handshake = {{"t", "c"},
                    {"d",
                     {{"t", "h"},
                      {"d", {{"ts", service_.NowMs()}, {"v", "5"}, {"h", host_}, {"s", RandomHex(16)}}}}}};
  if (!handshake_fault_) return SendFrames({Dump(handshake)});
  const DbFault& fault = *handshake_fault_;
  // Refuse and drop never reach this switch: TakeFault skipped refuse here and OnOpen handled
  // drop.
  switch (fault.kind) {
    case DbFault::Kind::kHold:
      return Hold(std::move(handshake), fault);
    case DbFault::Kind::kMalformed:
      return SendRawFrame(fault.frame);
    case DbFault::Kind::kSlow:
      return SendFrames(SlowFrames(Dump(handshake), fault.frame_bytes), milliseconds(fault.delay_ms));
    default:
      return SendFrames({Dump(handshake)});
  }
}

void DatabaseSession::OnMessage(std::string text) {
  if (dropped_) return;
  // Feeds one frame; a message appears only once all of its frames have arrived.
  FrameAssembler::Step step = assembler_.Add(std::move(text));
  if (step.too_large) {
    SendControl({{"t", "e"}, {"d", "message too large"}});
    connection_->Close();
    return;
  }
  if (!step.message) return;
  // The client's keep-alive.
  if (*step.message == "0") return;
  // Parsed without exceptions, so bad JSON shows up as a discarded value.
  json message = json::parse(*step.message, nullptr, /*allow_exceptions=*/false);
  // A malformed message gets an error control message, but the socket stays open.
  if (message.is_discarded() || !message.is_object() || NestsDeeperThan(message, kMaxMessageDepth)) {
    SendControl({{"t", "e"}, {"d", "malformed message"}});
    return;
  }
  if (message.value("t", json()) != "d") return;  // clients send no control messages the server acts on
  const json data = message.value("d", json());
  if (!data.is_object() || !data.contains("r") || !data["r"].is_number_integer() || !data.contains("a") ||
      !data["a"].is_string()) {
    SendControl({{"t", "e"}, {"d", "a request needs \"r\" and \"a\""}});
    return;
  }
  // A missing or non-object "b" becomes an empty object, so Answer can call value() on it.
  json body = data.value("b", json::object());
  if (!body.is_object()) body = json::object();
  service_.Handle(*this, data["r"].get<int64_t>(), data["a"].get<std::string>(), body);
}

// Clears queued and held messages before the on-disconnect operations run; a detached session
// skips Closed.
void DatabaseSession::OnClose() {
  dropped_ = true;
  outgoing_.clear();
  held_.clear();
  if (!detached_) service_.Closed(*this);
  connection_.reset();
}

// Every frame gets the same delay, so under a slow fault each piece waits delay_each after the one
// before it.
void DatabaseSession::SendFrames(std::vector<std::string> frames, milliseconds delay_each) {
  if (dropped_ || !connection_) return;
  for (std::string& frame : frames) outgoing_.push_back({std::move(frame), delay_each});
  Pump();
}

void DatabaseSession::Pump() {
  // Sends frames in order until one has a delay, then arms a timer that zeroes that frame's delay
  // and pumps again. Example: four frames at 100 ms each go out about 100, 200, 300 and 400 ms
  // later.
  while (!waiting_ && !outgoing_.empty() && connection_) {
    Outgoing& next = outgoing_.front();
    if (next.delay.count() > 0) {
      waiting_ = true;
      // The captured pointer keeps the session alive until the timer fires.
      connection_->After(next.delay, [self = shared_from_this()] {
        self->waiting_ = false;
        // Drop or CloseWith may have emptied the queue in the meantime.
        if (self->outgoing_.empty()) return;
        self->outgoing_.front().delay = milliseconds(0);
        self->Pump();
      });
      return;
    }
    connection_->Send(std::move(next.frame));
    outgoing_.pop_front();
  }
}

// The request was already carried out; the fault only shapes how its answer leaves: held, replaced
// by the raw frame, or sent slowly.
void DatabaseSession::Respond(int64_t r, json body, const std::optional<DbFault>& fault) {
  json message = {{"r", r}, {"b", std::move(body)}};
  if (!fault) return SendData(message);
  switch (fault->kind) {
    case DbFault::Kind::kHold:
      // Held messages are whole envelopes, so a release can send them as they are.
      return Hold({{"t", "d"}, {"d", std::move(message)}}, *fault);
    case DbFault::Kind::kMalformed:
      return SendRawFrame(fault->frame);
    case DbFault::Kind::kSlow:
      return SendFrames(SlowFrames(Dump({{"t", "d"}, {"d", message}}), fault->frame_bytes),
                        milliseconds(fault->delay_ms));
    default:
      return SendData(message);
  }
}

// Each hold gets a number so its timer can still find it after other holds were released; delay_ms
// 0 keeps it until ReleaseHeld.
void DatabaseSession::Hold(json message, const DbFault& fault) {
  uint64_t id = next_held_id_++;
  held_.emplace_back(id, std::move(message));
  if (fault.delay_ms <= 0) return;
  connection_->After(milliseconds(fault.delay_ms), [self = shared_from_this(), id] {
    auto it = std::find_if(self->held_.begin(), self->held_.end(),
                           [id](const auto& entry) { return entry.first == id; });
    if (it == self->held_.end()) return;  // released already
    json message = std::move(it->second);
    self->held_.erase(it);
    // Goes through the queue like any other message, so it still waits behind slow frames.
    self->SendFrames(SplitIntoFrames(Dump(message)));
  });
}

void DatabaseSession::ReleaseHeld() {
  // Moved out first so held_ is empty while the messages are sent.
  auto held = std::move(held_);
  held_.clear();
  for (const auto& [id, message] : held) SendFrames(SplitIntoFrames(Dump(message)));
}

// Repeated calls do nothing; queued frames are discarded, and held messages stay until OnClose.
void DatabaseSession::Drop() {
  if (dropped_) return;
  dropped_ = true;
  outgoing_.clear();
  if (connection_) connection_->Drop();
}

void DatabaseSession::CloseWith(const std::optional<json>& control) {
  if (dropped_ || !connection_) return;
  // Whatever a slow fault still holds back is given up: the client is told
  // to go away now.
  outgoing_.clear();
  // The control message bypasses the queue and goes out just before the close frame.
  if (control) connection_->Send(Dump({{"t", "c"}, {"d", *control}}));
  connection_->Close();
  // Marked dropped so nothing more is sent and Sessions no longer selects it.
  dropped_ = true;
}

// Snapshot for the connections route; on_disconnect and held are counts, not contents.
json DatabaseSession::Describe() const {
  json listens = json::array();
  for (const Listen& listen : listens_) {
    json entry = {{"p", DbPathText(listen.path)}, {"q", listen.q}};
    if (listen.tag) entry["t"] = *listen.tag;
    listens.push_back(std::move(entry));
  }
  return {{"id", id_},
          {"ns", ns_},
          {"scheme", scheme_},
          {"uid", uid_ ? json(*uid_) : json()},
          {"listens", listens},
          {"on_disconnect", on_disconnect_.size()},
          {"held", held_.size()}};
}

// An empty body reads as {}; the depth limit matches the one applied to socket messages.
std::optional<json> ParseBody(const HttpRequest& request, HttpResponse* error) {
  std::string text = request.body.empty() ? "{}" : request.body;
  json body = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || NestsDeeperThan(body, kMaxMessageDepth)) {
    *error = HttpResponse::Error(400, "body is not JSON (or nests too deep)");
    return std::nullopt;
  }
  return body;
}

// The control routes act directly on the service's state and bypass the database rules.
void AddDatabaseRoutes(Emulator& emulator, const std::shared_ptr<DatabaseService>& service) {
  Router& router = emulator.router();
  using Params = RouteParams;

  // The {path*} segment when present, otherwise the namespace root.
  auto data_path = [](const Params& params) {
    auto rest = params.find("path");
    return ParseDbPath(rest == params.end() ? "" : rest->second);
  };
  for (const char* pattern : {"/control/database/data/{ns}", "/control/database/data/{ns}/{path*}"}) {
    router.Add("GET", pattern, [service, data_path](const HttpRequest&, const Params& params) {
      // A GET creates an empty namespace when none exists.
      auto& space = service->namespaces_[params.at("ns")];
      return JsonResponse(200, NodeAt(space.root, data_path(params)));
    });
    router.Add("PUT", pattern, [service, data_path](const HttpRequest& request, const Params& params) {
      HttpResponse error;
      std::optional<json> body = ParseBody(request, &error);
      if (!body) return error;
      DbPath path = data_path(params);
      if (!IsValidWritePath(path)) return HttpResponse::Error(400, "invalid path");
      std::string why;
      // Goes through Put, so listeners on open sockets see the write.
      if (!service->Put(params.at("ns"), path, *body, &why)) return HttpResponse::Error(400, why);
      // Answers with the node as stored after normalization.
      return JsonResponse(200, NodeAt(service->namespaces_[params.at("ns")].root, path));
    });
  }

  router.Add("GET", "/control/database/rules/{ns}", [service](const HttpRequest&, const Params& params) {
    return JsonResponse(200, service->namespaces_[params.at("ns")].rules.source());
  });
  router.Add("PUT", "/control/database/rules/{ns}", [service](const HttpRequest& request, const Params& params) {
    HttpResponse error;
    std::optional<json> body = ParseBody(request, &error);
    if (!body) return error;
    std::string why;
    std::optional<DbRules> rules = DbRules::Parse(*body, &why);
    if (!rules) return HttpResponse::Error(400, why);
    // The new rules replace the old ones whole; listens they no longer allow are then revoked on
    // that namespace's sockets.
    service->namespaces_[params.at("ns")].rules = std::move(*rules);
    for (const auto& session : service->Sessions({{"ns", params.at("ns")}})) service->RevokeUnreadable(*session);
    return JsonResponse(200, service->namespaces_[params.at("ns")].rules.source());
  });

  router.Add("POST", "/control/database/faults", [service](const HttpRequest& request, const Params&) {
    HttpResponse error;
    std::optional<json> body = ParseBody(request, &error);
    if (!body) return error;
    std::string why;
    std::optional<DbFault> fault = DbFault::FromJson(*body, &why);
    if (!fault) return HttpResponse::Error(400, why);
    // An id is assigned only after the fault has parsed.
    fault->id = service->next_fault_id_++;
    service->faults_.push_back(*fault);
    return JsonResponse(200, {{"id", fault->id}});
  });
  router.Add("GET", "/control/database/faults", [service](const HttpRequest&, const Params&) {
    json faults = json::array();
    for (const DbFault& fault : service->faults_) faults.push_back(fault.ToJson());
    return JsonResponse(200, {{"faults", faults}});
  });
  // Clears every armed fault, including those with times -1.
  router.Add("DELETE", "/control/database/faults", [service](const HttpRequest&, const Params&) {
    service->faults_.clear();
    return JsonResponse(200, json::object());
  });

  router.Add("GET", "/control/database/connections", [service](const HttpRequest&, const Params&) {
    json connections = json::array();
    for (const auto& session : service->Sessions(json::object())) connections.push_back(session->Describe());
    return JsonResponse(200, {{"connections", connections}});
  });

  // Actions on open sockets; the body selects them by "id" and/or "ns"
  // (all when neither is given) and the answer counts those acted on.
  using Action = std::function<void(DatabaseSession&, const json& body)>;
  // Captures by reference and is only called below, within this function.
  auto add_action = [&](const std::string& name, Action action) {
    router.Add("POST", "/control/database/connections/" + name,
               [service, action](const HttpRequest& request, const Params&) {
                 HttpResponse error;
                 std::optional<json> body = ParseBody(request, &error);
                 if (!body) return error;
                 // Sessions reads "id" and "ns" from the body, so it must be an object.
                 if (!body->is_object()) return HttpResponse::Error(400, "the body must be an object");
                 auto sessions = service->Sessions(*body);
                 for (const auto& session : sessions) action(*session, *body);
                 return JsonResponse(200, {{"connections", sessions.size()}});
               });
  };
  // A string member, or `fallback` when the member is absent or not a string.
  auto text = [](const json& body, const char* name, const std::string& fallback) {
    auto it = body.find(name);
    return it != body.end() && it->is_string() ? it->get<std::string>() : fallback;
  };
  add_action("kill", [text](DatabaseSession& session, const json& body) {
    // A control message of type "s" carrying the reason, then the close frame.
    session.CloseWith(json{{"t", "s"}, {"d", text(body, "reason", "killed through the control API")}});
  });
  add_action("reset", [text](DatabaseSession& session, const json& body) {
    // A control message of type "r" carrying the host, empty by default, then the close frame.
    session.CloseWith(json{{"t", "r"}, {"d", text(body, "host", "")}});
  });
  add_action("drop", [](DatabaseSession& session, const json&) { session.Drop(); });
  add_action("close", [](DatabaseSession& session, const json&) { session.CloseWith(std::nullopt); });
  add_action("release", [](DatabaseSession& session, const json&) { session.ReleaseHeld(); });
  add_action("send", [text](DatabaseSession& session, const json& body) {
    session.SendRawFrame(text(body, "frame", ""));
  });
  add_action("revoke_auth", [service, text](DatabaseSession& session, const json& body) {
    // Tells the client its auth has ended, then clears the uid and revokes listens it can no
    // longer read.
    session.Push("ac", {{"s", text(body, "status", "expired_token")},
                        {"d", text(body, "reason", "Auth token is expired.")}});
    session.SetAuth(std::nullopt);
    service->RevokeUnreadable(session);
  });
}

}  // namespace

// One service shared by the socket endpoint, the control routes and the reset hook.
void AddDatabaseService(Emulator& emulator, DatabaseOptions options) {
  auto service = std::make_shared<DatabaseService>(std::move(options));
  emulator.AddWebSocketEndpoint("/.ws", [service](const HttpRequest& request) { return service->Accept(request); });
  AddDatabaseRoutes(emulator, service);
  emulator.OnReset([service] { service->Reset(); });
}

}  // namespace quillmere::emulator
