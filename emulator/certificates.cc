/*
 * Builds a fresh two-level chain in memory with OpenSSL: a self-signed CA and a server certificate
 * it signs for the loopback address. GenerateTestCertificates drives the helpers in a fixed order.
 * NewKey comes first, then NewCertificate sets serial, validity, names and public key, then
 * AddExtension calls, then X509_sign, and the results become PEM only after signing. Every OpenSSL
 * failure goes through Check or Fail, which throw std::runtime_error. The unique_ptr aliases free
 * each object on every exit path, including those throws. The CA private key is never written out
 * and is freed when the function returns.
 */
#include "emulator/certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace quillmere::emulator {
namespace {

// Turns an OpenSSL free function given as a template argument into a unique_ptr deleter, so each
// alias below releases its object with the matching call.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// Offsets from now passed to X509_gmtime_adj: notBefore lies 3600 seconds back, and notAfter lies
// 30 * 86400 = 2592000 seconds ahead.
constexpr long kValidBeforeNowSeconds = 60 * 60;
constexpr long kValidAfterNowSeconds = 30L * 24 * 60 * 60;

// Appends the text of the oldest queued OpenSSL error, if there is one, then clears the whole
// queue so a stale error is not reported with a later failure.
[[noreturn]] void Fail(const char* what) {
  std::string message = std::string("certificate generation: ") + what;
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    message += ": ";
    message += text;
  }
  ERR_clear_error();
  throw std::runtime_error(message);
}

// The OpenSSL calls used here return 1 on success and 0 or a negative value on failure, so
// anything at or below zero throws.
void Check(int ok, const char* what) {
  if (ok <= 0) Fail(what);
}

// P-256 keys, or RSA ones with QUILLMERE_EMULATOR_KEY=rsa: Windows' chain
// check under Wine (libcurl's Schannel in the Windows test run) now and then
// rejects the signature of an ECDSA certificate (CERT_TRUST_IS_NOT_SIGNATURE_VALID),
// never an RSA one.
KeyPtr NewKey() {
  // Only the exact value rsa switches the key type; an unset variable or any other value gives
  // P-256.
  const char* type = std::getenv("QUILLMERE_EMULATOR_KEY");
  if (type != nullptr && std::string_view(type) == "rsa") {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
    if (!key) Fail("RSA key generation");
    return key;
  }
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) Fail("EC key generation");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // Setting issuer and subject in the context lets "hash" compute the subject key identifier from
  // the subject's public key and lets "keyid:always" copy the issuer's identifier. Both therefore
  // need NewCertificate to have set the public key first.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // The extension text itself becomes the failure description, so the error names the string
  // OpenSSL rejected.
  if (!ext) Fail(value);
  // An index of -1 appends the extension after those already present.
  Check(X509_add_ext(cert, ext.get(), -1), "add extension");
}

// A certificate for `subject_key` named `common_name`, ready for extensions
// and signing. `issuer == nullptr` makes it self-issued.
CertPtr NewCertificate(EVP_PKEY* subject_key, const char* common_name, X509* issuer) {
  CertPtr cert(X509_new());
  if (!cert) Fail("X509_new");
  Check(X509_set_version(cert.get(), X509_VERSION_3), "set version");

  // A random positive 127-bit serial keeps certificates from different runs
  // distinct to anyone who caches by issuer and serial.
  unsigned char serial_bytes[16];
  Check(RAND_bytes(serial_bytes, sizeof(serial_bytes)), "random serial");
  // Clearing the top bit keeps the 16-byte value below 2^127, so it encodes as a positive DER
  // integer of at most 16 octets.
  serial_bytes[0] &= 0x7f;
  std::unique_ptr<BIGNUM, Deleter<BN_free>> serial(BN_bin2bn(serial_bytes, sizeof(serial_bytes), nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) Fail("set serial");

  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kValidBeforeNowSeconds) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidAfterNowSeconds)) {
    Fail("set validity");
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  Check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("quillmere emulator"), -1, -1, 0),
        "set organisation");
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                                   -1, -1, 0),
        "set common name");
  // A self-issued certificate uses its own subject as issuer; otherwise the issuer's subject name
  // is copied, and chain building matches the server certificate to the CA by that name.
  Check(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name), "set issuer");
  Check(X509_set_pubkey(cert.get(), subject_key), "set public key");
  return cert;
}

// Copies the memory BIO's buffer into the string before the BIO is freed, because BIO_get_mem_data
// returns a pointer into the BIO's own storage.
std::string CertificatePem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_X509(bio.get(), cert)) Fail("write certificate");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// Works like CertificatePem; with no cipher given, the key PEM is written unencrypted.
std::string PrivateKeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) Fail("write key");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

TestCertificates GenerateTestCertificates() {
  KeyPtr ca_key = NewKey();
  CertPtr ca = NewCertificate(ca_key.get(), "quillmere emulator test CA", nullptr);
  // pathlen:0 lets the CA sign end-entity certificates only. The CA passes itself as issuer
  // because it is self-signed.
  AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  Check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()), "sign CA");

  KeyPtr server_key = NewKey();
  CertPtr server = NewCertificate(server_key.get(), "127.0.0.1", ca.get());
  AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  AddExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
  // Needs the CA's subject key identifier, added before the CA was signed, because keyid:always
  // copies it from the issuer and fails without it.
  AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  // Signed with the CA's key, not the server's, so the server certificate chains to the CA.
  Check(X509_sign(server.get(), ca_key.get(), EVP_sha256()), "sign server certificate");

  TestCertificates out;
  out.ca_certificate_pem = CertificatePem(ca.get());
  out.server_certificate_pem = CertificatePem(server.get());
  // Only the server key is exported; ca_key is freed on return.
  out.server_private_key_pem = PrivateKeyPem(server_key.get());
  return out;
}

}  // namespace quillmere::emulator
