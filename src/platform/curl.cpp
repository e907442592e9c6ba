#include "platform/curl.h"

#include <climits>
#include <memory>
#include <string_view>

namespace tolvar::platform::curl {

Watch::Watch(CURL* handle, const TransferLimits& limits) : handle_(handle), limits_(limits) {
  const long connect = limits.connect.count() > 0 && limits.connect.count() < LONG_MAX
                           ? static_cast<long>(limits.connect.count())
                           : LONG_MAX;  // 0 would mean libcurl's own 300 s
  ::curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, connect);
  ::curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
  ::curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &Progress);
  ::curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, this);
  ::curl_easy_setopt(handle_, CURLOPT_PREREQFUNCTION, &Connected);
  ::curl_easy_setopt(handle_, CURLOPT_PREREQDATA, this);
  ::curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &HeaderLine);
  ::curl_easy_setopt(handle_, CURLOPT_HEADERDATA, this);
}

Watch::~Watch() {
  ::curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 1L);
  ::curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, nullptr);
  ::curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, nullptr);
  ::curl_easy_setopt(handle_, CURLOPT_PREREQFUNCTION, nullptr);
  ::curl_easy_setopt(handle_, CURLOPT_PREREQDATA, nullptr);
  ::curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, nullptr);
  ::curl_easy_setopt(handle_, CURLOPT_HEADERDATA, nullptr);
}

std::string Watch::Reason(CURLcode code, const std::string& reason) const {
  if (ended_) return *ended_;
  // No overall time-out is set: a time-out is the connection's.
  if (code == CURLE_OPERATION_TIMEDOUT) return TransferStallText(TransferStep::kConnect, Host(), limits_);
  return reason;
}

// Called for every request, the first and each redirect's, once its
// connection is there: the stall clock starts anew.
int Watch::Connected(void* self, char*, char*, int, int) {
  auto* w = static_cast<Watch*>(self);
  w->connected_ = true;
  w->headDone_ = false;
  w->moved_ = Clock::now();
  return CURL_PREREQFUNC_OK;
}

std::size_t Watch::HeaderLine(char* data, std::size_t size, std::size_t count, void* self) {
  auto* w = static_cast<Watch*>(self);
  const std::string_view line(data, size * count);
  ++w->headLines_;
  if (line.starts_with("HTTP/")) w->headDone_ = false;  // a new head: a redirect's next, or after a 1xx
  if (line == "\r\n" || line == "\n") w->headDone_ = true;
  return size * count;
}

int Watch::Progress(void* self, curl_off_t, curl_off_t down, curl_off_t upTotal, curl_off_t up) {
  auto* w = static_cast<Watch*>(self);
  if (!w->connected_) return 0;  // libcurl's connect time-out holds until then
  const Clock::time_point now = Clock::now();
  if (down != w->down_ || up != w->up_ || w->headLines_ != w->headLinesSeen_) {
    w->down_ = down;
    w->up_ = up;
    w->headLinesSeen_ = w->headLines_;
    w->moved_ = now;
    return 0;
  }
  if (now - w->moved_ < w->limits_.stall) return 0;
  const TransferStep step = w->headDone_                  ? TransferStep::kBody
                            : upTotal > 0 && up < upTotal ? TransferStep::kSend
                                                          : TransferStep::kHead;
  w->ended_ = TransferStallText(step, w->Host(), w->limits_);
  return 1;
}

std::string Watch::Host() const {
  char* url = nullptr;
  ::curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &url);
  if (url == nullptr) return "the host";
  const std::unique_ptr<CURLU, decltype(&::curl_url_cleanup)> parsed(::curl_url(), &::curl_url_cleanup);
  char* host = nullptr;
  char* port = nullptr;
  std::string out = url;
  if (parsed && ::curl_url_set(parsed.get(), CURLUPART_URL, url, 0) == CURLUE_OK &&
      ::curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      ::curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    out = std::string(host) + ":" + port;
  }
  ::curl_free(host);
  ::curl_free(port);
  return out;
}

}  // namespace tolvar::platform::curl
