// The client side of servicePass: requests to the elevated instance on the
// loopback interface, over connections that are kept open between requests.
#include <utility>  // before Asio: Boost 1.74 needs std::exchange declared (C++20)

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <mutex>

#include "http/beast.h"
#include "http/middleware.h"
#include "http/server.h"

namespace tolvar::http {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Idle connections kept per port.
constexpr std::size_t kIdlePerPort = 8;
}  // namespace

struct Forwarder::Impl {
  struct Connection {
    explicit Connection(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    beast::flat_buffer buffer;
  };

  // Every operation is synchronous: the context only owns the sockets.
  asio::io_context io;
  std::mutex mu;
  std::multimap<std::uint16_t, std::unique_ptr<Connection>> idle;

  // An idle connection that the peer has not closed, if there is one.
  std::unique_ptr<Connection> Reuse(std::uint16_t port) {
    for (;;) {
      std::unique_ptr<Connection> c;
      {
        std::lock_guard lock(mu);
        const auto it = idle.find(port);
        if (it == idle.end()) return nullptr;
        c = std::move(it->second);
        idle.erase(it);
      }
      // An idle connection has nothing to read unless it was closed.
      error_code ec;
      char byte;
      c->socket.non_blocking(true, ec);
      c->socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
      error_code ignored;
      c->socket.non_blocking(false, ignored);
      if (ec == asio::error::would_block) return c;
    }
  }

  void Keep(std::uint16_t port, std::unique_ptr<Connection> c) {
    std::lock_guard lock(mu);
    if (idle.count(port) < kIdlePerPort) idle.emplace(port, std::move(c));
  }
};

Forwarder::Forwarder() : impl_(std::make_unique<Impl>()) {}
Forwarder::~Forwarder() = default;

Result<Forwarded> Forwarder::Send(const Request& request, std::uint16_t port) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const auto failure = [&](std::string_view step, const error_code& ec) {
    return Fail(request.method + " \"http://" + host + request.target + "\": " + std::string(step) + ": " +
                ec.message());
  };

  bhttp::request<bhttp::string_body> out;
  out.method_string(request.method);
  out.target(request.target);
  out.version(11);
  for (const auto& [name, value] : request.headers) {
    // The body is complete already: nothing to negotiate with Expect.
    if (EqualFold(name, "Host") || EqualFold(name, "Content-Length") || EqualFold(name, "Transfer-Encoding") ||
        EqualFold(name, "Expect")) {
      continue;
    }
    out.insert(name, value);
  }
  out.set(bhttp::field::host, host);
  out.body() = request.body;
  out.prepare_payload();

  // A kept connection may have been closed by the peer just now (the
  // elevated instance ended and another took its place): when it fails
  // before any byte of an answer came, the request goes once more on a
  // new connection.
  for (;;) {
    std::unique_ptr<Impl::Connection> c = impl_->Reuse(port);
    const bool reused = c != nullptr;
    error_code ec;
    if (!reused) {
      c = std::make_unique<Impl::Connection>(impl_->io);
      c->socket.connect({asio::ip::address_v4::loopback(), port}, ec);
      if (ec) return failure("dial tcp " + host, ec);
      c->socket.set_option(tcp::no_delay(true), ec);
    }
    bhttp::request_serializer<bhttp::string_body> serializer(out);
    bhttp::write(c->socket, serializer, ec);
    if (ec && reused) continue;
    if (ec) return failure("write", ec);

    // The elevated copy's answers are held to what this server takes itself.
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(kBodyLimit);
    parser.header_limit(kHeadLimit);
    parser.skip(request.method == "HEAD");
    bhttp::read(c->socket, c->buffer, parser, ec);
    if (ec && reused && !parser.got_some()) continue;
    if (ec) return failure("read", ec);

    bhttp::response<bhttp::string_body>& answer = parser.get();
    Forwarded forwarded{static_cast<int>(answer.result_int()), {}, std::move(answer.body())};
    for (const auto& field : answer) forwarded.headers.emplace_back(View(field.name_string()), View(field.value()));
    if (answer.keep_alive() && !parser.need_eof()) impl_->Keep(port, std::move(c));
    return forwarded;
  }
}

}  // namespace tolvar::http
