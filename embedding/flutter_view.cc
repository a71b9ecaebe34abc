/*
 * Gives the view an out-of-line default destructor on non-Windows builds.
 */
#include "embedding/flutter_view.h"

#ifndef _WIN32
namespace flutter {

FlutterView::~FlutterView() = default;

}  // namespace flutter
#endif
