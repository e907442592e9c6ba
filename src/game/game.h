// Game sessions: lending an account for a play, signing the launcher in,
// watching the session until the backend ends it, and stopping it.
//
// The session table holds one record per session this process started and
// has not ended; it lives in memory only. One lock guards the table and its
// records, and it is never held across a backend call, a wait, or a
// launcher's sign-in or close.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backend/api.h"
#include "core/config.h"
#include "core/error.h"
#include "core/response.h"
#include "game/records.h"
#include "launcher/driver.h"

namespace tolvar::game {

// Why a play failed; `refusal` holds the backend's envelope when the backend
// refused, and the error's text is then its reason.
struct PlayFailure {
  Error error;
  std::optional<Response> refusal;
};
using PlayResult = std::expected<PlayResponse, PlayFailure>;

// The text of a play's error when this machine's hardware ID can't be had.
inline constexpr std::string_view kNoHardwareId = "hid";

// The drivers of the two launchers; none outside an elevated instance.
struct Launchers {
  launcher::Driver* steam = nullptr;
  launcher::Driver* rockstar = nullptr;
};

class Game {
 public:
  using HardwareId = std::function<Result<std::string>()>;
  // The watcher's wait before each check of a session's state.
  using Pause = std::function<std::chrono::milliseconds()>;

  // Whole seconds from min to max, both included, drawn anew on each call
  // (60 to 120 with the shipped settings).
  static Pause RandomPause(std::int64_t minSeconds, std::int64_t maxSeconds);

  // `api`, `launchers` and whatever `hardwareId` uses must outlive the Game.
  Game(const Config& config, const backend::Api& api, HardwareId hardwareId, Launchers launchers, Pause pause);
  // Ends the watchers at once (a wait is cut short) and waits for every task
  // the Game started, launcher closes included.
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // Asks the backend for a session of the game, signs the matching launcher
  // in to the lent account and starts the session's watcher. Returns once
  // the sign-in has ended.
  PlayResult Play(std::string_view gameId, std::string_view package, std::string_view token);

  // Tells the backend to stop the caller's session of the game and ends the
  // session that the reply names. The backend's reply whenever it was
  // readable, whatever its status.
  Result<Response> Stop(std::string_view gameId, std::string_view token);

  // The session's record, none when the table has no entry for it.
  std::optional<PlaySession> Session(std::string_view id) const;
  std::size_t SessionCount() const;

 private:
  // The watcher: checks the session's state after each pause until the
  // backend reports it ended (then stops it) or its entry is gone.
  void Watch(const std::string& session, const std::string& token);
  // Forgets the session and closes both launchers on tasks of their own.
  void EndSession(const std::string& session);
  // Runs `task` on a thread of its own that the destructor waits for; runs
  // it on the calling thread once the Game is closing.
  void Spawn(std::function<void()> task);
  // Waits for `duration`; false when the Game closes meanwhile.
  bool Wait(std::chrono::milliseconds duration);

  const Config& config_;
  const backend::Api& api_;
  const HardwareId hardwareId_;
  const Launchers launchers_;
  const Pause pause_;

  mutable std::mutex mu_;  // guards sessions_
  std::map<std::string, PlaySession, std::less<>> sessions_;

  std::mutex tasksMu_;  // guards the members below
  std::condition_variable closed_;
  bool closing_ = false;
  std::vector<std::thread> tasks_;
  std::vector<std::thread::id> finished_;  // tasks that have returned, to be joined
};

}  // namespace tolvar::game
