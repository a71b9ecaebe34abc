// The realtime database over real sockets: the WebSocket endpoint on both
// ports, the protocol as a client sees it frame by frame, broadcasts between
// clients, and the faults of the control API.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "emulator/testing/emulator_test.h"
#include "emulator/testing/websocket_client.h"

namespace quillmere::testing {
namespace {

using nlohmann::json;

// Fixture helpers for the database protocol: each request goes out as a "d" frame carrying "r",
// "a" and "b". Responses are matched back by "r". Pushes are the "d" frames without "r". Control
// API calls go over plain HTTP to the same emulator.
class DatabaseSocketTest : public EmulatorTest {
 protected:
  // The port follows `tls`: http_port for ws and https_port for wss. The CA file lets the TLS
  // client accept the emulator's certificate. The client comes back even when the upgrade fails,
  // so callers read status() themselves.
  WebSocketClient Open(bool tls = false, std::string target = "/.ws?ns=test&v=5") {
    WebSocketOptions options;
    options.port = tls ? emulator_->https_port() : emulator_->http_port();
    options.tls = tls;
    options.ca_file = emulator_->ca_file();
    options.target = std::move(target);
    return WebSocketClient::Connect(options);
  }

  // A connected socket past the handshake.
  WebSocketClient Connected(bool tls = false, std::string ns = "test") {
    // The server's first message is the handshake control message, with "t":"h" inside "d".
    // Reading it here means the caller's first Next() sees real traffic. EXPECT rather than ASSERT
    // keeps the socket returned even on failure.
    WebSocketClient ws = Open(tls, "/.ws?ns=" + ns + "&v=5");
    EXPECT_EQ(ws.status(), 101) << ws.response_head();
    json handshake = Next(ws);
    EXPECT_EQ(handshake["d"]["t"], "h") << handshake;
    return ws;
  }

  // The frame looks like {"t":"d","d":{"r":r,"a":action,"b":body}}. A failed send ends only this
  // helper; the caller's test keeps going.
  static void Request(WebSocketClient& ws, int64_t r, const std::string& action, const json& body) {
    ASSERT_TRUE(ws.SendText(json{{"t", "d"}, {"d", {{"r", r}, {"a", action}, {"b", body}}}}.dump()));
  }

  // Reads messages until the response to request `r`; the pushes before it
  // go to `pushes` when given.
  static json Response(WebSocketClient& ws, int64_t r, std::vector<json>* pushes = nullptr) {
    // Next() returns null once the socket ends or the read times out, and that null return is what
    // ends the loop. Other frames are collected in order: pushes, control messages and answers to
    // other request ids. For example, FaultsOnRequests reads the answer to r=1 after r=2's answer
    // was already taken.
    while (true) {
      json message = Next(ws);
      if (message.is_null()) return message;
      const json& d = message["d"];
      if (message["t"] == "d" && d.contains("r") && d["r"] == r) return d["b"];
      if (pushes) pushes->push_back(message);
    }
  }

  // One request and its response body.
  static json Call(WebSocketClient& ws, int64_t r, const std::string& action, const json& body,
                   std::vector<json>* pushes = nullptr) {
    Request(ws, r, action, body);
    return Response(ws, r, pushes);
  }

  // The expected form of a server push: the same envelope as a response but with no "r", only the
  // action and body.
  static json Push(const std::string& action, json body) {
    return {{"t", "d"}, {"d", {{"a", action}, {"b", std::move(body)}}}};
  }

  // A null `body` is sent as an empty request body. Parsing with exceptions off gives a discarded
  // value instead of throwing, so a bad reply fails only the comparison that uses it.
  json Control(const std::string& method, const std::string& path, const json& body = nullptr) {
    HttpReply reply = emulator_->Call(method, path, body.is_null() ? "" : body.dump());
    EXPECT_EQ(reply.status, 200) << method << " " << path << ": " << reply.body;
    return json::parse(reply.body, nullptr, false);
  }

  // The next message as JSON; a failed test when the socket ends instead.
  static json Next(WebSocketClient& ws) {
    // An empty optional means the socket closed or nothing came in time; timed_out() tells the two
    // apart in the failure message.
    std::optional<std::string> text = ws.ReceiveText();
    if (!text) {
      ADD_FAILURE() << (ws.timed_out() ? "nothing arrived" : "the socket ended");
      return json();
    }
    return json::parse(*text, nullptr, false);
  }
};

// The sessions are indexed by the bool, so [0] is ws and [1] is wss. The "h" field must name the
// loopback address and the very port the socket used. Close code 1000 shows the server answered
// the client's close normally.
TEST_F(DatabaseSocketTest, HandshakeOnBothPorts) {
  std::string sessions[2];
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    WebSocketClient ws = Open(tls);
    ASSERT_EQ(ws.status(), 101) << ws.response_head();
    json handshake = Next(ws);
    EXPECT_EQ(handshake["t"], "c");
    EXPECT_EQ(handshake["d"]["t"], "h");
    const json& d = handshake["d"]["d"];
    EXPECT_TRUE(d["ts"].is_number_integer());
    EXPECT_GT(d["ts"].get<int64_t>(), 0);
    EXPECT_EQ(d["v"], "5");
    uint16_t port = tls ? emulator_->https_port() : emulator_->http_port();
    EXPECT_EQ(d["h"], "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(d["s"].is_string());
    sessions[tls] = d["s"];
    EXPECT_FALSE(sessions[tls].empty());
    ws.Close();
    EXPECT_EQ(ws.close_code(), 1000);
  }
  EXPECT_NE(sessions[0], sessions[1]) << "every socket gets its own session id";
}

// Upgrades are checked in this order of concern. The Host must be loopback, and an Origin, when
// sent, must be loopback too. The path must be "/.ws" (404 otherwise), and "ns" is required (400
// otherwise). An empty host leaves the client's default. Only a 101 leaves the socket open.
TEST_F(DatabaseSocketTest, UpgradeNeedsLoopbackHostAndKnownPath) {
  struct Case {
    const char* name;
    std::string host;
    std::vector<std::string> headers;
    std::string target;
    int status;
  };
  const Case cases[] = {
      {"localhost", "localhost", {}, "/.ws?ns=a&v=5", 101},
      {"foreign host", "evil.example:80", {}, "/.ws?ns=a&v=5", 403},
      {"foreign origin", "", {"Origin: https://evil.example"}, "/.ws?ns=a&v=5", 403},
      {"loopback origin", "", {"Origin: http://localhost:3000"}, "/.ws?ns=a&v=5", 101},
      {"no endpoint", "", {}, "/elsewhere", 404},
      {"no namespace", "", {}, "/.ws?v=5", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebSocketOptions options;
    options.port = emulator_->http_port();
    options.host = c.host;
    options.headers = c.headers;
    options.target = c.target;
    WebSocketClient ws = WebSocketClient::Connect(options);
    EXPECT_EQ(ws.status(), c.status) << ws.response_head();
    EXPECT_EQ(ws.open(), c.status == 101);
  }
}

// The log holds four entries in order. First is the HTTP upgrade, logged under "http" with the
// full target including "ls". Then come three frames under "ws": the outgoing handshake, the
// incoming auth and the outgoing refusal. The incoming frame is logged re-serialized, so its keys
// are sorted. Its credential is replaced by its length: "secret-token" has 12 characters.
TEST_F(DatabaseSocketTest, RequestLogShowsUpgradeAndFrames) {
  WebSocketClient ws = Open(false, "/.ws?ns=logged&v=5&ls=previous");
  Next(ws);
  EXPECT_EQ(Call(ws, 1, "auth", {{"cred", "secret-token"}})["s"], "invalid_token");
  std::vector<LoggedRequest> log = emulator_->RequestLog("/.ws");
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].scheme, "http");
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/.ws?ns=logged&v=5&ls=previous");
  EXPECT_EQ(log[1].scheme, "ws");
  EXPECT_EQ(log[1].method, "FRAME_OUT");
  EXPECT_NE(log[1].body.find(R"("t":"h")"), std::string::npos) << log[1].body;
  EXPECT_EQ(log[2].method, "FRAME_IN");
  EXPECT_EQ(log[2].body, R"({"d":{"a":"auth","b":{"cred":"<redacted len=12>"},"r":1},"t":"d"})");
  EXPECT_EQ(log[3].method, "FRAME_OUT");
  EXPECT_NE(log[3].body.find("invalid_token"), std::string::npos) << log[3].body;
}


// Socket `a` is plain and `b` is TLS, so each broadcast below also crosses from one port to the
// other.
TEST_F(DatabaseSocketTest, WritesReachEveryListener) {
  WebSocketClient a = Connected();
  WebSocketClient b = Connected(/*tls=*/true);
  std::vector<json> pushes;
  // A listen gets its current data as a push before the answer. The push path drops the leading
  // slash ("/items" becomes "items"), and absent data is pushed as null.
  EXPECT_EQ(Call(a, 1, "q", {{"p", "/items"}, {"h", ""}}, &pushes), json({{"s", "ok"}, {"d", json::object()}}));
  EXPECT_EQ(pushes, std::vector<json>({Push("d", {{"p", "items"}, {"d", nullptr}})}))
      << "the listen's data comes before its answer";
  pushes.clear();
  EXPECT_EQ(Call(b, 1, "q", {{"p", "/"}}, &pushes)["s"], "ok");
  // The root keeps "/" as its path in pushes.
  EXPECT_EQ(pushes, std::vector<json>({Push("d", {{"p", "/"}, {"d", nullptr}})}));

  pushes.clear();
  // Nulls inside written data are removed, so "gone" vanishes from both the store and the push.
  // `a` hears through its /items listen and `b` through its root listen.
  EXPECT_EQ(Call(a, 2, "p", {{"p", "/items/x"}, {"d", {{"v", 1}, {"gone", nullptr}}}}, &pushes)["s"], "ok");
  EXPECT_EQ(pushes, std::vector<json>({Push("d", {{"p", "items/x"}, {"d", {{"v", 1}}}})}))
      << "the writer hears its own write before the answer";
  EXPECT_EQ(Next(b), Push("d", {{"p", "items/x"}, {"d", {{"v", 1}}}}));

  // A merge with deep keys, a delete among them; priorities and server values.
  pushes.clear();
  // In a merge, "x":null deletes the earlier child and "y/z" writes two levels down. The ".sv"
  // timestamp is resolved by the server, and the priority object is kept as written.
  json merge = {{"x", nullptr}, {"y/z", 2}, {"t", {{".sv", "timestamp"}}}, {"p", {{".value", 1}, {".priority", "a"}}}};
  EXPECT_EQ(Call(b, 2, "m", {{"p", "items"}, {"d", merge}}, &pushes)["s"], "ok");
  // The timestamp is read back from the store because the server clock decides it. The pushes must
  // carry that same value.
  json stored = Control("GET", "/control/database/data/test/items");
  ASSERT_TRUE(stored["t"].is_number_integer()) << stored;
  json expected_children = {
      {"x", nullptr}, {"y/z", 2}, {"t", stored["t"]}, {"p", {{".value", 1}, {".priority", "a"}}}};
  // The push keeps the merge's keys as given, "y/z" included, while the store nests them as y → z.
  EXPECT_EQ(pushes, std::vector<json>({Push("m", {{"p", "items"}, {"d", expected_children}})}));
  EXPECT_EQ(Next(a), Push("m", {{"p", "items"}, {"d", expected_children}}));
  EXPECT_EQ(stored, json({{"y", {{"z", 2}}}, {"t", stored["t"]}, {"p", {{".value", 1}, {".priority", "a"}}}}));

  // Deleting the last child prunes the parents up to the root.
  json root_before = Control("GET", "/control/database/data/test");
  EXPECT_EQ(Call(a, 3, "p", {{"p", "items"}, {"d", nullptr}})["s"], "ok");
  // Writing null at "items" empties the namespace, so its root reads back null.
  EXPECT_EQ(Control("GET", "/control/database/data/test"), json()) << root_before;
  EXPECT_EQ(Next(b), Push("d", {{"p", "items"}, {"d", nullptr}}));

  // After an unlisten, nothing more arrives for that place.
  EXPECT_EQ(Call(a, 4, "n", {{"p", "/items"}})["s"], "ok");
  // A control API write is broadcast like a socket write; `b` still hears it through the root
  // listen.
  Control("PUT", "/control/database/data/test/items/w", 5);
  EXPECT_EQ(Next(b), Push("d", {{"p", "items/w"}, {"d", 5}}));
  pushes.clear();
  // The stats request works as a barrier: anything still queued for `a` would arrive before its
  // answer and land in `pushes`.
  EXPECT_EQ(Call(a, 5, "s", {{"c", {{"sdk.cpp", 1}}}}, &pushes)["s"], "ok");
  EXPECT_TRUE(pushes.empty()) << pushes.front();
}

// The query orders by child "score" ("i"), keeps 2 ("l") and takes them from the right end
// ("vf":"r"). With scores a=3, b=1, c=2 the view is a and c. The tag "t":7 comes back on each push
// for this view.
TEST_F(DatabaseSocketTest, TaggedQueriesGetTheirOwnView) {
  Control("PUT", "/control/database/data/test/scores",
          {{"a", {{"score", 3}}}, {"b", {{"score", 1}}}, {"c", {{"score", 2}}}});
  WebSocketClient ws = Connected();
  json q = {{"i", "score"}, {"l", 2}, {"vf", "r"}};
  std::vector<json> pushes;
  json answer = Call(ws, 1, "q", {{"p", "scores"}, {"q", q}, {"t", 7}}, &pushes);
  // Without an ".indexOn" rule for the ordering key, the answer carries a "no_index" warning.
  EXPECT_EQ(answer, json({{"s", "ok"}, {"d", {{"w", {"no_index"}}}}})) << "no index declared for score";
  EXPECT_EQ(pushes, std::vector<json>({Push(
                        "d", {{"p", "scores"}, {"d", {{"a", {{"score", 3}}}, {"c", {{"score", 2}}}}}, {"t", 7}})}));

  // A change outside the view sends nothing; one inside sends the new view.
  pushes.clear();
  // Setting b to 0 keeps it out of the top two (3 and 2), so nothing is pushed. Setting it to 9
  // ranks it first, so the new view {a:3, b:9} is pushed whole and c drops out.
  EXPECT_EQ(Call(ws, 2, "p", {{"p", "scores/b/score"}, {"d", 0}}, &pushes)["s"], "ok");
  EXPECT_TRUE(pushes.empty()) << pushes.front();
  EXPECT_EQ(Call(ws, 3, "p", {{"p", "scores/b/score"}, {"d", 9}}, &pushes)["s"], "ok");
  EXPECT_EQ(pushes, std::vector<json>({Push(
                        "d", {{"p", "scores"}, {"d", {{"a", {{"score", 3}}}, {"b", {{"score", 9}}}}}, {"t", 7}})}));

  // Once "scores" declares ".indexOn": "score", the same query, under a new tag, answers without
  // the warning.
  Control("PUT", "/control/database/rules/test", {{"rules", {{".read", true}, {"scores", {{".indexOn", "score"}}}}}});
  EXPECT_EQ(Call(ws, 4, "q", {{"p", "scores"}, {"q", q}, {"t", 8}}), json({{"s", "ok"}, {"d", json::object()}}))
      << "the index is declared now";
}

// With "h" the put goes through only if the stored value hashes to it; otherwise the answer is
// "datastale" and the value is left alone. The matching hash writes 2. Sending that same hash
// again then fails, because the value is now 2.
TEST_F(DatabaseSocketTest, CompareAndPutChecksTheHash) {
  Control("PUT", "/control/database/data/test/counter", 1);
  WebSocketClient ws = Connected();
  // The hash of the number 1, as clients compute it.
  const std::string hash_of_1 = "YPVfR2bXt/lcDjiQZ8pOkAd3qkQ=";
  struct Case {
    const char* name;
    std::string hash;
    const char* status;
    json stored_after;
  };
  const Case cases[] = {
      {"stale", "bm90IHRoZSBoYXNo", "datastale", 1},
      {"matching", hash_of_1, "ok", 2},
      {"stale after the change", hash_of_1, "datastale", 2},
  };
  int64_t r = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(ws, r++, "p", {{"p", "counter"}, {"d", 2}, {"h", c.hash}})["s"], c.status);
    EXPECT_EQ(Control("GET", "/control/database/data/test/counter"), c.stored_after);
  }
  // An empty hash stands for absent data, so it matches the unwritten "fresh".
  EXPECT_EQ(Call(ws, r++, "p", {{"p", "fresh"}, {"d", 1}, {"h", ""}})["s"], "ok") << "empty hash for absent data";
  // A key containing "." is refused, as is an unknown ".sv" kind and an object written under
  // ".priority".
  EXPECT_EQ(Call(ws, r++, "p", {{"p", "bad.key"}, {"d", 1}})["s"], "failure");
  EXPECT_EQ(Call(ws, r++, "p", {{"p", "x"}, {"d", {{"a", {{".sv", "nope"}}}}}})["s"], "failure");
  EXPECT_EQ(Call(ws, r++, "p", {{"p", "x/.priority"}, {"d", {{"a", 1}}}})["s"], "failure");
  // Writing a bare number at ".priority" wraps the stored value as {".value", ".priority"}.
  EXPECT_EQ(Call(ws, r++, "p", {{"p", "counter/.priority"}, {"d", 5}})["s"], "ok");
  EXPECT_EQ(Control("GET", "/control/database/data/test/counter"), json({{".value", 2}, {".priority", 5}}));
}

TEST_F(DatabaseSocketTest, RulesAndAuthentication) {
  // "$uid" captures that path segment, so the expressions compare it with the signed-in uid.
  Control("PUT", "/control/database/rules/test",
          {{"rules",
            {{"public", {{".read", true}}},
             {"members", {{".read", "auth != null"}}},
             {"users", {{"$uid", {{".read", "auth.uid == $uid"}, {".write", "auth.uid == $uid"}}}}}}}});
  // Signs up through the emulator's identity endpoint. That gives an ID token the database
  // verifier accepts, and the uid ("localId") the rules compare with.
  HttpReply signup = emulator_->Call(
      "POST", "/www.googleapis.com/identitytoolkit/v3/relyingparty/signupNewUser?key=k",
      R"({"returnSecureToken":true})", {"Content-Type: application/json"});
  ASSERT_EQ(signup.status, 200) << signup.body;
  json account = json::parse(signup.body);
  std::string uid = account["localId"];

  WebSocketClient ws = Connected();
  int64_t r = 1;
  EXPECT_EQ(Call(ws, r++, "q", {{"p", "public"}})["s"], "ok");
  // A refused read answers with "permission_denied" and the message "Permission denied".
  EXPECT_EQ(Call(ws, r++, "q", {{"p", "members"}}), json({{"s", "permission_denied"}, {"d", "Permission denied"}}));
  EXPECT_EQ(Call(ws, r++, "p", {{"p", "users/" + uid + "/name"}, {"d", "x"}})["s"], "permission_denied");

  EXPECT_EQ(Call(ws, r++, "auth", {{"cred", "not.a.token"}})["s"], "invalid_token");
  json auth = Call(ws, r++, "auth", {{"cred", account["idToken"]}});
  EXPECT_EQ(auth["s"], "ok");
  // A successful auth echoes the token's claims, including user_id, and an expiry.
  EXPECT_EQ(auth["d"]["auth"]["user_id"], uid);
  EXPECT_TRUE(auth["d"]["expires"].is_number());
  EXPECT_EQ(Call(ws, r++, "q", {{"p", "members"}})["s"], "ok");
  EXPECT_EQ(Call(ws, r++, "p", {{"p", "users/" + uid + "/name"}, {"d", "x"}})["s"], "ok");
  EXPECT_EQ(Call(ws, r++, "p", {{"p", "users/someone-else"}, {"d", "x"}})["s"], "permission_denied");
  // The merge touches the caller's own path and another user's path. Rules are checked for every
  // child first, so nothing is written; the store check below shows only the earlier "name".
  EXPECT_EQ(Call(ws, r++, "m", {{"p", "users"}, {"d", {{uid + "/a", 1}, {"other/a", 1}}}})["s"], "permission_denied")
      << "a merge is refused as a whole";
  EXPECT_EQ(Control("GET", "/control/database/data/test/users/" + uid), json({{"name", "x"}}));

  // Signing out revokes the listens the socket may no longer read.
  std::vector<json> pushes;
  // Signing out re-checks the socket's listens. "members" needs auth, so it is revoked with a "c"
  // push before the answer. "public" stays, because it is still readable.
  EXPECT_EQ(Call(ws, r++, "unauth", json::object(), &pushes)["s"], "ok");
  EXPECT_EQ(pushes, std::vector<json>({Push("c", {{"p", "members"}})}));
  EXPECT_EQ(Call(ws, r++, "p", {{"p", "users/" + uid + "/name"}, {"d", "y"}})["s"], "permission_denied");

  // A rules change revokes too, and the control API can revoke the sign-in.
  EXPECT_EQ(Call(ws, r++, "auth", {{"cred", account["idToken"]}})["s"], "ok");
  EXPECT_EQ(Call(ws, r++, "q", {{"p", "users/" + uid}})["s"], "ok");
  // Revoking the sign-in from the control API sends "ac" with "expired_token" first. The
  // revocation of the listen it no longer may read comes after it.
  Control("POST", "/control/database/connections/revoke_auth", json::object());
  EXPECT_EQ(Next(ws), Push("ac", {{"s", "expired_token"}, {"d", "Auth token is expired."}}));
  EXPECT_EQ(Next(ws), Push("c", {{"p", "users/" + uid}}));

  // This rule expression is refused by the control API with 400, and the rules are not replaced.
  HttpReply refused = emulator_->Call("PUT", "/control/database/rules/test", R"({"rules":{".read":"auth.admin"}})");
  EXPECT_EQ(refused.status, 400) << refused.body;
}

TEST_F(DatabaseSocketTest, OnDisconnectRunsWhenTheSocketGoes) {
  WebSocketClient watcher = Connected();
  EXPECT_EQ(Call(watcher, 1, "q", {{"p", "presence"}}, nullptr)["s"], "ok");

  WebSocketClient leaving = Connected();
  int64_t r = 1;
  // "o" registers a put and "om" a merge to run on disconnect. "oc" cancels what was registered
  // under its path. Registration checks keys, so "bad.key" fails at once rather than at
  // disconnect.
  EXPECT_EQ(Call(leaving, r++, "o", {{"p", "presence/a"}, {"d", {{"at", {{".sv", "timestamp"}}}}}})["s"], "ok");
  EXPECT_EQ(Call(leaving, r++, "om", {{"p", "presence"}, {"d", {{"b", "gone"}, {"c/d", 1}}}})["s"], "ok");
  EXPECT_EQ(Call(leaving, r++, "o", {{"p", "presence/cancelled"}, {"d", 1}})["s"], "ok");
  EXPECT_EQ(Call(leaving, r++, "oc", {{"p", "presence/cancelled"}, {"d", nullptr}})["s"], "ok");
  EXPECT_EQ(Call(leaving, r++, "o", {{"p", "presence/x"}, {"d", {{"bad.key", 1}}}})["s"], "failure");
  EXPECT_EQ(Control("GET", "/control/database/connections")["connections"].size(), 2u);
  // Drop ends the socket without a close frame, which still triggers the on-disconnect writes.
  leaving.Drop();

  // The watcher hears them in registration order: first the put, with its timestamp resolved when
  // it ran, then the merge. The cancelled put is never written.
  std::vector<json> pushes = {Next(watcher), Next(watcher)};
  ASSERT_EQ(pushes[0]["d"]["a"], "d") << pushes[0];
  EXPECT_EQ(pushes[0]["d"]["b"]["p"], "presence/a");
  EXPECT_TRUE(pushes[0]["d"]["b"]["d"]["at"].is_number_integer());
  EXPECT_EQ(pushes[1], Push("m", {{"p", "presence"}, {"d", {{"b", "gone"}, {"c/d", 1}}}}));
  json stored = Control("GET", "/control/database/data/test/presence");
  EXPECT_FALSE(stored.contains("cancelled")) << stored;
}

TEST_F(DatabaseSocketTest, LargeMessagesTravelInCountedFrames) {
  WebSocketClient listener = Connected();
  EXPECT_EQ(Call(listener, 1, "q", {{"p", "big"}})["s"], "ok");
  WebSocketClient writer = Connected();
  // 40000 characters plus the envelope of about 50 bytes needs three frames of at most 16384 bytes
  // (16384 + 16384 + about 7300). So the client sends the count "3" first, then the pieces, and
  // the server joins them before parsing.
  std::string big(40000, 'x');
  std::string message = json{{"t", "d"}, {"d", {{"r", 1}, {"a", "p"}, {"b", {{"p", "big"}, {"d", big}}}}}}.dump();
  ASSERT_TRUE(writer.SendText("3"));
  for (size_t at = 0; at < message.size(); at += 16384) ASSERT_TRUE(writer.SendText(message.substr(at, 16384)));
  EXPECT_EQ(Response(writer, 1, nullptr)["s"], "ok");

  // The push is over 16384 bytes, so it comes as a count and pieces.
  std::optional<std::string> count = listener.ReceiveText();
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, "3");
  std::string whole;
  for (int i = 0; i < 3; ++i) {
    std::optional<std::string> piece = listener.ReceiveText();
    ASSERT_TRUE(piece);
    EXPECT_LE(piece->size(), 16384u);
    whole += *piece;
  }
  EXPECT_EQ(json::parse(whole), Push("d", {{"p", "big"}, {"d", big}}));
}

// Each action is limited to "ns":"test", so it reaches `ws` but not `other`, and the reply counts
// 1 connection. kill sends "s" with the reason, and reset sends "r" with the new host. Both then
// close with 1000. close sends no message, and drop ends without any close frame, so there is no
// code.
TEST_F(DatabaseSocketTest, ControlActionsOnOpenSockets) {
  struct Case {
    const char* action;
    json body;
    json control;  // the control message the client gets before the close frame; null: none
    std::optional<int> close_code;
  };
  const Case cases[] = {
      {"kill", {{"reason", "bye"}}, {{"t", "s"}, {"d", "bye"}}, 1000},
      {"reset", {{"host", "127.0.0.1:1"}}, {{"t", "r"}, {"d", "127.0.0.1:1"}}, 1000},
      {"close", json::object(), nullptr, 1000},
      {"drop", json::object(), nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    WebSocketClient ws = Connected();
    WebSocketClient other = Connected(false, "elsewhere");
    json body = c.body;
    body["ns"] = "test";
    EXPECT_EQ(Control("POST", std::string("/control/database/connections/") + c.action, body)["connections"], 1);
    if (!c.control.is_null()) {
      EXPECT_EQ(Next(ws), json({{"t", "c"}, {"d", c.control}}));
    }
    // No text and no timeout means the socket ended.
    EXPECT_FALSE(ws.ReceiveText());
    EXPECT_FALSE(ws.timed_out());
    EXPECT_EQ(ws.close_code(), c.close_code);
    EXPECT_EQ(Call(other, 1, "s", json::object())["s"], "ok") << "other namespaces stay";
  }

  WebSocketClient ws = Connected();
  // "send" delivers the frame text unchanged, even when it is not JSON.
  Control("POST", "/control/database/connections/send", {{"frame", "{\"t\":"}});
  EXPECT_EQ(ws.ReceiveText(), "{\"t\":") << "any frame, as given";
}

TEST_F(DatabaseSocketTest, FaultsOnConnectAndHandshake) {
  // Faults queue up and each is used once. The first upgrade gets 503; the second, with status 0,
  // is closed with no HTTP answer at all.
  Control("POST", "/control/database/faults", {{"kind", "refuse"}, {"status", 503}});
  Control("POST", "/control/database/faults", {{"kind", "refuse"}, {"status", 0}});
  EXPECT_EQ(Open().status(), 503);
  WebSocketClient dropped = Open();
  EXPECT_EQ(dropped.status(), 0) << "closed without an answer";
  EXPECT_FALSE(dropped.timed_out());

  // A held handshake: requests are served, the handshake waits for release.
  Control("POST", "/control/database/faults", {{"kind", "hold"}, {"action", "h"}});
  WebSocketClient stalled = Open();
  ASSERT_EQ(stalled.status(), 101);
  Request(stalled, 1, "s", json::object());
  json first = Next(stalled);
  EXPECT_EQ(first["d"]["r"], 1) << "the handshake did not come first: " << first;
  EXPECT_EQ(Control("GET", "/control/database/connections")["connections"][0]["held"], 1);
  Control("POST", "/control/database/connections/release", json::object());
  EXPECT_EQ(Next(stalled)["d"]["t"], "h");

  // Slow and malformed handshakes.
  Control("POST", "/control/database/faults", {{"kind", "slow"}, {"action", "h"}, {"frame_bytes", 7}});
  WebSocketClient slow = Open();
  std::optional<std::string> count = slow.ReceiveText();
  ASSERT_TRUE(count);
  std::string whole;
  for (int i = 0; i < std::stoi(*count); ++i) {
    std::optional<std::string> piece = slow.ReceiveText();
    ASSERT_TRUE(piece);
    EXPECT_LE(piece->size(), 7u);
    whole += *piece;
  }
  EXPECT_EQ(json::parse(whole)["d"]["t"], "h");

  // "malformed" with a "frame" sends that text in place of the handshake.
  Control("POST", "/control/database/faults", {{"kind", "malformed"}, {"action", "h"}, {"frame", "{\"t\":"}});
  WebSocketClient malformed = Open();
  EXPECT_EQ(malformed.ReceiveText(), "{\"t\":");
  // All five faults above were used once each, so the list is empty.
  EXPECT_EQ(Control("GET", "/control/database/faults")["faults"], json::array()) << "each fault ran out";
}

TEST_F(DatabaseSocketTest, FaultsOnRequests) {
  WebSocketClient listener = Connected();
  EXPECT_EQ(Call(listener, 1, "q", {{"p", "/"}})["s"], "ok");

  // Held: the write happens and others hear of it, the answer waits.
  Control("POST", "/control/database/faults", {{"kind", "hold"}, {"action", "p"}});
  WebSocketClient ws = Connected();
  Request(ws, 1, "p", {{"p", "a"}, {"d", 1}});
  EXPECT_EQ(Next(listener), Push("d", {{"p", "a"}, {"d", 1}}));
  EXPECT_EQ(Call(ws, 2, "s", json::object())["s"], "ok") << "later answers overtake the held one";
  Control("POST", "/control/database/connections/release", json::object());
  EXPECT_EQ(Response(ws, 1)["s"], "ok");

  // Held for a while: the answer comes by itself, and only the one it held.
  Control("POST", "/control/database/faults", {{"kind", "hold"}, {"action", "p"}, {"delay_ms", 1}});
  Control("POST", "/control/database/faults", {{"kind", "hold"}, {"action", "m"}});
  Request(ws, 10, "m", {{"p", "a"}, {"d", {{"x", 1}}}});
  Request(ws, 11, "p", {{"p", "c"}, {"d", 1}});
  EXPECT_EQ(Next(ws)["d"]["r"], 11);
  Control("POST", "/control/database/connections/release", json::object());
  EXPECT_EQ(Next(ws)["d"]["r"], 10);
  EXPECT_EQ(Next(listener), Push("m", {{"p", "a"}, {"d", {{"x", 1}}}}));
  EXPECT_EQ(Next(listener), Push("d", {{"p", "c"}, {"d", 1}}));

  // Held and then dropped: the answer never comes.
  Control("POST", "/control/database/faults", {{"kind", "hold"}, {"action", "p"}});
  Request(ws, 3, "p", {{"p", "b"}, {"d", 1}});
  EXPECT_EQ(Next(listener), Push("d", {{"p", "b"}, {"d", 1}}));
  // Connection [1] is `ws`, because `listener` connected first. Dropping it throws away its held
  // answer along with the socket.
  Control("POST", "/control/database/connections/drop", {{"id", Control("GET", "/control/database/connections")
                                                                          ["connections"][1]["id"]}});
  EXPECT_FALSE(ws.ReceiveText());
  EXPECT_FALSE(ws.timed_out());

  // Dropped on arrival, with and without carrying the write out.
  struct DropCase {
    bool apply;
    json stored;
  };
  for (const DropCase& c : {DropCase{false, nullptr}, DropCase{true, 1}}) {
    SCOPED_TRACE(c.apply ? "applied" : "lost");
    // A "drop" fault closes the socket when the request arrives. With "apply" the write is still
    // made and broadcast; without it nothing is stored.
    Control("POST", "/control/database/faults", {{"kind", "drop"}, {"action", "p"}, {"apply", c.apply}});
    WebSocketClient doomed = Connected();
    std::string place = c.apply ? "applied" : "lost";
    Request(doomed, 1, "p", {{"p", place}, {"d", 1}});
    EXPECT_FALSE(doomed.ReceiveText());
    EXPECT_FALSE(doomed.timed_out());
    EXPECT_EQ(Control("GET", "/control/database/data/test/" + place), c.stored);
  }
  // The listener only hears of "applied"; "lost" was never written.
  EXPECT_EQ(Next(listener), Push("d", {{"p", "applied"}, {"d", 1}}));

  // Malformed and slow answers.
  WebSocketClient last = Connected();
  Control("POST", "/control/database/faults", {{"kind", "malformed"}, {"action", "s"}});
  Request(last, 1, "s", json::object());
  // Without a "frame", "malformed" sends this fixed broken text.
  EXPECT_EQ(last.ReceiveText(), "{\"not json");
  Control("POST", "/control/database/faults", {{"kind", "slow"}, {"action", "s"}, {"frame_bytes", 5}});
  Request(last, 2, "s", json::object());
  std::optional<std::string> count = last.ReceiveText();
  ASSERT_TRUE(count);
  std::string whole;
  for (int i = 0; i < std::stoi(*count); ++i) whole += last.ReceiveText().value_or("");
  // Reassembled from 5-byte pieces, the answer is the exact frame an unfaulted request gets.
  EXPECT_EQ(json::parse(whole), json({{"t", "d"}, {"d", {{"r", 2}, {"b", {{"s", "ok"}, {"d", json::object()}}}}}}));

  // Each is refused with 400: an unknown kind, a zero "times", a refuse status of 200, zero
  // frame_bytes and an unknown field.
  for (const char* bad : {R"({"kind":"explode"})", R"({"kind":"hold","times":0})", R"({"kind":"refuse","status":200})",
                          R"({"kind":"slow","frame_bytes":0})", R"({"kind":"hold","extra":1})"}) {
    EXPECT_EQ(emulator_->Call("POST", "/control/database/faults", bad).status, 400) << bad;
  }
}

TEST_F(DatabaseSocketTest, BadClientsEndOnlyThemselves) {
  WebSocketClient ws = Connected();
  // Frames that are not JSON, not an object, lack a numeric "r" or have a non-string "a" each get
  // an "e" control message. The socket stays open, as the loop reusing it shows.
  const char* junk[] = {"not json", "[1,2]", R"({"t":"d","d":{"a":"p"}})", R"({"t":"d","d":{"r":"1","a":"p"}})",
                        R"({"t":"d","d":{"r":1,"a":5}})"};
  for (const char* text : junk) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(ws.SendText(text));
    json answer = Next(ws);
    EXPECT_EQ(answer["t"], "c");
    EXPECT_EQ(answer["d"]["t"], "e");
  }
  // The keep-alive "0" gets no reply, so the next message read is r=1's answer.
  ASSERT_TRUE(ws.SendText("0")) << "the keep-alive is taken silently";
  // Well-formed frames with a bad action or bad body get a "failure" answer instead.
  EXPECT_EQ(Call(ws, 1, "bogus", json::object())["s"], "failure");
  EXPECT_EQ(Call(ws, 2, "p", {{"p", 5}, {"d", 1}})["s"], "failure");
  EXPECT_EQ(Call(ws, 3, "q", {{"p", "a"}, {"q", {{"l", "x"}}}, {"t", 1}})["s"], "failure");
  EXPECT_EQ(Call(ws, 4, "m", {{"p", "a"}, {"d", 5}})["s"], "failure");

  // Nesting 100000 arrays deep gets an "e" message, and the socket is not closed.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "[";
  for (int i = 0; i < 100000; ++i) deep += "]";
  ASSERT_TRUE(ws.SendText(R"({"t":"d","d":{"r":5,"a":"p","b":{"p":"a","d":)" + deep + "}}}"));
  EXPECT_EQ(Next(ws)["d"]["t"], "e");

  // A binary frame, then a reserved opcode, ends this socket. The checks below show that a new
  // socket and the plain HTTP routes still work.
  ASSERT_TRUE(ws.SendFrame(0x2, "binary"));
  ASSERT_TRUE(ws.SendFrame(0x3, "reserved opcode"));
  EXPECT_FALSE(ws.ReceiveText());
  EXPECT_FALSE(ws.timed_out());

  WebSocketClient next = Connected();
  EXPECT_EQ(Call(next, 1, "s", json::object())["s"], "ok");
  EXPECT_EQ(emulator_->Call("GET", "/test/echo").status, 200);
}

TEST_F(DatabaseSocketTest, ResetForgetsSocketsAndWhatTheyLeftBehind) {
  WebSocketClient ws = Connected();
  EXPECT_EQ(Call(ws, 1, "o", {{"p", "left"}, {"d", 1}})["s"], "ok");
  Control("PUT", "/control/database/data/test/kept", 1);
  // Reset closes every socket and clears the data. It drops the pending on-disconnect put instead
  // of running it, so "left" never appears and "kept" is gone.
  emulator_->Reset();
  EXPECT_FALSE(ws.ReceiveText());
  EXPECT_FALSE(ws.timed_out());
  WebSocketClient fresh = Connected();
  EXPECT_EQ(Call(fresh, 1, "q", {{"p", "/"}})["s"], "ok");
  EXPECT_EQ(Control("GET", "/control/database/data/test"), json()) << "no data, and no on-disconnect write";
  // Only `fresh` remains listed; the reset socket is forgotten.
  EXPECT_EQ(Control("GET", "/control/database/connections")["connections"].size(), 1u);
}

}  // namespace
}  // namespace quillmere::testing
