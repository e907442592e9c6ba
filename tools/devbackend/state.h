// The stand-in backend's state: what it answers to each request, with
// plausible answers to the backend endpoints the client calls, for
// development and tests. No network code: Server (server.h) serves it on
// 127.0.0.1, and tests may hand it requests in memory.
//
//   POST v3/app/desktop          the version list, newest first; the newest is
//                                the configured service.version
//   POST v1/game/<id>/play       lends an account (password encrypted with
//                                game.account.password.secret, as the client
//                                decrypts it) and opens a session; ids that
//                                begin with "rockstar" use the Rockstar
//                                launcher, all others Steam
//   GET  v1/game/play/<session>  the session's state
//   POST v3/game/<id>/stop       stops the caller's latest session of the game
//   POST v3/hardware/<id>        takes a hardware description
//
// The game calls want "Authorization: Bearer <token>" and answer 401 with an
// error envelope without one.
//
// Tests script answers per endpoint and read back every request received,
// in-process through Server, or over HTTP through the control endpoint:
//
//   POST /_dev/script    {"method":"POST","path":"v1/game/*/play","times":1,
//                         "status":500,"headers":{"Set-Cookie":["a=1","b=2"]},
//                         "body":"text" | "json":{…},"delay_ms":100,
//                         "drop":"before"|"midway"}
//                        every member but "path" may be left out (method "*"
//                        = any, times 0 = every request from now on)
//   GET  /_dev/requests  [{"connection":1,"method":"GET","target":"/v3/…",
//                          "headers":[["Host","127.0.0.1:5"],…],"body":""},…]
//   POST /_dev/reset     forgets scripts, requests and sessions
//   POST /_dev/end       {"how":"expire"|"stop"|"disable","session":"s1-…"}
//                        ends a session as its state will report it; without
//                        "session", every session that has not ended
//
// Control requests are not recorded.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/error.h"
#include "platform/aes.h"

namespace devbackend {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request as the stand-in received it.
struct Request {
  int connection = 0;  // serial number of the TCP connection it came on
  std::string method;
  std::string target;  // path and query, or the whole URL when sent through a proxy
  Headers headers;     // names and values as received, in order
  std::string body;

  // The value of the first header with that name (any case).
  std::optional<std::string> Header(std::string_view name) const;
};

enum class Drop {
  kNone,
  kBefore,  // close the connection without answering
  kMidway,  // send the head and half the body, then close
};

// What to send back; delay and drop are the transport's to carry out.
struct Answer {
  int status = 200;
  Headers headers;
  std::string body;  // "Content-Type: application/json" unless headers name one
  std::chrono::milliseconds delay{0};
  Drop drop = Drop::kNone;
};

struct Account {
  std::string id;
  std::string name;
  std::string password;  // in plain text; the play reply carries it encrypted
};

// Every member may be called from any thread.
class State {
 public:
  explicit State(const tolvar::Config& config);
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The configured game.account.password.secret as a key: fails unless it is
  // 32, 48 or 64 hexadecimal digits. Without a key the play endpoint answers
  // 500.
  tolvar::Result<void> Key() const;

  // What the stand-in answers to `request`; records it unless it is a
  // control request.
  Answer Handle(Request request);

  // The next `times` requests (0: every one from now on) whose method and
  // path match get `answer`. path is the request path without its first
  // "/" and without query ("v3/app/desktop"); a "*" segment matches any one
  // segment, and method "*" any method. The first matching script, in the
  // order scripted, answers.
  void Script(std::string_view method, std::string_view path, Answer answer, int times = 0);
  std::vector<Request> Requests() const;
  void Reset();

  enum class End { kExpire, kStop, kDisable };
  // Sets the flag of the session (none: of every session that has not
  // ended); the ids of the sessions it ended.
  std::vector<std::string> EndSessions(End how, std::optional<std::string_view> session = std::nullopt);

  // The accounts that the play endpoint lends, in turn.
  static const std::vector<Account>& Accounts();

 private:
  struct Scripted {
    std::string method;
    std::string path;
    int remaining;  // -1: every request
    Answer answer;
  };
  struct Session {
    std::string game;
    std::string token;
    bool expire = false;
    bool stop = false;
    bool disable = false;
  };

  // The caller holds mutex_ for all of these.
  Answer Control(const Request& request, std::string_view path);
  Answer Builtin(const Request& request, std::string_view path);
  Answer Play(const std::string& game, const std::string& token);
  std::vector<std::string> EndLocked(End how, std::optional<std::string_view> session);
  void Clear();

  const tolvar::Version version_;
  const tolvar::Result<tolvar::platform::Aes> aes_;

  mutable std::mutex mutex_;  // guards everything below
  std::size_t plays_ = 0;
  std::vector<Scripted> scripts_;
  std::vector<Request> requests_;
  std::map<std::string, Session> sessions_;
  std::vector<std::string> session_order_;  // oldest first
};

}  // namespace devbackend
