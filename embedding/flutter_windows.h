// The few engine functions a host calls outside the C++ classes.
#ifndef QUILLMERE_EMBEDDING_FLUTTER_WINDOWS_H_
#define QUILLMERE_EMBEDDING_FLUTTER_WINDOWS_H_

#ifdef _WIN32
#include <windows.h>
#endif

extern "C" {

// Rebinds the standard streams of the runtime the engine uses after the
// process attached a console. Nothing to rebind here: the engine shares the
// host's runtime.
void FlutterDesktopResyncOutputStreams();

#ifdef _WIN32
// The DPI of `monitor` (96 is scale 1).
UINT FlutterDesktopGetDpiForMonitor(HMONITOR monitor);
#endif

}  // extern "C"

#endif  // QUILLMERE_EMBEDDING_FLUTTER_WINDOWS_H_
