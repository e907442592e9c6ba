// Lets a repeated event through at most once per period, such as the log
// line of a failure that repeats every few milliseconds while it lasts.
// Used by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

namespace tolvar::http {

class Throttle {
 public:
  using Clock = std::chrono::steady_clock;

  Throttle(Clock::duration period, std::function<Clock::time_point()> now) : period_(period), now_(std::move(now)) {}

  // The first event, and the first once `period` has passed since the last
  // one let through, pass: with how many were held back since. Others are
  // held back: none.
  std::optional<std::size_t> Pass() {
    const Clock::time_point now = now_();
    if (last_ && now - *last_ < period_) {
      ++held_;
      return std::nullopt;
    }
    last_ = now;
    return std::exchange(held_, 0);
  }

 private:
  const Clock::duration period_;
  const std::function<Clock::time_point()> now_;
  std::optional<Clock::time_point> last_;
  std::size_t held_ = 0;
};

}  // namespace tolvar::http
