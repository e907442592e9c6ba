// What the WinHTTP transports share (http_win.cpp, download_win.cpp):
// handles, error texts, URLs and redirects, the session with the proxy of
// the environment.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <optional>
#include <string>

#include "core/error.h"

namespace tolvar::platform::winhttp {

inline constexpr int kMaxRedirects = 10;

struct HandleCloser {
  void operator()(HINTERNET h) const { ::WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// WinHTTP's own codes in words (FormatMessage does not know them), others as
// the system says.
std::string ErrorText(DWORD code);

// A URL split as WinHTTP takes it.
struct Url {
  std::wstring scheme;  // "http" or "https"
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query, at least "/"

  bool Secure() const { return scheme == L"https"; }
  std::wstring Origin() const { return scheme + L"://" + host + L":" + std::to_wstring(port); }
};

// None when WinHTTP can't read it (GetLastError says why).
std::optional<Url> ParseUrl(const std::wstring& text);

// A Location value against the URL it came from: absolute, scheme-relative,
// absolute-path or relative-path reference.
std::wstring ResolveLocation(const Url& base, const std::wstring& location);

bool IsRedirect(DWORD status);

// A session that reaches servers through the proxy the environment names,
// as libcurl takes it (http_proxy, https_proxy or HTTPS_PROXY, all_proxy,
// no_proxy), with no time-outs; `agent` is its User-Agent. An error when
// WinHTTP can't open one.
Result<Handle> OpenSession(const wchar_t* agent);

// A header of the answer to `request` (WINHTTP_QUERY_…); empty when absent.
std::wstring Header(HINTERNET request, DWORD query);

}  // namespace tolvar::platform::winhttp
