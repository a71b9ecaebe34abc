// Where the application's code and assets live: the "data" folder beside the
// executable, holding "flutter_assets", "icudtl.dat" and "app.so".
#ifndef QUILLMERE_EMBEDDING_DART_PROJECT_H_
#define QUILLMERE_EMBEDDING_DART_PROJECT_H_

#include <string>
#include <utility>
#include <vector>

namespace flutter {

class DartProject {
 public:
  // Each file name is joined onto `path` as given. Nothing checks that the files exist, and a
  // `path` ending in a separator yields a doubled separator.
  explicit DartProject(const std::wstring& path)
      : assets_path_(Join(path, L"flutter_assets")),
        icu_data_path_(Join(path, L"icudtl.dat")),
        aot_library_path_(Join(path, L"app.so")) {}

  void set_dart_entrypoint_arguments(std::vector<std::string> arguments) {
    dart_entrypoint_arguments_ = std::move(arguments);
  }
  const std::vector<std::string>& dart_entrypoint_arguments() const { return dart_entrypoint_arguments_; }

  const std::wstring& assets_path() const { return assets_path_; }
  const std::wstring& icu_data_path() const { return icu_data_path_; }
  const std::wstring& aot_library_path() const { return aot_library_path_; }

 private:
  // Uses a backslash on Windows and a forward slash everywhere else.
  static std::wstring Join(const std::wstring& folder, const wchar_t* name) {
#ifdef _WIN32
    return folder + L"\\" + name;
#else
    return folder + L"/" + name;
#endif
  }

  std::wstring assets_path_;
  std::wstring icu_data_path_;
  std::wstring aot_library_path_;
  // Stays empty until set_dart_entrypoint_arguments is called; it is the only member that changes
  // after construction.
  std::vector<std::string> dart_entrypoint_arguments_;
};

}  // namespace flutter

#endif  // QUILLMERE_EMBEDDING_DART_PROJECT_H_
