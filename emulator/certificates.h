// A throw-away certificate authority and a server certificate it issued, made
// fresh at every start so that no key ever leaves the process except the CA
// certificate that clients are told to trust.
#ifndef QUILLMERE_EMULATOR_CERTIFICATES_H_
#define QUILLMERE_EMULATOR_CERTIFICATES_H_

#include <string>

namespace quillmere::emulator {

struct TestCertificates {
  std::string ca_certificate_pem;
  // Issued by the CA for IP address 127.0.0.1 and DNS name localhost.
  std::string server_certificate_pem;
  std::string server_private_key_pem;  // PKCS#8, unencrypted; kept in memory only
};

// EC P-256 keys (RSA 2048 with QUILLMERE_EMULATOR_KEY=rsa in the environment,
// for clients whose platform cannot check every ECDSA signature), SHA-256
// signatures, valid from an hour ago for 30 days.
// Throws std::runtime_error with OpenSSL's error text on failure.
TestCertificates GenerateTestCertificates();

}  // namespace quillmere::emulator

#endif  // QUILLMERE_EMULATOR_CERTIFICATES_H_
