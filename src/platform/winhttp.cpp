#include "platform/winhttp.h"

#include <algorithm>
#include <climits>
#include <initializer_list>

#include "platform/win32.h"

namespace tolvar::platform::winhttp {
namespace {

std::wstring FirstEnvironment(std::initializer_list<const wchar_t*> names) {
  for (const wchar_t* name : names) {
    if (std::wstring v = win32::Environment(name).value_or(L""); !v.empty()) return v;
  }
  return {};
}

// "http://user@proxy:3128/" → "proxy:3128"; libcurl's default port 1080
// when none is given.
std::wstring ProxyServer(std::wstring value) {
  if (const auto s = value.find(L"://"); s != std::wstring::npos) value.erase(0, s + 3);
  value = value.substr(0, value.find(L'/'));
  if (const auto at = value.rfind(L'@'); at != std::wstring::npos) value.erase(0, at + 1);
  const auto close = value.rfind(L']');
  const auto colon = value.rfind(L':');
  if (colon == std::wstring::npos || (close != std::wstring::npos && colon < close)) value += L":1080";
  return value;
}

struct ProxySetting {
  std::wstring servers;  // "host:port", or "http=host:port;https=host:port"
  std::wstring bypass;   // "host;*.domain;…"
};

// The proxy as libcurl takes it from the environment: http_proxy for
// http, https_proxy or HTTPS_PROXY for https, all_proxy for both; no_proxy
// lists the hosts reached directly ("*": all). Windows' variable names are
// the same in either case. WinHTTP honours a proxy only at session level.
std::optional<ProxySetting> ProxyFromEnvironment() {
  const std::wstring all = FirstEnvironment({L"all_proxy", L"ALL_PROXY"});
  std::wstring http = FirstEnvironment({L"http_proxy"});
  std::wstring https = FirstEnvironment({L"https_proxy", L"HTTPS_PROXY"});
  if (http.empty()) http = all;
  if (https.empty()) https = all;
  if (http.empty() && https.empty()) return std::nullopt;

  // One proxy for both schemes goes as a bare "host:port", the only form
  // Wine parses; two different ones as a list by scheme, which Windows takes.
  ProxySetting p;
  if (http == https) {
    p.servers = ProxyServer(http);
  } else {
    if (!http.empty()) p.servers = L"http=" + ProxyServer(http);
    if (!https.empty()) p.servers += (p.servers.empty() ? L"https=" : L";https=") + ProxyServer(https);
  }

  const std::wstring no_proxy = FirstEnvironment({L"no_proxy", L"NO_PROXY"});
  std::size_t at = 0;
  while (at <= no_proxy.size()) {
    const std::size_t end = std::min(no_proxy.find(L',', at), no_proxy.size());
    std::wstring host = no_proxy.substr(at, end - at);
    at = end + 1;
    host.erase(0, host.find_first_not_of(L" \t"));
    host.erase(host.find_last_not_of(L" \t") + 1);
    if (host.empty()) continue;
    if (host == L"*") return std::nullopt;
    const auto add = [&p](const std::wstring& h) { p.bypass += (p.bypass.empty() ? L"" : L";") + h; };
    if (host.starts_with(L".")) {
      add(L"*" + host);
    } else {
      add(host);
      if (!host.starts_with(L"[") && host.find_first_not_of(L"0123456789.") != std::wstring::npos) add(L"*." + host);
    }
  }
  return p;
}

}  // namespace

std::string ErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset or closed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's reply could not be read";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "TLS failure";
    case ERROR_WINHTTP_INVALID_URL:
      return "the URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "the URL's scheme is not HTTP or HTTPS";
    default:
      return win32::ErrorText(code);
  }
}

std::string Url::HostPort() const {
  const std::string name = win32::Narrow(host);
  const bool v6 = name.find(':') != std::string::npos && !name.starts_with("[");
  return (v6 ? "[" + name + "]" : name) + ":" + std::to_string(port);
}

std::optional<Url> ParseUrl(const std::wstring& text) {
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &c)) return std::nullopt;
  Url url{.scheme = c.nScheme == INTERNET_SCHEME_HTTPS ? L"https" : L"http",
          .host = std::wstring(c.lpszHostName, c.dwHostNameLength),
          .port = c.nPort,
          .path = std::wstring(c.lpszUrlPath, c.dwUrlPathLength) + std::wstring(c.lpszExtraInfo, c.dwExtraInfoLength)};
  if (url.path.empty() || url.path.front() != L'/') url.path.insert(0, L"/");
  return url;
}

std::wstring ResolveLocation(const Url& base, const std::wstring& location) {
  const auto colon = location.find(L"://");
  if (colon != std::wstring::npos && location.find_first_of(L"/?#") > colon) return location;
  if (location.starts_with(L"//")) return base.scheme + L":" + location;
  if (location.starts_with(L"/")) return base.Origin() + location;
  std::wstring path = base.path.substr(0, base.path.find(L'?'));
  if (location.starts_with(L"?")) return base.Origin() + path + location;
  return base.Origin() + path.substr(0, path.rfind(L'/') + 1) + location;
}

bool IsRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<Handle> OpenSession(const wchar_t* agent) {
  const std::optional<ProxySetting> proxy = ProxyFromEnvironment();
  Handle session(::WinHttpOpen(agent, proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                               proxy ? proxy->servers.c_str() : WINHTTP_NO_PROXY_NAME,
                               proxy && !proxy->bypass.empty() ? proxy->bypass.c_str() : WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return Fail(ErrorText(::GetLastError()));
  // WinHTTP's defaults give up after 60 s (connect) and 30 s (send,
  // receive); each request sets its own (SetLimits).
  ::WinHttpSetTimeouts(session.get(), 0, 0, 0, 0);
  DWORD infinite = INFINITE;
  ::WinHttpSetOption(session.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &infinite, sizeof infinite);
  return session;
}

void SetLimits(HINTERNET request, const TransferLimits& limits) {
  const auto ms = [](std::chrono::milliseconds d) {
    return d.count() > 0 && d.count() < INT_MAX ? static_cast<int>(d.count()) : 0;  // 0: no time-out
  };
  const int connect = ms(limits.connect);
  const int stall = ms(limits.stall);
  ::WinHttpSetTimeouts(request, connect, connect, stall, stall);
  DWORD head = stall > 0 ? static_cast<DWORD>(stall) : INFINITE;
  ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head, sizeof head);
}

std::string CallError(HINTERNET request, std::string_view call, TransferStep step, const Url& url,
                      const TransferLimits& limits) {
  const DWORD code = ::GetLastError();
  if (code != ERROR_WINHTTP_TIMEOUT && code != WSAETIMEDOUT) return ErrorText(code) + " (" + std::string(call) + ")";
  if (step == TransferStep::kSend) {
    // Connected: the option answers, or asks for more room than given.
    char info[512];
    DWORD size = sizeof info;
    const bool connected = ::WinHttpQueryOption(request, WINHTTP_OPTION_CONNECTION_INFO, info, &size) ||
                           ::GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    if (!connected) step = TransferStep::kConnect;
  }
  return TransferStallText(step, url.HostPort(), limits);
}

std::wstring Header(HINTERNET request, DWORD query) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (size == 0) return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

}  // namespace tolvar::platform::winhttp
