// Clients for the local HTTP service's tests: raw HTTP/1.1 bytes on a
// connection of their own, and a WebSocket client.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace tolvar::test {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  int status = 0;
  Fields headers;
  std::string body;
  // The value of the first header with that name (any case).
  std::optional<std::string> Header(std::string_view name) const;
  // Every value of headers with that name, in order.
  std::vector<std::string> Headers(std::string_view name) const;
};

// One TCP connection to 127.0.0.1:port.
class Connection {
 public:
  explicit Connection(std::uint16_t port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Ok() const;
  Result<> Send(std::string_view bytes);
  // Reads one answer; `head`: the answer to a HEAD request (no body).
  Result<HttpAnswer> Read(bool head = false);
  // The server closed the connection: a read finds its end within `within`.
  bool Closed(std::chrono::milliseconds within = std::chrono::seconds(5));
  // Every byte that comes until the server closes the connection, as sent;
  // an error when nothing comes for `within` while it is open.
  Result<std::string> ReadToEnd(std::chrono::milliseconds within = std::chrono::seconds(5));
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A request's bytes: the request line, "Host: 127.0.0.1:<port>" unless
// `headers` names a Host (an empty value leaves it out), the headers, and
// Content-Length when there is a body.
std::string RequestBytes(std::string_view method, std::string_view target, std::uint16_t port,
                         const Fields& headers = {}, std::string_view body = {});

// Sends the bytes on a new connection and reads one answer.
Result<HttpAnswer> Exchange(std::uint16_t port, std::string_view bytes, bool head = false);

class WsClient {
 public:
  ~WsClient();
  WsClient(WsClient&&) noexcept;
  // The opening handshake on 127.0.0.1:port, with extra headers.
  static Result<WsClient> Connect(std::uint16_t port, std::string_view target, const Fields& headers = {});

  Result<> Send(std::string_view text);
  // Only the head of a text frame that announces `length` bytes (at least
  // 65,536), none of which follow.
  Result<> SendHead(std::uint64_t length);
  Result<> Ping();
  // The next message; an error when the connection ends first or nothing
  // comes within `within`.
  Result<std::string> Read(std::chrono::milliseconds within = std::chrono::seconds(5));
  // Pongs received so far.
  int Pongs() const;
  // The closing handshake; the code the server answered with.
  Result<int> Close();
  // The code of the close frame the server sent; 0 before one came.
  int CloseCode() const;
  // Just the TCP connection, without a handshake.
  void Drop();

 private:
  WsClient();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvar::test
