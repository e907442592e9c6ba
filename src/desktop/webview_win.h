// The web view library (the webview library's C interface over WebView2) that
// the Windows edition carries as the file set Webview, "libwebview.dll", and
// loads at run time from the program's temporary folder.
//
// The copy on disk is written only when it is missing or differs from the
// carried one, and is loaded only while a handle that shares reading alone
// keeps writers out and after its bytes matched the carried copy's SHA-256.
// Its imports (the MSVC runtime, the UCRT) are looked up in System32 alone,
// never in the temporary folder or the working folder.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/embed.h"
#include "core/error.h"
#include "platform/win32.h"

namespace tolvar::desktop {

inline constexpr std::string_view kWebviewFile = "libwebview.dll";

// The library's file was fine but Windows could not load it because a DLL it
// needs is missing: the MSVC runtime, or the UCRT on an old Windows. Errors
// of Webview::Load wrap it then.
extern const Error ErrWebviewRuntime;

// The MSVC runtime's DLLs that the library imports.
inline constexpr const char* kMsvcRuntime[] = {"MSVCP140.dll", "VCRUNTIME140.dll", "VCRUNTIME140_1.dll"};
// Those of kMsvcRuntime that `systemDir` does not hold, in that order.
std::vector<std::string> MissingRuntime(const std::filesystem::path& systemDir);

// Makes `file` hold exactly `bytes`: rewritten when it is missing or holds
// anything else, left alone (same bytes, same time stamps) when it already
// matches. The answer is the file opened for reading with read sharing only,
// after its contents matched the SHA-256 of `bytes`: while it is open nobody
// can write, rename or delete the file. An error when it can't be written
// (held by another process, read-only, a folder in the way) or does not
// match after writing.
Result<platform::win32::OwnedHandle> WriteHeld(const std::filesystem::path& file, std::string_view bytes);

// The library's C interface, as of version 0.12.
using webview_t = void*;
inline constexpr int kHintNone = 0;      // WEBVIEW_HINT_NONE: the window's size
inline constexpr int kHintMin = 1;       // WEBVIEW_HINT_MIN: its smallest size
inline constexpr int kNativeWidget = 1;  // WEBVIEW_NATIVE_HANDLE_KIND_UI_WIDGET: the window that holds the view

struct WebviewVersion {
  unsigned major, minor, patch;
};
struct WebviewVersionInfo {
  WebviewVersion version;
  char number[32];  // "0.12.0"
  char preRelease[48];
  char buildMetadata[48];
};

using WebviewDispatchFn = void (*)(webview_t w, void* arg);
using WebviewBindFn = void (*)(const char* id, const char* request, void* arg);

// The members are named as the library's functions (webview_<name>).
// NOLINTBEGIN(readability-identifier-naming)
struct WebviewApi {
  webview_t (*create)(int debug, void* window);
  int (*destroy)(webview_t w);
  int (*run)(webview_t w);
  int (*terminate)(webview_t w);
  // The only call that may come from another thread than the window's.
  int (*dispatch)(webview_t w, WebviewDispatchFn fn, void* arg);
  void* (*get_window)(webview_t w);
  void* (*get_native_handle)(webview_t w, int kind);
  int (*set_title)(webview_t w, const char* title);
  int (*set_size)(webview_t w, int width, int height, int hint);
  int (*navigate)(webview_t w, const char* url);
  int (*set_html)(webview_t w, const char* html);
  int (*init)(webview_t w, const char* js);
  int (*eval)(webview_t w, const char* js);
  int (*bind)(webview_t w, const char* name, WebviewBindFn fn, void* arg);
  // `result` is JSON; status 0 resolves the page's promise, any other rejects it.
  int (*return_)(webview_t w, const char* id, int status, const char* result);
  const WebviewVersionInfo* (*version)();
};
// NOLINTEND(readability-identifier-naming)

// The loaded library; unloaded when its owner goes.
class Webview {
 public:
  // Writes the set's "libwebview.dll" into `folder` (see WriteHeld), loads
  // it and resolves its interface. Errors name the file; a load that failed
  // for a missing DLL wraps ErrWebviewRuntime and names which of the MSVC
  // runtime's DLLs System32 lacks.
  static Result<Webview> Load(const FileSet& set, const std::filesystem::path& folder);

  Webview(Webview&& o) noexcept : module_(std::exchange(o.module_, nullptr)), api_(o.api_) {}
  Webview& operator=(Webview&&) = delete;
  Webview(const Webview&) = delete;
  Webview& operator=(const Webview&) = delete;
  ~Webview();

  const WebviewApi& Api() const { return api_; }
  // "major.minor.patch" as the library reports it.
  std::string Version() const;

 private:
  Webview(HMODULE module, const WebviewApi& api) : module_(module), api_(api) {}

  HMODULE module_ = nullptr;
  WebviewApi api_{};
};

}  // namespace tolvar::desktop
