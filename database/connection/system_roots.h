// The operating system's trusted root certificates for the WebSocket's TLS.
// OpenSSL finds them by itself only where they are files (Linux and the
// other POSIX systems); on Windows they live in the system's certificate
// store, which OpenSSL does not read. This is the one place that differs.
#ifndef QUILLMERE_DATABASE_CONNECTION_SYSTEM_ROOTS_H_
#define QUILLMERE_DATABASE_CONNECTION_SYSTEM_ROOTS_H_

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace firebase {
namespace database {
namespace internal {
namespace connection {

// Makes `context` trust the system's root certificates. On failure returns
// false with the reason in *error, and the context trusts nothing new.
bool TrustSystemRoots(SSL_CTX* context, std::string* error);

}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CONNECTION_SYSTEM_ROOTS_H_
