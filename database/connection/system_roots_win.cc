// Copies the certificates of the system's "ROOT" store, as the current user
// sees it (the machine's roots included), into the context's store: what
// Windows itself trusts for TLS.
#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "database/connection/system_roots.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {

bool TrustSystemRoots(SSL_CTX* context, std::string* error) {
  HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
  if (roots == nullptr) {
    *error = "the system's trusted certificates cannot be read (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  PCCERT_CONTEXT certificate = nullptr;
  while ((certificate = CertEnumCertificatesInStore(roots, certificate)) != nullptr) {
    if ((certificate->dwCertEncodingType & X509_ASN_ENCODING) == 0) continue;
    const unsigned char* der = certificate->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
    // One the store cannot parse or already holds is skipped; the others
    // still count.
    if (x509 != nullptr) {
      X509_STORE_add_cert(store, x509);
      X509_free(x509);
    }
  }
  ERR_clear_error();
  CertCloseStore(roots, 0);
  return true;
}

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase
