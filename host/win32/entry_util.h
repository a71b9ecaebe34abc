// What the entry point needs of Windows before the window exists: a console
// for standard output, and the command line as the application receives it.
#ifndef QUILLMERE_HOST_WIN32_ENTRY_UTIL_H_
#define QUILLMERE_HOST_WIN32_ENTRY_UTIL_H_

#include <string>
#include <vector>

namespace quillmere {

// Attaches to the console of the process that started this one; without one,
// and only under a debugger, creates a console and points standard output
// and error at it. A console that cannot be had is ignored.
void AttachOrCreateConsole();

// For "--console": a GUI program started from a console window has no
// standard input or output unless they were redirected; those that are
// missing are connected to the parent's console, so the protocol can also be
// typed. Redirected streams (pipes, files) stay as they are.
void ConnectMissingStandardStreamsToParentConsole();

// The process's arguments after the program name, UTF-8 (see
// host/command_line.h); empty when the command line cannot be split.
std::vector<std::string> GetCommandLineArguments();

}  // namespace quillmere

#endif  // QUILLMERE_HOST_WIN32_ENTRY_UTIL_H_
