// Where the host window goes on a monitor: logical units (what the program
// asks for) scaled to the monitor's pixels. Portable, so the rounding is
// tested everywhere; host/win32/ asks Windows for the DPI.
#ifndef QUILLMERE_HOST_WINDOW_GEOMETRY_H_
#define QUILLMERE_HOST_WINDOW_GEOMETRY_H_

namespace quillmere {

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// 96 DPI is scale 1.
inline constexpr unsigned kBaseDpi = 96;

// DPI / 96.
double ScaleFactorForDpi(unsigned dpi);

// `logical` * `scale`, truncated toward zero (never rounded up, so a window
// never grows past what the scale allows).
int Scale(int logical, double scale);
Point Scale(Point logical, double scale);
Size Scale(Size logical, double scale);

}  // namespace quillmere

#endif  // QUILLMERE_HOST_WINDOW_GEOMETRY_H_
