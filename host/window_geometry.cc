/*
 * Converts logical units to monitor pixels: DPI over 96 gives the factor, and each coordinate is
 * multiplied by it and truncated toward zero.
 */
#include "host/window_geometry.h"

namespace quillmere {

double ScaleFactorForDpi(unsigned dpi) { return static_cast<double>(dpi) / kBaseDpi; }

int Scale(int logical, double scale) { return static_cast<int>(logical * scale); }

Point Scale(Point logical, double scale) { return {Scale(logical.x, scale), Scale(logical.y, scale)}; }

Size Scale(Size logical, double scale) { return {Scale(logical.width, scale), Scale(logical.height, scale)}; }

}  // namespace quillmere
