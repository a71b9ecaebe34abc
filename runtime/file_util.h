// Small file helpers shared by the stores that keep per-App files: paths are
// UTF-8 everywhere in the runtime and converted only at the system call, and
// a file is replaced by writing a synced temporary and renaming it over.
#ifndef QUILLMERE_RUNTIME_FILE_UTIL_H_
#define QUILLMERE_RUNTIME_FILE_UTIL_H_

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace firebase::internal {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// False when the text is not valid UTF-8 where the platform converts it.
bool ToNativePath(const std::string& utf8, std::filesystem::path* native);

// fopen of a UTF-8 path; null on failure or for an empty path.
File OpenUtf8File(const std::string& utf8_path, const char* mode);

// Pushes written bytes to the disk, so that a rename that follows cannot
// publish a file whose contents are still only in memory.
bool SyncToDisk(FILE* file);

// A temporary name beside `path` that no other writer uses at the same time
// (another process of the application, or two stores of one shared file):
// `path` + ".tmp-" + process id + "-" + a counter of this process.
std::string TemporaryPath(const std::string& path);

// Removes the temporaries of `path` (see TemporaryPath) whose process is no
// longer running: what a crash between writing and renaming left behind.
void RemoveStaleTemporaries(const std::string& utf8_path);

// Creates an empty data file at `utf8_path` when there is none, readable and
// writable by the user alone and never through a symbolic link. True when
// a file is there afterwards that can be opened for writing.
bool CreatePrivateFileIfMissing(const std::string& utf8_path);

void RemoveQuietly(const std::string& utf8_path);

// `name` without any of / \ ? % * : | " < > . , ; = and without ASCII control
// characters (which Windows refuses in names): what is left names something
// directly inside a folder, never a separator, "." or "..". Different names
// may give the same result, so this is only for files that may be shared
// (the heartbeat file, whose records are the process's and not an App's);
// everything else uses EscapeFileName.
std::string RemoveUnsafeFileNameCharacters(std::string_view name);

// The file systems a stored name must be safe on.
enum class FileNameRules {
  kPosix,    // names are byte strings; case counts
  kWindows,  // case folds; device names (CON, NUL, COM1...) are reserved in
             // every folder; a trailing space is dropped
#if defined(_WIN32)
  kNative = kWindows,
#else
  kNative = kPosix,
#endif
};

// A file or folder name for `name`, text from outside (App names, package
// names), that names something directly inside a folder: never a separator,
// "." or "..". Distinct names give distinct file names, also where case
// folds. Each byte of / \ ? % * : | " < > . , ; = and each ASCII control
// character becomes "%" and two upper-case hex digits, so a name without them
// (and, for Windows, without the other cases below) keeps its name and the
// files already stored under it. For Windows also:
//  - a name that is a device name gets its first character escaped;
//  - a trailing space is escaped;
//  - a name holding lower-case ASCII letters gets "%~" and a tag of where
//    they are, in digits and upper-case letters, so that names differing
//    only in case part; names without lower-case letters (the default App's
//    "__FIRAPP_DEFAULT") keep theirs.
std::string EscapeFileName(std::string_view name, FileNameRules rules = FileNameRules::kNative);

// How ReadSmallFile ended.
enum class ReadFileResult {
  kRead,
  kCannotOpen,   // missing, or not readable
  kSizeUnknown,  // seeking to find the size failed
  kTooLarge,     // max_size bytes or more; nothing was read
  kReadFailed,   // the read itself reported an error
};

// Reads the whole file at `utf8_path` into *bytes when it holds fewer than
// `max_size` bytes, so that a damaged or hostile file cannot make the reader
// allocate without bound. *bytes is left empty unless the result is kRead.
ReadFileResult ReadSmallFile(const std::string& utf8_path, size_t max_size, std::string* bytes);

// What went wrong, as the start of a log line naming `utf8_path` (no final
// stop, so a caller can add what follows from it). Empty for kRead.
std::string ReadFailureText(ReadFileResult result, const std::string& utf8_path);

// How ReplaceFile ended.
enum class ReplaceFileResult {
  kReplaced,
  kCannotOpen,    // no temporary file could be created beside the path
  kWriteFailed,   // the bytes could not be written, flushed or synced whole
  kRenameFailed,  // the temporary could not take the file's place
};

// Replaces the file at `utf8_path` with `bytes`: writes them to a synced
// temporary beside it (see TemporaryPath) and renames that over the file in
// one step, so a reader, or the next start after a crash, finds the old file
// or the new one and never a part. The temporary is created new (never an
// existing file or a symbolic link) for the user alone, so the file is too;
// on POSIX the folder is synced after the rename, so the new entry survives
// a power loss. Stale temporaries of crashed writers are removed first. On any failure the temporary is removed
// and the old file is unchanged; for kRenameFailed, *rename_error (when given)
// holds the system's reason. An empty path is kCannotOpen.
ReplaceFileResult ReplaceFile(const std::string& utf8_path, std::string_view bytes,
                              std::error_code* rename_error = nullptr);

// As ReadFailureText, for a replacement. Empty for kReplaced.
std::string ReplaceFailureText(ReplaceFileResult result, const std::string& utf8_path);

}  // namespace firebase::internal

#endif  // QUILLMERE_RUNTIME_FILE_UTIL_H_
