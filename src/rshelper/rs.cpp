// tolvar_rs: signs the Rockstar Games Launcher in with a lent account. The
// client carries it embedded, writes it out for each login, starts the
// launcher and then runs it as
//
//   tolvar_rs.exe <hex>
//
// where <hex> is the hexadecimal form (either case) of the UTF-8 text
// "<name>|<password>": the name ends at the first "|", the password may hold
// more. It waits for a visible top-level window of a process "Launcher.exe"
// and fills in its sign-in form: through UI Automation when the window
// exposes an e-mail field, a password field and a sign-in button, otherwise
// by typing name, Tab, password, Enter into it once it is the foreground
// window.
//
// Before it touches the window, it checks that the executable of the
// window's process carries a valid code signature of one of the publishers
// named in TOLVAR_RS_SIGNERS (one a line; the client sets it for this start
// alone): any program of the user can be named Launcher.exe. Otherwise it
// types nothing and ends with status 6.
//
// The client waits for it without a limit, so it ends by itself two minutes
// after it started, whatever happens. In the tests' build (TOLVAR_TEST_HOOKS)
// TOLVAR_RS_TIMEOUT_MS shortens that bound; nothing lengthens it.
//
// Exit status: 0 signed in (the form was filled and sent), 2 bad argument,
// 4 time-out, 5 the form could not be filled completely, 6 the window's
// program is not signed by an accepted publisher, 7 the system would not
// limit where libraries come from (3 is abort()'s). It writes nothing
// anywhere, least of all the argument or the password.
//
// It loads no library from its own folder, which the user may be able to
// write: its imports are the system's Known DLLs, which come from System32
// only (the others are delay-loaded), and it restricts every later load to
// System32 before anything else.
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/trust.h"
#include "platform/win32.h"
#include "uia.h"

namespace {

using namespace std::chrono_literals;
using namespace tolvar::rs;

constexpr int kExitSignedIn = 0;
constexpr int kExitBadArgument = 2;
constexpr int kExitTimedOut = 4;
constexpr int kExitIncomplete = 5;
constexpr int kExitRefused = 6;  // the driver's launcher::kHelperRefused
constexpr int kExitLibraries = 7;

constexpr std::chrono::milliseconds kRunLimit = 2min;
constexpr std::chrono::milliseconds kPoll = 250ms;
// How long after the window shows up UI Automation may take to expose the
// form before the helper types instead.
constexpr std::chrono::milliseconds kFormWait = 20s;

struct Account {
  std::wstring name, password;
};

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// UTF-8 to UTF-16; none for bytes that are not UTF-8.
std::optional<std::wstring> Utf16(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), n);
  return out;
}

std::optional<Account> DecodeArgument(std::wstring_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  // "|" is one byte in UTF-8 and never part of a longer sequence.
  const std::size_t bar = bytes.find('|');
  if (bar == std::string::npos) return std::nullopt;
  std::optional<std::wstring> name = Utf16(std::string_view(bytes).substr(0, bar));
  std::optional<std::wstring> password = Utf16(std::string_view(bytes).substr(bar + 1));
  ::SecureZeroMemory(bytes.data(), bytes.size());
  if (!name || !password) return std::nullopt;
  return Account{std::move(*name), std::move(*password)};
}

std::chrono::milliseconds RunLimit() {
#ifndef TOLVAR_TEST_HOOKS
  return kRunLimit;
#else
  wchar_t value[32];
  const DWORD n = ::GetEnvironmentVariableW(L"TOLVAR_RS_TIMEOUT_MS", value, std::size(value));
  if (n == 0 || n >= std::size(value)) return kRunLimit;
  wchar_t* end = nullptr;
  const unsigned long long ms = std::wcstoull(value, &end, 10);
  if (end == value || *end != L'\0') return kRunLimit;
  return std::chrono::milliseconds(std::min<unsigned long long>(ms, kRunLimit.count()));
#endif
}

// --- the launcher's window

// The accepted publishers: the lines of TOLVAR_RS_SIGNERS (the driver's
// launcher::kHelperSigners); none when it is not set.
std::vector<std::string> AcceptedSigners() {
  std::vector<std::string> names;
  const std::optional<std::wstring> value = tolvar::platform::win32::Environment(L"TOLVAR_RS_SIGNERS");
  if (!value) return names;
  std::wstring_view rest = *value;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(L'\n'), rest.size());
    if (end > 0) names.push_back(tolvar::platform::win32::Narrow(rest.substr(0, end)));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return names;
}

// The window's process runs an executable signed by one of `accepted`.
bool SignedByPublisher(HWND window, const std::vector<std::string>& accepted) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return false;
  wchar_t path[MAX_PATH * 4];
  DWORD size = std::size(path);
  const bool named = ::QueryFullProcessImageNameW(process, 0, path, &size) != 0;
  ::CloseHandle(process);
  if (!named) return false;
  return tolvar::platform::CheckSigner(tolvar::platform::SystemCodeSigning(), std::filesystem::path(path, path + size),
                                       accepted)
      .has_value();
}

std::vector<DWORD> LauncherProcesses() {
  std::vector<DWORD> ids;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, L"Launcher.exe") == 0) ids.push_back(entry.th32ProcessID);
  }
  ::CloseHandle(snapshot);
  return ids;
}

struct WindowSearch {
  std::vector<DWORD> processes;
  HWND found = nullptr;
};

BOOL CALLBACK CheckWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  if (!::IsWindowVisible(window) || std::ranges::find(search->processes, process) == search->processes.end()) {
    return TRUE;
  }
  search->found = window;
  return FALSE;
}

// The launcher's topmost visible top-level window, or none.
HWND FindLauncherWindow() {
  WindowSearch search{LauncherProcesses()};
  if (!search.processes.empty()) ::EnumWindows(CheckWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// --- signing in through UI Automation

struct Release {
  void operator()(IUnknown* p) const { p->Release(); }
};
template <class T>
using Com = std::unique_ptr<T, Release>;

// Calls get(&raw) and owns what it hands out; none when the call fails.
template <class T, class Get>
Com<T> Obtain(Get get) {
  T* raw = nullptr;
  if (FAILED(get(&raw))) {
    if (raw != nullptr) raw->Release();
    return nullptr;
  }
  return Com<T>(raw);
}

struct Variant {
  VARIANT v;
  Variant() { ::VariantInit(&v); }
  ~Variant() { ::VariantClear(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
};

struct Bstr {
  BSTR s;
  explicit Bstr(const std::wstring& text) : s(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~Bstr() {
    if (s != nullptr) ::SecureZeroMemory(s, ::SysStringByteLen(s));
    ::SysFreeString(s);
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
};

enum class Outcome { NotYet, SignedIn, Incomplete };

template <class Pattern>
Com<Pattern> GetPattern(uia::IUIAutomationElement* element, PATTERNID id, const IID& iid) {
  return Obtain<Pattern>(
      [&](Pattern** out) { return element->GetCurrentPatternAs(id, iid, reinterpret_cast<void**>(out)); });
}

bool IsSignInButton(uia::IUIAutomationElement* element) {
  Variant name;
  if (FAILED(element->GetCurrentPropertyValue(UIA_NamePropertyId, &name.v)) || name.v.vt != VT_BSTR) return false;
  std::wstring text(name.v.bstrVal, ::SysStringLen(name.v.bstrVal));
  ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text.find(L"sign in") != std::wstring::npos;
}

// Fills the form when the window exposes all three parts; NotYet while it
// does not (the page may still be loading) and before anything was touched.
Outcome SignInByAutomation(uia::IUIAutomation* automation, HWND window, const Account& account) {
  const auto root =
      Obtain<uia::IUIAutomationElement>([&](auto** out) { return automation->ElementFromHandle(window, out); });
  if (!root) return Outcome::NotYet;
  const auto all =
      Obtain<uia::IUIAutomationCondition>([&](auto** out) { return automation->CreateTrueCondition(out); });
  if (!all) return Outcome::NotYet;
  const auto elements = Obtain<uia::IUIAutomationElementArray>(
      [&](auto** out) { return root->FindAll(uia::TreeScope_Descendants, all.get(), out); });
  int count = 0;
  if (!elements || FAILED(elements->get_Length(&count))) return Outcome::NotYet;

  Com<uia::IUIAutomationValuePattern> email, password;
  Com<uia::IUIAutomationInvokePattern> button;
  for (int i = 0; i < count; ++i) {
    const auto element = Obtain<uia::IUIAutomationElement>([&](auto** out) { return elements->GetElement(i, out); });
    Variant type;
    if (!element || FAILED(element->GetCurrentPropertyValue(UIA_ControlTypePropertyId, &type.v)) ||
        type.v.vt != VT_I4) {
      continue;
    }
    if (type.v.lVal == uia::kEditControlTypeId) {
      Variant secret;
      const bool isPassword = SUCCEEDED(element->GetCurrentPropertyValue(UIA_IsPasswordPropertyId, &secret.v)) &&
                              secret.v.vt == VT_BOOL && secret.v.boolVal != VARIANT_FALSE;
      auto& field = isPassword ? password : email;
      if (!field) {
        field = GetPattern<uia::IUIAutomationValuePattern>(element.get(), UIA_ValuePatternId,
                                                           uia::kIidIUIAutomationValuePattern);
      }
    } else if (type.v.lVal == uia::kButtonControlTypeId && !button && IsSignInButton(element.get())) {
      button = GetPattern<uia::IUIAutomationInvokePattern>(element.get(), UIA_InvokePatternId,
                                                           uia::kIidIUIAutomationInvokePattern);
    }
  }
  if (!email || !password || !button) return Outcome::NotYet;

  const Bstr name(account.name), secret(account.password);
  const bool done =
      SUCCEEDED(email->SetValue(name.s)) && SUCCEEDED(password->SetValue(secret.s)) && SUCCEEDED(button->Invoke());
  return done ? Outcome::SignedIn : Outcome::Incomplete;
}

// --- signing in by typing

// Makes the window the foreground window. Windows lets a background process
// do that only while it shares the input state of the current foreground
// window's thread.
bool BringToFront(HWND window) {
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  const HWND current = ::GetForegroundWindow();
  if (current == window) return true;
  const DWORD self = ::GetCurrentThreadId();
  const DWORD owner = current != nullptr ? ::GetWindowThreadProcessId(current, nullptr) : 0;
  const bool attached = owner != 0 && owner != self && ::AttachThreadInput(self, owner, TRUE);
  ::SetForegroundWindow(window);
  ::BringWindowToTop(window);
  if (attached) ::AttachThreadInput(self, owner, FALSE);
  return ::GetForegroundWindow() == window;
}

void AddKey(std::vector<INPUT>& inputs, WORD key) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
  inputs.push_back(input);
  input.ki.dwFlags = KEYEVENTF_KEYUP;
  inputs.push_back(input);
}

// Each UTF-16 unit as a character of its own, so that any text arrives
// whatever the keyboard layout.
void AddText(std::vector<INPUT>& inputs, std::wstring_view text) {
  for (const wchar_t unit : text) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = unit;
    input.ki.dwFlags = KEYEVENTF_UNICODE;
    inputs.push_back(input);
    input.ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
    inputs.push_back(input);
  }
}

// Types into the window only while it is the foreground window, so that the
// password never lands anywhere else; NotYet when it could not be brought
// there. The keystrokes go in one SendInput call, which no other input can
// interleave.
Outcome SignInByTyping(HWND window, const Account& account) {
  if (!BringToFront(window)) return Outcome::NotYet;
  std::vector<INPUT> inputs;
  AddText(inputs, account.name);
  AddKey(inputs, VK_TAB);
  AddText(inputs, account.password);
  AddKey(inputs, VK_RETURN);
  const UINT sent = ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  ::SecureZeroMemory(inputs.data(), inputs.size() * sizeof(INPUT));
  if (sent == inputs.size()) return Outcome::SignedIn;
  return sent == 0 ? Outcome::NotYet : Outcome::Incomplete;
}

// COM on this thread while it lives; declared first, it ends after the
// interfaces of its scope are released.
struct ComApartment {
  HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ~ComApartment() {
    if (SUCCEEDED(hr)) ::CoUninitialize();
  }
};

int SignIn(const Account& account, const std::vector<std::string>& signers) {
  const ComApartment com;
  // None where UI Automation is missing (Wine): then the helper types.
  const auto automation = Obtain<uia::IUIAutomation>([](uia::IUIAutomation** out) {
    return ::CoCreateInstance(uia::kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, uia::kIidIUIAutomation,
                              reinterpret_cast<void**>(out));
  });
  std::optional<std::chrono::steady_clock::time_point> shown;
  HWND checked = nullptr;
  Outcome outcome = Outcome::NotYet;
  while (outcome == Outcome::NotYet) {
    if (const HWND window = FindLauncherWindow()) {
      // Each window found is checked once, before anything touches it.
      if (window != checked) {
        if (!SignedByPublisher(window, signers)) return kExitRefused;
        checked = window;
      }
      const auto now = std::chrono::steady_clock::now();
      if (!shown) shown = now;
      if (automation) outcome = SignInByAutomation(automation.get(), window, account);
      if (outcome == Outcome::NotYet && (!automation || now - *shown >= kFormWait)) {
        outcome = SignInByTyping(window, account);
      }
    }
    if (outcome == Outcome::NotYet) std::this_thread::sleep_for(kPoll);
  }
  return outcome == Outcome::SignedIn ? kExitSignedIn : kExitIncomplete;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return kExitLibraries;
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  const std::optional<Account> account = argc == 2 ? DecodeArgument(argv[1]) : std::nullopt;
  ::LocalFree(argv);
  if (!account) return kExitBadArgument;

  // The bound holds even if a call into the launcher hangs: the watchdog
  // ends the process without waiting for anything.
  std::thread([limit = RunLimit()] {
    std::this_thread::sleep_for(limit);
    ::TerminateProcess(::GetCurrentProcess(), kExitTimedOut);
  }).detach();
  return SignIn(*account, AcceptedSigners());
}
