#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/curl.h"
#include "platform/http.h"

namespace tolvar::platform {
namespace {

// A reply's body, up to the limit.
struct Body {
  std::string text;
  const std::uint64_t limit;
  bool over = false;
};

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* out) {
  auto* body = static_cast<Body*>(out);
  if (size * count > body->limit - body->text.size()) {
    body->over = true;
    return 0;  // ends the transfer
  }
  body->text.append(data, size * count);
  return size * count;
}

class HeaderList {
 public:
  ~HeaderList() { ::curl_slist_free_all(list_); }
  void Add(const std::string& line) {
    if (curl_slist* l = ::curl_slist_append(list_, line.c_str())) list_ = l;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// Easy handles are pooled, and each keeps its own connections open between
// calls; cookies, resolved names and TLS sessions live in one share object
// for all of them. (libcurl cannot share a connection cache between threads
// that use it at the same time.)
class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(const TransferLimits& limits) : limits_(limits), share_(::curl_share_init()) {
    ::curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Lock);
    ::curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Unlock);
    ::curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    for (const curl_lock_data d : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
      ::curl_share_setopt(share_, CURLSHOPT_SHARE, d);
    }
  }

  ~CurlClient() override {
    for (CURL* h : idle_) ::curl_easy_cleanup(h);
    ::curl_share_cleanup(share_);
  }

  Result<HttpReply> Send(const HttpRequest& request) override {
    if (request.method != "GET" && request.method != "POST") {
      return Fail("http: unsupported method " + std::string(request.method));
    }
    const std::unique_ptr<CURL, Returner> handle(Take(), Returner{this});
    CURL* h = handle.get();
    if (h == nullptr) return Fail("http: cannot make a libcurl handle");

    const std::string url(request.url);
    HeaderList headers;
    headers.Add("Accept:");  // libcurl's own "Accept: */*"
    headers.Add("Expect:");  // no "100-continue" round trip for large bodies
    if (request.json) {
      headers.Add("Content-Type: application/json");
    } else {
      headers.Add("Content-Type:");  // a POST without body is no form either
    }
    if (request.authorization) headers.Add("Authorization: " + std::string(*request.authorization));

    Body body{.limit = limits_.reply};
    char error[CURL_ERROR_SIZE] = "";
    ::curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    ::curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    ::curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    ::curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    if (request.method == "POST") {
      const std::string_view payload = request.json.value_or("");
      ::curl_easy_setopt(h, CURLOPT_POST, 1L);
      ::curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
      ::curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
    } else {
      ::curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    curl::Watch watch(h, limits_);
    const CURLcode rc = ::curl_easy_perform(h);
    long status = 0;
    ::curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const std::string reason = body.over || rc == CURLE_FILESIZE_EXCEEDED
                                   ? ReplyLimitText(limits_)
                                   : watch.Reason(rc, error[0] != '\0' ? error : ::curl_easy_strerror(rc));
    // The handle goes back to the pool; this call's buffers do not.
    ::curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    ::curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    ::curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    if (rc != CURLE_OK) return Fail(std::string(request.method) + " " + url + ": " + reason);
    return HttpReply{.status = static_cast<int>(status), .body = std::move(body.text)};
  }

 private:
  struct Returner {
    CurlClient* client;
    void operator()(CURL* h) const {
      const std::lock_guard lock(client->poolMutex_);
      client->idle_.push_back(h);
    }
  };

  // A handle from the pool, or a new one with the options that every
  // request shares.
  CURL* Take() {
    {
      const std::lock_guard lock(poolMutex_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    CURL* h = ::curl_easy_init();
    if (h == nullptr) return nullptr;
    ::curl_easy_setopt(h, CURLOPT_SHARE, share_);
    ::curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // the cookie engine, in memory
    ::curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    ::curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    ::curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    ::curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    ::curl_easy_setopt(h, CURLOPT_MAXREDIRS, curl::kMaxRedirects);
    ::curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent_.c_str());
    // An announced length over the limit fails before the body.
    ::curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.reply));
    ::curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBody);
    return h;
  }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlClient*>(self)->locks_.at(data).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlClient*>(self)->locks_.at(data).unlock();
  }

  const TransferLimits limits_;
  const std::string userAgent_ = std::string("libcurl/") + ::curl_version_info(CURLVERSION_NOW)->version;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  CURLSH* share_;
  std::mutex poolMutex_;
  std::vector<CURL*> idle_;
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient(const TransferLimits& limits) {
  curl::GlobalInit();
  return std::make_unique<CurlClient>(limits);
}

}  // namespace tolvar::platform
