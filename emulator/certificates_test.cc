/*
 * Checks the generated certificates with OpenSSL the way a TLS client would: it parses the PEM,
 * verifies the server certificate against a store holding only the CA, and matches loopback names.
 * The fixture generates one set per test suite in SetUpTestSuite and shares it through a static
 * pointer. The RSA test and the fresh-authority test generate their own sets. The checks cover the
 * key type switch, CA versus leaf roles, accepted and refused names, the key matching its
 * certificate, and certificates from separate runs not trusting each other.
 */
#include "emulator/certificates.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <memory>

namespace quillmere::emulator {
namespace {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using CertPtr = std::unique_ptr<X509, X509Free>;

// Returns null when the text holds no parseable certificate; the tests catch that with ASSERT_TRUE
// before using the pointer.
CertPtr ReadCertificate(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  return CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// Verifies `leaf` against `ca` alone, as a client given only the CA file does.
int VerifyAgainst(X509* leaf, X509* ca) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
  // The store takes its own reference to ca, so the caller keeps ownership of both certificates.
  X509_STORE_add_cert(store.get(), ca);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
  X509_STORE_CTX_init(ctx.get(), store.get(), leaf, nullptr);
  // The SSL server purpose makes verification also check extended key usage, so a leaf without
  // serverAuth would fail here.
  X509_VERIFY_PARAM_set_purpose(X509_STORE_CTX_get0_param(ctx.get()), X509_PURPOSE_SSL_SERVER);
  // Returns X509_V_OK or OpenSSL's verification error code, so a failing EXPECT_EQ prints which
  // check failed.
  return X509_verify_cert(ctx.get()) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx.get());
}

// The RSA variant the Windows test run asks for: the same chain, RSA keys.
TEST(CertificatesKeyTypeTest, RsaOnRequestChainsToTheCaAsWell) {
  setenv("QUILLMERE_EMULATOR_KEY", "rsa", 1);
  TestCertificates rsa = GenerateTestCertificates();
  // Cleared right after generation so the other tests get the default P-256 keys.
  unsetenv("QUILLMERE_EMULATOR_KEY");
  CertPtr ca = ReadCertificate(rsa.ca_certificate_pem);
  CertPtr server = ReadCertificate(rsa.server_certificate_pem);
  ASSERT_TRUE(ca);
  ASSERT_TRUE(server);
  EXPECT_EQ(VerifyAgainst(server.get(), ca.get()), X509_V_OK);
  EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(server.get())), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(ca.get())), EVP_PKEY_RSA);
  EXPECT_EQ(X509_check_ip_asc(server.get(), "127.0.0.1", 0), 1);
}

class CertificatesTest : public ::testing::Test {
 protected:
  // One generation serves every test in the suite; TearDownTestSuite deletes it.
  static void SetUpTestSuite() { generated_ = new TestCertificates(GenerateTestCertificates()); }
  static void TearDownTestSuite() { delete generated_; }
  static TestCertificates* generated_;
};
TestCertificates* CertificatesTest::generated_ = nullptr;

TEST_F(CertificatesTest, ServerCertificateChainsToTheCaForLoopbackNamesOnly) {
  CertPtr ca = ReadCertificate(generated_->ca_certificate_pem);
  CertPtr server = ReadCertificate(generated_->server_certificate_pem);
  ASSERT_TRUE(ca);
  ASSERT_TRUE(server);
  EXPECT_EQ(VerifyAgainst(server.get(), ca.get()), X509_V_OK);
  // X509_check_ca gives 1 for the CA, from its CA:TRUE basic constraints, and 0 for the server
  // certificate, marked CA:FALSE.
  EXPECT_EQ(X509_check_ca(ca.get()), 1);
  EXPECT_EQ(X509_check_ca(server.get()), 0) << "the server certificate must not issue others";
  // Verifying in reverse, with the server certificate as trust anchor, must fail because it is not
  // a CA and did not sign the CA.
  EXPECT_NE(VerifyAgainst(ca.get(), server.get()), X509_V_OK);

  struct Name {
    const char* text;
    bool ip;
    bool matches;
  };
  // Only the two subject alternative names match. Other IPv4 loopback addresses, IPv6 loopback and
  // names under or beside localhost are refused, since the SAN holds no wildcard.
  const Name names[] = {
      {"127.0.0.1", true, true},       {"localhost", false, true},     {"127.0.0.2", true, false},
      {"::1", true, false},            {"example.com", false, false},  {"localhost.localdomain", false, false},
      {"sub.localhost", false, false},
  };
  for (const Name& name : names) {
    SCOPED_TRACE(name.text);
    // IP strings go through X509_check_ip_asc and names through X509_check_host; both return 1 on
    // a match.
    int result = name.ip ? X509_check_ip_asc(server.get(), name.text, 0)
                         : X509_check_host(server.get(), name.text, 0, 0, nullptr);
    EXPECT_EQ(result == 1, name.matches);
  }
}

TEST_F(CertificatesTest, KeyBelongsToTheServerCertificate) {
  CertPtr server = ReadCertificate(generated_->server_certificate_pem);
  const std::string& pem = generated_->server_private_key_pem;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                          &EVP_PKEY_free);
  ASSERT_TRUE(key);
  // Returns 1 only when the key's public half equals the certificate's public key.
  EXPECT_EQ(X509_check_private_key(server.get(), key.get()), 1);
  // Neither certificate PEM may carry a private key block.
  EXPECT_EQ(generated_->ca_certificate_pem.find("PRIVATE"), std::string::npos);
  EXPECT_EQ(generated_->server_certificate_pem.find("PRIVATE"), std::string::npos);
}

TEST_F(CertificatesTest, EveryStartMakesANewAuthority) {
  TestCertificates other = GenerateTestCertificates();
  EXPECT_NE(other.ca_certificate_pem, generated_->ca_certificate_pem);
  EXPECT_NE(other.server_private_key_pem, generated_->server_private_key_pem);
  CertPtr our_server = ReadCertificate(generated_->server_certificate_pem);
  CertPtr their_ca = ReadCertificate(other.ca_certificate_pem);
  // A server certificate from one run must not verify against another run's CA, whose key differs.
  EXPECT_NE(VerifyAgainst(our_server.get(), their_ca.get()), X509_V_OK);
}

}  // namespace
}  // namespace quillmere::emulator
