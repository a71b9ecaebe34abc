// The host window with the engine in it: owns the view controller, registers
// every plugin once the engine runs, fills its client area with the engine's
// view and shows itself when the engine has drawn its first frame.
// Platform thread only.
#ifndef QUILLMERE_HOST_WIN32_FLUTTER_WINDOW_H_
#define QUILLMERE_HOST_WIN32_FLUTTER_WINDOW_H_

#include <memory>

#include "embedding/dart_project.h"
#include "embedding/flutter_view_controller.h"
#include "host/win32/win32_window.h"

namespace quillmere {

class FlutterWindow : public Win32Window {
 public:
  explicit FlutterWindow(const flutter::DartProject& project);
  ~FlutterWindow() override;

  // Null until OnCreate succeeded and after the window is destroyed.
  flutter::FlutterViewController* controller() const { return flutter_controller_.get(); }

 protected:
  bool OnCreate() override;
  void OnDestroy() override;
  LRESULT MessageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;

 private:
  flutter::DartProject project_;
  std::unique_ptr<flutter::FlutterViewController> flutter_controller_;
};

}  // namespace quillmere

#endif  // QUILLMERE_HOST_WIN32_FLUTTER_WINDOW_H_
