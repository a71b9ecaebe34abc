/*
 * Draws a plain Win32 window in place of a rendered UI. RequestFrame posts a private message, and
 * the window procedure turns it into ProduceFrame, which rebuilds a text list of the engine's
 * registered plugins and channels, invalidates the window and then tells the engine a frame was
 * produced. Paint fills the client area and writes those lines. The window finds its FlutterView
 * through GWLP_USERDATA, which is set on WM_NCCREATE from the creation parameter and cleared by
 * the destructor before the window is destroyed.
 */
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "embedding/flutter_engine.h"
#include "embedding/flutter_view.h"

namespace flutter {

namespace {

constexpr wchar_t kViewClassName[] = L"QUILLMERE_ENGINE_STANDIN_VIEW";
// WM_APP and above is the range set aside for a program's own messages, so this cannot collide
// with system messages.
constexpr UINT kFrameMessage = WM_APP + 1;
// Colours a screenshot can find: the view's background and its text.
constexpr COLORREF kBackground = RGB(0x12, 0x34, 0x56);
constexpr COLORREF kText = RGB(0xF0, 0xC0, 0x40);

// Converts in two passes: the first call, given no buffer, returns the length in wide characters,
// and the second fills a string of that size; empty input returns before either call.
std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(length, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

}  // namespace

bool FlutterView::CreateWindowFor(FlutterEngine* engine, int width, int height) {
  // The static's initialiser registers the class once per process; a failed registration is
  // remembered, so every later call also returns false.
  static const bool registered = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &FlutterView::WndProc;
    window_class.hInstance = GetModuleHandle(nullptr);
    window_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
    window_class.lpszClassName = kViewClassName;
    return RegisterClassW(&window_class) != 0;
  }();
  if (!registered) return false;
  engine_ = engine;
  // A child of the message-only parent until the host adopts it; a child
  // window moves and clips with its parent, which a pop-up would not.
  window_ = CreateWindowExW(0, kViewClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, width, height,
                            HWND_MESSAGE, nullptr, GetModuleHandle(nullptr), this);
  // On failure window_ stays null, and RequestFrame and the destructor then do nothing.
  return window_ != nullptr;
}

FlutterView::~FlutterView() {
  if (window_ != nullptr) {
    // Clearing the stored pointer first means messages sent during DestroyWindow find no view and
    // go to DefWindowProcW instead of into this object.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

void FlutterView::RequestFrame() {
  // Posted rather than handled inline, so ProduceFrame runs later from the window thread's message
  // loop; posted messages are not merged, so each request yields its own frame.
  if (window_ != nullptr) PostMessageW(window_, kFrameMessage, 0, 0);
}

void FlutterView::ProduceFrame() {
  // Counts from 1, and the report writes the application's arguments only on frame 1.
  ++frames_;
  lines_.clear();
  lines_.push_back("quillmere - engine stand-in (no UI engine in this build)");
  std::vector<std::string> plugins = engine_->RegisteredPlugins();
  lines_.push_back("plugins registered: " + std::to_string(plugins.size()));
  for (const std::string& plugin : plugins) lines_.push_back("  " + plugin);
  std::vector<std::string> channels = engine_->ChannelsInUse();
  lines_.push_back("channels in use: " + std::to_string(channels.size()));
  for (const std::string& channel : channels) lines_.push_back("  " + channel);
  // TRUE asks for the background to be erased, but WndProc answers WM_ERASEBKGND itself and Paint
  // does the filling.
  InvalidateRect(window_, nullptr, TRUE);

  // For tests that cannot read the screen: what this frame saw, and the
  // arguments the application received, as UTF-8.
  if (const char* report_path = std::getenv("QUILLMERE_ENGINE_REPORT"); report_path != nullptr && *report_path) {
    // Opened in append mode and closed on every frame, so lines from all frames and runs
    // accumulate in one file.
    if (FILE* report = std::fopen(report_path, "ab")) {
      RECT client{};
      GetClientRect(window_, &client);
      std::fprintf(report, "frame %d %ldx%ld plugins %zu channels %zu\n", frames_, client.right - client.left,
                   client.bottom - client.top, plugins.size(), channels.size());
      if (frames_ == 1) {
        for (const std::string& argument : engine_->project().dart_entrypoint_arguments()) {
          std::fprintf(report, "argument %s\n", argument.c_str());
        }
      }
      std::fclose(report);
    }
  }
  // The last step, after the lines and the report have been updated.
  engine_->OnFrameProduced();
}

void FlutterView::Paint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  RECT client{};
  GetClientRect(window_, &client);
  // The brush is deleted right after FillRect; nothing drawn here is kept between paints.
  HBRUSH background = CreateSolidBrush(kBackground);
  FillRect(dc, &client, background);
  DeleteObject(background);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kText);
  // The previous font is saved and selected back before EndPaint, so the DC is left as it was
  // found.
  HGDIOBJ old_font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  // Lines as tall as the font is at this DPI.
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  // Example: tmHeight 13 and tmExternalLeading 0 give 15-pixel lines, drawn at y 8, 23, 38 and so
  // on.
  const int line_height = metrics.tmHeight + metrics.tmExternalLeading + 2;
  int y = 8;
  for (const std::string& line : lines_) {
    std::wstring text = Widen(line);
    TextOutW(dc, 12, y, text.c_str(), static_cast<int>(text.size()));
    y += line_height;
    // Lines are not wrapped; drawing stops once the next line would start below the client area.
    if (y > client.bottom) break;
  }
  SelectObject(dc, old_font);
  EndPaint(window_, &paint);
}

LRESULT CALLBACK FlutterView::WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    // lpCreateParams carries the this pointer that CreateWindowExW was given.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Null before WM_NCCREATE and after the destructor clears it; in that case every message goes to
  // DefWindowProcW.
  auto* view = reinterpret_cast<FlutterView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (view != nullptr) {
    switch (message) {
      case kFrameMessage:
        view->ProduceFrame();
        return 0;
      case WM_PAINT:
        view->Paint();
        return 0;
      case WM_ERASEBKGND:
        return 1;  // Paint fills the whole client area.
      case WM_SIZE:
        // A new size is a new frame, as with a real engine.
        view->RequestFrame();
        return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace flutter
