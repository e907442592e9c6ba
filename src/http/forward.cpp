// The client side of servicePass: one request to the elevated instance on
// the loopback interface, on a connection of its own.
#include <utility>  // before Asio: Boost 1.74 needs std::exchange declared (C++20)

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <limits>

#include "http/middleware.h"

namespace tolvar::http {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

std::string_view View(beast::string_view s) { return {s.data(), s.size()}; }
}  // namespace

Result<Forwarded> Forward(const Request& request, std::uint16_t port) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const auto failure = [&](std::string_view step, const boost::system::error_code& ec) {
    return Fail(request.method + " \"http://" + host + request.target + "\": " + std::string(step) + ": " +
                ec.message());
  };

  bhttp::request<bhttp::string_body> out;
  boost::system::error_code ec;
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

  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  if (ec) return failure("dial tcp " + host, ec);
  bhttp::write(socket, out, ec);
  if (ec) return failure("write", ec);

  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.header_limit(1 << 20);
  parser.skip(request.method == "HEAD");
  bhttp::read(socket, buffer, parser, ec);
  if (ec) return failure("read", ec);

  bhttp::response<bhttp::string_body>& answer = parser.get();
  Forwarded forwarded{static_cast<int>(answer.result_int()), {}, std::move(answer.body())};
  for (const auto& field : answer) forwarded.headers.emplace_back(View(field.name_string()), View(field.value()));
  return forwarded;
}

}  // namespace tolvar::http
