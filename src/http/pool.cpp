#include "http/pool.h"

#include <exception>
#include <system_error>

#include "core/log.h"

namespace tolvar::http {
namespace {

void Run(const std::string& pool, const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::Error(pool + ": " + e.what());
  } catch (...) {
    log::Error(pool + ": a task failed");
  }
}

}  // namespace

std::thread MakeThread(std::function<void()> body) { return std::thread(std::move(body)); }

WorkerPool::WorkerPool(std::string name, PoolLimits limits, ThreadMaker maker)
    : name_(std::move(name)), limits_(limits), maker_(std::move(maker)) {}

WorkerPool::~WorkerPool() { Stop(); }

Result<> WorkerPool::Post(std::function<void()> task) {
  std::vector<std::thread> ended;
  Result<> posted;
  {
    std::lock_guard lock(mu_);
    ended.swap(ended_);
    if (stop_) {
      posted = Fail(name_ + ": stopped");
    } else if (queue_.size() < idle_) {
      queue_.push_back(std::move(task));
      wake_.notify_one();
    } else if (threads_.size() < limits_.workers) {
      // Made under the lock: the worker's first step takes it, so its
      // thread is in the table before it can look for itself there.
      try {
        threads_.emplace(next_, maker_([this, id = next_] { Loop(id); }));
        ++next_;
        ++idle_;  // counted idle from the start, so that the task is its own
        queue_.push_back(std::move(task));
      } catch (const std::system_error& e) {
        posted = Fail(name_ + ": can't start a thread: " + e.what());
      }
    } else if (queue_.size() - idle_ < limits_.queue) {
      queue_.push_back(std::move(task));
    } else {
      posted = Fail(name_ + " busy: " + std::to_string(limits_.workers) + " running, " + std::to_string(limits_.queue) +
                    " waiting");
    }
  }
  for (std::thread& t : ended) t.join();
  return posted;
}

void WorkerPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    wake_.notify_all();
    threads.swap(ended_);
    for (auto& [id, t] : threads_) threads.push_back(std::move(t));
    threads_.clear();
  }
  for (std::thread& t : threads) t.join();
}

WorkerPool::Counts WorkerPool::Count() const {
  std::lock_guard lock(mu_);
  return {threads_.size(), idle_, queue_.size() > idle_ ? queue_.size() - idle_ : 0};
}

void WorkerPool::Loop(std::uint64_t id) {
  std::unique_lock lock(mu_);
  for (;;) {  // counted idle here: by Post at first, then at the end of each turn
    const bool woken = wake_.wait_for(lock, limits_.idle, [&] { return stop_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) {
      // Idle for too long; else stopping, and Stop holds the thread already.
      if (!woken) {
        const auto self = threads_.find(id);
        ended_.push_back(std::move(self->second));
        threads_.erase(self);
      }
      return;
    }
    {
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      Run(name_, task);
    }  // the task and what it holds go before the lock is taken again
    lock.lock();
    ++idle_;
  }
}

}  // namespace tolvar::http
