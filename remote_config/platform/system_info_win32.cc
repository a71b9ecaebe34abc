// The device's language and time zone on Windows: the user's locale name,
// and the system time zone's Windows name mapped to an IANA name by ICU
// (with the locale's region, then without, then the Windows name itself).
//
// ICU is the one Windows carries (icu.dll, Windows 10 version 1903 and
// later), found at run time with the few functions used here; without it
// the Windows name is sent, and no name is taken for a known zone.
#include <windows.h>

#include <cstdint>
#include <string>

#include "remote_config/system_info.h"
#include "runtime/log.h"

namespace firebase {
namespace remote_config {
namespace internal {
namespace {

// The C interface of the system's ICU, as its icu.h declares it.
using UChar = wchar_t;
using UBool = int8_t;
using UErrorCode = int;
constexpr UErrorCode U_ZERO_ERROR = 0;
bool U_FAILURE(UErrorCode status) { return status > U_ZERO_ERROR; }

struct SystemIcu {
  using GetTimeZoneIdForWindowsId = int32_t (*)(const UChar*, int32_t, const char*, UChar*, int32_t, UErrorCode*);
  using GetCanonicalTimeZoneId = int32_t (*)(const UChar*, int32_t, UChar*, int32_t, UBool*, UErrorCode*);
  using ErrorName = const char* (*)(UErrorCode);

  GetTimeZoneIdForWindowsId time_zone_for_windows_id = nullptr;
  GetCanonicalTimeZoneId canonical_time_zone_id = nullptr;
  ErrorName error_name = nullptr;

  bool available() const { return time_zone_for_windows_id && canonical_time_zone_id && error_name; }
};

template <typename Function>
Function Find(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Loaded once, kept for the life of the process.
const SystemIcu& Icu() {
  static const SystemIcu icu = [] {
    SystemIcu found;
    HMODULE module = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return found;
    found.time_zone_for_windows_id =
        Find<SystemIcu::GetTimeZoneIdForWindowsId>(module, "ucal_getTimeZoneIDForWindowsID");
    found.canonical_time_zone_id = Find<SystemIcu::GetCanonicalTimeZoneId>(module, "ucal_getCanonicalTimeZoneID");
    found.error_name = Find<SystemIcu::ErrorName>(module, "u_errorName");
    return found;
  }();
  return icu;
}

const char* ErrorName(UErrorCode status) {
  return Icu().error_name != nullptr ? Icu().error_name(status) : "no system ICU";
}

std::wstring ToWide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                 nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string ToUtf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  utf8.resize(static_cast<size_t>(size - 1));
  return utf8;
}

std::string UserLocaleName() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH];
  if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0) return std::string();
  return ToUtf8(name);
}

// The IANA name for `windows_id` (UTF-16) in `region` (null: none); empty
// when ICU knows no mapping. ICU reports an unknown id by a length of 0,
// without an error status.
std::string ToIana(const wchar_t* windows_id, const char* region, UErrorCode* status) {
  *status = U_ZERO_ERROR;
  if (!Icu().available()) return std::string();
  UChar result[128] = {};
  int32_t length = Icu().time_zone_for_windows_id(windows_id, -1, region, result, 127, status);
  if (U_FAILURE(*status) || length <= 0 || length >= 128) return std::string();
  result[length] = L'\0';
  return ToUtf8(result);
}

}  // namespace

bool IsKnownTimeZone(std::string_view id) {
  if (id.empty() || !Icu().available()) return false;
  std::wstring wide = ToWide(id);
  if (wide.empty()) return false;
  UChar canonical[128] = {};
  UBool is_system = 0;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = Icu().canonical_time_zone_id(wide.c_str(), static_cast<int32_t>(wide.size()), canonical, 128,
                                                &is_system, &status);
  return !U_FAILURE(status) && is_system && length > 0;
}

std::string SystemTimeZone() {
  DYNAMIC_TIME_ZONE_INFORMATION information = {};
  if (GetDynamicTimeZoneInformation(&information) == TIME_ZONE_ID_INVALID) return std::string();
  const wchar_t* windows_id = information.TimeZoneKeyName;
  std::string windows_name = ToUtf8(windows_id);
  std::string locale = UserLocaleName();
  std::string region = locale.size() > 4 ? locale.substr(3, 2) : std::string();
  UErrorCode status = U_ZERO_ERROR;
  if (!region.empty()) {
    std::string zone = ToIana(windows_id, region.c_str(), &status);
    if (!zone.empty()) return zone;
    LogDebug(
        "Couldn't convert Windows time zone '%s' with region '%s' to IANA: %s (%x). Falling back to "
        "non-region time zone conversion.",
        windows_name.c_str(), region.c_str(), ErrorName(status), static_cast<unsigned>(status));
  }
  std::string zone = ToIana(windows_id, nullptr, &status);
  if (!zone.empty()) return zone;
  LogDebug("Couldn't convert time zone '%s' to IANA: %s (%x). Falling back to Windows time zone name.",
           windows_name.c_str(), ErrorName(status), static_cast<unsigned>(status));
  return windows_name;
}

std::string SystemLanguageTag() { return UserLocaleName(); }

}  // namespace internal
}  // namespace remote_config
}  // namespace firebase
