#include "embedding/flutter_windows.h"

extern "C" {

void FlutterDesktopResyncOutputStreams() {}

#ifdef _WIN32
// The monitor's effective DPI where the system can tell per monitor (it can
// from Windows 8.1 on, found at run time), else the system's DPI.
UINT FlutterDesktopGetDpiForMonitor(HMONITOR monitor) {
  if (HMODULE shcore = LoadLibraryA("Shcore.dll"); shcore != nullptr) {
    using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    auto get_dpi = reinterpret_cast<GetDpiForMonitorFunction>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
    UINT dpi_x = 0;
    UINT dpi_y = 0;
    constexpr int kEffectiveDpi = 0;
    bool found = get_dpi != nullptr && SUCCEEDED(get_dpi(monitor, kEffectiveDpi, &dpi_x, &dpi_y)) && dpi_x > 0;
    FreeLibrary(shcore);
    if (found) return dpi_x;
  }
  HDC screen = GetDC(nullptr);
  int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}
#endif

}  // extern "C"
