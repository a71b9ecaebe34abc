/*
 * Windows side of the application-data folder. The folder is found through SHGetKnownFolderPath
 * and converted from UTF-16 to UTF-8; a directory is created by converting its UTF-8 path back and
 * calling CreateDirectoryW. Each conversion helper calls the API twice, first to measure and then
 * to write. It reports an error only when the second call writes a different count.
 */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "runtime/platform/app_data_dir_platform.h"

namespace firebase {
namespace platform {
namespace {

// An empty input returns early because a zero-length call to MultiByteToWideChar fails.
// MB_ERR_INVALID_CHARS makes malformed UTF-8 fail instead of being replaced.
bool Utf8ToNative(const std::string& in, std::wstring* out, std::string* error) {
  out->clear();
  if (in.empty()) return true;
  // The length is passed explicitly, so no terminator is converted; the wstring supplies its own
  // for c_str().
  int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(),
                                   static_cast<int>(in.size()), nullptr, 0);
  if (needed == 0) {
    *error = "Utf8ToNative failed with code " + std::to_string(GetLastError());
    return false;
  }
  out->resize(static_cast<size_t>(needed));
  int written = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(),
                                    static_cast<int>(in.size()), out->data(), needed);
  if (written != needed) {
    *error = "Utf8ToNative failed: MultiByteToWideChar returned " + std::to_string(written);
    return false;
  }
  return true;
}

bool NativeToUtf8(const wchar_t* in, std::string* out, std::string* error) {
  out->clear();
  // `in` must be NUL-terminated and non-null; wcslen gives the length passed to both calls.
  int length = static_cast<int>(wcslen(in));
  if (length == 0) return true;
  int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, in, length, nullptr, 0,
                                   nullptr, nullptr);
  if (needed == 0) {
    *error = "NativeToUtf8 failed with code " + std::to_string(GetLastError());
    return false;
  }
  out->resize(static_cast<size_t>(needed));
  int written = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, in, length, out->data(),
                                    needed, nullptr, nullptr);
  if (written != needed) {
    *error = "NativeToUtf8 failed: WideCharToMultiByte returned " + std::to_string(written);
    return false;
  }
  return true;
}

}  // namespace

bool LocalAppDataFolder(bool /*create*/, std::string* folder, std::string* error) {
  // The known folder always exists for a signed-in user; nothing to create.
  PWSTR wide = nullptr;
  // The shell may allocate the buffer even when the call fails, so it is freed on both paths.
  HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &wide);
  if (FAILED(result)) {
    if (wide != nullptr) CoTaskMemFree(wide);
    *error = "Failed to find the local application data directory (error code: " +
             std::to_string(static_cast<long>(result)) + ")";
    return false;
  }
  bool converted = NativeToUtf8(wide, folder, error);
  CoTaskMemFree(wide);
  return converted;
}

bool CreateDirectoryLevel(const std::string& path, std::string* error) {
  std::wstring wide;
  if (!Utf8ToNative(path, &wide, error)) return false;
  if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
  // GetLastError is read straight after the failed call, before any other API call can overwrite
  // it.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    DWORD attributes = GetFileAttributesW(wide.c_str());
    // ERROR_ALREADY_EXISTS covers files too; only the directory attribute makes it a success.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return true;
    }
    *error = "Could not create directory " + path + ": non-directory already exists";
    return false;
  }
  *error = "Could not create directory " + path;
  return false;
}

}  // namespace platform
}  // namespace firebase
