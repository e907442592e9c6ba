// bench_load_peer: what bench/load/run.sh compares the service with, the
// least a server could do under the same load. One thread over epoll on
// 127.0.0.1:PORT: GET /app/ answers a small JSON at once; POST
// /game/<id>/play passes the play to the stand-in backend on BACKEND_PORT
// (POST /v1/game/<id>/play with the caller's Authorization, on a connection
// of its own) and answers with the stand-in's status and body once it
// has them; anything else answers 404. Connections that send nothing are
// simply held. Serves until it is ended.
//
//   bench_load_peer PORT BACKEND_PORT
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "wire.h"

namespace {

struct Connection {
  int fd = -1;
  bool client = true;             // else the play's connection to the stand-in
  bool connected = true;          // a connection to the stand-in is made once writable
  Connection* partner = nullptr;  // the stand-in's connection of a play, or the client it serves
  std::string out, in;
};

class Peer {
 public:
  Peer(int listener, std::uint16_t backend) : listener_(listener), backend_(backend) {}

  [[noreturn]] void Serve() {
    poller_.Add(listener_, EPOLLIN, nullptr);
    epoll_event events[256];
    for (;;) {
      const int n = poller_.Wait(events, 256, -1);
      for (int i = 0; i < n; ++i) {
        auto* c = static_cast<Connection*>(events[i].data.ptr);
        if (c == nullptr) {
          Accept();
        } else if (all_.contains(c)) {  // not closed by an earlier event of this round
          Handle(*c, events[i].events);
        }
      }
    }
  }

 private:
  void Accept() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      poller_.Add(fd, EPOLLIN, Make(Connection{.fd = fd}));
    }
  }

  Connection* Make(Connection c) {
    auto owned = std::make_unique<Connection>(std::move(c));
    Connection* raw = owned.get();
    all_.emplace(raw, std::move(owned));
    return raw;
  }

  void Close(Connection* c) {
    if (c == nullptr) return;
    if (c->partner != nullptr) c->partner->partner = nullptr;
    ::close(c->fd);
    all_.erase(c);
  }

  void Send(Connection& c, const std::string& bytes) {
    c.out += bytes;
    if (!bench::Flush(c.fd, c.out)) return Close(&c);
    poller_.Change(c.fd, c.out.empty() ? EPOLLIN : EPOLLIN | EPOLLOUT, &c);
  }

  static std::string Answer(int status, std::string_view reason, std::string_view body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
  }

  void Handle(Connection& c, std::uint32_t events) {
    if (!c.connected) {
      if (bench::ConnectError(c.fd) != 0) return Backend(c, std::nullopt);
      c.connected = true;
    }
    if (!bench::Flush(c.fd, c.out)) return c.client ? Close(&c) : Backend(c, std::nullopt);
    poller_.Change(c.fd, c.out.empty() ? EPOLLIN : EPOLLIN | EPOLLOUT, &c);
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0) return;
    const bench::Read read = bench::Drain(c.fd, c.in);
    if (!c.client) {
      const std::optional<bench::Message> message = bench::FirstMessage(c.in, read != bench::Read::kMore);
      if (message || read != bench::Read::kMore) Backend(c, message);
      return;
    }
    while (const std::optional<bench::Message> message = bench::FirstMessage(c.in)) {
      const std::string_view head = message->head;
      const std::string_view line = head.substr(0, head.find("\r\n"));
      if (line.starts_with("GET /app/ ")) {
        Send(c, Answer(200, "OK", R"({"peer":true})"));
      } else if (line.starts_with("POST /game/") && line.find("/play ") != std::string_view::npos) {
        Play(c, line.substr(5, line.find(' ', 5) - 5), head);
      } else {
        Send(c, Answer(404, "Not Found", R"({"error":"Not found"})"));
      }
      if (!all_.contains(&c)) return;
      c.in.erase(0, message->size);
    }
    if (read != bench::Read::kMore) Close(&c);  // a play under way is dropped; its stand-in's answer with it
  }

  // Passes a play on to the stand-in.
  void Play(Connection& client, std::string_view path, std::string_view head) {
    const std::string body = R"({"hardware":"bench","package":""})";
    std::string request = "POST /v1" + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(backend_) +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n";
    if (const std::optional<std::string_view> token = bench::HeaderOf(head, "Authorization")) {
      request += "Authorization: " + std::string(*token) + "\r\n";
    }
    const int fd = bench::Connect(backend_);
    if (fd < 0) return Send(client, Answer(502, "Bad Gateway", R"({"error":"no backend"})"));
    Connection* backend = Make(
        Connection{.fd = fd, .client = false, .connected = false, .partner = &client, .out = request + "\r\n" + body});
    client.partner = backend;
    poller_.Add(fd, EPOLLOUT, backend);
  }

  // The stand-in's answer to a play, or none when its connection failed:
  // handed to the client, and the stand-in's connection closed.
  void Backend(Connection& backend, const std::optional<bench::Message>& message) {
    Connection* client = backend.partner;
    std::string answer = Answer(502, "Bad Gateway", R"({"error":"backend"})");
    if (message) {
      const int status = bench::StatusOf(message->head);
      answer = Answer(status, status == 200 ? "OK" : "Backend", message->body);
    }
    Close(&backend);
    if (client != nullptr) Send(*client, answer);
  }

  const int listener_;
  const std::uint16_t backend_;
  bench::Poller poller_;
  std::unordered_map<Connection*, std::unique_ptr<Connection>> all_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_load_peer PORT BACKEND_PORT\n");
    return 2;
  }
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;  // as the service does
  ::setrlimit(RLIMIT_NOFILE, &limit);

  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = bench::Loopback(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    std::perror("bench_load_peer: listen");
    return 1;
  }
  Peer(fd, static_cast<std::uint16_t>(std::atoi(argv[2]))).Serve();
}
