// UserSecureInternal: the platform store behind UserSecureManager. It maps
// (namespace, app name) to one text value kept in the user's private
// credential store: the Windows Credential Manager on Windows, the desktop's
// Secret Service (through libsecret) on Linux. The namespace is fixed at
// construction; every operation names the app.
//
// Threads: the manager calls a store only from the shared store scheduler
// thread, one operation at a time, so implementations need no locking of
// their own.
//
// Errors: a store logs what went wrong (never the data) and reports whether
// the operation succeeded; `error` (may be null) receives a short reason for
// the caller's future. A missing value is not an error for the deletes.
#ifndef QUILLMERE_RUNTIME_SECURE_STORE_USER_SECURE_INTERNAL_H_
#define QUILLMERE_RUNTIME_SECURE_STORE_USER_SECURE_INTERNAL_H_

#include <memory>
#include <string>

namespace firebase {
namespace app {
namespace secure {

class UserSecureInternal {
 public:
  virtual ~UserSecureInternal() = default;

  // The stored text; empty when nothing is stored for `app_name` or when the
  // store could not be read.
  virtual std::string LoadUserData(const std::string& app_name) = 0;
  // Replaces whatever was stored for `app_name`. On failure nothing of
  // `data` is left behind.
  virtual bool SaveUserData(const std::string& app_name, const std::string& data,
                            std::string* error) = 0;
  // Succeeds also when nothing was stored.
  virtual bool DeleteUserData(const std::string& app_name, std::string* error) = 0;
  // Removes the values of every app of this store's namespace, and nothing
  // of any other namespace.
  virtual bool DeleteAllData(std::string* error) = 0;
};

// The namespace of a store: key + ".firebase." + domain. The auth client's
// key is the App's package name + "." + App name, its domain "auth".
std::string UserSecureNamespace(const std::string& domain, const std::string& key);

// The store of this platform for `domain` and `key`.
std::unique_ptr<UserSecureInternal> CreatePlatformUserSecure(const std::string& domain,
                                                             const std::string& key);

}  // namespace secure
}  // namespace app
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_SECURE_STORE_USER_SECURE_INTERNAL_H_
