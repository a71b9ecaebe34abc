// The device's language and time zone on Linux and other POSIX systems.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "remote_config/system_info.h"
#include "runtime/log.h"

namespace firebase {
namespace remote_config {
namespace internal {
namespace {

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> FirstLine(const char* path) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  return line;
}

std::optional<std::string> LinkTarget(const char* path) {
  char target[PATH_MAX];
  ssize_t length = readlink(path, target, sizeof(target));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(target)) return std::nullopt;
  return std::string(target, static_cast<size_t>(length));
}

}  // namespace

std::string SystemTimeZone() {
  TimeZoneSources sources;
  sources.tz_variable = Environment("TZ");
  sources.etc_timezone = FirstLine("/etc/timezone");
  sources.localtime_link = LinkTarget("/etc/localtime");
  std::string zone = TimeZoneFromSources(sources);
  if (!zone.empty()) return zone;
  // A copied /etc/localtime (no link) leaves only ICU's own comparison of
  // the file against its zones.
  std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
  if (host) {
    icu::UnicodeString id;
    host->getID(id);
    std::string text;
    id.toUTF8String(text);
    if (text != "Etc/Unknown" && IsKnownTimeZone(text)) return text;
  }
  LogDebug("Could not find the system time zone; the fetch is sent without one.");
  return std::string();
}

std::string SystemLanguageTag() {
  // The order the C library consults for messages.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::optional<std::string> value = Environment(name);
    if (value && !value->empty()) return LanguageTagFromLocaleName(*value);
  }
  return std::string();
}

}  // namespace internal
}  // namespace remote_config
}  // namespace firebase
