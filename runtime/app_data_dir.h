// The per-user folder where clients keep their files (heartbeats, the
// database cache, stored configuration), one sub-folder per name.
//
// On Windows the base is the local application-data known folder; on Linux
// it is $XDG_DATA_HOME when that is an absolute path, else
// $HOME/.local/share. Safe to call from any thread.
#ifndef QUILLMERE_RUNTIME_APP_DATA_DIR_H_
#define QUILLMERE_RUNTIME_APP_DATA_DIR_H_

#include <string>

namespace firebase {

// Returns base + "/" + `app_name` in UTF-8. `app_name` may name several
// levels separated by "/"; with `should_create` each missing level (and a
// missing base on Linux) is created. `app_name` must stay inside the base: no
// backslash, no leading "/", and no empty, "." or ".." level.
//
// Every failure returns an empty string and, when `error` is not null, stores
// the reason there.
std::string AppDataDir(const char* app_name, bool should_create = true,
                       std::string* error = nullptr);

}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_APP_DATA_DIR_H_
