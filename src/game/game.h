// Game sessions: lending an account for a play, signing the launcher in,
// watching the session until the backend ends it, and stopping it.
//
// The session table holds one record per session this process started and
// has not ended; it lives in memory only. One lock guards the table and its
// records, and it is never held across a backend call, a wait, or a
// launcher's sign-in or close.
//
// The launchers are driven one call at a time: a sign-in and a close never
// overlap, so two plays at once sign in one after the other, and the second
// closes the launcher only once the first's sign-in has ended. The sessions'
// watchers and the launcher closes share at most kGameThreads threads,
// however many sessions there are.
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

inline constexpr std::size_t kGameThreads = 4;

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
  // Ends the watchers at once (a wait is cut short), closes the launchers
  // whose close is pending, and waits for every thread the Game started.
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // Asks the backend for a session of the game, signs the matching launcher
  // in to the lent account (after any sign-in or close under way) and
  // starts the session's watcher. Returns once the sign-in has ended.
  PlayResult Play(std::string_view gameId, std::string_view package, std::string_view token);

  // Tells the backend to stop the caller's session of the game and ends the
  // session that the reply names. The backend's reply whenever it was
  // readable, whatever its status.
  Result<Response> Stop(std::string_view gameId, std::string_view token);

  // The session's record, none when the table has no entry for it.
  std::optional<PlaySession> Session(std::string_view id) const;
  std::size_t SessionCount() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Watched {
    std::string session;
    std::string token;
  };

  // One check of the session's state; true when it is to be checked again
  // after another pause (the backend has not ended it and it is still in
  // the table).
  bool Check(const Watched& watched);
  // Forgets the session and has both launchers closed.
  void EndSession(const std::string& session);
  // The next check of a session, after a pause drawn now.
  void Schedule(Watched watched);
  // What the Game's threads do: pending closes first, then each check when
  // it is due, until the Game closes; then the closes still pending.
  void Serve();
  // Closes the launcher, after any sign-in or close under way.
  void Close(launcher::Driver* driver);

  const Config& config_;
  const backend::Api& api_;
  const HardwareId hardwareId_;
  const Launchers launchers_;
  const Pause pause_;

  mutable std::mutex mu_;  // guards sessions_
  std::map<std::string, PlaySession, std::less<>> sessions_;

  std::mutex launcherMu_;  // held across each Login and Kill

  std::mutex tasksMu_;  // guards the members below
  std::condition_variable wake_;
  bool closing_ = false;
  std::multimap<Clock::time_point, Watched> checks_;  // by when each is due
  std::vector<launcher::Driver*> closes_;             // launchers to close, each once
  std::vector<std::thread> threads_;
};

}  // namespace tolvar::game
