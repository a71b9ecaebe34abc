// The identity and token services. Accounts live in memory, keyed by a local
// id; passwords are kept as PBKDF2-SHA256 with a salt of their own, refresh
// tokens only as their SHA-256, so neither the state file nor a memory dump of
// the emulator holds a usable secret. Errors use the service's shape and its
// message strings, which is what clients map to their error codes.
#include "emulator/auth_routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace quillmere::emulator {
namespace {

using nlohmann::json;

// Seconds from an ID token's "iat" to its "exp" until SetConfig changes it; the same number is
// also answered as "expiresIn" or "expires_in", as a decimal string.
constexpr int64_t kDefaultTokenLifetimeSeconds = 3600;
// PasswordMatches recomputes with this same count and the state file stores no count, so changing
// it makes every saved password stop matching.
constexpr int kPbkdf2Iterations = 10000;
// Compared with std::string size, so this counts bytes of the UTF-8 text, not characters; the
// WEAK_PASSWORD message text spells out 6 on its own.
constexpr size_t kMinPasswordLength = 6;
// Used as "aud", and inside "iss", of every ID token until SetConfig or Reset changes it.
constexpr char kDefaultProjectId[] = "quillmere-emulator";
// What the service answers for "passwordHash": never the hash itself.
constexpr char kRedactedPasswordHash[] = "UkVEQUNURUQ=";

// The relying-party methods, under the path the emulator form of the clients'
// base URL gives and under the bare path a configured service host gives.
constexpr const char* kRelyingPartyBases[] = {"/www.googleapis.com/identitytoolkit/v3/relyingparty/",
                                              "/identitytoolkit/v3/relyingparty/"};
// Both forms of the newer sign-up route; each is served by AccountsSignUp.
constexpr const char* kSignUpPaths[] = {"/identitytoolkit.googleapis.com/v1/accounts:signUp", "/v1/accounts:signUp"};
// Refresh routes; ServeUnsaved spots Token by its member pointer and then also accepts a
// form-encoded body.
constexpr const char* kTokenPaths[] = {"/securetoken.googleapis.com/v1/token", "/v1/token"};

// Compact output (indent -1); invalid UTF-8 inside strings is replaced instead of throwing, so
// dumping client text cannot make a handler throw.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Lowercase hex, high nibble first, two characters per byte: byte 0xA7 gives "a7", so a 16-byte
// salt becomes 32 characters.
std::string Hex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xf]);
  }
  return out;
}

std::string RandomBytes(size_t size) {
  std::string bytes(size, '\0');
  // The size is cast to int, so callers must ask for less than INT_MAX bytes; any failure throws
  // rather than handing back unfilled zero bytes.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(size)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return bytes;
}

// The 64-character result is the key of refresh_tokens_, so a refresh token can be looked up
// without the raw token ever being stored.
std::string Sha256Hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return Hex(digest, sizeof(digest));
}

// 32 bytes of PBKDF2-HMAC-SHA256 returned as 64 hex characters; the salt is taken as plain text,
// and callers pass the hex form of the salt.
std::string HashPassword(std::string_view password, std::string_view salt) {
  unsigned char out[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        kPbkdf2Iterations, EVP_sha256(), sizeof(out), out) != 1) {
    throw std::runtime_error("cannot hash a password");
  }
  return Hex(out, sizeof(out));
}

// One sign-in method linked to an account; for the "password" provider both federated_id and email
// hold the account's email.
struct ProviderInfo {
  std::string provider_id;
  std::string federated_id;
  std::string email;
  std::string display_name;
  std::string photo_url;

  // The client-facing providerUserInfo entry: rawId repeats federatedId, and empty optional
  // members are left out instead of being sent as "".
  json ToJson() const {
    json out = {{"providerId", provider_id}, {"federatedId", federated_id}, {"rawId", federated_id}};
    if (!email.empty()) out["email"] = email;
    if (!display_name.empty()) out["displayName"] = display_name;
    if (!photo_url.empty()) out["photoUrl"] = photo_url;
    return out;
  }
};

// Kept in accounts_ under local_id, so the map key and local_id must stay equal.
struct Account {
  std::string local_id;
  std::string email;
  std::string display_name;
  std::string photo_url;
  bool email_verified = false;
  bool disabled = false;
  std::string password_salt_hex;
  // Empty means the account has no password; has_password and PasswordMatches both rely on that.
  std::string password_hash_hex;
  // The three *_at_ms fields are milliseconds, while valid_since below is seconds because it is
  // compared with a token's "iat".
  int64_t password_updated_at_ms = 0;
  int64_t created_at_ms = 0;
  int64_t last_login_at_ms = 0;
  // ID tokens issued before this second are no longer accepted.
  int64_t valid_since = 0;
  // Each entry is one linked provider; SignUpNewUser, AccountsSignUp and SetAccountInfo add a
  // "password" entry only when none exists yet.
  std::vector<ProviderInfo> providers;
  // Merged under the standard claims of every ID token this account gets; VerifyCustomToken is
  // what sets it.
  json custom_claims = json::object();

  bool has_password() const { return !password_hash_hex.empty(); }
  // Linear scan that returns the first match; the pointer becomes invalid as soon as providers is
  // changed.
  const ProviderInfo* Provider(std::string_view id) const {
    for (const ProviderInfo& info : providers) {
      if (info.provider_id == id) return &info;
    }
    return nullptr;
  }
};

// State-file form: unlike ToJson it writes every member, empty ones included, and has no rawId.
void to_json(json& out, const ProviderInfo& info) {
  out = {{"providerId", info.provider_id}, {"federatedId", info.federated_id}, {"email", info.email},
         {"displayName", info.display_name}, {"photoUrl", info.photo_url}};
}
// Absent members read as ""; a member of another type makes value() throw, which Load turns into
// dropping the saved state.
void from_json(const json& in, ProviderInfo& info) {
  info.provider_id = in.value("providerId", "");
  info.federated_id = in.value("federatedId", "");
  info.email = in.value("email", "");
  info.display_name = in.value("displayName", "");
  info.photo_url = in.value("photoUrl", "");
}
// The full persisted record, including salt and derived hash; the plain password is never a
// member, so it cannot reach the file.
void to_json(json& out, const Account& a) {
  out = {{"localId", a.local_id},         {"email", a.email},
         {"displayName", a.display_name}, {"photoUrl", a.photo_url},
         {"emailVerified", a.email_verified}, {"disabled", a.disabled},
         {"salt", a.password_salt_hex},   {"pbkdf2Sha256", a.password_hash_hex},
         {"passwordUpdatedAt", a.password_updated_at_ms}, {"createdAt", a.created_at_ms},
         {"lastLoginAt", a.last_login_at_ms}, {"validSince", a.valid_since},
         {"providers", a.providers},      {"customClaims", a.custom_claims}};
}
// localId is required: at() throws when it is absent, and Load catches that and starts with no
// accounts.
void from_json(const json& in, Account& a) {
  a.local_id = in.at("localId").get<std::string>();
  a.email = in.value("email", "");
  a.display_name = in.value("displayName", "");
  a.photo_url = in.value("photoUrl", "");
  a.email_verified = in.value("emailVerified", false);
  a.disabled = in.value("disabled", false);
  a.password_salt_hex = in.value("salt", "");
  a.password_hash_hex = in.value("pbkdf2Sha256", "");
  a.password_updated_at_ms = in.value("passwordUpdatedAt", int64_t{0});
  a.created_at_ms = in.value("createdAt", int64_t{0});
  a.last_login_at_ms = in.value("lastLoginAt", int64_t{0});
  a.valid_since = in.value("validSince", int64_t{0});
  a.providers = in.value("providers", std::vector<ProviderInfo>());
  a.custom_claims = in.value("customClaims", json::object());
}

// Stored under the SHA-256 of its refresh token; sign_in_provider is copied into every ID token
// that the refresh token later mints.
struct RefreshSession {
  std::string local_id;
  std::string sign_in_provider;
  // Set once revoked: the error the token service then answers with.
  std::string revoked;
};

// A message the emulator pretends to send; it is kept in memory only, read back through Mail(),
// and not written by Save.
struct MailEntry {
  std::string request_type;
  std::string email;
  std::string new_email;
  std::string local_id;
  std::string oob_code;
  int64_t sent_at = 0;
};

// The answer the services give for a refused request: the message is the
// machine-readable string clients look up.
HttpResponse AuthError(std::string_view message, int status = 400, std::string_view reason = "invalid") {
  // For example, AuthError("EMAIL_EXISTS") gives status 400 and
  // {"error":{"code":400,"message":"EMAIL_EXISTS","errors":[{"message":"EMAIL_EXISTS","domain":"global","reason":"invalid"}]}}.
  json body = {{"error",
                {{"code", status},
                 {"message", std::string(message)},
                 {"errors", {{{"message", std::string(message)}, {"domain", "global"}, {"reason", std::string(reason)}}}}}}};
  return HttpResponse::Json(status, Dump(body));
}

// Answered for a missing, empty or non-matching key, before the body is even parsed.
HttpResponse BadApiKey() { return AuthError("Bad Request", 400, "keyInvalid"); }

// A loose shape check. There must be exactly one '@' and it cannot come first. The domain must be
// non-empty and cannot start or end with '.'. No byte may be a control character or a space. So
// "a@b" passes, while "@b", "a@.b" and "a b@c" fail. Bytes of 0x80 and above are accepted.
bool IsEmail(std::string_view email) {
  size_t at = email.find('@');
  if (at == 0 || at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) return false;
  std::string_view domain = email.substr(at + 1);
  if (domain.empty() || domain.front() == '.' || domain.back() == '.') return false;
  for (char c : email) {
    if (static_cast<unsigned char>(c) <= ' ') return false;
  }
  return true;
}

std::string Lower(std::string text) {
  // Per-byte ASCII lowercasing through unsigned char, so bytes above 0x7f never reach tolower as
  // negative values; non-ASCII letters keep their case.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The fields of "a=1&b=2" text, names and values decoded.
std::map<std::string, std::string> FormFields(const std::string& text) {
  // Reuses HttpRequest's query-string decoding; when a name repeats, emplace keeps the first
  // value.
  HttpRequest form;
  form.query = text;
  std::map<std::string, std::string> fields;
  for (auto& [name, value] : form.QueryParams()) fields.emplace(std::move(name), std::move(value));
  return fields;
}

// A string member, or "" when absent or of another type.
std::string Member(const json& body, const char* name) {
  // Lets handlers treat a missing member and a non-string one alike, so {"email":5} reads the same
  // as no email at all.
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One instance serves every route through a shared_ptr. Handlers change its maps and set dirty_,
// and Serve writes the state file afterwards.
class AuthService {
 public:
  // Without an injected clock, Now() is the wall clock in whole seconds since the epoch. Load runs
  // last, once options_ holds the state-file path.
  explicit AuthService(AuthOptions options) : options_(std::move(options)) {
    if (!options_.now) {
      options_.now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
      };
    }
    Load();
  }

  const IdTokenVerifier& verifier() const { return verifier_; }

  // Every service route: the API key, a JSON object body, the handler, the
  // Date header the clients date token expiry from, and the state saved.
  HttpResponse Serve(const HttpRequest& request, HttpResponse (AuthService::*method)(const json&, const HttpRequest&)) {
    // The Date header is added to error answers as well, and the file is saved only if the handler
    // set dirty_, so read-only calls such as getAccountInfo never rewrite it.
    HttpResponse response = ServeUnsaved(request, method);
    response.headers.emplace_back("Date", HttpDate(Now()));
    if (dirty_) Save();
    return response;
  }

  // Returns accounts, sessions, mail and config to their defaults and saves at once, so the state
  // file is emptied too; signer_ is left alone, so the signing key stays the same.
  void Reset() {
    accounts_.clear();
    refresh_tokens_.clear();
    mail_.clear();
    token_lifetime_ = kDefaultTokenLifetimeSeconds;
    api_key_.clear();
    project_id_ = kDefaultProjectId;
    tokens_valid_since_ = 0;
    dirty_ = true;
    Save();
  }

  // Control API.
  HttpResponse GetConfig() const { return HttpResponse::Json(200, Dump(ConfigJson())); }
  HttpResponse SetConfig(const HttpRequest& request);
  HttpResponse ListAccounts() const;
  HttpResponse SetDisabled(const std::string& local_id, const HttpRequest& request);
  HttpResponse ExpireTokens(const HttpRequest& request);
  HttpResponse Mail() const;
  // Nothing to save, since mail_ is never part of the state file.
  HttpResponse ClearMail() {
    mail_.clear();
    return HttpResponse::Json(200, "{}");
  }
  // Lets tests check this emulator's ID tokens themselves, using the key id and PEM.
  HttpResponse PublicKey() const {
    return HttpResponse::Json(200, Dump({{"kid", signer_.key_id()}, {"public_key_pem", signer_.public_key_pem()}}));
  }

  HttpResponse SignUpNewUser(const json& body, const HttpRequest& request);
  HttpResponse AccountsSignUp(const json& body, const HttpRequest& request);
  HttpResponse VerifyPassword(const json& body, const HttpRequest& request);
  HttpResponse VerifyCustomToken(const json& body, const HttpRequest& request);
  HttpResponse VerifyAssertion(const json& body, const HttpRequest& request);
  HttpResponse GetAccountInfo(const json& body, const HttpRequest& request);
  HttpResponse SetAccountInfo(const json& body, const HttpRequest& request);
  HttpResponse DeleteAccount(const json& body, const HttpRequest& request);
  HttpResponse GetOobConfirmationCode(const json& body, const HttpRequest& request);
  HttpResponse CreateAuthUri(const json& body, const HttpRequest& request);
  HttpResponse Token(const json& body, const HttpRequest& request);

 private:
  int64_t Now() const { return options_.now(); }

  HttpResponse ServeUnsaved(const HttpRequest& request,
                            HttpResponse (AuthService::*method)(const json&, const HttpRequest&)) {
    // The query parameter "key" wins; the X-Goog-Api-Key header is read only when there is none.
    std::optional<std::string> key = request.QueryParam("key");
    if (!key) key = request.Header("X-Goog-Api-Key");
    // With api_key_ empty any non-empty key is accepted; once it is set, only an exact byte match
    // passes.
    if (!key || key->empty() || (!api_key_.empty() && *key != api_key_)) return BadApiKey();
    json body;
    // The first non-blank byte decides the encoding, so a token body with leading whitespace
    // before '{' is still read as JSON.
    size_t first = request.body.find_first_not_of(" \t\r\n");
    if (method == &AuthService::Token && first != std::string::npos && request.body[first] != '{') {
      // The token service also takes the form encoding OAuth clients use.
      body = json::object();
      // Form values all become JSON strings, which is what Member needs to see them.
      for (auto& [name, value] : FormFields(request.body)) body[name] = value;
    } else {
      // An empty body counts as {}; because parse does not throw here, bad JSON shows up as
      // discarded and is turned into INVALID_JSON_PAYLOAD on the next line.
      body = json::parse(request.body.empty() ? "{}" : request.body, nullptr, /*allow_exceptions=*/false);
    }
    if (body.is_discarded() || !body.is_object()) return AuthError("INVALID_JSON_PAYLOAD");
    return (this->*method)(body, request);
  }

  json ConfigJson() const {
    return {{"token_lifetime_seconds", token_lifetime_}, {"api_key", api_key_}, {"project_id", project_id_}};
  }

  // Case-insensitive linear scan in local-id order that returns the first match; accounts with no
  // email never match, so looking up "" gives nullptr.
  Account* FindByEmail(std::string_view email) {
    std::string lower = Lower(std::string(email));
    for (auto& [id, account] : accounts_) {
      if (!account.email.empty() && Lower(account.email) == lower) return &account;
    }
    return nullptr;
  }
  // Looks only at the first entry for that provider on each account, and returns the first account
  // in local-id order.
  Account* FindByFederatedId(std::string_view provider, std::string_view federated_id) {
    for (auto& [id, account] : accounts_) {
      const ProviderInfo* info = account.Provider(provider);
      if (info != nullptr && info->federated_id == federated_id) return &account;
    }
    return nullptr;
  }

  // Draws until the id is unused, so it never overwrites an account. The returned reference stays
  // valid until that account is erased, because std::map does not move its elements.
  Account& NewAccount() {
    std::string id;
    do {
      id = Base64UrlEncode(RandomBytes(21));  // 28 characters, as the service's ids
      for (char& c : id) {
        // Replacing '-' and '_' leaves ids made only of letters and digits; the while test redraws
        // on the rare collision this can cause.
        if (c == '-' || c == '_') c = 'x';
      }
    } while (accounts_.count(id) != 0);
    Account& account = accounts_[id];
    account.local_id = id;
    account.created_at_ms = Now() * 1000;
    dirty_ = true;
    return account;
  }

  void SetPassword(Account& account, std::string_view password) {
    // A fresh salt on every call, so setting the same password twice gives a different hash each
    // time.
    std::string salt = RandomBytes(16);
    account.password_salt_hex = Hex(reinterpret_cast<const unsigned char*>(salt.data()), salt.size());
    // The 32-character hex text, not the raw 16 bytes, is fed to PBKDF2 as the salt;
    // PasswordMatches does the same, so the two agree.
    account.password_hash_hex = HashPassword(password, account.password_salt_hex);
    account.password_updated_at_ms = Now() * 1000;
    dirty_ = true;
  }

  // An account without a password never matches. The length check comes first, and then
  // CRYPTO_memcmp compares in constant time.
  bool PasswordMatches(const Account& account, std::string_view password) const {
    if (!account.has_password()) return false;
    std::string hash = HashPassword(password, account.password_salt_hex);
    return hash.size() == account.password_hash_hex.size() &&
           CRYPTO_memcmp(hash.data(), account.password_hash_hex.data(), hash.size()) == 0;
  }

  // Ends every session of the account: its refresh tokens stop working (the
  // token service answers `reason` for them) and ID tokens issued before now
  // are refused.
  void Revoke(Account& account, const char* reason) {
    for (auto& [hash, session] : refresh_tokens_) {
      // Sessions that are already revoked keep their first reason: a token revoked with
      // USER_DISABLED still answers that after a later password change.
      if (session.local_id == account.local_id && session.revoked.empty()) session.revoked = reason;
    }
    // Authenticate refuses iat < valid_since, so a token issued in this same second still passes;
    // that is how SetAccountInfo's new token right after Revoke stays usable.
    account.valid_since = Now();
    dirty_ = true;
  }

  std::string IssueIdToken(const Account& account, const std::string& sign_in_provider) const {
    int64_t now = Now();
    // The identities map lists the email under "email" and every non-password provider under its
    // own id; a "password" entry would only repeat the email.
    json identities = json::object();
    if (!account.email.empty()) identities["email"] = {account.email};
    for (const ProviderInfo& info : account.providers) {
      if (info.provider_id != "password") identities[info.provider_id] = {info.federated_id};
    }
    json claims = account.custom_claims;
    // Standard claims, rebuilt on every call from the project id, the lifetime and the clock.
    json standard = {{"iss", "https://securetoken.google.com/" + project_id_},
                     {"aud", project_id_},
                     {"auth_time", now},
                     {"uid", account.local_id},
                     {"user_id", account.local_id},
                     {"sub", account.local_id},
                     {"iat", now},
                     {"exp", now + token_lifetime_},
                     {"provider", sign_in_provider},
                     {"firebase", {{"identities", identities}, {"sign_in_provider", sign_in_provider}}}};
    if (!account.email.empty()) {
      standard["email"] = account.email;
      standard["email_verified"] = account.email_verified;
    }
    if (!account.display_name.empty()) standard["name"] = account.display_name;
    if (!account.photo_url.empty()) standard["picture"] = account.photo_url;
    // update() overwrites, so the standard claims win over custom ones: custom
    // {"admin":true,"sub":"x"} keeps admin, but sub becomes the local id.
    claims.update(standard);
    return signer_.Sign(claims);
  }

  // Members every sign-in answers with: a new session for the account.
  json SignIn(Account& account, const std::string& sign_in_provider, const char* kind) {
    // Only the hash is stored, so the raw refresh token exists only in this answer. Each sign-in
    // adds one more session, and earlier sessions stay valid.
    std::string refresh = Base64UrlEncode(RandomBytes(32));
    refresh_tokens_[Sha256Hex(refresh)] = {account.local_id, sign_in_provider, ""};
    account.last_login_at_ms = Now() * 1000;
    dirty_ = true;
    json out = {{"kind", kind},
                {"localId", account.local_id},
                {"idToken", IssueIdToken(account, sign_in_provider)},
                {"refreshToken", refresh},
                {"expiresIn", std::to_string(token_lifetime_)}};
    if (!account.email.empty()) out["email"] = account.email;
    if (!account.display_name.empty()) out["displayName"] = account.display_name;
    return out;
  }

  // The account an ID token names, or the error to answer with.
  Account* Authenticate(const json& body, HttpResponse* error) {
    std::string token = Member(body, "idToken");
    if (token.empty()) {
      *error = AuthError("MISSING_ID_TOKEN");
      return nullptr;
    }
    IdTokenError why = IdTokenError::kNone;
    // The verifier decides validity at Now(); an expiry reason maps to TOKEN_EXPIRED and any other
    // failure to INVALID_ID_TOKEN.
    std::optional<json> claims = verifier().Verify(token, Now(), &why);
    if (!claims) {
      *error = AuthError(why == IdTokenError::kExpired ? "TOKEN_EXPIRED" : "INVALID_ID_TOKEN");
      return nullptr;
    }
    // The "user_id" claim names the account; a deleted account gives USER_NOT_FOUND even when the
    // token itself is still valid.
    auto it = accounts_.find(claims->value("user_id", ""));
    if (it == accounts_.end()) {
      *error = AuthError("USER_NOT_FOUND");
      return nullptr;
    }
    if (it->second.disabled) {
      *error = AuthError("USER_DISABLED");
      return nullptr;
    }
    int64_t issued = claims->value("iat", int64_t{0});
    // Two cutoffs: the account's valid_since, set by Revoke, and the global tokens_valid_since_,
    // set by ExpireTokens; a token older than either is answered TOKEN_EXPIRED.
    if (issued < it->second.valid_since || issued < tokens_valid_since_) {
      *error = AuthError("TOKEN_EXPIRED");
      return nullptr;
    }
    return &it->second;
  }

  json UserJson(const Account& account) const {
    // The times are answered as decimal strings, except passwordUpdatedAt, which stays a number.
    json out = {{"localId", account.local_id},
                {"emailVerified", account.email_verified},
                {"validSince", std::to_string(account.valid_since)},
                {"createdAt", std::to_string(account.created_at_ms)},
                {"lastLoginAt", std::to_string(account.last_login_at_ms)},
                {"providerUserInfo", json::array()}};
    if (!account.email.empty()) out["email"] = account.email;
    if (!account.display_name.empty()) out["displayName"] = account.display_name;
    if (!account.photo_url.empty()) out["photoUrl"] = account.photo_url;
    if (account.has_password()) {
      // Any account with a password answers the same constant, so neither the salt nor the hash
      // ever leaves the service.
      out["passwordHash"] = kRedactedPasswordHash;
      out["passwordUpdatedAt"] = account.password_updated_at_ms;
    }
    // "disabled" is present only when true.
    if (account.disabled) out["disabled"] = true;
    for (const ProviderInfo& info : account.providers) out["providerUserInfo"].push_back(info.ToJson());
    return out;
  }

  HttpResponse Answer(const json& body) const { return HttpResponse::Json(200, Dump(body)); }

  // 24 random bytes give a 32-character code, used only as the "oobCode" of a mail entry.
  std::string NewOobCode() const { return Base64UrlEncode(RandomBytes(24)); }

  void Load();
  void Save();

  AuthOptions options_;
  // signer_ must stay declared above verifier_, whose initializer calls signer_.verifier() and
  // needs signer_ already built.
  IdTokenSigner signer_;
  IdTokenVerifier verifier_ = signer_.verifier();
  std::map<std::string, Account> accounts_;
  // SHA-256 of the refresh token to its session.
  std::map<std::string, RefreshSession> refresh_tokens_;
  // In memory only, in the order the messages were sent; DeleteAccount removes the entries of the
  // deleted account.
  std::vector<MailEntry> mail_;
  int64_t token_lifetime_ = kDefaultTokenLifetimeSeconds;
  std::string api_key_;  // empty: any non-empty key
  std::string project_id_ = kDefaultProjectId;
  // ID tokens issued before this second are refused (the control API's
  // "expire every token").
  int64_t tokens_valid_since_ = 0;
  // Set by every helper that changes accounts or sessions. Serve saves when it is set, and Save
  // clears it.
  bool dirty_ = false;
};

void AuthService::Load() {
  // With no path configured, or no file at it yet, the service starts empty; Load does not set
  // dirty_, so nothing is written until the first change.
  if (!options_.state_file) return;
  std::error_code ignored;
  if (!std::filesystem::exists(*options_.state_file, ignored)) return;
  std::ifstream in(*options_.state_file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  json state = json::parse(text, nullptr, /*allow_exceptions=*/false);
  try {
    // Turning a parse failure into an exception lets one catch handle both bad JSON and bad
    // entries.
    if (state.is_discarded() || !state.is_object()) throw std::runtime_error("not a JSON object");
    for (const json& entry : state.value("accounts", json::array())) {
      Account account = entry.get<Account>();
      // Accounts are keyed by their own localId, so when a localId appears twice the later entry
      // replaces the earlier one.
      accounts_[account.local_id] = std::move(account);
    }
    json sessions = state.value("refresh_tokens", json::object());
    for (const auto& [hash, session] : sessions.items()) {
      // A missing "revoked" reads as "", which marks the session as still active.
      refresh_tokens_[hash] = {session.at("localId").get<std::string>(), session.value("provider", ""),
                               session.value("revoked", "")};
    }
  } catch (const std::exception& e) {
    // A damaged file costs the saved accounts, never the start.
    std::cerr << "emulator: ignoring " << options_.state_file->string() << ": " << e.what() << std::endl;
    // Both maps are cleared so the service never runs with half the saved state; config and the
    // global token cutoff are never in the file.
    accounts_.clear();
    refresh_tokens_.clear();
  }
}

void AuthService::Save() {
  // Cleared before writing, so a failed save is retried only after the next change.
  dirty_ = false;
  if (!options_.state_file) return;
  json state = {{"accounts", json::array()}, {"refresh_tokens", json::object()}};
  for (const auto& [id, account] : accounts_) state["accounts"].push_back(account);
  for (const auto& [hash, session] : refresh_tokens_) {
    state["refresh_tokens"][hash] = {
        {"localId", session.local_id}, {"provider", session.sign_in_provider}, {"revoked", session.revoked}};
  }
  std::string text = Dump(state);
  std::string temp = options_.state_file->string() + ".tmp";
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  size_t written = 0;
  // Loops over partial writes; a return of 0 or -1 stops the loop and marks the save as failed.
  while (ok && written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    ok = n > 0;
    if (ok) written += static_cast<size_t>(n);
  }
  // A failing close also counts as a failed save, because buffered data may not have reached the
  // file.
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  // rename replaces the old file in one step, so readers see either the old state or the new one,
  // never a half-written file.
  if (ok) ok = std::rename(temp.c_str(), options_.state_file->c_str()) == 0;
  // Failure is only logged: the request is still answered, and the previous state file stays in
  // place.
  if (!ok) {
    ::unlink(temp.c_str());
    std::cerr << "emulator: cannot save accounts to " << options_.state_file->string() << std::endl;
  }
}

HttpResponse AuthService::SetConfig(const HttpRequest& request) {
  // Unlike SetDisabled, an empty body is not read as {}, so it fails to parse and is refused.
  json body = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) return HttpResponse::Error(400, "body is not a JSON object");
  // Every field is checked into these locals first, so a refused request changes nothing; {}
  // simply answers the current config.
  int64_t lifetime = token_lifetime_;
  std::string api_key = api_key_;
  std::string project_id = project_id_;
  for (const auto& [name, value] : body.items()) {
    if (name == "token_lifetime_seconds") {
      // The upper bound is 366 days: 366 × 24 × 3600 = 31622400 seconds; non-integers such as 60.5
      // are refused.
      if (!value.is_number_integer() || value.get<int64_t>() < 1 || value.get<int64_t>() > 366LL * 24 * 3600) {
        return HttpResponse::Error(400, "token_lifetime_seconds must be 1 to 31622400");
      }
      lifetime = value.get<int64_t>();
    } else if (name == "api_key" || name == "project_id") {
      // Length is capped at 256 bytes; the message names the field that failed.
      if (!value.is_string() || value.get<std::string>().size() > 256) {
        return HttpResponse::Error(400, name + " must be a string");
      }
      (name == "api_key" ? api_key : project_id) = value.get<std::string>();
    } else {
      return HttpResponse::Error(400, "unknown field \"" + name + "\"");
    }
  }
  // An empty project_id is refused, while an empty api_key is allowed and means any non-empty key
  // is accepted. None of this is saved to the state file.
  if (project_id.empty()) return HttpResponse::Error(400, "project_id must not be empty");
  token_lifetime_ = lifetime;
  api_key_ = api_key;
  project_id_ = project_id;
  return GetConfig();
}

HttpResponse AuthService::ListAccounts() const {
  json users = json::array();
  // Ordered by local id, the order of the std::map.
  for (const auto& [id, account] : accounts_) users.push_back(UserJson(account));
  return HttpResponse::Json(200, Dump({{"users", users}}));
}

HttpResponse AuthService::SetDisabled(const std::string& local_id, const HttpRequest& request) {
  auto it = accounts_.find(local_id);
  if (it == accounts_.end()) return HttpResponse::Error(404, "no such account");
  json body = json::parse(request.body.empty() ? "{}" : request.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) return HttpResponse::Error(400, "body is not a JSON object");
  auto flag = body.find("disabled");
  if (flag != body.end() && !flag->is_boolean()) return HttpResponse::Error(400, "disabled must be a boolean");
  // A body without "disabled" disables the account. {"disabled":false} re-enables it, but sessions
  // revoked earlier stay revoked.
  bool disabled = flag == body.end() || flag->get<bool>();
  it->second.disabled = disabled;
  if (disabled) Revoke(it->second, "USER_DISABLED");
  dirty_ = true;
  // Saved right here because control routes do not go through Serve.
  Save();
  return HttpResponse::Json(200, Dump(UserJson(it->second)));
}

HttpResponse AuthService::ExpireTokens(const HttpRequest& request) {
  json body = json::parse(request.body.empty() ? "{}" : request.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) return HttpResponse::Error(400, "body is not a JSON object");
  // Tokens issued up to now stop working; a token issued in this same second
  // after the call still works.
  tokens_valid_since_ = Now() + 1;
  return HttpResponse::Json(200, "{}");
}

HttpResponse AuthService::Mail() const {
  json messages = json::array();
  for (const MailEntry& entry : mail_) {
    // sentAt is in seconds, unlike the account times, which are milliseconds.
    json message = {{"requestType", entry.request_type}, {"email", entry.email},     {"oobCode", entry.oob_code},
                    {"localId", entry.local_id},         {"sentAt", entry.sent_at}};
    if (!entry.new_email.empty()) message["newEmail"] = entry.new_email;
    messages.push_back(message);
  }
  return HttpResponse::Json(200, Dump({{"messages", messages}}));
}

HttpResponse AuthService::SignUpNewUser(const json& body, const HttpRequest&) {
  std::string email = Member(body, "email");
  std::string password = Member(body, "password");
  std::string display_name = Member(body, "displayName");
  // With neither email nor password the result is an anonymous account: it has no email and no
  // providers, and its sign-in provider is "anonymous".
  if (email.empty() && password.empty()) {
    Account& account = NewAccount();
    account.display_name = display_name;
    return Answer(SignIn(account, "anonymous", "identitytoolkit#SignupNewUserResponse"));
  }
  // The order of these checks decides which error a request with several problems gets: email
  // first, then password.
  if (email.empty()) return AuthError("MISSING_EMAIL");
  if (!IsEmail(email)) return AuthError("INVALID_EMAIL");
  if (password.empty()) return AuthError("MISSING_PASSWORD");
  if (password.size() < kMinPasswordLength) return AuthError("WEAK_PASSWORD : Password should be at least 6 characters");
  // The email check ignores case, so "A@x" conflicts with an existing "a@x".
  if (FindByEmail(email) != nullptr) return AuthError("EMAIL_EXISTS");
  Account& account = NewAccount();
  account.email = email;
  account.display_name = display_name;
  SetPassword(account, password);
  // The password provider's federated id and email are both the email as typed; SetAccountInfo
  // keeps them in step when the email changes.
  account.providers.push_back({"password", email, email, display_name, ""});
  return Answer(SignIn(account, "password", "identitytoolkit#SignupNewUserResponse"));
}

HttpResponse AuthService::AccountsSignUp(const json& body, const HttpRequest& request) {
  // Without an ID token this route behaves exactly like signupNewUser.
  if (Member(body, "idToken").empty()) return SignUpNewUser(body, request);
  // With an ID token the email and password join that (anonymous) account.
  HttpResponse error;
  Account* account = Authenticate(body, &error);
  if (account == nullptr) return error;
  std::string email = Member(body, "email");
  std::string password = Member(body, "password");
  if (email.empty()) return AuthError("MISSING_EMAIL");
  if (!IsEmail(email)) return AuthError("INVALID_EMAIL");
  if (password.empty()) return AuthError("MISSING_PASSWORD");
  if (password.size() < kMinPasswordLength) return AuthError("WEAK_PASSWORD : Password should be at least 6 characters");
  Account* owner = FindByEmail(email);
  // An email already held by this same account, for example one taken from a federated provider,
  // is allowed.
  if (owner != nullptr && owner != account) return AuthError("EMAIL_EXISTS");
  // A second password is refused even when the new email differs; SetAccountInfo is the route for
  // changing one.
  if (account->Provider("password") != nullptr) return AuthError("PROVIDER_ALREADY_LINKED");
  account->email = email;
  SetPassword(*account, password);
  account->providers.push_back({"password", email, email, account->display_name, account->photo_url});
  return Answer(SignIn(*account, "password", "identitytoolkit#SignupNewUserResponse"));
}

HttpResponse AuthService::VerifyPassword(const json& body, const HttpRequest&) {
  std::string email = Member(body, "email");
  std::string password = Member(body, "password");
  if (email.empty()) return AuthError("MISSING_EMAIL");
  if (!IsEmail(email)) return AuthError("INVALID_EMAIL");
  if (password.empty()) return AuthError("MISSING_PASSWORD");
  Account* account = FindByEmail(email);
  // EMAIL_NOT_FOUND and INVALID_PASSWORD are told apart, and USER_DISABLED is reported only after
  // the password has matched.
  if (account == nullptr) return AuthError("EMAIL_NOT_FOUND");
  if (!PasswordMatches(*account, password)) return AuthError("INVALID_PASSWORD");
  if (account->disabled) return AuthError("USER_DISABLED");
  json out = SignIn(*account, "password", "identitytoolkit#VerifyPasswordResponse");
  out["registered"] = true;
  return Answer(out);
}

HttpResponse AuthService::VerifyCustomToken(const json& body, const HttpRequest&) {
  std::string token = Member(body, "token");
  if (token.empty()) return AuthError("MISSING_CUSTOM_TOKEN");
  // The custom token's claims are read through UnsignedJwtClaims; a "uid" of 1 to 128 characters
  // becomes the local id as-is, so it shares one id space with generated ids.
  std::optional<json> claims = UnsignedJwtClaims(token);
  if (!claims) return AuthError("INVALID_CUSTOM_TOKEN");
  std::string uid = Member(*claims, "uid");
  if (uid.empty() || uid.size() > 128) return AuthError("INVALID_CUSTOM_TOKEN");
  auto extra = claims->find("claims");
  if (extra != claims->end() && !extra->is_object()) return AuthError("INVALID_CUSTOM_TOKEN");
  // Counted before operator[], which inserts the account on first use; a new account has no email,
  // no password and no providers.
  bool is_new = accounts_.count(uid) == 0;
  Account& account = accounts_[uid];
  if (is_new) {
    account.local_id = uid;
    account.created_at_ms = Now() * 1000;
  }
  if (account.disabled) return AuthError("USER_DISABLED");
  // A "claims" object replaces the custom claims as a whole; leaving it out keeps the previous
  // ones.
  if (extra != claims->end()) account.custom_claims = *extra;
  dirty_ = true;
  json out = SignIn(account, "custom", "identitytoolkit#VerifyCustomTokenResponse");
  out["isNewUser"] = is_new;
  return Answer(out);
}

HttpResponse AuthService::VerifyAssertion(const json& body, const HttpRequest&) {
  if (Member(body, "requestUri").empty()) return AuthError("MISSING_REQUEST_URI");
  std::string post_body = Member(body, "postBody");
  if (post_body.empty()) return AuthError("MISSING_POST_BODY");
  std::map<std::string, std::string> form = FormFields(post_body);
  // operator[] on the form map yields "" for a field that is absent, so a missing providerId falls
  // into the error below.
  std::string provider = form["providerId"];
  if (provider.empty()) return AuthError("INVALID_IDP_RESPONSE : Provider id is missing");
  // The fake provider's credential: an unsigned token of the user's claims,
  // given as the ID token or the access token.
  std::string credential = !form["id_token"].empty() ? form["id_token"] : form["access_token"];
  std::optional<json> claims = UnsignedJwtClaims(credential);
  if (!claims || Member(*claims, "sub").empty()) return AuthError("INVALID_IDP_RESPONSE");
  ProviderInfo info{provider, Member(*claims, "sub"), Member(*claims, "email"), Member(*claims, "name"),
                    Member(*claims, "picture")};
  // Only a JSON boolean true counts as verified, and the flag is used only when a new account is
  // created.
  bool email_verified = claims->value("email_verified", false) == true;

  Account* linked_to = nullptr;
  if (!Member(body, "idToken").empty()) {
    HttpResponse error;
    linked_to = Authenticate(body, &error);
    if (linked_to == nullptr) return error;
  }
  Account* owner = FindByFederatedId(provider, info.federated_id);
  json out;
  bool is_new = false;
  Account* account = owner;
  // When linking, a federated id owned by another account is refused; one already on this account
  // just signs in again; otherwise the provider is added and fills an empty email.
  if (linked_to != nullptr) {
    if (owner != nullptr && owner != linked_to) return AuthError("FEDERATED_USER_ID_ALREADY_LINKED");
    account = linked_to;
    if (owner == nullptr) {
      account->providers.push_back(info);
      if (account->email.empty()) account->email = info.email;
    }
  } else if (owner == nullptr) {
    Account* same_email = info.email.empty() ? nullptr : FindByEmail(info.email);
    // Answered without a session and without changing any account.
    if (same_email != nullptr) {
      // One account per email: the user must first sign in the way the
      // account already knows, then link this provider.
      return Answer({{"kind", "identitytoolkit#VerifyAssertionResponse"},
                     {"providerId", provider},
                     {"federatedId", info.federated_id},
                     {"email", info.email},
                     {"needConfirmation", true},
                     {"verifiedProvider", json::array()},
                     {"rawUserInfo", Dump(*claims)}});
    }
    account = &NewAccount();
    account->email = info.email;
    account->email_verified = email_verified;
    account->display_name = info.display_name;
    account->photo_url = info.photo_url;
    account->providers.push_back(info);
    is_new = true;
  }
  // Also covers a linked or existing owner account; an account created just above is never
  // disabled.
  if (account->disabled) return AuthError("USER_DISABLED");
  dirty_ = true;
  // The provider id becomes sign_in_provider in the ID token and in the new refresh session.
  out = SignIn(*account, provider, "identitytoolkit#VerifyAssertionResponse");
  out["providerId"] = provider;
  out["federatedId"] = info.federated_id;
  // rawUserInfo is the claims as JSON text inside a string, not as a nested object.
  out["rawUserInfo"] = Dump(*claims);
  out["isNewUser"] = is_new;
  out["emailVerified"] = account->email_verified;
  if (!account->photo_url.empty()) out["photoUrl"] = account->photo_url;
  return Answer(out);
}

HttpResponse AuthService::GetAccountInfo(const json& body, const HttpRequest&) {
  HttpResponse error;
  Account* account = Authenticate(body, &error);
  if (account == nullptr) return error;
  // "users" always holds exactly one entry, the account the ID token names.
  return Answer({{"kind", "identitytoolkit#GetAccountInfoResponse"}, {"users", {UserJson(*account)}}});
}

HttpResponse AuthService::SetAccountInfo(const json& body, const HttpRequest&) {
  HttpResponse error;
  Account* account = Authenticate(body, &error);
  if (account == nullptr) return error;
  // Check everything before changing anything.
  std::string email = Member(body, "email");
  std::string password = Member(body, "password");
  // An email already on this same account passes; the check ignores case, like FindByEmail.
  if (!email.empty()) {
    if (!IsEmail(email)) return AuthError("INVALID_EMAIL");
    Account* owner = FindByEmail(email);
    if (owner != nullptr && owner != account) return AuthError("EMAIL_EXISTS");
  }
  // Any "password" key counts as a change; a non-string value reads as "" through Member and
  // therefore fails as weak.
  if (body.contains("password") && password.size() < kMinPasswordLength) {
    return AuthError("WEAK_PASSWORD : Password should be at least 6 characters");
  }
  std::vector<std::string> delete_attributes;
  std::vector<std::string> delete_providers;
  for (const char* name : {"deleteAttribute", "deleteProvider"}) {
    auto it = body.find(name);
    if (it == body.end()) continue;
    if (!it->is_array()) return AuthError("INVALID_JSON_PAYLOAD");
    // Every item must be a string, and an array of the wrong shape refuses the whole request
    // before anything changes.
    for (const json& item : *it) {
      if (!item.is_string()) return AuthError("INVALID_JSON_PAYLOAD");
      (std::string_view(name) == "deleteAttribute" ? delete_attributes : delete_providers)
          .push_back(item.get<std::string>());
    }
  }
  for (const std::string& attribute : delete_attributes) {
    // Only these four attribute names are accepted; any other name refuses the whole request.
    if (attribute != "DISPLAY_NAME" && attribute != "PHOTO_URL" && attribute != "EMAIL" && attribute != "PASSWORD") {
      return AuthError("INVALID_JSON_PAYLOAD");
    }
  }
  for (const std::string& provider : delete_providers) {
    // A provider can be removed only if it is linked; removing one twice in a list passes this
    // check, and erase_if then simply finds nothing the second time.
    if (account->Provider(provider) == nullptr) return AuthError("INVALID_PROVIDER_ID : Provider Id is not supported.");
  }

  // A present but non-string displayName or photoUrl sets the field to "".
  if (body.contains("displayName")) account->display_name = Member(body, "displayName");
  if (body.contains("photoUrl")) account->photo_url = Member(body, "photoUrl");
  // Deletions run after the plain sets, so sending displayName together with DISPLAY_NAME leaves
  // the name empty.
  for (const std::string& attribute : delete_attributes) {
    if (attribute == "DISPLAY_NAME") account->display_name.clear();
    if (attribute == "PHOTO_URL") account->photo_url.clear();
    if (attribute == "EMAIL") account->email.clear();
    // Clearing the hash alone makes has_password false; the stale salt stays until the next
    // SetPassword replaces it.
    if (attribute == "PASSWORD") account->password_hash_hex.clear();
  }
  for (const std::string& provider : delete_providers) {
    std::erase_if(account->providers, [&](const ProviderInfo& info) { return info.provider_id == provider; });
    if (provider == "password") account->password_hash_hex.clear();
  }
  bool revoke = false;
  // The comparison is case-sensitive, so a change that only differs in case still resets
  // verification and revokes sessions.
  if (!email.empty() && email != account->email) {
    account->email = email;
    account->email_verified = false;
    for (ProviderInfo& info : account->providers) {
      // Keeps the password provider's email and federated id equal to the new address.
      if (info.provider_id == "password") info.email = info.federated_id = email;
    }
    revoke = true;
  }
  if (body.contains("password")) {
    SetPassword(*account, password);
    // Runs after the email change, so a newly added password provider carries the new email; an
    // account with no email gets a hash but no password provider.
    if (account->Provider("password") == nullptr && !account->email.empty()) {
      account->providers.push_back({"password", account->email, account->email, account->display_name, ""});
    }
    revoke = true;
  }
  // Every existing refresh token of the account now answers TOKEN_EXPIRED.
  if (revoke) Revoke(*account, "TOKEN_EXPIRED");
  dirty_ = true;

  json out = {{"kind", "identitytoolkit#SetAccountInfoResponse"},
              {"localId", account->local_id},
              {"emailVerified", account->email_verified},
              {"providerUserInfo", json::array()}};
  if (!account->email.empty()) out["email"] = account->email;
  if (!account->display_name.empty()) out["displayName"] = account->display_name;
  if (!account->photo_url.empty()) out["photoUrl"] = account->photo_url;
  if (account->has_password()) out["passwordHash"] = kRedactedPasswordHash;
  for (const ProviderInfo& info : account->providers) out["providerUserInfo"].push_back(info.ToJson());
  // A fresh session is also given after a revoke, so the caller is not left without a working
  // token; its "iat" equals the new valid_since and therefore passes.
  if (body.value("returnSecureToken", false) == true || revoke) {
    std::string provider = account->Provider("password") != nullptr ? "password" : "custom";
    // The empty kind does not matter, because only these three members are copied into the answer.
    json session = SignIn(*account, provider, "");
    for (const char* name : {"idToken", "refreshToken", "expiresIn"}) out[name] = session[name];
  }
  return Answer(out);
}

HttpResponse AuthService::DeleteAccount(const json& body, const HttpRequest&) {
  HttpResponse error;
  Account* account = Authenticate(body, &error);
  if (account == nullptr) return error;
  // Revoke runs before the erase, so the account's refresh tokens stay in the map and answer
  // USER_NOT_FOUND from then on.
  Revoke(*account, "USER_NOT_FOUND");
  // Must come before the erase, while account still points into accounts_.
  std::erase_if(mail_, [&](const MailEntry& entry) { return entry.local_id == account->local_id; });
  accounts_.erase(account->local_id);
  dirty_ = true;
  return Answer({{"kind", "identitytoolkit#DeleteAccountResponse"}});
}

HttpResponse AuthService::GetOobConfirmationCode(const json& body, const HttpRequest&) {
  std::string type = Member(body, "requestType");
  MailEntry entry;
  entry.request_type = type;
  entry.sent_at = Now();
  // A password reset finds the account by email alone, without an ID token, and records the stored
  // email with its stored case.
  if (type == "PASSWORD_RESET") {
    std::string email = Member(body, "email");
    if (email.empty()) return AuthError("MISSING_EMAIL");
    if (!IsEmail(email)) return AuthError("INVALID_EMAIL");
    Account* account = FindByEmail(email);
    if (account == nullptr) return AuthError("EMAIL_NOT_FOUND");
    entry.email = account->email;
    entry.local_id = account->local_id;
  } else if (type == "VERIFY_EMAIL" || type == "VERIFY_AND_CHANGE_EMAIL") {
    HttpResponse error;
    Account* account = Authenticate(body, &error);
    if (account == nullptr) return error;
    entry.local_id = account->local_id;
    entry.email = account->email;
    if (type == "VERIFY_AND_CHANGE_EMAIL") {
      entry.new_email = Member(body, "newEmail");
      if (entry.new_email.empty()) return AuthError("MISSING_NEW_EMAIL");
      if (!IsEmail(entry.new_email)) return AuthError("INVALID_EMAIL");
      // The new email must be unused, even by this same account; the account is not changed here,
      // only the message is recorded.
      if (FindByEmail(entry.new_email) != nullptr) return AuthError("EMAIL_EXISTS");
    } else if (entry.email.empty()) {
      return AuthError("MISSING_EMAIL");
    }
  } else {
    // The type is cut to 64 bytes before it goes into the message.
    return AuthError("INVALID_REQ_TYPE : " + type.substr(0, 64));
  }
  entry.oob_code = NewOobCode();
  mail_.push_back(entry);
  // Answers with the address the message went to: the new email when there is one. No state-file
  // save follows, since mail is not persisted.
  return Answer({{"kind", "identitytoolkit#GetOobConfirmationCodeResponse"},
                 {"email", entry.new_email.empty() ? entry.email : entry.new_email}});
}

HttpResponse AuthService::CreateAuthUri(const json& body, const HttpRequest&) {
  std::string identifier = Member(body, "identifier");
  if (identifier.empty()) return AuthError("MISSING_IDENTIFIER");
  if (Member(body, "continueUri").empty()) return AuthError("MISSING_CONTINUE_URI");
  if (!IsEmail(identifier)) return AuthError("INVALID_IDENTIFIER");
  // "registered" is true whenever some account holds the email, ignoring case, even one with no
  // providers.
  Account* account = FindByEmail(identifier);
  json providers = json::array();
  json methods = json::array();
  if (account != nullptr) {
    for (const ProviderInfo& info : account->providers) {
      providers.push_back(info.provider_id);
      // The method name is the provider id in each case.
      methods.push_back(info.provider_id == "password" ? "password" : info.provider_id);
    }
  }
  json out = {{"kind", "identitytoolkit#CreateAuthUriResponse"},
              {"registered", account != nullptr},
              {"sessionId", Base64UrlEncode(RandomBytes(12))}};
  if (!providers.empty()) {
    out["allProviders"] = providers;
    out["signinMethods"] = methods;
  }
  return Answer(out);
}

HttpResponse AuthService::Token(const json& body, const HttpRequest&) {
  // JSON clients send camelCase and form-encoded OAuth clients send snake_case; when both are
  // given, camelCase wins.
  std::string grant = Member(body, "grantType");
  if (grant.empty()) grant = Member(body, "grant_type");
  std::string refresh = Member(body, "refreshToken");
  if (refresh.empty()) refresh = Member(body, "refresh_token");
  if (grant.empty()) return AuthError("MISSING_GRANT_TYPE");
  if (grant != "refresh_token") return AuthError("INVALID_GRANT_TYPE");
  if (refresh.empty()) return AuthError("MISSING_REFRESH_TOKEN");
  auto session = refresh_tokens_.find(Sha256Hex(refresh));
  if (session == refresh_tokens_.end()) return AuthError("INVALID_REFRESH_TOKEN");
  // A revoked session answers with the reason Revoke stored, such as TOKEN_EXPIRED, USER_DISABLED
  // or USER_NOT_FOUND.
  if (!session->second.revoked.empty()) return AuthError(session->second.revoked);
  auto account = accounts_.find(session->second.local_id);
  if (account == accounts_.end()) return AuthError("USER_NOT_FOUND");
  if (account->second.disabled) return AuthError("USER_DISABLED");
  // A new ID token with a fresh "iat", so refreshing recovers from ExpireTokens. The refresh token
  // is answered back unchanged, and no state changes, so nothing is saved.
  std::string id_token = IssueIdToken(account->second, session->second.sign_in_provider);
  return Answer({{"access_token", id_token},
                 {"expires_in", std::to_string(token_lifetime_)},
                 {"token_type", "Bearer"},
                 {"refresh_token", refresh},
                 {"id_token", id_token},
                 {"user_id", account->second.local_id},
                 {"project_id", project_id_}});
}

}  // namespace

IdTokenVerifier AddAuthRoutes(Emulator& emulator, AuthOptions options) {
  // The service lives as long as any route closure holds it, and its constructor runs Load once.
  auto service = std::make_shared<AuthService>(std::move(options));
  Router& router = emulator.router();
  using Method = HttpResponse (AuthService::*)(const json&, const HttpRequest&);
  // Every service route goes through Serve, so it gets the API-key check, the Date header and the
  // save.
  auto add = [&](const std::string& path, Method method) {
    router.Add("POST", path, [service, method](const HttpRequest& request, const RouteParams&) {
      return service->Serve(request, method);
    });
  };
  const std::pair<const char*, Method> kRelyingPartyMethods[] = {
      {"signupNewUser", &AuthService::SignUpNewUser},
      {"verifyPassword", &AuthService::VerifyPassword},
      {"verifyCustomToken", &AuthService::VerifyCustomToken},
      {"verifyAssertion", &AuthService::VerifyAssertion},
      {"getAccountInfo", &AuthService::GetAccountInfo},
      {"setAccountInfo", &AuthService::SetAccountInfo},
      {"deleteAccount", &AuthService::DeleteAccount},
      {"getOobConfirmationCode", &AuthService::GetOobConfirmationCode},
      {"createAuthUri", &AuthService::CreateAuthUri},
  };
  // Each of the 9 methods is registered under both bases, giving 18 routes; with 2 sign-up and 2
  // token paths that makes 22 service routes, all POST.
  for (const char* base : kRelyingPartyBases) {
    for (const auto& [name, method] : kRelyingPartyMethods) add(std::string(base) + name, method);
  }
  for (const char* path : kSignUpPaths) add(path, &AuthService::AccountsSignUp);
  for (const char* path : kTokenPaths) add(path, &AuthService::Token);

  // Control routes call the service directly: no API key, no Date header and no automatic save.
  router.Add("GET", "/control/auth", [service](const HttpRequest&, const RouteParams&) { return service->GetConfig(); });
  router.Add("POST", "/control/auth",
             [service](const HttpRequest& request, const RouteParams&) { return service->SetConfig(request); });
  router.Add("GET", "/control/auth/accounts",
             [service](const HttpRequest&, const RouteParams&) { return service->ListAccounts(); });
  router.Add("POST", "/control/auth/accounts/{local_id}:disable",
             [service](const HttpRequest& request, const RouteParams& params) {
               // local_id is the {local_id} path segment, given to SetDisabled as-is.
               return service->SetDisabled(params.at("local_id"), request);
             });
  router.Add("POST", "/control/auth/expire_tokens",
             [service](const HttpRequest& request, const RouteParams&) { return service->ExpireTokens(request); });
  router.Add("GET", "/control/auth/mail", [service](const HttpRequest&, const RouteParams&) { return service->Mail(); });
  router.Add("DELETE", "/control/auth/mail",
             [service](const HttpRequest&, const RouteParams&) { return service->ClearMail(); });
  router.Add("GET", "/control/auth/public_key",
             [service](const HttpRequest&, const RouteParams&) { return service->PublicKey(); });
  // An emulator reset runs Reset, which also empties the state file.
  emulator.OnReset([service] { service->Reset(); });
  // Other services can use this to accept ID tokens signed by this service's signer.
  return service->verifier();
}

}  // namespace quillmere::emulator
