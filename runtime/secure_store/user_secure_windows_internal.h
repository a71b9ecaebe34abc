// UserSecureWindowsInternal: the store on Windows, generic credentials in the
// Credential Manager of the signed-in user.
//
// Layout: the value of app A is cut into pieces of at most kMaxPieceBytes
// (the largest blob a credential may hold); piece n is the blob of the
// credential named namespace + "/" + A + "[" + n + "]", n = 0, 1, 2, ... The
// value is the concatenation of the blobs in index order, and ends before the
// first missing index. Each credential carries the comment "Firebase " +
// domain + " persistent data for " + its target name (cut to the longest
// comment a credential takes), local-machine persistence and no attributes.
//
// Windows only; built into the store of the Windows build.
#ifndef QUILLMERE_RUNTIME_SECURE_STORE_USER_SECURE_WINDOWS_INTERNAL_H_
#define QUILLMERE_RUNTIME_SECURE_STORE_USER_SECURE_WINDOWS_INTERNAL_H_

#include <cstddef>
#include <string>

#include "runtime/secure_store/user_secure_internal.h"

namespace firebase {
namespace app {
namespace secure {

class UserSecureWindowsInternal : public UserSecureInternal {
 public:
  static constexpr size_t kMaxPieceBytes = 2560;

  UserSecureWindowsInternal(const std::string& domain, const std::string& key);

  std::string LoadUserData(const std::string& app_name) override;
  bool SaveUserData(const std::string& app_name, const std::string& data,
                    std::string* error) override;
  bool DeleteUserData(const std::string& app_name, std::string* error) override;
  bool DeleteAllData(std::string* error) override;

  // The target name of piece `index` of `app_name`'s value.
  std::string TargetName(const std::string& app_name, size_t index) const;
  // The comment a credential of `target` carries.
  std::string Comment(const std::string& target) const;
  const std::string& name_space() const { return namespace_; }

 private:
  const std::string domain_;
  const std::string namespace_;
};

}  // namespace secure
}  // namespace app
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_SECURE_STORE_USER_SECURE_WINDOWS_INTERNAL_H_
