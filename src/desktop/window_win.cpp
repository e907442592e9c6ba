// The Windows edition's window: the web view library's own window made
// frameless, showing the embedded single-file page set from a string, with
// the page's calls reaching App through one bound function.
//
// What the library's C interface leaves out, and how it is made up for:
//   frame       a subclass of its window removes the title bar and top
//               border (WM_NCCALCSIZE) and keeps the system's own borders on
//               the other sides, invisible since Windows 10, for resizing;
//               the top edge resizes from a thin strip above the view (which
//               takes every click that lands on it); DWM draws the shadow
//               and rounded corners
//   settings    WebView2 reads its data folder and background colour from
//               the environment, set before the view is made; these
//               override what the library passes itself
//   navigation  no hook: the bridge script refuses other pages in the top
//               frame and asks for ours back (bridge_win.h); a document that
//               never runs scripts, or a new window that the framed
//               application opens, is beyond its reach
#include <windows.h>
#include <commctrl.h>
#include <dwmapi.h>
#include <windowsx.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "desktop/app.h"
#include "desktop/bridge_win.h"
#include "desktop/prompt_win.h"
#include "desktop/webview_win.h"
#include "desktop/window.h"
#include "platform/win32.h"

namespace tolvar::desktop {
namespace {

namespace win32 = platform::win32;

constexpr int kWidth = 1288;
constexpr int kHeight = 818;
constexpr int kMinWidth = 644;
constexpr int kMinHeight = 409;
// The strip above the view that resizes from the top edge, at 96 dots per
// inch.
constexpr int kBorder = 4;

// The WebView2 runtime's entry in the updater's registry (per machine in
// the 32-bit view, or per user).
constexpr wchar_t kRuntimeClient[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The version of an installed WebView2 runtime; none when there is none.
std::optional<std::wstring> RuntimeVersion() {
  const std::pair<HKEY, REGSAM> places[] = {{HKEY_LOCAL_MACHINE, KEY_READ | KEY_WOW64_32KEY},
                                            {HKEY_CURRENT_USER, KEY_READ}};
  for (const auto& [root, access] : places) {
    Result<win32::RegistryKey> key = win32::RegistryKey::Open(root, kRuntimeClient, access);
    if (!key) continue;
    Result<std::wstring> version = key->String(L"pv");
    if (version && !version->empty() && *version != L"0.0.0.0") return *version;
  }
  return std::nullopt;
}

UINT Dpi(HWND hwnd) {
  // Windows 10 1607 and later; system-wide scaling before.
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpi = [] {
    const FARPROC p = ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
    return reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(p));
  }();
  if (getDpi != nullptr) {
    if (const UINT dpi = getDpi(hwnd)) return dpi;
  }
  const HDC dc = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(dc, LOGPIXELSX);
  ::ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

class WinWindow final : public Shell {
 public:
  WinWindow(const WebviewApi& api, webview_t w, std::shared_ptr<App> app, std::string token, std::string page)
      : api_(api),
        w_(w),
        app_(std::move(app)),
        token_(std::move(token)),
        page_(std::move(page)),
        replies_(std::make_shared<Replies>([this] { api_.dispatch(w_, &WinWindow::Deliver, this); })) {}

  // Shows the page and runs until the window closes; the view is gone then.
  Result<> Run();

  void Minimise() override { ::ShowWindow(hwnd_, SW_MINIMIZE); }
  void Maximise() override { ::ShowWindow(hwnd_, SW_MAXIMIZE); }
  void Unmaximise() override { ::ShowWindow(hwnd_, SW_RESTORE); }
  void Quit() override { api_.terminate(w_); }
  void StartDrag() override;

 private:
  static void OnCall(const char* id, const char* request, void* self);
  static void Deliver(webview_t, void* self);
  static LRESULT CALLBACK Frame(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR self);

  void Answer(std::string id, std::string_view request);
  void Return(const std::string& id, int status, const std::string& json) {
    api_.return_(w_, id.c_str(), status, json.c_str());
  }
  void MakeFrameless();
  void FitView();
  int Scaled(int px) const { return ::MulDiv(px, static_cast<int>(Dpi(hwnd_)), USER_DEFAULT_SCREEN_DPI); }
  // The window's size beyond its client area: the borders that are left.
  SIZE FrameSize() const;
  // The strip above the view that resizes the window from its top edge.
  int TopBorder() const;
  LRESULT HitTest(HWND hwnd, WPARAM wp, LPARAM lp) const;

  const WebviewApi& api_;
  webview_t w_;
  // Shared with the calls still running when the window closes.
  const std::shared_ptr<App> app_;
  const std::string token_;
  const std::string page_;
  HWND hwnd_ = nullptr;
  HWND view_ = nullptr;  // the library's window that holds the view
  const std::shared_ptr<Replies> replies_;
};

Result<> WinWindow::Run() {
  hwnd_ = static_cast<HWND>(api_.get_window(w_));
  view_ = static_cast<HWND>(api_.get_native_handle(w_, kNativeWidget));
  api_.set_title(w_, "Tolvar");
  api_.set_size(w_, kMinWidth, kMinHeight, kHintMin);
  api_.set_size(w_, kWidth, kHeight, kHintNone);
  MakeFrameless();

  const std::string script = BridgeScript(token_);
  const std::string binding(kBridgeBinding);
  // The library's calls answer a negative number when they fail.
  const auto step = [](int code, std::string_view failed) -> Result<> {
    if (code >= 0) return {};
    return Fail("web view: " + std::string(failed) + " (" + std::to_string(code) + ")");
  };
  Result<> ready = step(api_.bind(w_, binding.c_str(), &WinWindow::OnCall, this), "binding the bridge failed");
  if (ready) ready = step(api_.init(w_, script.c_str()), "the bridge script was refused");
  if (ready) ready = step(api_.set_html(w_, page_.c_str()), "the page was refused");
  if (ready) api_.run(w_);

  // Replies that are still being made are dropped. Their threads are not
  // waited for: a "Data" call may wait on the backend for long, and the
  // window instance ends without destroying what they use.
  replies_->Close();
  api_.destroy(w_);
  return ready;
}

void WinWindow::OnCall(const char* id, const char* request, void* self) {
  static_cast<WinWindow*>(self)->Answer(id != nullptr ? id : "", request != nullptr ? request : "");
}

void WinWindow::Answer(std::string id, std::string_view request) {
  const Result<std::string> method = ReadCall(request, token_);
  if (!method) {
    Return(id, 1, JsonText(method.error().Text()));
    return;
  }
  if (*method == kRestoreCall) {
    api_.set_html(w_, page_.c_str());
    return;
  }
  if (App::Blocks(*method)) {
    std::thread([app = app_, replies = replies_, id = std::move(id), m = *method] {
      const Result<std::string> out = app->Call(m);
      replies->Add({.id = id, .status = out ? 0 : 1, .json = out ? *out : JsonText(out.error().Text())});
    }).detach();
    return;
  }
  const Result<std::string> out = app_->Call(*method);
  Return(id, out ? 0 : 1, out ? *out : JsonText(out.error().Text()));
}

void WinWindow::Deliver(webview_t, void* self) {
  auto* window = static_cast<WinWindow*>(self);
  for (const Replies::Reply& reply : window->replies_->Take()) window->Return(reply.id, reply.status, reply.json);
}

void WinWindow::StartDrag() {
  const int primary = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if (!(::GetAsyncKeyState(primary) & 0x8000)) return;
  POINT at{};
  ::GetCursorPos(&at);
  ::ReleaseCapture();
  // Posted, not sent: the move loop that it starts must not run inside the
  // view's message callback that got here.
  ::PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
}

void WinWindow::MakeFrameless() {
  if (hwnd_ == nullptr) return;
  ::SetWindowSubclass(hwnd_, &WinWindow::Frame, 1, reinterpret_cast<DWORD_PTR>(this));
  ::SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  // One line of glass along the top edge, which has no frame any more: DWM
  // then draws the shadow all round.
  const MARGINS shadow{0, 0, 1, 0};
  ::DwmExtendFrameIntoClientArea(hwnd_, &shadow);
  // Windows 11: rounded corners (an unknown attribute elsewhere, ignored).
  const DWORD round = 2;  // DWMWCP_ROUND
  ::DwmSetWindowAttribute(hwnd_, 33 /* DWMWA_WINDOW_CORNER_PREFERENCE */, &round, sizeof round);
  // The library sized the window for a title bar: the page gets the size.
  const SIZE frame = FrameSize();
  ::SetWindowPos(hwnd_, nullptr, 0, 0, Scaled(kWidth) + frame.cx, Scaled(kHeight) + frame.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  FitView();
}

SIZE WinWindow::FrameSize() const {
  RECT window{}, client{};
  ::GetWindowRect(hwnd_, &window);
  ::GetClientRect(hwnd_, &client);
  return {(window.right - window.left) - client.right, (window.bottom - window.top) - client.bottom};
}

int WinWindow::TopBorder() const { return ::IsZoomed(hwnd_) ? 0 : Scaled(kBorder); }

void WinWindow::FitView() {
  if (view_ == nullptr) return;
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  const int top = TopBorder();
  ::SetWindowPos(view_, nullptr, 0, top, client.right, std::max(0, static_cast<int>(client.bottom) - top),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT WinWindow::HitTest(HWND hwnd, WPARAM wp, LPARAM lp) const {
  // The frame on the left, right and bottom is the system's own (invisible
  // since Windows 10) and answers for itself.
  const LRESULT hit = ::DefSubclassProc(hwnd, WM_NCHITTEST, wp, lp);
  if (hit != HTCLIENT) return hit;
  const int top = TopBorder();
  RECT window{};
  ::GetWindowRect(hwnd, &window);
  const POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  if (top == 0 || at.y >= window.top + top) return HTCLIENT;
  const int corner = 2 * Scaled(kBorder);
  if (at.x < window.left + corner) return HTTOPLEFT;
  if (at.x >= window.right - corner) return HTTOPRIGHT;
  return HTTOP;
}

LRESULT CALLBACK WinWindow::Frame(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR self) {
  auto* window = reinterpret_cast<WinWindow*>(self);
  switch (msg) {
    case WM_NCCALCSIZE: {
      if (wp != TRUE) break;
      auto* sizes = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
      if (::IsZoomed(hwnd)) {
        // A maximised window reaches past the screen by its frame: the page
        // gets the work area.
        MONITORINFO monitor{.cbSize = sizeof(MONITORINFO)};
        if (::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
          sizes->rgrc[0] = monitor.rcWork;
          return 0;
        }
      }
      // The system's frame less its title bar and top border: the left,
      // right and bottom borders stay for resizing and the shadow.
      const LONG top = sizes->rgrc[0].top;
      const LRESULT done = ::DefSubclassProc(hwnd, msg, wp, lp);
      sizes->rgrc[0].top = top;
      return done;
    }
    case WM_NCHITTEST:
      return window->HitTest(hwnd, wp, lp);
    case WM_ERASEBKGND: {
      // The strip above the view, where the top edge resizes, in the colour
      // of the page's title bar.
      RECT client{};
      ::GetClientRect(hwnd, &client);
      const HBRUSH brush = ::CreateSolidBrush(RGB(0x1a, 0x1a, 0x1a));
      ::FillRect(reinterpret_cast<HDC>(wp), &client, brush);
      ::DeleteObject(brush);
      return 1;
    }
    case WM_GETMINMAXINFO: {
      const LRESULT done = ::DefSubclassProc(hwnd, msg, wp, lp);
      const SIZE frame = window->FrameSize();
      reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = {window->Scaled(kMinWidth) + frame.cx,
                                                           window->Scaled(kMinHeight) + frame.cy};
      return done;
    }
    case WM_SIZE: {
      // The library fits its view to the client area; the top strip stays
      // this window's.
      const LRESULT done = ::DefSubclassProc(hwnd, msg, wp, lp);
      window->FitView();
      return done;
    }
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(hwnd, &WinWindow::Frame, 1);
      break;
    default:
      break;
  }
  return ::DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

Result<> Window(const WindowInputs& inputs) {
  const Result<std::string_view> page = inputs.page.Open("index.html");
  if (!page) return Fail("the window's page index.html is not in this build");
  if (!inputs.libraryDir) return Fail(Wrap("the web view library's folder", inputs.libraryDir.error()));

  const Result<Webview> library = LoadOrOffer(inputs.library, *inputs.libraryDir, inputs.prompt);
  if (!library) return Fail(library.error());
  const Result<std::string> token = NewToken();
  if (!token) return Fail(token.error());

  // Read by WebView2 when the view is made; they rank above what the
  // library passes. Arguments for the browser from outside could open a
  // debugging port: none are taken.
  if (!inputs.dataDir.empty()) ::SetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", inputs.dataDir.c_str());
  ::SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"00000000");
  ::SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr);
  ::SetEnvironmentVariableW(L"WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER", nullptr);

  const WebviewApi& api = library->Api();
  const webview_t w = api.create(0, nullptr);  // 0: no developer tools
  if (w == nullptr) return Fail(NoView(inputs.prompt, RuntimeVersion()));

  const auto app = std::make_shared<App>(inputs.app, inputs.version, inputs.state);
  WinWindow window(api, w, app, *token, std::string(*page));
  app->Startup(&window);
  Result<> ran = window.Run();
  app->Startup(nullptr);
  return ran;
}

}  // namespace tolvar::desktop
