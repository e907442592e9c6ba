// The stand-in backend: serves on 127.0.0.1 the backend endpoints the client
// calls, with plausible answers, for development and tests.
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
//
// Control requests are not recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/error.h"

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

class Server {
 public:
  explicit Server(const tolvar::Config& config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on 127.0.0.1:port (0: an ephemeral port) and serves on a thread
  // of its own. Fails when the port is taken or the configured key is not
  // 32, 48 or 64 hexadecimal digits.
  tolvar::Result<void> Start(std::uint16_t port = 0);
  void Stop();

  std::uint16_t Port() const;
  std::string Url() const;  // "http://127.0.0.1:<port>"

  // The next `times` requests (0: every one from now on) whose method and
  // path match get `answer`. path is the request path without its first
  // "/" and without query ("v3/app/desktop"); a "*" segment matches any one
  // segment, and method "*" any method. The first matching script, in the
  // order scripted, answers.
  void Script(std::string_view method, std::string_view path, Answer answer, int times = 0);
  std::vector<Request> Requests() const;
  void Reset();

  // The accounts that the play endpoint lends, in turn.
  static const std::vector<Account>& Accounts();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The port of an "http://host:port" address; 80 when it names none.
std::optional<std::uint16_t> PortOf(std::string_view url);

}  // namespace devbackend
