/*
 * Reports a debugger channel and passes each line to OutputDebugStringA unchanged.
 */
#include "runtime/platform/debugger_output.h"

#include <windows.h>

namespace firebase::platform {

bool HasDebuggerOutput() { return true; }
void WriteDebuggerOutput(const char* line) { OutputDebugStringA(line); }

}  // namespace firebase::platform
