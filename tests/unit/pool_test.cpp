// The server's worker pool without sockets: its limits, threads that can't
// be made, idle workers that end; and the throttle of repeated log lines.
#include "http/pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "core/log.h"
#include "http/throttle.h"
#include "support/proc.h"

namespace tolvar::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Tasks that wait until the gate opens.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int started = 0, ran = 0;

  std::function<void()> Task() {
    return [this] {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
      ++ran;
    };
  }
  bool Started(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return started == n; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

// Makes `left` real threads (any number when negative), then fails as
// std::thread does when the system has none to give.
ThreadMaker Maker(int left) {
  return [left](std::function<void()> body) mutable {
    if (left == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    --left;
    return std::thread(std::move(body));
  };
}

TEST(WorkerPool, Limits) {
  constexpr int kAny = -1;
  struct Case {
    const char* what;
    std::size_t workers, queue;
    int threads;  // that can be made; kAny: as many as asked
    int posted, taken;
    const char* refusal;  // a part of the last refusal's text
    std::size_t live, waiting;
  };
  const Case cases[] = {
      {"a worker for each", 3, 2, kAny, 3, 3, "", 3, 0},
      {"then the queue", 3, 2, kAny, 5, 5, "", 3, 2},
      {"beyond the queue", 3, 2, kAny, 8, 5, "workers busy: 3 running, 2 waiting", 3, 2},
      {"no queue", 2, 0, kAny, 3, 2, "workers busy", 2, 0},
      {"no thread at all", 3, 2, 0, 2, 0, "workers: can't start a thread: ", 0, 0},
      {"no second thread", 3, 2, 1, 3, 1, "workers: can't start a thread: ", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Gate gate;
    WorkerPool pool("workers", {.workers = c.workers, .queue = c.queue}, Maker(c.threads));
    int taken = 0;
    std::string refusal;
    for (int i = 0; i < c.posted; ++i) {
      if (Result<> posted = pool.Post(gate.Task())) {
        ++taken;
      } else {
        refusal = posted.error().Text();
      }
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_THAT(refusal, HasSubstr(c.refusal));
    ASSERT_TRUE(gate.Started(static_cast<int>(c.live)));
    const WorkerPool::Counts counts = pool.Count();
    EXPECT_EQ(counts.threads, c.live);
    EXPECT_EQ(counts.idle, 0u);
    EXPECT_EQ(counts.waiting, c.waiting);
    gate.Open();
    pool.Stop();
    EXPECT_EQ(gate.ran, c.taken) << "each task taken runs once, the refused never";
    EXPECT_FALSE(pool.Post([] {})) << "stopped";
  }
}

TEST(WorkerPool, IdleWorkersTakeTheNextTasksAndEndAfterAWhile) {
  Gate gate;
  int made = 0;
  WorkerPool pool("workers", {.workers = 4, .queue = 0, .idle = 1s}, [&](std::function<void()> body) {
    ++made;  // under the pool's lock
    return std::thread(std::move(body));
  });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Post(gate.Task()));
  ASSERT_TRUE(gate.Started(3));
  gate.Open();
  ASSERT_TRUE(test::WaitUntil([&] { return pool.Count().idle == 3; }));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Post([] {}));
  EXPECT_EQ(made, 3) << "idle workers take tasks before a new one is made";

  ASSERT_TRUE(test::WaitUntil([&] { return pool.Count().threads == 0; })) << "idle for a second, they end";
  Gate again;
  ASSERT_TRUE(pool.Post(again.Task()));
  ASSERT_TRUE(again.Started(1));
  EXPECT_EQ(pool.Count().threads, 1u);
  again.Open();
  pool.Stop();  // joins the ended threads and the new one
}

TEST(WorkerPool, ATaskThatThrowsIsLoggedAndItsWorkerGoesOn) {
  log::Capture log;
  {
    WorkerPool pool("workers", {.workers = 1}, MakeThread);
    ASSERT_TRUE(pool.Post([] { throw std::runtime_error("bad task"); }));
    ASSERT_TRUE(pool.Post([] { throw 7; }));
    Gate gate;
    ASSERT_TRUE(pool.Post(gate.Task()));
    ASSERT_TRUE(gate.Started(1));
    EXPECT_EQ(pool.Count().threads, 1u);
    gate.Open();
  }
  EXPECT_THAT(log.Text(), HasSubstr("level=error msg=\"workers: bad task\""));
  EXPECT_THAT(log.Text(), HasSubstr("level=error msg=\"workers: a task failed\""));
}

TEST(Throttle, OncePerPeriodWithTheCountHeldBack) {
  Throttle::Clock::time_point now{};
  Throttle throttle(1min, [&] { return now; });
  EXPECT_EQ(throttle.Pass(), 0u);
  for (int i = 0; i < 500; ++i) {
    now += 100ms;
    EXPECT_EQ(throttle.Pass(), std::nullopt) << i;
  }
  now += 10s;  // 60 s since the first
  EXPECT_EQ(throttle.Pass(), 500u);
  now += 59s;
  EXPECT_EQ(throttle.Pass(), std::nullopt);
  now += 1s;
  EXPECT_EQ(throttle.Pass(), 1u);
}

}  // namespace
}  // namespace tolvar::http
