/*
 * Implements the host's top-level window on Win32: a window class registered on first use and
 * shared by all objects, creation at a DPI-scaled rectangle, and a window procedure that passes
 * messages to the owning object. Create registers the class if needed and passes `this` through
 * CreateWindowW, so WndProc can store it on WM_NCCREATE. It then applies the title-bar theme and
 * runs OnCreate. After that, MessageHandler keeps the child content sized and focused, re-themes
 * on colorization changes and tears down on WM_DESTROY. A process-wide object count decides in
 * Destroy whether the class is unregistered, and a replaceable DWM setter lets tests see the theme
 * calls.
 */
#include "host/win32/win32_window.h"

#include <dwmapi.h>

#include "embedding/flutter_windows.h"

namespace quillmere {

namespace {

constexpr const wchar_t kWindowClassName[] = L"FLUTTER_RUNNER_WIN32_WINDOW";
constexpr int kAppIconResource = 101;

constexpr const wchar_t kThemeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t kThemeValue[] = L"AppsUseLightTheme";

// Platform thread only, like every window.
int g_live_windows = 0;
// Null means DwmSetWindowAttribute is called directly; UpdateTheme reads this on every call, so a
// test can swap it between windows.
Win32Window::DwmAttributeSetter g_dwm_setter = nullptr;

// Asks windows created before the process became per-monitor aware to scale
// their non-client area. Older systems lack the function, so it is looked up.
void EnableFullDpiSupportIfAvailable(HWND window) {
  HMODULE user32 = LoadLibraryA("User32.dll");
  if (user32 == nullptr) return;
  using EnableNonClientDpiScaling = BOOL(WINAPI*)(HWND);
  auto enable = reinterpret_cast<EnableNonClientDpiScaling>(
      reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (enable != nullptr) enable(window);
  FreeLibrary(user32);
}

}  // namespace

// Registers the window class on first use and unregisters it once the last
// window object is gone, so a host that destroys its window can create a new
// one later.
class WindowClassRegistrar {
 public:
  static WindowClassRegistrar* GetInstance() {
    // Allocated on first use and never freed, so it is still there for any window destroyed late
    // in the process.
    static WindowClassRegistrar* instance = new WindowClassRegistrar();
    return instance;
  }

  const wchar_t* GetWindowClass() {
    // Only the first call after construction or after UnregisterWindowClass registers; later calls
    // just return the name.
    if (!class_registered_) {
      WNDCLASSW window_class{};
      window_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
      window_class.lpszClassName = kWindowClassName;
      window_class.style = CS_HREDRAW | CS_VREDRAW;
      window_class.cbClsExtra = 0;
      window_class.cbWndExtra = 0;
      window_class.hInstance = GetModuleHandle(nullptr);
      // The icon comes from the executable's own resources; with no such resource hIcon is null
      // and the system's default icon is shown.
      window_class.hIcon = LoadIcon(window_class.hInstance, MAKEINTRESOURCE(kAppIconResource));
      window_class.hbrBackground = nullptr;
      window_class.lpszMenuName = nullptr;
      // WndProc is private; the friend declaration in the header is what lets the registrar name
      // it here.
      window_class.lpfnWndProc = Win32Window::WndProc;
      RegisterClassW(&window_class);
      class_registered_ = true;
    }
    return kWindowClassName;
  }

  void UnregisterWindowClass() {
    UnregisterClassW(kWindowClassName, nullptr);
    class_registered_ = false;
  }

  bool class_registered() const { return class_registered_; }

 private:
  bool class_registered_ = false;
};

// The count follows the object, not the HWND, so the class stays registered across Destroy and a
// later Create on the same object.
Win32Window::Win32Window() { ++g_live_windows; }

Win32Window::~Win32Window() {
  // Decremented before Destroy, so when the last object goes the count is already zero and Destroy
  // unregisters the class.
  --g_live_windows;
  Destroy();
}

int Win32Window::LiveWindowCount() { return g_live_windows; }

bool Win32Window::IsClassRegistered() { return WindowClassRegistrar::GetInstance()->class_registered(); }

void Win32Window::SetDwmAttributeSetterForTesting(DwmAttributeSetter setter) { g_dwm_setter = setter; }

bool Win32Window::Create(const std::wstring& title, Point origin, Size size) {
  // Drops any window this object already had; this object is still counted, so the class is not
  // unregistered here.
  Destroy();

  const wchar_t* window_class = WindowClassRegistrar::GetInstance()->GetWindowClass();

  const POINT target_point = {static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
  HMONITOR monitor = MonitorFromPoint(target_point, MONITOR_DEFAULTTONEAREST);
  // Example: a monitor at 144 DPI gives scale 1.5, so origin {10, 10} becomes {15, 15} and size
  // {1280, 720} becomes {1920, 1080}.
  double scale = ScaleFactorForDpi(FlutterDesktopGetDpiForMonitor(monitor));
  Point scaled_origin = Scale(origin, scale);
  Size scaled_size = Scale(size, scale);

  // WndProc stores `this` during WM_NCCREATE, before CreateWindowW returns, so window_handle_ is
  // already set when UpdateTheme and OnCreate run; without WS_VISIBLE the window stays hidden
  // until Show.
  HWND window = CreateWindowW(window_class, title.c_str(), WS_OVERLAPPEDWINDOW, scaled_origin.x, scaled_origin.y,
                              scaled_size.width, scaled_size.height, nullptr, nullptr, GetModuleHandle(nullptr), this);
  if (window == nullptr) return false;

  UpdateTheme(window);
  return OnCreate();
}

// ShowWindow's result is whether the window was visible before, not whether showing worked.
bool Win32Window::Show() { return ShowWindow(window_handle_, SW_SHOWNORMAL); }

LRESULT CALLBACK Win32Window::WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  // Messages sent before WM_NCCREATE find no pointer stored yet, fall past both branches and get
  // default handling.
  if (message == WM_NCCREATE) {
    auto* create_struct = reinterpret_cast<CREATESTRUCT*>(lparam);
    SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create_struct->lpCreateParams));
    auto* that = static_cast<Win32Window*>(create_struct->lpCreateParams);
    EnableFullDpiSupportIfAvailable(window);
    that->window_handle_ = window;
  } else if (Win32Window* that = GetThisFromHandle(window)) {
    return that->MessageHandler(window, message, wparam, lparam);
  }
  // WM_NCCREATE must reach DefWindowProc as well, since its TRUE result is what lets creation
  // continue.
  return DefWindowProc(window, message, wparam, lparam);
}

LRESULT Win32Window::MessageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  switch (message) {
    case WM_DESTROY:
      // Cleared before Destroy so that Destroy does not call DestroyWindow again on a window that
      // is already being destroyed.
      window_handle_ = nullptr;
      Destroy();
      if (quit_on_close_) PostQuitMessage(0);
      return 0;

    case WM_DPICHANGED: {
      // lparam carries the system's suggested window rectangle for the new DPI; width and height
      // are right minus left and bottom minus top.
      auto* suggested = reinterpret_cast<RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }

    case WM_SIZE: {
      // A client rectangle always starts at 0,0, so its right and bottom are the width and height
      // given to the child.
      RECT rect = GetClientArea();
      if (child_content_ != nullptr) {
        MoveWindow(child_content_, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
      }
      return 0;
    }

    case WM_ACTIVATE:
      // Activation hands the keyboard focus straight to the content, so keys reach it rather than
      // the frame.
      if (child_content_ != nullptr) SetFocus(child_content_);
      return 0;

    case WM_DWMCOLORIZATIONCOLORCHANGED:
      UpdateTheme(window);
      return 0;
  }
  // The handle the message is for: after WM_DESTROY ours is already cleared,
  // and the last messages still need their default handling.
  return DefWindowProc(window, message, wparam, lparam);
}

void Win32Window::Destroy() {
  OnDestroy();
  // A second call finds the handle null and skips DestroyWindow; OnDestroy still runs every time.
  if (window_handle_ != nullptr) {
    DestroyWindow(window_handle_);
    window_handle_ = nullptr;
  }
  // Only zero live objects unregisters; while any object lives, even one without a window, the
  // class stays.
  if (g_live_windows == 0) WindowClassRegistrar::GetInstance()->UnregisterWindowClass();
}

Win32Window* Win32Window::GetThisFromHandle(HWND window) noexcept {
  // Zero until WM_NCCREATE has stored the pointer, so earlier messages get null.
  return reinterpret_cast<Win32Window*>(GetWindowLongPtr(window, GWLP_USERDATA));
}

void Win32Window::SetChildContent(HWND content) {
  child_content_ = content;
  // The content is parented to the current handle, so this only works after Create.
  SetParent(content, window_handle_);
  RECT frame = GetClientArea();
  // Fills the client area once now; WM_SIZE keeps it filled afterwards.
  MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, true);
  SetFocus(child_content_);
}

RECT Win32Window::GetClientArea() const {
  RECT frame{};
  GetClientRect(window_handle_, &frame);
  return frame;
}

bool Win32Window::OnCreate() { return true; }

void Win32Window::OnDestroy() {}

void Win32Window::UpdateTheme(HWND window) {
  DWORD light_mode = 0;
  DWORD light_mode_size = sizeof(light_mode);
  LSTATUS result = RegGetValueW(HKEY_CURRENT_USER, kThemeKey, kThemeValue, RRF_RT_REG_DWORD, nullptr, &light_mode,
                                &light_mode_size);
  // A missing or non-DWORD value returns before the DWM is touched, leaving the title bar as the
  // system drew it.
  if (result != ERROR_SUCCESS) return;
  // Example: AppsUseLightTheme 0 gives TRUE (dark title bar); 1 or any other non-zero value gives
  // FALSE.
  BOOL enable_dark_mode = light_mode == 0;
  DwmAttributeSetter setter = g_dwm_setter != nullptr ? g_dwm_setter : &DwmSetWindowAttribute;
  setter(window, kDwmImmersiveDarkMode, &enable_dark_mode, sizeof(enable_dark_mode));
}

}  // namespace quillmere
