// A certificate authority and a one-answer HTTPS server made inside a test,
// for checking that the transport refuses certificates it must not trust:
// issued by a CA it was not told about, or issued for another host.
//
// The server answers every request that completes a TLS handshake with
// "200 OK" and the body "tls-ok", closing the connection after each. It
// listens on 127.0.0.1 and serves from its own thread until destroyed.
#ifndef QUILLMERE_REST_TESTING_TLS_TEST_SERVER_H_
#define QUILLMERE_REST_TESTING_TLS_TEST_SERVER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace firebase {
namespace rest {
namespace testing {

// EC P-256, SHA-256, valid from an hour ago for a day. Throws
// std::runtime_error when OpenSSL fails.
class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(const std::string& common_name);
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  // Writes the CA certificate as PEM; returns the path.
  std::string WritePem(const std::string& path) const;

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

class TlsTestServer {
 public:
  // The server's certificate is issued by `ca` for `subject_alt_name`, in
  // OpenSSL's notation: "IP:127.0.0.1" or "DNS:other.invalid".
  TlsTestServer(const TestCertificateAuthority& ca, const std::string& subject_alt_name);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  uint16_t port() const { return port_; }
  // Handshakes that completed so far.
  int handshakes() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace testing
}  // namespace rest
}  // namespace firebase

#endif  // QUILLMERE_REST_TESTING_TLS_TEST_SERVER_H_
