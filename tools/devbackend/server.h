// The stand-in backend on 127.0.0.1: serves a State (state.h, which lists
// its endpoints and its control endpoint) over HTTP/1.1, numbering the TCP
// connections in the order accepted and carrying out each answer's delay and
// drop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/error.h"
#include "devbackend/state.h"

namespace devbackend {

class Server {
 public:
  explicit Server(const tolvar::Config& config, Options options = {});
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
  // How the update's files are served from now on (state.h).
  void SetUpdate(const UpdateSettings& settings);
  // Ends sessions as State::EndSessions does.
  std::vector<std::string> EndSessions(State::End how, std::optional<std::string_view> session = std::nullopt);

  // The accounts that the play endpoint lends, in turn.
  static const std::vector<Account>& Accounts();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The port of an "http://host:port" address; 80 when it names none.
std::optional<std::uint16_t> PortOf(std::string_view url);

}  // namespace devbackend
