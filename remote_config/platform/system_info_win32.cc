// The device's language and time zone on Windows: the user's locale name,
// and the system time zone's Windows name mapped to an IANA name by ICU
// (with the locale's region, then without, then the Windows name itself).
#include <windows.h>

#include <string>

#include <unicode/ucal.h>
#include <unicode/ustring.h>

#include "remote_config/system_info.h"
#include "runtime/log.h"

namespace firebase {
namespace remote_config {
namespace internal {
namespace {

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
  UChar result[128];
  *status = U_ZERO_ERROR;
  int32_t length = ucal_getTimeZoneIDForWindowsID(reinterpret_cast<const UChar*>(windows_id), -1, region,
                                                  result, 128, status);
  if (U_FAILURE(*status) || length <= 0 || length >= 128) return std::string();
  char utf8[512];
  int32_t utf8_length = 0;
  u_strToUTF8(utf8, sizeof(utf8), &utf8_length, result, length, status);
  if (U_FAILURE(*status)) return std::string();
  return std::string(utf8, static_cast<size_t>(utf8_length));
}

}  // namespace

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
        windows_name.c_str(), region.c_str(), u_errorName(status), static_cast<unsigned>(status));
  }
  std::string zone = ToIana(windows_id, nullptr, &status);
  if (!zone.empty()) return zone;
  LogDebug("Couldn't convert time zone '%s' to IANA: %s (%x). Falling back to Windows time zone name.",
           windows_name.c_str(), u_errorName(status), static_cast<unsigned>(status));
  return windows_name;
}

std::string SystemLanguageTag() { return UserLocaleName(); }

}  // namespace internal
}  // namespace remote_config
}  // namespace firebase
