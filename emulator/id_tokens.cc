/*
 * Builds and checks JWTs with OpenSSL. It makes and reads unsigned "alg":"none" tokens with no
 * key, signs RS256 tokens with a freshly generated RSA key, and verifies a token's signature and
 * then its expiry against a PEM public key. Keys sit in a shared_ptr<void> with an EVP_PKEY_free
 * deleter, so copies share one key, and Key casts it back for OpenSSL calls. The signer exports
 * its public key as PEM and the verifier parses that text, so the two meet only through it.
 */
#include "emulator/id_tokens.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

namespace quillmere::emulator {
namespace {

using nlohmann::json;

EVP_PKEY* Key(const std::shared_ptr<void>& key) { return static_cast<EVP_PKEY*>(key.get()); }

// The deleter frees the EVP_PKEY when the last copy of the pointer goes, so copied signers and
// verifiers share one key.
std::shared_ptr<void> Own(EVP_PKEY* key) {
  return std::shared_ptr<void>(key, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
}

// A part must base64url-decode and parse as a JSON object. Parsing without exceptions turns bad
// JSON into a discarded value, which is mapped to nullopt.
std::optional<json> ParseObject(std::string_view base64) {
  std::optional<std::string> text = Base64UrlDecode(base64);
  if (!text) return std::nullopt;
  json value = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// The replace handler stops invalid UTF-8 in claims from making dump throw.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace


// The trailing '.' leaves the signature part empty.
std::string MakeUnsignedJwt(const json& claims) {
  return Base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + Base64UrlEncode(Dump(claims)) + ".";
}

// Exactly two dots are required, with the second one last, so "h.p." passes and "h.p.sig" is
// refused. The header's alg must be "none", which turns away RS256 tokens even when their
// signature part is empty.
std::optional<json> UnsignedJwtClaims(std::string_view token) {
  size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos || second + 1 != token.size()) return std::nullopt;
  std::optional<json> header = ParseObject(token.substr(0, first));
  if (!header || header->value("alg", json()) != "none") return std::nullopt;
  return ParseObject(token.substr(first + 1, second - first - 1));
}

// Reads the PEM from a memory BIO. A parse failure or a non-RSA key throws, and OpenSSL's error
// queue is cleared first so its entries do not linger into later calls.
IdTokenVerifier::IdTokenVerifier(std::string_view public_key_pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())),
                                                &BIO_free);
  EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  ERR_clear_error();
  if (key == nullptr || EVP_PKEY_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    throw std::invalid_argument("not an RSA public key");
  }
  key_ = Own(key);
}

std::optional<json> IdTokenVerifier::Verify(std::string_view token, int64_t now_seconds, IdTokenError* error) const {
  auto fail = [error](IdTokenError why) -> std::optional<json> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  size_t first = token.find('.');
  // Exactly two dots are needed: a missing first or second dot, or a third dot as in "a.b.c.d", is
  // malformed.
  size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return fail(IdTokenError::kMalformed);
  }
  std::optional<json> header = ParseObject(token.substr(0, first));
  std::optional<json> claims = ParseObject(token.substr(first + 1, second - first - 1));
  std::optional<std::string> signature = Base64UrlDecode(token.substr(second + 1));
  // alg must be RS256 before any signature work, so an alg none token with a signature is
  // malformed rather than badly signed.
  if (!header || !claims || !signature || header->value("alg", json()) != "RS256") {
    return fail(IdTokenError::kMalformed);
  }
  // The signature covers the header and payload exactly as they appear in the token, the dot
  // between them included.
  std::string_view signed_part = token.substr(0, second);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Each OpenSSL step must return 1; a signature of the wrong length or content fails the final
  // verify.
  bool good = context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, Key(key_)) == 1 &&
              EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                               signature->size(), reinterpret_cast<const unsigned char*>(signed_part.data()),
                               signed_part.size()) == 1;
  ERR_clear_error();
  if (!good) return fail(IdTokenError::kBadSignature);
  // Expiry is checked only after the signature, so a forged token reports kBadSignature rather
  // than kExpired. A missing or non-integer exp is malformed, and an exp equal to now counts as
  // expired: exp 4600 verifies at 4599 but not at 4600.
  auto exp = claims->find("exp");
  if (exp == claims->end() || !exp->is_number_integer()) return fail(IdTokenError::kMalformed);
  if (exp->get<int64_t>() <= now_seconds) return fail(IdTokenError::kExpired);
  if (error != nullptr) *error = IdTokenError::kNone;
  return claims;
}

// Each signer generates its own key pair, so tokens from one signer fail under another signer's
// verifier.
IdTokenSigner::IdTokenSigner() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (key == nullptr) {
    ERR_clear_error();
    throw std::runtime_error("cannot generate the ID token key");
  }
  key_ = Own(key);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) throw std::runtime_error("cannot write the ID token key");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  public_key_pem_.assign(data, static_cast<size_t>(size));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(public_key_pem_.data()), public_key_pem_.size(), digest);
  // The key id is the base64url of the first 12 bytes of the SHA-256 of the PEM text, which fixes
  // it for one key; 12 bytes encode to 16 characters.
  key_id_ = Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest), 12));
}

std::string IdTokenSigner::Sign(const json& claims) const {
  json header = {{"alg", "RS256"}, {"kid", key_id_}, {"typ", "JWT"}};
  std::string signed_part = Base64UrlEncode(Dump(header)) + "." + Base64UrlEncode(Dump(claims));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The first EVP_DigestSign, with a null buffer, only reports the largest signature size. The
  // second writes the signature and sets size to its real length.
  size_t size = 0;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, Key(key_)) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(signed_part.data()),
                     signed_part.size()) != 1) {
    ERR_clear_error();
    throw std::runtime_error("cannot sign an ID token");
  }
  std::vector<unsigned char> signature(size);
  if (EVP_DigestSign(context.get(), signature.data(), &size, reinterpret_cast<const unsigned char*>(signed_part.data()),
                     signed_part.size()) != 1) {
    ERR_clear_error();
    throw std::runtime_error("cannot sign an ID token");
  }
  return signed_part + "." +
         Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(signature.data()), size));
}

}  // namespace quillmere::emulator
