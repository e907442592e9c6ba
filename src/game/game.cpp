#include "game/game.h"

#include <algorithm>
#include <random>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "game/password.h"

namespace tolvar::game {

Game::Pause Game::RandomPause(std::int64_t minSeconds, std::int64_t maxSeconds) {
  minSeconds = std::max<std::int64_t>(minSeconds, 0);
  maxSeconds = std::max(maxSeconds, minSeconds);
  return [mu = std::make_shared<std::mutex>(), engine = std::make_shared<std::mt19937_64>(std::random_device{}()),
          seconds = std::uniform_int_distribution<std::int64_t>(minSeconds, maxSeconds)]() mutable {
    const std::lock_guard lock(*mu);
    return std::chrono::milliseconds(std::chrono::seconds(seconds(*engine)));
  };
}

Game::Game(const Config& config, const backend::Api& api, HardwareId hardwareId, Launchers launchers, Pause pause)
    : config_(config), api_(api), hardwareId_(std::move(hardwareId)), launchers_(launchers), pause_(std::move(pause)) {}

Game::~Game() {
  std::vector<std::thread> threads;
  {
    const std::lock_guard lock(tasksMu_);
    closing_ = true;
    threads = std::move(threads_);
  }
  wake_.notify_all();
  for (std::thread& thread : threads) thread.join();
  // Closes that no thread took: none could be made.
  for (launcher::Driver* driver : std::exchange(closes_, {})) Close(driver);
}

PlayResult Game::Play(std::string_view gameId, std::string_view package, std::string_view token) {
  const Result<std::string> hardware = hardwareId_();
  if (!hardware)
    return std::unexpected(PlayFailure{.error = Error(std::string(kNoHardwareId)), .refusal = std::nullopt});

  const nlohmann::ordered_json body{{"hardware", *hardware}, {"package", package}};
  Result<Response> reply = api_.Call("POST", "v1/game/" + PathSegment(gameId) + "/play", body, token);
  if (!reply) return std::unexpected(PlayFailure{.error = reply.error(), .refusal = std::nullopt});
  if (!reply->reason.empty() || reply->code != 0) {
    return std::unexpected(PlayFailure{.error = Error(reply->reason), .refusal = std::move(*reply)});
  }

  PlayResponse play;
  if (Result<> decoded = Decode(reply->data, play); !decoded) {
    return std::unexpected(PlayFailure{.error = decoded.error(), .refusal = std::nullopt});
  }
  {
    const std::lock_guard lock(mu_);
    sessions_.insert_or_assign(play.session, PlaySession{});
  }

  const Result<std::string> password = Decrypt(config_.game.account.password.secret, play.account.password);
  if (!password) return std::unexpected(PlayFailure{.error = password.error(), .refusal = std::nullopt});

  launcher::Driver* driver = nullptr;
  std::string_view missing;
  if (play.launcher == kLauncherSteam) {
    driver = launchers_.steam;
    missing = "Steam";
  } else if (play.launcher == kLauncherRockstar) {
    driver = launchers_.rockstar;
    missing = "the Rockstar Games Launcher";
  }
  if (driver != nullptr) {
    const std::lock_guard one(launcherMu_);
    if (Result<> signedIn = driver->Login(play.account.name, *password); !signedIn) log::Error(signedIn.error().Text());
  } else if (!missing.empty()) {
    log::Error("this instance has no driver for " + std::string(missing));
  }

  Schedule({.session = play.session, .token = std::string(token)});
  return play;
}

Result<Response> Game::Stop(std::string_view gameId, std::string_view token) {
  Result<Response> reply = api_.Call("POST", "v3/game/" + PathSegment(gameId) + "/stop", std::nullopt, token);
  if (!reply) return Fail(reply.error());
  StopResponse stop;
  if (Decode(reply->data, stop)) EndSession(stop.session);
  return reply;
}

std::optional<PlaySession> Game::Session(std::string_view id) const {
  const std::lock_guard lock(mu_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

std::size_t Game::SessionCount() const {
  const std::lock_guard lock(mu_);
  return sessions_.size();
}

bool Game::Check(const Watched& watched) {
  {
    const std::lock_guard lock(mu_);
    if (!sessions_.contains(watched.session)) return false;
  }
  const Result<Response> reply =
      api_.Call("GET", "v1/game/play/" + PathSegment(watched.session), std::nullopt, watched.token);
  if (!reply) return true;
  {
    const std::lock_guard lock(mu_);
    const auto it = sessions_.find(watched.session);
    // Ended meanwhile by a stop.
    if (it == sessions_.end()) return false;
    // A reply that fails in part still sets what it could.
    if (!Decode(reply->data, it->second) || !it->second.Ended()) return true;
  }
  EndSession(watched.session);
  return false;
}

void Game::EndSession(const std::string& session) {
  {
    const std::lock_guard lock(mu_);
    if (sessions_.erase(session) == 0) return;
  }
  {
    const std::lock_guard lock(tasksMu_);
    for (launcher::Driver* driver : {launchers_.steam, launchers_.rockstar}) {
      // A close that waits already closes for this session too.
      if (driver != nullptr && std::ranges::find(closes_, driver) == closes_.end()) closes_.push_back(driver);
    }
  }
  wake_.notify_all();
}

void Game::Schedule(Watched watched) {
  const Clock::time_point due = Clock::now() + pause_();
  std::unique_lock lock(tasksMu_);
  if (closing_) return;
  checks_.emplace(due, std::move(watched));
  // A thread more while there are fewer than checks to wait for.
  if (threads_.size() < std::min(kGameThreads, checks_.size())) {
    try {
      threads_.emplace_back([this] { Serve(); });
    } catch (const std::system_error& e) {
      // The threads there are take the check in turn; with none, the
      // session is not watched.
      if (threads_.empty())
        log::Error("game: no thread to watch session " + checks_.begin()->second.session + ": " + e.what());
    }
  }
  lock.unlock();
  wake_.notify_one();
}

void Game::Serve() {
  std::unique_lock lock(tasksMu_);
  for (;;) {
    if (!closes_.empty()) {
      launcher::Driver* driver = closes_.front();
      closes_.erase(closes_.begin());
      lock.unlock();
      Close(driver);
      lock.lock();
      continue;
    }
    if (closing_) return;
    if (checks_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto first = checks_.begin();
    // A copy: another thread may take the check while this one waits.
    if (const Clock::time_point due = first->first; due > Clock::now()) {
      wake_.wait_until(lock, due);
      continue;
    }
    Watched watched = std::move(first->second);
    checks_.erase(first);
    lock.unlock();
    if (Check(watched)) Schedule(std::move(watched));
    lock.lock();
  }
}

void Game::Close(launcher::Driver* driver) {
  const std::lock_guard one(launcherMu_);
  driver->Kill();
}

}  // namespace tolvar::game
