#include "rest/testing/tls_test_server.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace firebase {
namespace rest {
namespace testing {
namespace {

#if defined(_WIN32)
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket socket) { closesocket(socket); }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void CloseSocket(Socket socket) { close(socket); }
#endif

// Takes the oldest entry of OpenSSL's error queue into a fixed, zeroed buffer, so the exception
// text is `what` followed by OpenSSL's reason for the failure.
[[noreturn]] void Throw(const char* what) {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof(text));
  throw std::runtime_error(std::string(what) + ": " + text);
}

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // Naming both issuer and subject lets extensions derived from either be computed, such as the
  // subject key identifier given as "hash".
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr || !X509_add_ext(certificate, extension, -1)) Throw("extension");
  X509_EXTENSION_free(extension);
}

// A certificate for `key` named `common_name`, signed by `issuer_key`; the
// issuer is the certificate itself when `issuer` is null.
X509* MakeCertificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                      long serial) {
  X509* certificate = X509_new();
  if (certificate == nullptr) Throw("X509_new");
  // Version value 2 is X.509 v3, which is needed to carry extensions; the validity window starts
  // an hour in the past so small clock differences between client and server do not reject a fresh
  // certificate.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  // For a self-signed certificate the issuer name is its own subject name; otherwise it is copied
  // from the issuer's subject, which is what chain building matches on.
  X509_set_issuer_name(certificate, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  return certificate;
}

// Must run after the last AddExtension, because the signature covers the extensions; one added
// later would invalidate it.
void Sign(X509* certificate, EVP_PKEY* key) {
  if (X509_sign(certificate, key, EVP_sha256()) == 0) Throw("X509_sign");
}

}  // namespace

struct TestCertificateAuthority::Impl {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  // Starts at 2 because the CA certificate itself takes serial 1; each server issued by this CA
  // takes the next number.
  long next_serial = 2;
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& common_name) : impl_(new Impl) {
  impl_->key = EVP_EC_gen("P-256");
  if (impl_->key == nullptr) Throw("EVP_EC_gen");
  X509* certificate = MakeCertificate(impl_->key, common_name, nullptr, nullptr, 1);
  impl_->certificate = certificate;
  // The certificate is issuer and subject of its own extensions; CA:TRUE together with keyCertSign
  // is what lets a verifier accept it as the signer of the servers' certificates.
  AddExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(certificate, certificate, NID_subject_key_identifier, "hash");
  Sign(certificate, impl_->key);
}

TestCertificateAuthority::~TestCertificateAuthority() {
  // Only the OpenSSL objects are freed here; the Impl struct itself goes when impl_ is destroyed
  // after this body.
  X509_free(impl_->certificate);
  EVP_PKEY_free(impl_->key);
}

std::string TestCertificateAuthority::WritePem(const std::string& path) const {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  bool written = PEM_write_X509(file, impl_->certificate) == 1;
  // The file is closed before a failed write throws, so no handle stays open on either path.
  std::fclose(file);
  if (!written) Throw("PEM_write_X509");
  return path;
}

struct TlsTestServer::Impl {
  SSL_CTX* context = nullptr;
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  Socket listener = kNoSocket;
  std::atomic<bool> stopping{false};
  std::atomic<int> handshakes{0};

  void Serve() {
    while (!stopping.load()) {
      Socket connection = accept(listener, nullptr, nullptr);
      // An accept error while not stopping is retried; once the destructor has set the flag and
      // woken accept, the loop returns instead.
      if (connection == kNoSocket) {
        if (stopping.load()) return;
        continue;
      }
      SSL* ssl = SSL_new(context);
      SSL_set_fd(ssl, static_cast<int>(connection));
      // A connection whose handshake fails, for example because the client rejected the
      // certificate, is freed and closed without being counted, so handshakes() tells tests
      // whether verification let a client through.
      if (SSL_accept(ssl) == 1) {
        handshakes.fetch_add(1);
        std::string request;
        char buffer[1024];
        // Reads only until the end of the request headers or until the peer stops sending; the
        // request content itself is ignored.
        while (request.find("\r\n\r\n") == std::string::npos) {
          int count = SSL_read(ssl, buffer, sizeof(buffer));
          if (count <= 0) break;
          request.append(buffer, count);
        }
        static const char kAnswer[] =
            "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\ntls-ok";
        // sizeof minus one leaves out the string's terminating NUL; the Content-Length of 6
        // matches the six bytes of "tls-ok".
        SSL_write(ssl, kAnswer, sizeof(kAnswer) - 1);
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      CloseSocket(connection);
    }
  }
};

TlsTestServer::TlsTestServer(const TestCertificateAuthority& ca, const std::string& subject_alt_name)
    : impl_(new Impl) {
#if defined(_WIN32)
  // The static initialiser runs WSAStartup once per process, however many servers are made.
  static const bool sockets_ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!sockets_ready) throw std::runtime_error("WSAStartup failed");
#else
  // A client that gives up mid-handshake must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  TestCertificateAuthority::Impl* issuer = ca.impl();
  impl_->key = EVP_EC_gen("P-256");
  if (impl_->key == nullptr) Throw("EVP_EC_gen");
  // The CA arrives by const reference, but its serial counter still advances through the Impl
  // pointer: two servers issued by one CA get serials 2 and 3.
  impl_->certificate = MakeCertificate(impl_->key, "tls test server", issuer->certificate, issuer->key,
                                       issuer->next_serial++);
  AddExtension(impl_->certificate, issuer->certificate, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(impl_->certificate, issuer->certificate, NID_ext_key_usage, "serverAuth");
  AddExtension(impl_->certificate, issuer->certificate, NID_subject_alt_name, subject_alt_name.c_str());
  Sign(impl_->certificate, issuer->key);

  impl_->context = SSL_CTX_new(TLS_server_method());
  if (impl_->context == nullptr || SSL_CTX_use_certificate(impl_->context, impl_->certificate) != 1 ||
      SSL_CTX_use_PrivateKey(impl_->context, impl_->key) != 1) {
    Throw("server context");
  }

  // The zeroed address leaves the port at 0, so bind takes a free port; getsockname then writes
  // the chosen port back into the same address.
  impl_->listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (impl_->listener == kNoSocket || bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(impl_->listener, 16) != 0 ||
      getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // The thread gets the raw Impl pointer; the destructor joins it before impl_ is destroyed, so
  // the pointer outlives the thread.
  thread_ = std::thread([impl = impl_.get()] { impl->Serve(); });
}

TlsTestServer::~TlsTestServer() {
  // Set before accept is woken, so that Serve sees the flag when accept returns an error and exits
  // rather than retrying.
  impl_->stopping.store(true);
#if defined(_WIN32)
  // Wakes the blocked accept (shutdown does not there).
  CloseSocket(impl_->listener);
  thread_.join();
#else
  // Wakes the blocked accept.
  shutdown(impl_->listener, SHUT_RDWR);
  thread_.join();
  // Closed only after the join, so the descriptor number cannot be reused elsewhere while Serve
  // may still call accept on it.
  CloseSocket(impl_->listener);
#endif
  // Freed after the thread has ended, since every connection's SSL object was made from this
  // context.
  SSL_CTX_free(impl_->context);
  X509_free(impl_->certificate);
  EVP_PKEY_free(impl_->key);
}

int TlsTestServer::handshakes() const { return impl_->handshakes.load(); }

}  // namespace testing
}  // namespace rest
}  // namespace firebase
