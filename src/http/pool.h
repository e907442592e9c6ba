// A bounded pool of worker threads, on which the server runs what may block.
//
// A task runs on an idle worker, else on a new one while fewer than
// `workers` live, else it waits in a queue of at most `queue` tasks and runs
// in its turn. Beyond that, or when no thread can be made for it, it is
// refused at once and never runs: the caller answers for it. A worker that
// has found nothing to do for `idle` ends. Nothing a task throws leaves its
// worker: it is logged.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"

namespace tolvar::http {

struct PoolLimits {
  std::size_t workers = 64;
  std::size_t queue = 1024;
  std::chrono::milliseconds idle = std::chrono::minutes(1);
};

// Starts a thread that runs `body`; throws std::system_error when none can
// be made, as std::thread's constructor does. Tests make it fail.
using ThreadMaker = std::function<std::thread(std::function<void()> body)>;
// The plain std::thread.
std::thread MakeThread(std::function<void()> body);

class WorkerPool {
 public:
  // `name` begins the refusals' and the faults' texts.
  WorkerPool(std::string name, PoolLimits limits, ThreadMaker maker);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a worker; an error, and the task dropped unrun, when the
  // queue is full, no thread could be made for it, or the pool has stopped.
  Result<> Post(std::function<void()> task);

  // Runs what is queued, then joins every thread, also those that ended
  // while idle. Later tasks are refused.
  void Stop();

  struct Counts {
    std::size_t threads = 0;  // alive
    std::size_t idle = 0;     // alive and waiting for a task
    std::size_t waiting = 0;  // tasks that no worker has taken yet
  };
  Counts Count() const;

 private:
  void Loop(std::uint64_t id);

  const std::string name_;
  const PoolLimits limits_;
  const ThreadMaker maker_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  // Threads by number. A worker that ends while idle moves its own to
  // `ended_`, for the next Post or Stop to join: until joined it may still be
  // inside this object.
  std::map<std::uint64_t, std::thread> threads_;
  std::vector<std::thread> ended_;
  std::uint64_t next_ = 0;
  std::size_t idle_ = 0;
  bool stop_ = false;
};

}  // namespace tolvar::http
