/*
 * Stores each App's secret data as generic credentials in the Windows Credential Manager, split
 * into pieces of at most kMaxPieceBytes. Piece n is saved under the namespace, a slash, the App
 * name and "[n]". Loading reads pieces from index 0 upward and stops at the first missing one.
 * Deleting removes pieces the same way, and saving first deletes the old pieces, then writes the
 * new ones and removes them again if a later write fails. DeleteAllData enumerates credentials by
 * namespace prefix, and every failure is logged according to its Windows error code.
 */
#include <windows.h>
#include <wincred.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "runtime/secure_store/user_secure_windows_internal.h"

namespace firebase {
namespace app {
namespace secure {

namespace {

// Logs a failed credential call the way every operation reports it.
void LogCredentialError(const char* operation, const std::string& target, DWORD error) {
  // A missing credential is an expected outcome, so it is logged only at debug level; invalid
  // flags or parameters are logged as assertions.
  switch (error) {
    case ERROR_NOT_FOUND:
      LogDebug("%s: Credential %s not found", operation, target.c_str());
      break;
    case ERROR_NO_SUCH_LOGON_SESSION:
      LogWarning("%s: No logon session for credential %s", operation, target.c_str());
      break;
    case ERROR_INVALID_FLAGS:
      LogAssert("%s: Invalid flags for credential %s", operation, target.c_str());
      break;
    case ERROR_INVALID_PARAMETER:
      LogAssert("%s: Invalid paremeter for credential %s", operation, target.c_str());
      break;
    default:
      LogWarning("%s: Operation on credential %s failed with error %d", operation, target.c_str(),
                 static_cast<int>(error));
      break;
  }
}

// The reason holds the target name and the numeric error, such as "credential ns/main[0] failed
// with Windows error N".
std::string ErrorReason(const std::string& target, DWORD error) {
  return "credential " + target + " failed with Windows error " + std::to_string(error);
}

void SetError(std::string* error, const std::string& reason) {
  if (error != nullptr) *error = reason;
}

// Windows answers an over-long name with ERROR_INVALID_PARAMETER, which is
// logged as an assertion; App names come from the application, so such a
// name is refused here instead.
bool TargetTooLong(const char* operation, const std::string& target, std::string* error) {
  // A name exactly CRED_MAX_GENERIC_TARGET_NAME_LENGTH characters long is still accepted.
  if (target.size() <= CRED_MAX_GENERIC_TARGET_NAME_LENGTH) return false;
  LogError("%s: Credential name of %d characters is too long", operation,
           static_cast<int>(target.size()));
  SetError(error, "the credential name is longer than Windows allows");
  return true;
}

}  // namespace

UserSecureWindowsInternal::UserSecureWindowsInternal(const std::string& domain,
                                                     const std::string& key)
    : domain_(domain), namespace_(UserSecureNamespace(domain, key)) {}

// For example, namespace "ns", App "main" and index 2 give "ns/main[2]".
std::string UserSecureWindowsInternal::TargetName(const std::string& app_name,
                                                  size_t index) const {
  return namespace_ + "/" + app_name + "[" + std::to_string(index) + "]";
}

std::string UserSecureWindowsInternal::Comment(const std::string& target) const {
  std::string comment = "Firebase " + domain_ + " persistent data for " + target;
  // A longer comment makes CredWriteA fail with ERROR_INVALID_PARAMETER, an
  // assertion; long package or App names must not end the process.
  if (comment.size() >= CRED_MAX_STRING_LENGTH) comment.resize(CRED_MAX_STRING_LENGTH - 1);
  return comment;
}

// If piece 0 is missing, that is logged and an empty string is returned. After that, the first
// missing index ends the value: with pieces [0] and [1] stored, reading [2] fails and the two
// blobs are returned joined. Any other read error discards what was already read.
std::string UserSecureWindowsInternal::LoadUserData(const std::string& app_name) {
  std::string data;
  for (size_t n = 0;; ++n) {
    const std::string target = TargetName(app_name, n);
    if (TargetTooLong("LoadUserData", target, nullptr)) return std::string();
    PCREDENTIALA credential = nullptr;
    if (!CredReadA(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      const DWORD error = GetLastError();
      if (error == ERROR_NOT_FOUND && n > 0) return data;
      LogCredentialError("LoadUserData", target, error);
      return std::string();
    }
    data.append(reinterpret_cast<const char*>(credential->CredentialBlob),
                credential->CredentialBlobSize);
    // The blob is copied into `data` before CredFree releases the credential's memory.
    CredFree(credential);
  }
}

bool UserSecureWindowsInternal::SaveUserData(const std::string& app_name, const std::string& data,
                                             std::string* error) {
  // Deleting first leaves no piece of a longer earlier value behind.
  if (!DeleteUserData(app_name, error)) return false;
  // This rounds up: data of 2*kMaxPieceBytes+1 bytes gives 3 pieces, the last holding one byte.
  // Empty data gives 0 pieces, so nothing is written and a later load returns an empty string.
  const size_t pieces = (data.size() + kMaxPieceBytes - 1) / kMaxPieceBytes;
  for (size_t n = 0; n < pieces; ++n) {
    std::string target = TargetName(app_name, n);
    if (TargetTooLong("SaveUserData", target, error)) return false;
    std::string comment = Comment(target);
    const size_t begin = n * kMaxPieceBytes;
    const size_t size = std::min(kMaxPieceBytes, data.size() - begin);
    // The blob and the non-const target and comment strings give CREDENTIALA the non-const
    // pointers its fields take; they must stay alive until CredWriteA returns.
    std::vector<BYTE> blob(data.begin() + begin, data.begin() + begin + size);

    CREDENTIALA credential = {};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(size);
    credential.CredentialBlob = blob.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    // A failure at piece 0 leaves nothing new behind, because the old pieces were already deleted,
    // so cleanup is done only for later pieces.
    if (!CredWriteA(&credential, 0)) {
      const DWORD write_error = GetLastError();
      LogCredentialError("SaveUserData", target, write_error);
      SetError(error, ErrorReason(target, write_error));
      // A value cut short must not load as if it were whole.
      if (n > 0) DeleteUserData(app_name, nullptr);
      return false;
    }
  }
  return true;
}

// Deletes pieces 0, 1, 2 and so on until one is not found. Deleting a value that was never saved
// therefore succeeds, after a debug log at index 0.
bool UserSecureWindowsInternal::DeleteUserData(const std::string& app_name, std::string* error) {
  for (size_t n = 0;; ++n) {
    const std::string target = TargetName(app_name, n);
    // Nothing can be stored under a name Windows refuses.
    if (target.size() > CRED_MAX_GENERIC_TARGET_NAME_LENGTH) return true;
    // The piece was deleted, so move on to the next index.
    if (CredDeleteA(target.c_str(), CRED_TYPE_GENERIC, 0)) continue;
    const DWORD delete_error = GetLastError();
    if (delete_error == ERROR_NOT_FOUND) {
      // Past the last piece; at index 0 nothing was stored, which is no
      // failure for a delete.
      if (n == 0) LogCredentialError("DeleteUserData", target, delete_error);
      return true;
    }
    LogCredentialError("DeleteUserData", target, delete_error);
    SetError(error, ErrorReason(target, delete_error));
    return false;
  }
}

// The filter ends in the wildcard, so the enumeration returns every credential whose name starts
// with "namespace/", covering all pieces of all Apps. A long namespace is refused before calling
// Windows.
bool UserSecureWindowsInternal::DeleteAllData(std::string* error) {
  const std::string prefix = namespace_ + "/";
  const std::string filter = prefix + "*";
  if (TargetTooLong("DeleteAllData", filter, error)) return false;
  DWORD count = 0;
  PCREDENTIALA* credentials = nullptr;
  if (!CredEnumerateA(filter.c_str(), 0, &count, &credentials)) {
    const DWORD enumerate_error = GetLastError();
    // Nothing of this namespace is stored.
    if (enumerate_error == ERROR_NOT_FOUND) return true;
    LogCredentialError("DeleteAllData", filter, enumerate_error);
    SetError(error, ErrorReason(filter, enumerate_error));
    return false;
  }
  bool ok = true;
  for (DWORD i = 0; i < count; ++i) {
    const char* target = credentials[i]->TargetName;
    // The filter is a prefix match; make sure of it before deleting.
    if (target == nullptr || std::string(target).compare(0, prefix.size(), prefix) != 0) continue;
    // Each credential is deleted with the type it was stored with.
    if (!CredDeleteA(target, credentials[i]->Type, 0)) {
      const DWORD delete_error = GetLastError();
      LogCredentialError("DeleteAllData", target, delete_error);
      // Only the first failure's reason is kept, but deletion goes on for the remaining
      // credentials, and the result reports whether every delete succeeded.
      if (ok) SetError(error, ErrorReason(target, delete_error));
      ok = false;
    }
  }
  // This frees the whole array returned by CredEnumerateA, including the entries that were
  // skipped.
  CredFree(credentials);
  return ok;
}

std::unique_ptr<UserSecureInternal> CreatePlatformUserSecure(const std::string& domain,
                                                             const std::string& key) {
  return std::make_unique<UserSecureWindowsInternal>(domain, key);
}

}  // namespace secure
}  // namespace app
}  // namespace firebase
