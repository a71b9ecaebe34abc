#include <windows.h>

#include <string>

#include "database/persistence/store_path.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

bool IsAscii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool ToWide(const std::string& text, std::wstring* wide) {
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return false;
  wide->resize(static_cast<size_t>(length));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                             wide->data(), length) == length;
}

}  // namespace

bool StorePathForLevelDb(const std::string& directory, std::string* name, std::string* error) {
  // In ASCII, or where the ANSI calls read UTF-8, the name is what it is.
  if (IsAscii(directory) || GetACP() == CP_UTF8) {
    *name = directory;
    return true;
  }
  std::wstring wide;
  if (!ToWide(directory, &wide)) {
    *error = "the folder's name is not UTF-8";
    return false;
  }
  // The short name exists only for what exists.
  if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    *error = "the folder cannot be created (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  const DWORD needed = GetShortPathNameW(wide.c_str(), nullptr, 0);
  std::wstring short_name(needed, L'\0');
  const DWORD written = needed == 0 ? 0 : GetShortPathNameW(wide.c_str(), short_name.data(), needed);
  if (written == 0 || written >= needed) {
    *error = "the folder has no short name (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  short_name.resize(written);
  // Short names are ASCII where the volume makes them at all; one that is
  // not (short names switched off) would reach LevelDB as something else.
  std::string ascii;
  for (wchar_t c : short_name) {
    if (c >= 0x80) {
      *error = "the folder's name is outside ASCII and the volume gives it no short name";
      return false;
    }
    ascii.push_back(static_cast<char>(c));
  }
  *name = ascii;
  return true;
}

}  // namespace internal
}  // namespace database
}  // namespace firebase
