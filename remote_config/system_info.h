// What the fetch request tells the service about the device: the user's
// language as a tag such as "en-US" and the time zone as an IANA name such
// as "Europe/Berlin". Either may be unknown (empty), and is then not sent.
//
// On Linux both come from the process environment and the system's files
// (TZ, /etc/timezone, the /etc/localtime link; LC_ALL, LC_MESSAGES, LANG);
// on Windows from the user's locale and the system time zone, whose Windows
// name ICU maps to an IANA one.
//
// Thread rules: every function may be called from any thread.
#ifndef QUILLMERE_REMOTE_CONFIG_SYSTEM_INFO_H_
#define QUILLMERE_REMOTE_CONFIG_SYSTEM_INFO_H_

#include <optional>
#include <string>
#include <string_view>

namespace firebase {
namespace remote_config {
namespace internal {

// Where a POSIX system names its time zone, in the order they are trusted.
struct TimeZoneSources {
  // The TZ variable when set (possibly empty).
  std::optional<std::string> tz_variable;
  // The first line of /etc/timezone.
  std::optional<std::string> etc_timezone;
  // The target of the /etc/localtime symbolic link.
  std::optional<std::string> localtime_link;
};

// Whether ICU knows `id` as a time zone name (its aliases included).
bool IsKnownTimeZone(std::string_view id);

// The first source that names a known zone, as it names it: TZ (":" prefix
// and a ".../zoneinfo/" path prefix dropped; empty means UTC), then
// /etc/timezone, then the zone a /etc/localtime link points into. Empty when
// none does.
std::string TimeZoneFromSources(const TimeZoneSources& sources);

// "en_US.UTF-8" -> "en-US", "de_DE@euro" -> "de-DE", "fr" -> "fr"; the
// portable "C" and "POSIX" locales and malformed names give "".
std::string LanguageTagFromLocaleName(std::string_view locale_name);

// The system's values (see the file comment).
std::string SystemTimeZone();
std::string SystemLanguageTag();

}  // namespace internal
}  // namespace remote_config
}  // namespace firebase

#endif  // QUILLMERE_REMOTE_CONFIG_SYSTEM_INFO_H_
