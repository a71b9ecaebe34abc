/*
 * Makes a TLS context trust OpenSSL's default certificate locations, and on failure reports
 * OpenSSL's queued error text.
 */
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "database/connection/system_roots.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {

bool TrustSystemRoots(SSL_CTX* context, std::string* error) {
  if (SSL_CTX_set_default_verify_paths(context) == 1) return true;
  char reason[256] = {};
  // The text is truncated to fit the 256-byte buffer.
  ERR_error_string_n(ERR_get_error(), reason, sizeof(reason));
  *error = std::string("the system's trusted certificates cannot be used: ") + reason;
  return false;
}

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase
