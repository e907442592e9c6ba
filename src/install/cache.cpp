#include "install/cache.h"

#include <utility>

namespace tolvar::install {

ExpiringCache::ExpiringCache(Clock::duration defaultExpiry, Clock::duration janitorInterval,
                             std::function<Clock::time_point()> now)
    : defaultExpiry_(defaultExpiry), now_(std::move(now)), janitor_([this, janitorInterval] {
        std::unique_lock lock(mu_);
        while (!wake_.wait_for(lock, janitorInterval, [this] { return stopping_; })) {
          lock.unlock();
          Sweep();
          lock.lock();
        }
      }) {}

ExpiringCache::~ExpiringCache() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  janitor_.join();
}

void ExpiringCache::Set(std::string key, std::any value) {
  const Clock::time_point expires = now_() + defaultExpiry_;
  std::lock_guard lock(mu_);
  entries_.insert_or_assign(std::move(key), Entry{std::move(value), expires});
}

void ExpiringCache::SetForever(std::string key, std::any value) {
  std::lock_guard lock(mu_);
  entries_.insert_or_assign(std::move(key), Entry{std::move(value), std::nullopt});
}

std::optional<std::any> ExpiringCache::Get(std::string_view key) const {
  const Clock::time_point now = now_();
  std::lock_guard lock(mu_);
  const auto it = entries_.find(key);
  if (it == entries_.end() || (it->second.expires && *it->second.expires <= now)) return std::nullopt;
  return it->second.value;
}

std::size_t ExpiringCache::Size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void ExpiringCache::Sweep() {
  const Clock::time_point now = now_();
  std::lock_guard lock(mu_);
  std::erase_if(entries_, [&](const auto& kv) { return kv.second.expires && *kv.second.expires <= now; });
}

}  // namespace tolvar::install
