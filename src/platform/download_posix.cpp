#include "platform/curl.h"
#include "platform/download.h"

namespace tolvar::platform {
namespace {

// What libcurl hands to one write: fewer, larger calls than its 16 KiB.
constexpr long kReceiveBuffer = 256 * 1024;

// The transport's requests, on one easy handle: a request may reuse the
// connection of the one before.
class CurlTransport final : public DownloadTransport {
 public:
  explicit CurlTransport(const TransferLimits& limits) : limits_(limits), handle_(::curl_easy_init()) {
    CURL* h = handle_.get();
    if (h == nullptr) return;
    ::curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    ::curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    ::curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    ::curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    ::curl_easy_setopt(h, CURLOPT_MAXREDIRS, curl::kMaxRedirects);
    ::curl_easy_setopt(h, CURLOPT_USERAGENT, UserAgent().c_str());
    ::curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    ::curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Write);
    ::curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    ::curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_);
  }

  Result<> Get(std::string_view url, std::uint64_t rangeStart, BodySink& sink) override {
    CURL* h = handle_.get();
    if (h == nullptr) return Fail("cannot make a libcurl handle");
    const std::string address(url);
    // RANGE, not RESUME_FROM: libcurl would fail an answer that ignores the
    // range, which here rewrites the file instead.
    const std::string range = std::to_string(rangeStart) + "-";
    ::curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    ::curl_easy_setopt(h, CURLOPT_RANGE, rangeStart > 0 ? range.c_str() : nullptr);
    sink_ = &sink;
    headGiven_ = false;
    error_[0] = '\0';
    curl::Watch watch(h, limits_);
    const CURLcode rc = ::curl_easy_perform(h);
    sink_ = nullptr;
    if (rc != CURLE_OK) return Fail(watch.Reason(rc, error_[0] != '\0' ? error_ : ::curl_easy_strerror(rc)));
    // An answer without body reaches no write.
    if (!headGiven_ && !sink.Head(Head())) return Fail("refused");
    return {};
  }

 private:
  struct Cleanup {
    void operator()(CURL* h) const { ::curl_easy_cleanup(h); }
  };

  static const std::string& UserAgent() {
    static const std::string agent = std::string("libcurl/") + ::curl_version_info(CURLVERSION_NOW)->version;
    return agent;
  }

  // The final answer's head: libcurl hands no body of a redirect it follows.
  AnswerHead Head() const {
    CURL* h = handle_.get();
    AnswerHead head;
    long status = 0;
    ::curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<int>(status);
    curl_off_t length = -1;
    if (::curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      head.length = static_cast<std::uint64_t>(length);
    }
    curl_header* range = nullptr;
    if (::curl_easy_header(h, "Content-Range", 0, CURLH_HEADER, -1, &range) == CURLHE_OK) {
      head.contentRange = range->value;
    }
    return head;
  }

  static std::size_t Write(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<CurlTransport*>(self);
    if (!t->headGiven_) {
      t->headGiven_ = true;
      if (!t->sink_->Head(t->Head())) return 0;
    }
    return t->sink_->Body(data, size * count) ? size * count : 0;
  }

  const TransferLimits limits_;
  std::unique_ptr<CURL, Cleanup> handle_;
  BodySink* sink_ = nullptr;
  bool headGiven_ = false;  // to this request's sink
  char error_[CURL_ERROR_SIZE] = "";
};

}  // namespace

std::unique_ptr<DownloadTransport> NewDownloadTransport(const TransferLimits& limits) {
  curl::GlobalInit();
  return std::make_unique<CurlTransport>(limits);
}

}  // namespace tolvar::platform
