#include "embedding/flutter_windows.h"

extern "C" {

void FlutterDesktopResyncOutputStreams() {}

#ifdef _WIN32
UINT FlutterDesktopGetDpiForMonitor(HMONITOR monitor) { return 96; }
#endif

}  // extern "C"
