/*
 * Turns the raw POSIX sources for a time zone and a locale into the IANA zone name and language
 * tag that the fetch request sends. Small text helpers trim values and cut zone names out of
 * zoneinfo paths. ICU decides whether a candidate is a real zone, and TimeZoneFromSources tries
 * TZ, then /etc/timezone, then the localtime link, returning the first one ICU accepts.
 * LanguageTagFromLocaleName drops the codeset and modifier from a locale name, checks each part,
 * and joins the parts with '-'. The functions keep no state and depend on nothing but their
 * arguments and ICU.
 */
#include "remote_config/system_info.h"

#ifndef _WIN32
#include <unicode/timezone.h>
#include <unicode/unistr.h>
#endif

namespace firebase {
namespace remote_config {
namespace internal {
namespace {

std::string Trim(std::string_view text) {
  const char* kSpace = " \t\r\n\v\f";
  size_t begin = text.find_first_not_of(kSpace);
  // A value made only of whitespace trims to empty, which IsKnownTimeZone rejects.
  if (begin == std::string_view::npos) return std::string();
  size_t end = text.find_last_not_of(kSpace);
  return std::string(text.substr(begin, end - begin + 1));
}

// "/usr/share/zoneinfo/Europe/Berlin" -> "Europe/Berlin"; the "posix/" and
// "right/" trees name the same zones. Empty when the path is not inside a
// zoneinfo tree.
std::string ZoneFromPath(std::string_view path) {
  constexpr std::string_view kTree = "zoneinfo/";
  // rfind uses the last "zoneinfo/", so "/usr/share/zoneinfo/posix/Europe/Berlin" first yields
  // "posix/Europe/Berlin", and the loop below cuts that down to "Europe/Berlin".
  size_t at = path.rfind(kTree);
  if (at == std::string_view::npos) return std::string();
  std::string_view zone = path.substr(at + kTree.size());
  for (std::string_view variant : {std::string_view("posix/"), std::string_view("right/")}) {
    // Each prefix is removed at most once, "posix/" checked before "right/".
    if (zone.substr(0, variant.size()) == variant) zone.remove_prefix(variant.size());
  }
  return std::string(zone);
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlphanumeric(char c) { return IsLetter(c) || (c >= '0' && c <= '9'); }

}  // namespace

// Windows has ICU as a system library: platform/system_info_win32.cc.
#ifndef _WIN32
bool IsKnownTimeZone(std::string_view id) {
  // Empty never reaches ICU, so an empty source always falls through to the next one.
  if (id.empty()) return false;
  icu::UnicodeString canonical;
  UBool is_system = false;
  UErrorCode status = U_ZERO_ERROR;
  icu::TimeZone::getCanonicalID(icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), id.size())),
                                canonical, is_system, status);
  // is_system is required as well as success: ICU also canonicalises custom offset IDs, which are
  // not zones from its system list.
  return U_SUCCESS(status) && is_system && !canonical.isEmpty();
}
#endif

std::string TimeZoneFromSources(const TimeZoneSources& sources) {
  if (sources.tz_variable) {
    std::string_view tz = *sources.tz_variable;
    // A leading ':' is dropped before the other checks, so ":/usr/share/zoneinfo/Europe/Berlin" is
    // treated as a path and ":Europe/Berlin" as a name.
    if (!tz.empty() && tz.front() == ':') tz.remove_prefix(1);
    // An empty TZ is UTC to the C library too.
    std::string zone = tz.empty() ? std::string("UTC") : tz.front() == '/' ? ZoneFromPath(tz) : Trim(tz);
    // A TZ value ICU does not know is ignored, and the files are tried next.
    if (IsKnownTimeZone(zone)) return zone;
  }
  if (sources.etc_timezone) {
    std::string zone = Trim(*sources.etc_timezone);
    if (IsKnownTimeZone(zone)) return zone;
  }
  if (sources.localtime_link) {
    std::string zone = ZoneFromPath(*sources.localtime_link);
    if (IsKnownTimeZone(zone)) return zone;
  }
  return std::string();
}

std::string LanguageTagFromLocaleName(std::string_view locale_name) {
  // Everything from the first '.' or '@' is cut: "en_US.UTF-8" becomes "en_US" and "de_DE@euro"
  // becomes "de_DE".
  std::string_view name = locale_name.substr(0, locale_name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::string();
  std::string tag;
  size_t part_start = 0;
  // The loop runs one step past the end, so the final part is closed by i == size just as a
  // separator would close it.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '_' && name[i] != '-') {
      bool in_language = part_start == 0;
      // Language characters must be letters and later parts letters or digits. Any other character
      // rejects the whole name.
      if (in_language ? !IsLetter(name[i]) : !IsAlphanumeric(name[i])) return std::string();
      continue;
    }
    size_t length = i - part_start;
    // The language (2-3 letters), then region or script parts of 2-8.
    bool first = part_start == 0;
    // Empty parts fail the length check, so "en__US" and "en_" give "". For "en_US": i = 2 closes
    // "en" (length 2), and i = 5 closes "US", giving "en-US".
    if (first ? (length < 2 || length > 3) : (length < 2 || length > 8)) return std::string();
    if (!first) tag += '-';
    tag.append(name.substr(part_start, length));
    part_start = i + 1;
  }
  return tag;
}

}  // namespace internal
}  // namespace remote_config
}  // namespace firebase
