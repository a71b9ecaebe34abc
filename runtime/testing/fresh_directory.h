// A new, empty folder under the system's temporary directory, for the test
// helpers that need one (TempDir, DataHomeEnvironment).
#ifndef QUILLMERE_RUNTIME_TESTING_FRESH_DIRECTORY_H_
#define QUILLMERE_RUNTIME_TESTING_FRESH_DIRECTORY_H_

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace firebase {
namespace testing {

// Named `prefix` and a random suffix; made by this call, never one that
// existed. Returns an empty string when none could be made.
inline std::string MakeFreshDirectory(const std::string& prefix) {
#if defined(_WIN32)
  // No mkdtemp there: a random name, taken only if it did not exist yet.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / (prefix + "_" + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) return candidate.generic_string();
  }
  return std::string();
#else
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
#endif
}

// Sets the environment variable `name` to `value`, or removes it when
// `value` is null. (On Windows an empty value removes it as well.)
inline void SetOrUnsetEnv(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

}  // namespace testing
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_TESTING_FRESH_DIRECTORY_H_
