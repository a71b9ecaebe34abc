#include "host/win32/flutter_window.h"

#include <optional>

#include "host/plugin_registration.h"

namespace quillmere {

FlutterWindow::FlutterWindow(const flutter::DartProject& project) : project_(project) {}

// The base destructor's Destroy would no longer reach this class's hook.
FlutterWindow::~FlutterWindow() { Destroy(); }

bool FlutterWindow::OnCreate() {
  if (!Win32Window::OnCreate()) return false;

  RECT frame = GetClientArea();
  // The view fills the client area, which is what its size is in pixels.
  flutter_controller_ =
      std::make_unique<flutter::FlutterViewController>(frame.right - frame.left, frame.bottom - frame.top, project_);
  if (!flutter_controller_->engine() || !flutter_controller_->view()) return false;
  RegisterPlugins(flutter_controller_->engine());
  SetChildContent(flutter_controller_->view()->GetNativeWindow());

  // Hidden until there is something to see: no blank frame flashes first.
  flutter_controller_->engine()->SetNextFrameCallback([this]() { this->Show(); });

  // The engine may have drawn its first frame before the callback was set;
  // a forced redraw makes sure one more comes.
  flutter_controller_->ForceRedraw();
  return true;
}

void FlutterWindow::OnDestroy() {
  // Destroys the engine, and with it the plugins, while the window exists.
  flutter_controller_ = nullptr;
  Win32Window::OnDestroy();
}

LRESULT FlutterWindow::MessageHandler(HWND hwnd, UINT const message, WPARAM const wparam,
                                      LPARAM const lparam) noexcept {
  // The engine sees every message first (keyboard, pointer, DPI, ...).
  if (flutter_controller_) {
    std::optional<LRESULT> result = flutter_controller_->HandleTopLevelWindowProc(hwnd, message, wparam, lparam);
    if (result) return *result;
  }

  switch (message) {
    case WM_FONTCHANGE:
      if (flutter_controller_) flutter_controller_->engine()->ReloadSystemFonts();
      break;
  }

  return Win32Window::MessageHandler(hwnd, message, wparam, lparam);
}

}  // namespace quillmere
