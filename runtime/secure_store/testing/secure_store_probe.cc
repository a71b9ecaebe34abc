// secure_store_probe: this machine's secure user store from the command line,
// for tests whose application runs as another program (quillmere.exe under
// Wine, whose Credential Manager a Linux test cannot reach itself).
//
//   secure_store_probe load DOMAIN KEY APP   prints APP's stored text and
//                                            exits 0; exits 1 when nothing
//                                            is stored
//   secure_store_probe clear DOMAIN KEY      deletes everything stored under
//                                            DOMAIN and KEY; exits 0 when
//                                            nothing is left
//
// It prints the stored text, secrets included, because the tests decode it:
// a tool for throwaway test stores only, never shipped with the program.
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "runtime/future.h"
#include "runtime/secure_store/user_secure_manager.h"

namespace {

using firebase::FutureBase;
using firebase::app::secure::UserSecureManager;

int Usage() {
  std::fprintf(stderr,
               "usage: secure_store_probe load DOMAIN KEY APP\n"
               "       secure_store_probe clear DOMAIN KEY\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The text goes out as stored, without "\r" added before a line end.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "load" && argc == 5) {
    UserSecureManager store(argv[2], argv[3]);
    firebase::Future<std::string> load = store.LoadUserData(argv[4]);
    load.Wait(FutureBase::kWaitTimeoutInfinite);
    if (load.error() != 0 || load.result() == nullptr) return 1;
    std::fwrite(load.result()->data(), 1, load.result()->size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (command == "clear" && argc == 4) {
    UserSecureManager store(argv[2], argv[3]);
    firebase::Future<void> clear = store.DeleteAllData();
    clear.Wait(FutureBase::kWaitTimeoutInfinite);
    if (clear.error() != 0) {
      std::fprintf(stderr, "secure_store_probe: %s\n", clear.error_message().c_str());
      return 1;
    }
    return 0;
  }
  return Usage();
}
