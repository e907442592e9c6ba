// A stand-in for the Rockstar Games Launcher's sign-in window, built as
// "Launcher.exe" for the login helper's tests.
//
//   Launcher.exe [record file]
//
// One top-level window with an e-mail field (focused), a password field and
// a "Sign in" button. Pressing the button, or Enter in a field, writes the two
// field texts as UTF-8 lines ("<e-mail>\n<password>\n") to the record file
// (the argument, else TOLVAR_FAKE_LAUNCHER_RECORD) and ends with status 0.
// Without a sign-in it ends by itself after a minute with status 3, so a
// failed test leaves nothing running.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kEmail = 101;
constexpr int kPassword = 102;
constexpr UINT_PTR kLifetimeTimer = 1;
constexpr UINT kLifetimeMs = 60'000;
constexpr int kExitRecorded = 0;
constexpr int kExitUsage = 2;
constexpr int kExitNoSignIn = 3;
constexpr int kExitWriteFailed = 4;

std::wstring g_record;
int g_status = kExitNoSignIn;
HWND g_focus = nullptr;  // the field that gets the focus back when the window is activated

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring FieldText(HWND window, int id) {
  const HWND field = ::GetDlgItem(window, id);
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(field)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(field, text.data(), static_cast<int>(text.size()))));
  return text;
}

bool Record(HWND window) {
  const std::string content = Utf8(FieldText(window, kEmail)) + "\n" + Utf8(FieldText(window, kPassword)) + "\n";
  FILE* file = _wfopen(g_record.c_str(), L"wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  return std::fclose(file) == 0 && written;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {  // the button, or Enter through IsDialogMessage
        g_status = Record(window) ? kExitRecorded : kExitWriteFailed;
        ::DestroyWindow(window);
        return 0;
      }
      break;
    case WM_ACTIVATE:  // as a dialog does: the focus stays on a field, not on the window
      if (LOWORD(wparam) == WA_INACTIVE) {
        if (const HWND focus = ::GetFocus(); focus != nullptr && ::IsChild(window, focus)) g_focus = focus;
      } else if (g_focus != nullptr) {
        ::SetFocus(g_focus);
        return 0;
      }
      break;
    case WM_TIMER:
      if (wparam == kLifetimeTimer) ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

std::wstring RecordPath() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::wstring path;
  if (argv != nullptr && argc > 1) path = argv[1];
  ::LocalFree(argv);
  if (path.empty()) {
    wchar_t value[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableW(L"TOLVAR_FAKE_LAUNCHER_RECORD", value, MAX_PATH);
    if (n > 0 && n < MAX_PATH) path.assign(value, n);
  }
  return path;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  g_record = RecordPath();
  if (g_record.empty()) return kExitUsage;

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = L"TolvarFakeLauncher";
  ::RegisterClassW(&windowClass);

  const HWND window = ::CreateWindowExW(WS_EX_CONTROLPARENT, windowClass.lpszClassName, L"Sign in", WS_OVERLAPPEDWINDOW,
                                        CW_USEDEFAULT, CW_USEDEFAULT, 340, 200, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return static_cast<int>(::GetLastError() != 0 ? ::GetLastError() : 1);
  const auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int y, int id) {
    return ::CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 20, y, 280, 24, window,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  g_focus = child(L"EDIT", L"", WS_BORDER | ES_AUTOHSCROLL, 16, kEmail);
  child(L"EDIT", L"", WS_BORDER | ES_AUTOHSCROLL | ES_PASSWORD, 48, kPassword);
  child(L"BUTTON", L"Sign in", BS_DEFPUSHBUTTON, 84, IDOK);

  ::ShowWindow(window, SW_SHOWNORMAL);
  ::SetForegroundWindow(window);
  ::SetFocus(g_focus);
  ::SetTimer(window, kLifetimeTimer, kLifetimeMs, nullptr);

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (::IsDialogMessageW(window, &message)) continue;  // Tab between the fields, Enter as the button
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return g_status;
}
