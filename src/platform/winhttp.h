// What the WinHTTP transports share (http_win.cpp, download_win.cpp):
// handles, error texts, URLs and redirects, the session with the proxy of
// the environment, each request's limits.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "platform/http.h"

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
  // "host:port", as the limits' errors name it.
  std::string HostPort() const;
};

// None when WinHTTP can't read it (GetLastError says why).
std::optional<Url> ParseUrl(const std::wstring& text);

// A Location value against the URL it came from: absolute, scheme-relative,
// absolute-path or relative-path reference.
std::wstring ResolveLocation(const Url& base, const std::wstring& location);

bool IsRedirect(DWORD status);

// A session that reaches servers through the proxy the environment names,
// as libcurl takes it (http_proxy, https_proxy or HTTPS_PROXY, all_proxy,
// no_proxy), with no time-outs of its own (each request gets its limits,
// SetLimits); `agent` is its User-Agent. An error when WinHTTP can't open
// one.
Result<Handle> OpenSession(const wchar_t* agent);

// Bounds the waits of `request`: resolving and connecting take at most the
// connect limit; each wait to send, for the answer's head and for the body's
// next bytes at most the stall limit. Wine 8 honours the connect time-out
// (ERROR_WINHTTP_TIMEOUT from the send) and the receive ones, but reports a
// receive that timed out as WSAETIMEDOUT rather than ERROR_WINHTTP_TIMEOUT.
void SetLimits(HINTERNET request, const TransferLimits& limits);

// Why the WinHTTP call `call` on `request` to `url` failed (GetLastError): a
// time-out in the limits' words (TransferStallText), as a wait for `step`
// (a send that timed out before the connection was made waited for the
// connection); any other error as ErrorText says it, with the call's name.
std::string CallError(HINTERNET request, std::string_view call, TransferStep step, const Url& url,
                      const TransferLimits& limits);

// A header of the answer to `request` (WINHTTP_QUERY_…); empty when absent.
std::wstring Header(HINTERNET request, DWORD query);

}  // namespace tolvar::platform::winhttp
