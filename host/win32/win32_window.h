// The application's one top-level window, the Win32 side: class registration,
// creation scaled for the monitor's DPI, the title bar following the user's
// light or dark theme, one child content window kept at the client size, and
// ending the message loop when it is closed (if asked to).
//
// Platform thread only: create, use and destroy a window on the thread that
// runs its message loop. The window class "FLUTTER_RUNNER_WIN32_WINDOW" stays
// registered while any Win32Window object lives and is unregistered when the
// last one is destroyed.
#ifndef QUILLMERE_HOST_WIN32_WIN32_WINDOW_H_
#define QUILLMERE_HOST_WIN32_WIN32_WINDOW_H_

#include <windows.h>

#include <string>

#include "host/window_geometry.h"

namespace quillmere {

class Win32Window {
 public:
  Win32Window();
  virtual ~Win32Window();

  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the window, hidden, at `origin` with `size` in logical units
  // scaled for the DPI of the monitor nearest to `origin`, applies the theme
  // and runs OnCreate. False when the window or OnCreate failed; the object
  // can then only be destroyed.
  bool Create(const std::wstring& title, Point origin, Size size);

  // Shows the window in its normal state.
  bool Show();

  // Runs the destruction hook and destroys the window; unregisters the class
  // when no Win32Window object is left.
  void Destroy();

  // Makes `content` this window's child, fills the client area with it and
  // gives it the keyboard focus; it is resized with the window from now on.
  void SetChildContent(HWND content);

  HWND GetHandle() const { return window_handle_; }

  // When set, destroying the window posts the quit message (code 0), which
  // ends the message loop.
  void SetQuitOnClose(bool quit_on_close) { quit_on_close_ = quit_on_close; }

  RECT GetClientArea() const;

  // The number of Win32Window objects alive and whether the window class is
  // registered now: what decides when the class goes.
  static int LiveWindowCount();
  static bool IsClassRegistered();

  // Sets the DWM attribute of a window (DwmSetWindowAttribute's signature).
  // Tests replace it to see what the title bar was told, which Wine does not
  // draw; null restores the system's.
  using DwmAttributeSetter = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  static void SetDwmAttributeSetterForTesting(DwmAttributeSetter setter);

  // The DWM attribute that turns the immersive dark title bar on or off.
  static constexpr DWORD kDwmImmersiveDarkMode = 20;

 protected:
  // Handles this window's messages; subclasses run theirs first and pass the
  // rest on to this.
  virtual LRESULT MessageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

  // Runs once the window exists (handle set, theme applied), before Create
  // returns; false fails Create.
  virtual bool OnCreate();

  // Runs first when the window is destroyed, while the handle is still valid.
  virtual void OnDestroy();

 private:
  friend class WindowClassRegistrar;

  static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  static Win32Window* GetThisFromHandle(HWND window) noexcept;

  // Reads the user's "AppsUseLightTheme" and sets the dark title bar to match;
  // an unreadable value leaves the title bar alone.
  static void UpdateTheme(HWND window);

  HWND window_handle_ = nullptr;
  HWND child_content_ = nullptr;
  bool quit_on_close_ = false;
};

}  // namespace quillmere

#endif  // QUILLMERE_HOST_WIN32_WIN32_WINDOW_H_
