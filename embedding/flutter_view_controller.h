// What the host window creates: an engine running the project and the view it
// draws into. The controller owns both; destroying it shuts the engine down.
// Platform thread only.
#ifndef QUILLMERE_EMBEDDING_FLUTTER_VIEW_CONTROLLER_H_
#define QUILLMERE_EMBEDDING_FLUTTER_VIEW_CONTROLLER_H_

#include <memory>
#include <optional>

#include "embedding/dart_project.h"
#include "embedding/flutter_engine.h"
#include "embedding/flutter_view.h"

namespace flutter {

class FlutterViewController {
 public:
  // Creates the engine and runs it. engine() and view() are null when that
  // failed; the host reports it.
  FlutterViewController(int width, int height, const DartProject& project);
  ~FlutterViewController();

  FlutterViewController(const FlutterViewController&) = delete;
  FlutterViewController& operator=(const FlutterViewController&) = delete;

  FlutterEngine* engine() const { return engine_.get(); }
  FlutterView* view() const { return view_.get(); }

  // Asks for a frame, which runs the engine's pending next-frame callback: on
  // Windows once the message loop has let the view draw it, elsewhere now.
  void ForceRedraw();

#ifdef _WIN32
  // Offers a top-level window message to the engine first; a value means the
  // engine handled it and the window procedure returns that result. This
  // engine handles none.
  std::optional<LRESULT> HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return std::nullopt;
  }
#endif

 private:
  std::unique_ptr<FlutterEngine> engine_;
  std::unique_ptr<FlutterView> view_;
};

}  // namespace flutter

#endif  // QUILLMERE_EMBEDDING_FLUTTER_VIEW_CONTROLLER_H_
