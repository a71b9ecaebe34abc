// ID tokens of the emulator's identity service: RS256-signed JWTs under a key
// pair generated at start, and the verifier other emulated services (the
// database) use to check the tokens clients present. Also the unsigned tokens
// ("alg":"none") the emulator takes in place of custom tokens and of a
// federated provider's credentials, since no real signer is at hand.
#ifndef QUILLMERE_EMULATOR_ID_TOKENS_H_
#define QUILLMERE_EMULATOR_ID_TOKENS_H_

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "emulator/base64url.h"

namespace quillmere::emulator {

// "header.payload." with header {"alg":"none","typ":"JWT"}.
std::string MakeUnsignedJwt(const nlohmann::json& claims);
// The payload of an unsigned JWT, if `token` is one whose payload is a JSON
// object; a signed token is refused, since its signature cannot be checked.
std::optional<nlohmann::json> UnsignedJwtClaims(std::string_view token);

enum class IdTokenError {
  kNone,
  kMalformed,     // not three base64url parts of JSON, or not RS256
  kBadSignature,  // not signed by this key
  kExpired,       // "exp" at or before now
};

// Checks tokens against one public key. Copyable, immutable, safe to use
// from any thread.
class IdTokenVerifier {
 public:
  // Throws std::invalid_argument when `public_key_pem` holds no RSA public key.
  explicit IdTokenVerifier(std::string_view public_key_pem);

  // The claims of a token signed by the key and not expired at `now_seconds`
  // (seconds since the epoch); nullopt and `*error` set otherwise.
  std::optional<nlohmann::json> Verify(std::string_view token, int64_t now_seconds,
                                       IdTokenError* error = nullptr) const;

 private:
  std::shared_ptr<void> key_;  // EVP_PKEY
};

// Generates an RSA-2048 key pair; the private key never leaves the object.
class IdTokenSigner {
 public:
  IdTokenSigner();

  // header {"alg":"RS256","kid":key_id(),"typ":"JWT"}, the claims as given.
  std::string Sign(const nlohmann::json& claims) const;
  const std::string& public_key_pem() const { return public_key_pem_; }
  const std::string& key_id() const { return key_id_; }
  IdTokenVerifier verifier() const { return IdTokenVerifier(public_key_pem_); }

 private:
  std::shared_ptr<void> key_;  // EVP_PKEY
  std::string public_key_pem_;
  std::string key_id_;
};

}  // namespace quillmere::emulator

#endif  // QUILLMERE_EMULATOR_ID_TOKENS_H_
