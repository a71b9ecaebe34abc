/*
 * Reports no debugger channel and ignores every line written to it.
 */
#include "runtime/platform/debugger_output.h"

namespace firebase::platform {

bool HasDebuggerOutput() { return false; }
void WriteDebuggerOutput(const char*) {}

}  // namespace firebase::platform
