// UserSecureLinuxInternal: the store on Linux, the desktop's Secret Service
// (GNOME Keyring, KWallet, KeePassXC, ...) reached over the session D-Bus
// through libsecret.
//
// Layout: one secret item per (namespace, app name) in the default
// collection (the user's login keyring), found by the attributes
// kNamespaceAttribute and kAppAttribute of the schema kSchemaName. The value
// is stored as an opaque byte secret; its label reads "Firebase " + domain +
// " persistent data for " + namespace + "/" + app name, which is what a
// keyring manager shows. DeleteAllData removes the items whose namespace
// attribute equals this store's namespace exactly.
//
// Without a reachable Secret Service (no session bus, no keyring daemon, a
// locked keyring that cannot prompt) every operation fails: loads return
// empty text, saves and deletes report the service's error. Nothing is ever
// written anywhere else.
//
// Calls block the calling thread (the store scheduler) for the D-Bus round
// trips.
#ifndef QUILLMERE_RUNTIME_SECURE_STORE_USER_SECURE_LINUX_INTERNAL_H_
#define QUILLMERE_RUNTIME_SECURE_STORE_USER_SECURE_LINUX_INTERNAL_H_

#include <string>

#include "runtime/secure_store/user_secure_internal.h"

namespace firebase {
namespace app {
namespace secure {

class UserSecureLinuxInternal : public UserSecureInternal {
 public:
  static constexpr char kSchemaName[] = "dev.quillmere.UserSecureData";
  static constexpr char kNamespaceAttribute[] = "namespace";
  static constexpr char kAppAttribute[] = "app";

  UserSecureLinuxInternal(const std::string& domain, const std::string& key);

  std::string LoadUserData(const std::string& app_name) override;
  bool SaveUserData(const std::string& app_name, const std::string& data,
                    std::string* error) override;
  bool DeleteUserData(const std::string& app_name, std::string* error) override;
  bool DeleteAllData(std::string* error) override;

  const std::string& name_space() const { return namespace_; }

 private:
  const std::string domain_;
  const std::string namespace_;
};

}  // namespace secure
}  // namespace app
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_SECURE_STORE_USER_SECURE_LINUX_INTERNAL_H_
