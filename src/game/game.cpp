#include "game/game.h"

#include <algorithm>
#include <random>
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
  std::vector<std::thread> tasks;
  {
    const std::lock_guard lock(tasksMu_);
    closing_ = true;
    tasks = std::move(tasks_);
  }
  closed_.notify_all();
  for (std::thread& task : tasks) task.join();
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
    if (Result<> signedIn = driver->Login(play.account.name, *password); !signedIn) log::Error(signedIn.error().Text());
  } else if (!missing.empty()) {
    log::Error("this instance has no driver for " + std::string(missing));
  }

  Spawn([this, session = play.session, token = std::string(token)] { Watch(session, token); });
  return play;
}

Result<Response> Game::Stop(std::string_view gameId, std::string_view token) {
  Result<Response> reply = api_.Call("POST", "v3/game/" + PathSegment(gameId) + "/stop", std::nullopt, token);
  if (!reply) return Fail(reply.error());
  StopResponse stop;
  if (Decode(reply->data, stop)) Spawn([this, session = std::move(stop.session)] { EndSession(session); });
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

void Game::Watch(const std::string& session, const std::string& token) {
  const std::string path = "v1/game/play/" + PathSegment(session);
  while (Wait(pause_())) {
    {
      const std::lock_guard lock(mu_);
      if (!sessions_.contains(session)) return;
    }
    const Result<Response> reply = api_.Call("GET", path, std::nullopt, token);
    if (!reply) continue;
    {
      const std::lock_guard lock(mu_);
      const auto it = sessions_.find(session);
      // Ended meanwhile by a stop.
      if (it == sessions_.end()) return;
      // A reply that fails in part still sets what it could.
      if (!Decode(reply->data, it->second) || !it->second.Ended()) continue;
    }
    EndSession(session);
    return;
  }
}

void Game::EndSession(const std::string& session) {
  {
    const std::lock_guard lock(mu_);
    if (sessions_.erase(session) == 0) return;
  }
  for (launcher::Driver* driver : {launchers_.steam, launchers_.rockstar}) {
    if (driver != nullptr) Spawn([driver] { driver->Kill(); });
  }
}

void Game::Spawn(std::function<void()> task) {
  std::unique_lock lock(tasksMu_);
  if (closing_) {
    lock.unlock();
    task();
    return;
  }
  // Join the tasks that have returned, so threads do not pile up.
  std::erase_if(tasks_, [this](std::thread& t) {
    const auto done = std::ranges::find(finished_, t.get_id());
    if (done == finished_.end()) return false;
    finished_.erase(done);
    t.join();
    return true;
  });
  tasks_.emplace_back([this, task = std::move(task)] {
    task();
    const std::lock_guard done(tasksMu_);
    finished_.push_back(std::this_thread::get_id());
  });
}

bool Game::Wait(std::chrono::milliseconds duration) {
  std::unique_lock lock(tasksMu_);
  return !closed_.wait_for(lock, duration, [this] { return closing_; });
}

}  // namespace tolvar::game
