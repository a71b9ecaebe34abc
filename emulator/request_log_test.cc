// What the request log keeps of a request: secrets only as their length,
// everything else as sent, and no more bytes than its bounds.
#include "emulator/request_log.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::emulator {
namespace {

TEST(RequestLogTest, RedactsSecretsInTargetsHeadersAndBodies) {
  struct Case {
    const char *name;
    std::string sent;
    std::string logged;
  };
  // "keys" and "monkey" show that a name must match whole. An empty value is still redacted, with
  // len=0.
  const Case kTargets[] = {
      {"api key", "/v1/x?key=AIza-123", "/v1/x?key=<redacted len=8>"},
      {"among others", "/v1/x?a=1&key=xy&b=2", "/v1/x?a=1&key=<redacted len=2>&b=2"},
      {"database auth", "/.json?auth=tok&print=silent", "/.json?auth=<redacted len=3>&print=silent"},
      {"no query", "/v1/x", "/v1/x"},
      {"similar names stay", "/v1/x?keys=1&monkey=2", "/v1/x?keys=1&monkey=2"},
      {"empty value", "/v1/x?key=", "/v1/x?key=<redacted len=0>"},
  };
  for (const Case &c : kTargets) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RedactTarget(c.sent), c.logged);
  }

  // The lengths count bytes as sent: a\"b counts 4, backslash included. Strings not followed by
  // ':' are not names, and a cut string is left unchanged.
  const Case kBodies[] = {
      {"password beside an email", R"({"email":"a@b.c","password":"pw1234","returnSecureToken":true})",
       R"({"email":"a@b.c","password":"<redacted len=6>","returnSecureToken":true})"},
      {"layout kept", "{\n  \"idToken\" : \"eyJ.x.y\",\n  \"displayName\": \"Ann\"\n}\n",
       "{\n  \"idToken\" : \"<redacted len=7>\",\n  \"displayName\": "
       "\"Ann\"\n}\n"},
      {"nested", R"({"a":{"refreshToken":"r1","newPassword":"n"}})",
       R"({"a":{"refreshToken":"<redacted len=2>","newPassword":"<redacted len=1>"}})"},
      {"escaped quote inside", R"({"password":"a\"b"})", R"({"password":"<redacted len=4>"})"},
      {"provider form inside",
       R"({"postBody":"providerId=google.com&id_token=abc&nonce=n","requestUri":"http://localhost"})",
       R"({"postBody":"providerId=google.com&id_token=<redacted len=3>&nonce=n","requestUri":"http://localhost"})"},
      {"debug token", R"({"debug_token":"quillmere"})", R"({"debug_token":"<redacted len=9>"})"},
      {"a name as a value stays", R"(["token","password"])", R"(["token","password"])"},
      {"non-string value stays", R"({"token":5})", R"({"token":5})"},
      {"token form", "grant_type=refresh_token&refresh_token=xyz",
       "grant_type=refresh_token&refresh_token=<redacted len=3>"},
      {"plain text", "hello = world", "hello = world"},
      {"bytes", std::string("a\0b=c", 5), std::string("a\0b=c", 5)},
      {"cut JSON", R"({"password":"abc)", R"({"password":"abc)"},
  };
  for (const Case &c : kBodies) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RedactBody(c.sent), c.logged);
  }

  HttpRequest request;
  request.scheme = "https";
  request.method = "POST";
  request.target = "/v1/token?key=k";
  // Values are redacted by their full length, so "Bearer eyJ" counts 10. The lowercase
  // "authorization" still matches the list.
  request.headers = {{"Host", "127.0.0.1"},
                     {"X-Goog-Api-Key", "AIza"},
                     {"authorization", "Bearer eyJ"},
                     {"X-Firebase-AppCheck", "att"},
                     {"Content-Type", "application/json"}};
  request.body = R"({"grantType":"refresh_token","refreshToken":"rt"})";
  RequestLog log;
  log.Add(request);
  LoggedRequest entry = log.Entries().at(0);
  EXPECT_EQ(entry.target, "/v1/token?key=<redacted len=1>");
  EXPECT_EQ(entry.headers, (std::vector<std::string>{
                               "Host:127.0.0.1", "X-Goog-Api-Key:<redacted len=4>", "authorization:<redacted len=10>",
                               "X-Firebase-AppCheck:<redacted len=3>", "Content-Type:application/json"}));
  EXPECT_EQ(entry.body, R"({"grantType":"refresh_token","refreshToken":"<redacted len=2>"})");
  // Checks that the raw secret, "rt" followed by a quote, never appears in the serialized entry.
  EXPECT_EQ(entry.ToJson().dump().find("rt\""), std::string::npos);
}

TEST(RequestLogTest, BoundsBodiesAndTotalBytes) {
  HttpRequest request;
  request.method = "POST";
  request.target = "/big";
  // A body 10 bytes over the per-body cap.
  request.body = std::string(RequestLog::kMaxBodyBytes + 10, 'x');
  RequestLog log;
  log.Add(request);
  LoggedRequest big = log.Entries().at(0);
  EXPECT_EQ(big.body.size(), RequestLog::kMaxBodyBytes);
  EXPECT_TRUE(big.truncated);
  EXPECT_EQ(big.body_size, RequestLog::kMaxBodyBytes + 10);
  EXPECT_EQ(big.ToJson()["body_size"], RequestLog::kMaxBodyBytes + 10);

  // Full-size bodies until the byte bound, not the entry count, evicts.
  const size_t kAdded = RequestLog::kMaxBytes / RequestLog::kMaxBodyBytes + 8;
  // kMaxBytes / kMaxBodyBytes is 64, so 72 full-size entries are added after the first one. Each
  // also counts its struct and strings, so fewer than 64 fit in the byte bound while the count
  // bound of 10000 is never reached.
  for (size_t i = 0; i < kAdded; ++i) log.Add(request);
  std::vector<LoggedRequest> kept = log.Entries();
  EXPECT_LE(log.bytes(), RequestLog::kMaxBytes);
  EXPECT_LT(kept.size(), kAdded);
  EXPECT_GT(kept.size(), kAdded - 20);
  // The first Add took seq 1, so the newest entry has seq kAdded + 1 = 73.
  EXPECT_EQ(kept.back().seq, static_cast<int64_t>(kAdded + 1)) << "the newest stay";

  log.Clear();
  // Clear resets the byte total but not the sequence counter.
  EXPECT_EQ(log.bytes(), 0u);
  request.body = "small";
  log.Add(request);
  EXPECT_FALSE(log.Entries().at(0).truncated);
  // A small body is neither cut nor given a body_size member.
  EXPECT_EQ(log.Entries().at(0).ToJson().count("body_size"), 0u);
}

}  // namespace
}  // namespace quillmere::emulator
