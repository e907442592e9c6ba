// An in-memory cache whose entries expire. An expired entry is never
// returned; a janitor thread removes expired entries at a fixed interval so
// that they do not pile up. Safe for concurrent use. Written here because no
// packaged library offers expiry with a janitor.
#pragma once

#include <any>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tolvar::install {

class ExpiringCache {
 public:
  using Clock = std::chrono::steady_clock;

  ExpiringCache(Clock::duration defaultExpiry, Clock::duration janitorInterval,
                std::function<Clock::time_point()> now = Clock::now);
  ~ExpiringCache();
  ExpiringCache(const ExpiringCache&) = delete;
  ExpiringCache& operator=(const ExpiringCache&) = delete;

  // Stored with the default expiry.
  void Set(std::string key, std::any value);
  // Stored until the cache goes.
  void SetForever(std::string key, std::any value);

  std::optional<std::any> Get(std::string_view key) const;

  template <class T>
  std::optional<T> Get(std::string_view key) const {
    std::optional<std::any> value = Get(key);
    if (!value) return std::nullopt;
    if (const T* typed = std::any_cast<T>(&*value)) return *typed;
    return std::nullopt;
  }

  // Entries held, expired or not (what the janitor has not removed yet).
  std::size_t Size() const;

 private:
  struct Entry {
    std::any value;
    std::optional<Clock::time_point> expires;
  };

  void Sweep();

  const Clock::duration defaultExpiry_;
  const std::function<Clock::time_point()> now_;
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
  // A plain flag and condition variable: GCC 12's stop_token waits can hang
  // on platforms without futexes (seen under MinGW).
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread janitor_;  // last: it runs against the members above
};

}  // namespace tolvar::install
