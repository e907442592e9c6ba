#include <cwchar>
#include <optional>

#include "platform/http.h"
#include "platform/win32.h"
#include "platform/winhttp.h"

namespace tolvar::platform {
namespace {

using win32::Narrow;
using win32::Widen;
using winhttp::Handle;
using winhttp::kMaxRedirects;
using winhttp::Url;

struct Exchange {
  DWORD status = 0;
  std::wstring location;
  std::string body;
};

// WinHTTP follows redirects of POST requests wrongly under Wine, so every
// redirect is followed here; the session's cookie store still sees every hop.
class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(const TransferLimits& limits) : limits_(limits), session_(winhttp::OpenSession(L"WinHTTP")) {}

  Result<HttpReply> Send(const HttpRequest& request) override {
    const std::string what = std::string(request.method) + " " + std::string(request.url);
    if (!session_) return Fail(what + ": " + session_.error().Text());
    if (request.method != "GET" && request.method != "POST") return Fail("http: unsupported method " + what);

    std::optional<Url> url = winhttp::ParseUrl(Widen(request.url));
    if (!url) return Fail(what + ": " + winhttp::ErrorText(::GetLastError()));
    std::wstring method = Widen(request.method);
    std::optional<std::string_view> json = request.json;
    std::optional<std::string_view> authorization = request.authorization;
    for (int hop = 0;; ++hop) {
      Result<Exchange> reply = Do(*url, method, json, authorization);
      if (!reply) return Fail(what + ": " + reply.error().Text());
      const DWORD s = reply->status;
      if (!winhttp::IsRedirect(s) || reply->location.empty()) {
        return HttpReply{.status = static_cast<int>(s), .body = std::move(reply->body)};
      }
      if (hop == kMaxRedirects) return Fail(what + ": stopped after " + std::to_string(kMaxRedirects) + " redirects");
      std::optional<Url> next = winhttp::ParseUrl(winhttp::ResolveLocation(*url, reply->location));
      if (!next) return Fail(what + ": bad redirect to " + Narrow(reply->location));
      // As browsers do: 303, and 301/302 after a POST, go on as a GET
      // without body; 307 and 308 repeat the request.
      if (s == 303 || ((s == 301 || s == 302) && method == L"POST")) {
        method = L"GET";
        json.reset();
      }
      // The credentials stay with the origin they were meant for.
      if (next->Origin() != url->Origin()) authorization.reset();
      url = std::move(next);
    }
  }

 private:
  Result<Exchange> Do(const Url& url, const std::wstring& method, std::optional<std::string_view> json,
                      std::optional<std::string_view> authorization) {
    const Handle connection(::WinHttpConnect(session_->get(), url.host.c_str(), url.port, 0));
    if (!connection) return Fail(winhttp::CallError(nullptr, "connect", TransferStep::kConnect, url, limits_));
    const Handle request(::WinHttpOpenRequest(connection.get(), method.c_str(), url.path.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              url.Secure() ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return Fail(winhttp::CallError(nullptr, "open request", TransferStep::kConnect, url, limits_));
    const auto fail = [&](std::string_view call, TransferStep step) {
      return Fail(winhttp::CallError(request.get(), call, step, url, limits_));
    };
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    winhttp::SetLimits(request.get(), limits_);

    std::wstring headers;
    if (json) headers += L"Content-Type: application/json\r\n";
    if (authorization) headers += L"Authorization: " + Widen(*authorization) + L"\r\n";
    const std::string_view body = json.value_or("");
    if (!::WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              static_cast<DWORD>(headers.size()), const_cast<char*>(body.data()),
                              static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0)) {
      return fail("send", TransferStep::kSend);
    }
    if (!::WinHttpReceiveResponse(request.get(), nullptr)) return fail("receive", TransferStep::kHead);

    Exchange out;
    DWORD size = sizeof out.status;
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &out.status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return fail("status", TransferStep::kHead);
    }
    out.location = winhttp::Header(request.get(), WINHTTP_QUERY_LOCATION);
    const std::wstring length = winhttp::Header(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    if (!length.empty() && std::wcstoull(length.c_str(), nullptr, 10) > limits_.reply) {
      return Fail(ReplyLimitText(limits_));
    }

    char buffer[16384];
    for (;;) {
      DWORD n = 0;
      if (!::WinHttpReadData(request.get(), buffer, sizeof buffer, &n)) return fail("read", TransferStep::kBody);
      if (n == 0) break;
      if (n > limits_.reply - out.body.size()) return Fail(ReplyLimitText(limits_));
      out.body.append(buffer, n);
    }
    // WinHTTP may take a connection closed early for the end of the body.
    if (!length.empty() && std::wcstoull(length.c_str(), nullptr, 10) > out.body.size()) {
      return Fail("the reply was cut off after " + std::to_string(out.body.size()) + " of " + Narrow(length) +
                  " bytes");
    }
    return out;
  }

  const TransferLimits limits_;
  const Result<Handle> session_;
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient(const TransferLimits& limits) {
  return std::make_unique<WinHttpClient>(limits);
}

}  // namespace tolvar::platform
