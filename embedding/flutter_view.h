// The surface the engine draws into. This engine renders nothing, so the view
// only stands for the window a host would embed.
#ifndef QUILLMERE_EMBEDDING_FLUTTER_VIEW_H_
#define QUILLMERE_EMBEDDING_FLUTTER_VIEW_H_

#ifdef _WIN32
#include <windows.h>
#endif

namespace flutter {

#ifdef _WIN32
using FlutterNativeWindow = HWND;
#else
using FlutterNativeWindow = void*;
#endif

class FlutterView {
 public:
  FlutterView() = default;
  FlutterView(const FlutterView&) = delete;
  FlutterView& operator=(const FlutterView&) = delete;

  // The child window to embed in the host's window; null here, as nothing is
  // drawn.
  FlutterNativeWindow GetNativeWindow() const { return nullptr; }
};

}  // namespace flutter

#endif  // QUILLMERE_EMBEDDING_FLUTTER_VIEW_H_
