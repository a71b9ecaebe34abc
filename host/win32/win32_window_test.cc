// The host window against real Win32 (under Wine in tools/test_windows.sh):
// class lifetime, DPI-scaled creation, the title bar theme, child content,
// quit on close, and the Flutter window shown on the engine's first frame.
#include <windows.h>

#include <string>
#include <vector>

#include "embedding/flutter_engine.h"
#include "embedding/flutter_view_controller.h"
#include "embedding/flutter_windows.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host/plugin_registration.h"
#include "host/win32/flutter_window.h"
#include "host/win32/win32_window.h"

namespace quillmere {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Must match the name the window registers; ClassExists asks the system directly, apart from the
// registrar's own flag.
constexpr wchar_t kClassName[] = L"FLUTTER_RUNNER_WIN32_WINDOW";
constexpr wchar_t kThemeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Runs every message already queued for this thread; what the loop would do
// before it waits. Posted work (the engine's frames) is done afterwards.
void RunPendingMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Re-posting sets the thread's quit flag again, so a later PeekMessageW for WM_QUIT still
      // finds it.
      PostQuitMessage(static_cast<int>(message.wParam));  // leave it for the test to see
      return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

bool ClassExists() {
  WNDCLASSW found{};
  // GetClassInfoW fails once the class is unregistered, which is what the lifetime test relies on.
  return GetClassInfoW(GetModuleHandle(nullptr), kClassName, &found) != 0;
}

// What the window told the DWM, in order; Wine draws no dark title bars, so
// this is what the test can see.
struct DwmCall {
  DWORD attribute;
  BOOL value;
};
std::vector<DwmCall>* g_dwm_calls = nullptr;
std::vector<std::string>* g_events = nullptr;

HRESULT WINAPI RecordDwmAttribute(HWND, DWORD attribute, LPCVOID value, DWORD size) {
  // Only BOOL-sized values are recorded, which is what UpdateTheme passes; every call adds a
  // "theme" event so its order against OnCreate can be checked.
  if (g_dwm_calls != nullptr && size == sizeof(BOOL)) {
    g_dwm_calls->push_back({attribute, *static_cast<const BOOL*>(value)});
  }
  if (g_events != nullptr) g_events->push_back("theme");
  return S_OK;
}

// Sets "AppsUseLightTheme" for the test (or removes it) and puts back what
// was there.
class ScopedThemeValue {
 public:
  ScopedThemeValue() {
    DWORD size = sizeof(saved_);
    // Whether a value existed decides what the destructor does: write the saved DWORD back, or
    // delete the value the test set.
    had_value_ = RegGetValueW(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &saved_,
                              &size) == ERROR_SUCCESS;
  }
  ~ScopedThemeValue() {
    if (had_value_) {
      Set(saved_);
    } else {
      Remove();
    }
  }
  void Set(DWORD value) {
    // A fatal assertion in a void member returns only from Set; the failure is still recorded for
    // the test.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme", REG_DWORD, &value, sizeof(value)),
              ERROR_SUCCESS);
  }
  void Remove() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kThemeKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      // Deleting a value that is not there leaves the key unchanged, and a key that cannot be
      // opened is skipped.
      RegDeleteValueW(key, L"AppsUseLightTheme");
      RegCloseKey(key);
    }
  }

 private:
  DWORD saved_ = 0;
  bool had_value_ = false;
};

class RecordingWindow : public Win32Window {
 public:
  // Lets a test make OnCreate fail and so make Create return false.
  bool on_create_result = true;
  HWND handle_seen_in_on_create = nullptr;

 protected:
  bool OnCreate() override {
    // Records the handle to prove that WndProc had set it before OnCreate ran.
    handle_seen_in_on_create = GetHandle();
    if (g_events != nullptr) g_events->push_back("OnCreate");
    return on_create_result;
  }
};

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_dwm_calls = &dwm_calls_;
    g_events = &events_;
    // Installed for every test, so no test calls the real DWM.
    Win32Window::SetDwmAttributeSetterForTesting(&RecordDwmAttribute);
  }
  void TearDown() override {
    // Null puts the system setter back for any later code in the process.
    Win32Window::SetDwmAttributeSetterForTesting(nullptr);
    g_dwm_calls = nullptr;
    g_events = nullptr;
    // No test may leave a quit message for the next.
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }

  std::vector<DwmCall> dwm_calls_;
  std::vector<std::string> events_;
  // Declared last, so it is destroyed first among the members, after TearDown, restoring the
  // registry value that the test changed.
  ScopedThemeValue theme_;
};

TEST_F(Win32WindowTest, ClassIsRegisteredWhileAnyWindowObjectLives) {
  // The count is process-wide, so this needs every earlier test to have left no window object
  // alive.
  ASSERT_EQ(Win32Window::LiveWindowCount(), 0);
  EXPECT_FALSE(ClassExists());
  {
    RecordingWindow first;
    ASSERT_TRUE(first.Create(L"first", {10, 10}, {320, 200}));
    EXPECT_TRUE(ClassExists());
    {
      RecordingWindow second;
      ASSERT_TRUE(second.Create(L"second", {20, 20}, {320, 200}));
      EXPECT_EQ(Win32Window::LiveWindowCount(), 2);
    }
    // One object is left: the class stays, and a window can still be made.
    EXPECT_TRUE(ClassExists());
    EXPECT_TRUE(Win32Window::IsClassRegistered());
    // Destroying the HWND does not end the object, so the count stays 1 and the class survives.
    first.Destroy();
    EXPECT_TRUE(ClassExists());
    ASSERT_TRUE(first.Create(L"again", {10, 10}, {320, 200}));
  }
  // Leaving the scope ran the destructor of first, the last live object, which unregistered the
  // class.
  EXPECT_EQ(Win32Window::LiveWindowCount(), 0);
  EXPECT_FALSE(ClassExists());
  EXPECT_FALSE(Win32Window::IsClassRegistered());

  // Registered again on the next creation.
  RecordingWindow later;
  ASSERT_TRUE(later.Create(L"later", {10, 10}, {320, 200}));
  EXPECT_TRUE(ClassExists());
}

TEST_F(Win32WindowTest, CreatesHiddenAtTheScaledRectangleThenThemesThenRunsOnCreate) {
  theme_.Set(1);
  RecordingWindow window;
  ASSERT_TRUE(window.Create(L"quillmere", {10, 10}, {1280, 720}));
  HWND handle = window.GetHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(window.handle_seen_in_on_create, handle);
  // UpdateTheme runs before OnCreate inside Create.
  EXPECT_THAT(events_, ElementsAre("theme", "OnCreate"));
  // Create never shows the window; only Show does.
  EXPECT_FALSE(IsWindowVisible(handle));

  wchar_t title[32] = {};
  GetWindowTextW(handle, title, 32);
  EXPECT_EQ(std::wstring(title), L"quillmere");
  EXPECT_EQ(GetWindowLongW(handle, GWL_STYLE) & WS_OVERLAPPEDWINDOW, static_cast<LONG>(WS_OVERLAPPEDWINDOW));

  POINT origin = {10, 10};
  // Same computation as Create; at 96 DPI the scale is 1 and the window rectangle is exactly left
  // 10, top 10, right 1290, bottom 730.
  double scale = ScaleFactorForDpi(FlutterDesktopGetDpiForMonitor(MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST)));
  RECT rect{};
  GetWindowRect(handle, &rect);
  EXPECT_EQ((Point{rect.left, rect.top}), Scale(Point{10, 10}, scale));
  EXPECT_EQ((Size{rect.right - rect.left, rect.bottom - rect.top}), Scale(Size{1280, 720}, scale));

  EXPECT_TRUE(window.Show() == FALSE);  // ShowWindow answers whether it was visible before
  EXPECT_TRUE(IsWindowVisible(handle));
}

TEST_F(Win32WindowTest, FailedOnCreateFailsCreate) {
  RecordingWindow window;
  window.on_create_result = false;
  // Create returns OnCreate's result once the window exists.
  EXPECT_FALSE(window.Create(L"failing", {10, 10}, {320, 200}));
}

TEST_F(Win32WindowTest, TitleBarFollowsTheThemeValue) {
  struct Case {
    const char* name;
    bool has_value;
    DWORD apps_use_light_theme;
    std::vector<BOOL> dark_mode_calls;
  };
  const Case cases[] = {
      {"dark theme", true, 0, {TRUE}},
      {"light theme", true, 1, {FALSE}},
      {"any non-zero value is light", true, 2, {FALSE}},
      {"no value leaves the title bar alone", false, 0, {}},
  };
  // Each case builds a fresh window, so its Create makes exactly one setter call, or none when the
  // value is missing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.has_value) {
      theme_.Set(c.apps_use_light_theme);
    } else {
      theme_.Remove();
    }
    // Cleared so that only this case's window is compared.
    dwm_calls_.clear();
    RecordingWindow window;
    ASSERT_TRUE(window.Create(L"themed", {10, 10}, {320, 200}));
    std::vector<BOOL> values;
    for (const DwmCall& call : dwm_calls_) {
      // Every recorded call must be for the dark-mode attribute.
      EXPECT_EQ(call.attribute, Win32Window::kDwmImmersiveDarkMode);
      values.push_back(call.value);
    }
    EXPECT_EQ(values, c.dark_mode_calls);
  }
}

TEST_F(Win32WindowTest, AChangedColourSchemeIsAppliedWhileRunning) {
  theme_.Set(1);
  RecordingWindow window;
  ASSERT_TRUE(window.Create(L"themed", {10, 10}, {320, 200}));
  theme_.Set(0);
  // SendMessageW runs the handler before it returns, so both calls are recorded by the next line.
  SendMessageW(window.GetHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
  // One call from Create under the light theme (FALSE), one from the message after the switch to
  // dark (TRUE).
  ASSERT_EQ(dwm_calls_.size(), 2u);
  EXPECT_EQ(dwm_calls_[0].value, FALSE);
  EXPECT_EQ(dwm_calls_[1].value, TRUE);
}

TEST_F(Win32WindowTest, ChildContentFillsTheClientAreaAndFollowsItsSize) {
  RecordingWindow window;
  ASSERT_TRUE(window.Create(L"parent", {10, 10}, {400, 300}));
  // Created as a message-only window, so only the reparenting by SetChildContent can put it under
  // the test window.
  HWND child = CreateWindowW(L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                             GetModuleHandle(nullptr), nullptr);
  ASSERT_NE(child, nullptr);
  window.SetChildContent(child);
  EXPECT_EQ(GetParent(child), window.GetHandle());

  auto child_matches_client = [&] {
    RECT client = window.GetClientArea();
    RECT child_rect{};
    GetClientRect(child, &child_rect);
    // Client rectangles start at 0,0, so comparing right and bottom compares the sizes.
    return child_rect.right == client.right && child_rect.bottom == client.bottom;
  };
  EXPECT_TRUE(child_matches_client());
  // Resizing sends WM_SIZE before SetWindowPos returns, and the handler moves the child.
  SetWindowPos(window.GetHandle(), nullptr, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(child_matches_client());
  RECT client = window.GetClientArea();
  // Confirms that the resize really grew the client area, so the second match is not the first one
  // repeated.
  EXPECT_GT(client.right, 400);
}

TEST_F(Win32WindowTest, ClosingQuitsTheLoopOnlyWhenAskedTo) {
  for (bool quit_on_close : {false, true}) {
    SCOPED_TRACE(quit_on_close);
    RecordingWindow window;
    ASSERT_TRUE(window.Create(L"closing", {10, 10}, {320, 200}));
    window.SetQuitOnClose(quit_on_close);
    // WM_CLOSE's default handling destroys the window, so WM_DESTROY has run and cleared the
    // handle before SendMessageW returns.
    SendMessageW(window.GetHandle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(window.GetHandle(), nullptr);
    MSG message;
    // PostQuitMessage sets a flag that PeekMessageW reports as WM_QUIT; PM_REMOVE clears it so the
    // next iteration starts without it.
    bool quit_posted = PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
    EXPECT_EQ(quit_posted, quit_on_close);
    if (quit_posted) {
      // The code given to PostQuitMessage arrives in wParam.
      EXPECT_EQ(message.wParam, 0u);
    }
  }
}

TEST_F(Win32WindowTest, FlutterWindowShowsOnTheFirstFrameWithTheViewAsItsContent) {
  flutter::DartProject project(L"data");
  FlutterWindow window(project);
  ASSERT_TRUE(window.Create(L"quillmere", {10, 10}, {640, 480}));
  ASSERT_NE(window.controller(), nullptr);
  HWND view = window.controller()->view()->GetNativeWindow();
  ASSERT_NE(view, nullptr);
  // The engine's view is already the content child when Create returns.
  EXPECT_EQ(GetParent(view), window.GetHandle());
  // Hidden until the engine has drawn: its frames come from the message loop.
  EXPECT_FALSE(IsWindowVisible(window.GetHandle()));
  RunPendingMessages();
  EXPECT_TRUE(IsWindowVisible(window.GetHandle()));

  RECT client = window.GetClientArea();
  RECT view_rect{};
  GetClientRect(view, &view_rect);
  EXPECT_EQ(view_rect.right, client.right);
  EXPECT_EQ(view_rect.bottom, client.bottom);

  // Every plugin of this build asked for its registrar, in list order.
  std::vector<std::string> expected;
  for (const PluginEntry& entry : PluginRegistrationList()) {
    // Entries without a registrar function are skipped; the rest must appear in the engine's list
    // in the same order.
    if (entry.register_with_registrar != nullptr) expected.push_back(entry.plugin_name);
  }
  EXPECT_EQ(window.controller()->engine()->RegisteredPlugins(), expected);
  EXPECT_THAT(window.controller()->engine()->ChannelsInUse(), ::testing::Not(IsEmpty()));

  window.Destroy();
  // Destroy releases the controller, and the view window goes with it.
  EXPECT_EQ(window.controller(), nullptr);
  EXPECT_FALSE(IsWindow(view));
}

}  // namespace
}  // namespace quillmere
