#include "desktop/webview_win.h"

#include <algorithm>
#include <cstdint>

#include "platform/folders.h"
#include "platform/signature.h"

namespace tolvar::desktop {
namespace fs = std::filesystem;
using platform::PathText;
using platform::win32::OwnedHandle;

const Error ErrWebviewRuntime("a DLL that the web view library needs is missing");

namespace {

constexpr DWORD kPiece = 256 * 1024;

// The file opened with read sharing only, if it holds exactly `size` bytes
// whose digest is `digest`. ERROR_FILE_NOT_FOUND (through `code`) when it is
// not there.
Result<OwnedHandle> HoldMatching(const fs::path& file, std::size_t size, const platform::Digest& digest, DWORD& code) {
  const std::string what = "open " + PathText(file);
  OwnedHandle held(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  code = held.valid() ? ERROR_SUCCESS : ::GetLastError();
  if (!held.valid()) return Fail(platform::win32::LastError(what, code));
  LARGE_INTEGER length{};
  if (!::GetFileSizeEx(held.get(), &length)) return Fail(platform::win32::LastError(what, ::GetLastError()));
  if (static_cast<std::uint64_t>(length.QuadPart) != size) return Fail(what + ": not the web view library carried");
  std::string piece(kPiece, '\0');
  platform::Sha256 hash;
  std::size_t done = 0;
  while (done < size) {
    DWORD n = 0;
    if (!::ReadFile(held.get(), piece.data(), kPiece, &n, nullptr)) {
      return Fail(platform::win32::LastError(what, ::GetLastError()));
    }
    if (n == 0) break;
    hash.Update(std::string_view(piece.data(), n));
    done += n;
  }
  if (done != size || hash.Finish() != digest) return Fail(what + ": not the web view library carried");
  return held;
}

Result<> WriteWhole(const fs::path& file, std::string_view bytes) {
  const std::string what = "write " + PathText(file);
  // No sharing while it is written: a reader would see half a library.
  const OwnedHandle out(
      ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid()) return Fail(platform::win32::LastError(what, ::GetLastError()));
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kPiece));
    if (!::WriteFile(out.get(), bytes.data(), want, &n, nullptr) || n == 0) {
      return Fail(platform::win32::LastError(what, ::GetLastError()));
    }
    bytes.remove_prefix(n);
  }
  return {};
}

std::filesystem::path SystemFolder() {
  wchar_t buffer[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return fs::path(std::wstring(buffer, n));
}

// GetProcAddress's answer as the function type it stands for; through void*
// so that the compiler does not warn about the cast of one function type to
// another.
template <class F>
bool Resolve(HMODULE module, const char* name, F& out) {
  const FARPROC p = ::GetProcAddress(module, name);
  if (p == nullptr) return false;
  out = reinterpret_cast<F>(reinterpret_cast<void*>(p));
  return true;
}

}  // namespace

std::vector<std::string> MissingRuntime(const fs::path& systemDir) {
  std::vector<std::string> missing;
  for (const char* name : kMsvcRuntime) {
    std::error_code ec;
    if (!fs::is_regular_file(systemDir / name, ec)) missing.emplace_back(name);
  }
  return missing;
}

Result<OwnedHandle> WriteHeld(const fs::path& file, std::string_view bytes) {
  const platform::Digest digest = platform::Sha256Of(bytes);
  DWORD code = ERROR_SUCCESS;
  if (Result<OwnedHandle> held = HoldMatching(file, bytes.size(), digest, code)) return held;
  if (Result<> written = WriteWhole(file, bytes); !written) return Fail(written.error());
  return HoldMatching(file, bytes.size(), digest, code);
}

Result<Webview> Webview::Load(const FileSet& set, const fs::path& folder) {
  const Result<std::string_view> bytes = set.Open(kWebviewFile);
  if (!bytes) return Fail("the web view library " + std::string(kWebviewFile) + " is not in this build");
  const fs::path file = folder / std::string(kWebviewFile);
  Result<OwnedHandle> held = WriteHeld(file, *bytes);
  if (!held) return Fail(held.error());

  // Loaded by its full path while the handle above keeps writers out; its
  // own imports come from System32 only.
  const HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const DWORD code = module == nullptr ? ::GetLastError() : ERROR_SUCCESS;
  held->reset();
  if (module == nullptr) {
    std::string text = platform::win32::LastError("load " + PathText(file), code).Text();
    const std::vector<std::string> missing = MissingRuntime(SystemFolder());
    if (!missing.empty()) {
      text += "; missing from System32 (the Microsoft Visual C++ runtime):";
      for (const std::string& name : missing) text += " " + name;
    }
    if (!missing.empty() || code == ERROR_MOD_NOT_FOUND) return Fail(Error(text, {ErrWebviewRuntime}));
    return Fail(text);
  }

  WebviewApi api{};
  std::string absent;
  const auto need = [&](const char* name, auto& fn) {
    if (!Resolve(module, name, fn)) absent += (absent.empty() ? "" : ", ") + std::string(name);
  };
  need("webview_create", api.create);
  need("webview_destroy", api.destroy);
  need("webview_run", api.run);
  need("webview_terminate", api.terminate);
  need("webview_dispatch", api.dispatch);
  need("webview_get_window", api.get_window);
  need("webview_get_native_handle", api.get_native_handle);
  need("webview_set_title", api.set_title);
  need("webview_set_size", api.set_size);
  need("webview_navigate", api.navigate);
  need("webview_set_html", api.set_html);
  need("webview_init", api.init);
  need("webview_eval", api.eval);
  need("webview_bind", api.bind);
  need("webview_return", api.return_);
  need("webview_version", api.version);
  if (!absent.empty()) {
    ::FreeLibrary(module);
    return Fail(PathText(file) + " lacks " + absent);
  }
  return Webview(module, api);
}

Webview::~Webview() {
  if (module_ != nullptr) ::FreeLibrary(module_);
}

std::string Webview::Version() const {
  const WebviewVersionInfo* info = api_.version();
  if (info == nullptr) return {};
  return std::to_string(info->version.major) + "." + std::to_string(info->version.minor) + "." +
         std::to_string(info->version.patch);
}

}  // namespace tolvar::desktop
