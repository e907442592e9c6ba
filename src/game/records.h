// The records that the game calls exchange with the backend, and how reply
// data is read into them.
//
// Reply data is read into a record member by member: a member takes the
// value of the key that equals its own without regard to case; an absent
// key or a null value leaves the member as it is; a value of the wrong kind
// fails that member without stopping the others, and the reading as a whole
// then fails. Data that is null (or missing) leaves the record as it is;
// data that is not an object fails.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tolvar::game {

inline constexpr std::string_view kLauncherSteam = "PLAY_LAUNCHER_STEAM";
inline constexpr std::string_view kLauncherRockstar = "PLAY_LAUNCHER_SOCIAL_CLUB";

struct Account {
  std::string id;
  std::string name;
  std::string password;  // encrypted (password.h)
};

// The play reply: the session lent to the caller.
struct PlayResponse {
  std::string session;
  std::string launcher;
  std::string type;
  game::Account account;
  std::string game;
};

// The session-state reply, also the record kept for each session.
struct PlaySession {
  std::int64_t type = 0;
  bool expire = false;
  bool stop = false;
  bool disable = false;

  bool Ended() const { return expire || stop || disable; }
};

struct StopResponse {
  std::string session;
};

Result<> Decode(const nlohmann::ordered_json& data, PlayResponse& out);
Result<> Decode(const nlohmann::ordered_json& data, PlaySession& out);
Result<> Decode(const nlohmann::ordered_json& data, StopResponse& out);

// The text as one path segment: every byte but the unreserved characters of
// RFC 3986 (letters, digits, "-", ".", "_", "~") percent-encoded, and the
// dots too when the text is "." or "..", which a path would otherwise read
// as a step within it.
std::string PathSegment(std::string_view text);

}  // namespace tolvar::game
