// The surface the engine draws into. On Windows the stand-in's view is a
// real child window: it paints what the engine carries (its plugins and the
// channels in use) and reports each frame to the engine, so a host window
// that waits for the first frame shows. Elsewhere it has no window.
// Platform thread only.
#ifndef QUILLMERE_EMBEDDING_FLUTTER_VIEW_H_
#define QUILLMERE_EMBEDDING_FLUTTER_VIEW_H_

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <vector>

namespace flutter {

#ifdef _WIN32
using FlutterNativeWindow = HWND;
#else
using FlutterNativeWindow = void*;
#endif

class FlutterEngine;

class FlutterView {
 public:
  FlutterView() = default;
  ~FlutterView();
  FlutterView(const FlutterView&) = delete;
  FlutterView& operator=(const FlutterView&) = delete;

  // The child window to embed in the host's window; null where there is none.
  FlutterNativeWindow GetNativeWindow() const { return window_; }

 private:
  friend class FlutterViewController;

#ifdef _WIN32
  // Creates the view's window, `width` x `height` pixels, parked until the
  // host makes it a child of its own window. False when Windows refused.
  bool CreateWindowFor(FlutterEngine* engine, int width, int height);

  // Produces a frame from the message loop: takes the engine's current
  // content, repaints, and tells the engine the frame is there.
  void RequestFrame();
  void ProduceFrame();
  void Paint();
  static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
#endif

  FlutterNativeWindow window_ = nullptr;
  FlutterEngine* engine_ = nullptr;
  int frames_ = 0;
  // What the last frame showed, one line each.
  std::vector<std::string> lines_;
};

}  // namespace flutter

#endif  // QUILLMERE_EMBEDDING_FLUTTER_VIEW_H_
