// The channel console as a program: options, the engine with every plugin
// registered, standard input playing the application and standard output
// showing what the native side sends back (see channel_console.h). Shared by
// quillmere-console and the Windows host's "--console" switch.
#ifndef QUILLMERE_TOOLS_CONSOLE_CONSOLE_APP_H_
#define QUILLMERE_TOOLS_CONSOLE_CONSOLE_APP_H_

#include <string>
#include <vector>

namespace quillmere {

// Runs the console with `args` (the options, without the program name) and
// returns the process's exit code: 0 after "quit" or the end of input, 2 for
// options it does not know. `program` names it in the usage text.
int RunChannelConsole(const char* program, const std::vector<std::string>& args);

}  // namespace quillmere

#endif  // QUILLMERE_TOOLS_CONSOLE_CONSOLE_APP_H_
