#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <optional>

#include "platform/download.h"
#include "platform/win32.h"
#include "platform/winhttp.h"

namespace tolvar::platform {
namespace {

using win32::Narrow;
using win32::Widen;
using winhttp::Handle;
using winhttp::Url;

std::optional<std::uint64_t> Length(const std::wstring& text) {
  if (text.empty() || text.find_first_not_of(L"0123456789") != std::wstring::npos) return std::nullopt;
  errno = 0;
  const unsigned long long n = std::wcstoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return n;
}

// Redirects are followed here, as in http_win.cpp, so that each hop carries
// the Range header.
class WinHttpTransport final : public DownloadTransport {
 public:
  explicit WinHttpTransport(const TransferLimits& limits)
      : limits_(limits), session_(winhttp::OpenSession(L"WinHTTP")) {}

  Result<> Get(std::string_view address, std::uint64_t rangeStart, BodySink& sink) override {
    if (!session_) return Fail(session_.error());
    std::optional<Url> url = winhttp::ParseUrl(Widen(address));
    if (!url) return Fail(winhttp::ErrorText(::GetLastError()));
    const std::wstring range = rangeStart > 0 ? L"Range: bytes=" + std::to_wstring(rangeStart) + L"-\r\n" : L"";
    for (int hop = 0;; ++hop) {
      const Handle connection(::WinHttpConnect(session_->get(), url->host.c_str(), url->port, 0));
      if (!connection) return Fail(winhttp::CallError(nullptr, "connect", TransferStep::kConnect, *url, limits_));
      const Handle request(::WinHttpOpenRequest(connection.get(), L"GET", url->path.c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                url->Secure() ? WINHTTP_FLAG_SECURE : 0));
      if (!request) return Fail(winhttp::CallError(nullptr, "open request", TransferStep::kConnect, *url, limits_));
      const auto fail = [&](std::string_view call, TransferStep step) {
        return Fail(winhttp::CallError(request.get(), call, step, *url, limits_));
      };
      DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
      ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
      winhttp::SetLimits(request.get(), limits_);
      if (!::WinHttpSendRequest(request.get(), range.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : range.c_str(),
                                static_cast<DWORD>(range.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
        return fail("send", TransferStep::kSend);
      }
      if (!::WinHttpReceiveResponse(request.get(), nullptr)) return fail("receive", TransferStep::kHead);

      DWORD status = 0;
      DWORD size = sizeof status;
      if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return fail("status", TransferStep::kHead);
      }
      const std::wstring location = winhttp::Header(request.get(), WINHTTP_QUERY_LOCATION);
      if (winhttp::IsRedirect(status) && !location.empty()) {
        if (hop == winhttp::kMaxRedirects) {
          return Fail("stopped after " + std::to_string(winhttp::kMaxRedirects) + " redirects");
        }
        std::optional<Url> next = winhttp::ParseUrl(winhttp::ResolveLocation(*url, location));
        if (!next) return Fail("bad redirect to " + Narrow(location));
        url = std::move(next);
        continue;
      }

      const AnswerHead head{.status = static_cast<int>(status),
                            .length = Length(winhttp::Header(request.get(), WINHTTP_QUERY_CONTENT_LENGTH)),
                            .contentRange = Narrow(winhttp::Header(request.get(), WINHTTP_QUERY_CONTENT_RANGE))};
      if (!sink.Head(head)) return Fail("refused");
      // Straight into the sink's buffer, as much as has arrived: a read of
      // the whole buffer may wait for all of it, and the progress with it.
      // A connection closed early reads as the end here; the sink compares
      // the length.
      for (;;) {
        DWORD available = 0;
        if (!::WinHttpQueryDataAvailable(request.get(), &available)) return fail("read", TransferStep::kBody);
        if (available == 0) return {};
        const std::span<char> space = sink.Space();
        DWORD n = 0;
        const DWORD want = std::min(available, static_cast<DWORD>(space.size()));
        if (!::WinHttpReadData(request.get(), space.data(), want, &n)) return fail("read", TransferStep::kBody);
        if (n == 0) return {};
        if (!sink.Commit(n)) return Fail("refused");
      }
    }
  }

 private:
  const TransferLimits limits_;
  const Result<Handle> session_;
};

}  // namespace

std::unique_ptr<DownloadTransport> NewDownloadTransport(const TransferLimits& limits) {
  return std::make_unique<WinHttpTransport>(limits);
}

}  // namespace tolvar::platform
