// Loading with the altered search rule: a plugin's dependency is taken from
// the plugin's own folder before the program's. Each load runs in a child
// copy of this program, because a DLL loaded once is reused by name.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pipewren/pipewren.h"
#include "pipewren/win32/test_support.h"

namespace {

using pipewren::wintest::ProgramFolder;
using pipewren::wintest::RunSelf;
using pipewren::wintest::SetCase;

constexpr int kFoundNearCopy = 0;
constexpr int kFoundDecoy = 2;
constexpr int kNoAnswer = 3;

// Exit code: which pwdep.dll the plugin got, or the loader's error code.
int ChildLoad(const char* how, const char* plugin) {
  HMODULE module = std::strcmp(how, "pipewren") == 0
                       ? static_cast<HMODULE>(pipewren_load_global(plugin))
                       : LoadLibraryA(plugin);
  if (module == nullptr) {
    const DWORD error = GetLastError();
    return error == 0 ? 1 : static_cast<int>(error);
  }
  // Through void*: a FARPROC cast straight to another function type warns.
  auto origin = reinterpret_cast<const char* (*)()>(
      reinterpret_cast<void*>(GetProcAddress(module, "pw_plugin_dep_origin")));
  if (origin == nullptr) return kNoAnswer;
  std::printf("%s\n", origin());
  if (std::strcmp(origin(), "plugin folder") == 0) return kFoundNearCopy;
  if (std::strcmp(origin(), "program folder") == 0) return kFoundDecoy;
  return kNoAnswer;
}

void DependencyComesFromThePluginsFolder() {
  const std::string folder = ProgramFolder();
  const std::string absolute = folder + "\\plugin\\pwplugin.dll";
  struct Case {
    const char* name;
    const char* how;
    std::string plugin;
    int expected;
  };
  const Case cases[] = {
      {"absolute path", "pipewren", absolute, kFoundNearCopy},
      {"relative path", "pipewren", "plugin\\pwplugin.dll", kFoundNearCopy},
      {"relative path with slashes", "pipewren", "plugin/pwplugin.dll", kFoundNearCopy},
      {"absolute path with slashes", "pipewren", folder + "/plugin/pwplugin.dll", kFoundNearCopy},
      // The control: the standard search takes the decoy, or the cases above
      // would prove nothing.
      {"standard search", "plain", absolute, kFoundDecoy},
      {"missing library", "pipewren", folder + "\\plugin\\missing.dll", ERROR_MOD_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetCase(c.name);
    const std::string out = folder + "\\load_out_" + std::to_string(GetCurrentProcessId()) + ".txt";
    const std::string err = folder + "\\load_err_" + std::to_string(GetCurrentProcessId()) + ".txt";
    const int code = RunSelf({"child-load", c.how, c.plugin}, out, err, folder);
    PW_EXPECT_MSG(code == c.expected, "child ended with " + std::to_string(code) + " (" +
                                          pipewren::wintest::ReadText(out) + ")");
    DeleteFileA(out.c_str());
    DeleteFileA(err.c_str());
  }
  SetCase("null name");
  SetLastError(0);
  PW_EXPECT(pipewren_load_global(nullptr) == nullptr);
  PW_EXPECT(GetLastError() == ERROR_INVALID_PARAMETER);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "child-load") == 0) return ChildLoad(argv[2], argv[3]);
  DependencyComesFromThePluginsFolder();
  return pipewren::wintest::Finish("pipewren_win_load_global_test");
}
