// The debugger output channel of the platform. Windows has one
// (OutputDebugStringA); POSIX systems have none and the calls are no-ops.
#ifndef QUILLMERE_RUNTIME_PLATFORM_DEBUGGER_OUTPUT_H_
#define QUILLMERE_RUNTIME_PLATFORM_DEBUGGER_OUTPUT_H_

namespace firebase::platform {

bool HasDebuggerOutput();
void WriteDebuggerOutput(const char* line);

}  // namespace firebase::platform

#endif  // QUILLMERE_RUNTIME_PLATFORM_DEBUGGER_OUTPUT_H_
