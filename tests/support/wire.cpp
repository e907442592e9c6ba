#include <utility>  // before Asio: Boost 1.74 needs std::exchange declared (C++20)

#include "support/wire.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/text.h"

namespace tolvar::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Clients are used on the thread that made them; each thread drives its
// own I/O context, one for all its clients (an I/O context costs
// descriptors, and tests hold thousands of clients).
asio::io_context& Io() {
#ifdef _WIN32
  // Never destroyed: MinGW's teardown of thread-local objects at a thread's
  // end crashes in the context's destructor.
  thread_local asio::io_context* io = new asio::io_context;
  return *io;
#else
  thread_local asio::io_context io;
  return io;
#endif
}

// Runs the started operation until it completes or `within` passes; in the
// latter case cancels it and reports a time-out.
error_code Await(asio::io_context& io, tcp::socket& socket, error_code& result, bool& done,
                 std::chrono::milliseconds within) {
  io.restart();
  io.run_for(within);
  if (!done) {
    error_code ignored;
    socket.cancel(ignored);
    io.restart();
    io.run();
    return asio::error::timed_out;
  }
  return result;
}

std::string Text(beast::string_view s) { return std::string(s.data(), s.size()); }

}  // namespace

std::optional<std::string> HttpAnswer::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualFold(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> HttpAnswer::Headers(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (EqualFold(n, name)) out.push_back(v);
  }
  return out;
}

namespace {

// What one read of the connection got, within the time given.
std::pair<error_code, std::size_t> ReadSome(asio::io_context& io, tcp::socket& socket, asio::mutable_buffer into,
                                            std::chrono::milliseconds within) {
  error_code result;
  bool done = false;
  std::size_t got = 0;
  socket.async_read_some(into, [&](error_code ec, std::size_t n) {
    result = ec;
    got = n;
    done = true;
  });
  return {Await(io, socket, result, done, within), got};
}

}  // namespace

struct Connection::Impl {
  asio::io_context& io = Io();
  tcp::socket socket{io};
  beast::flat_buffer buffer;
  bool ok = false;
};

Connection::Connection(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  error_code ec;
  impl_->socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  impl_->ok = !ec;
}

Connection::~Connection() = default;

bool Connection::Ok() const { return impl_->ok; }

Result<> Connection::Send(std::string_view bytes) {
  error_code ec;
  asio::write(impl_->socket, asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec) return Fail("send: " + ec.message());
  return {};
}

Result<HttpAnswer> Connection::Read(bool head) {
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.skip(head);
  error_code result;
  bool done = false;
  bhttp::async_read(impl_->socket, impl_->buffer, parser, [&](error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  if (error_code ec = Await(impl_->io, impl_->socket, result, done, std::chrono::seconds(30))) {
    return Fail("read: " + ec.message());
  }
  HttpAnswer answer{static_cast<int>(parser.get().result_int()), {}, std::move(parser.get().body())};
  for (const auto& field : parser.get()) answer.headers.emplace_back(Text(field.name_string()), Text(field.value()));
  return answer;
}

bool Connection::Closed(std::chrono::milliseconds within) {
  // What the server sent but nobody asked for counts as well: drop it.
  impl_->buffer.consume(impl_->buffer.size());
  char scratch[4096];
  for (;;) {
    const auto [ec, got] = ReadSome(impl_->io, impl_->socket, asio::buffer(scratch), within);
    if (ec == asio::error::timed_out) return false;
    if (ec) return true;
    if (got == 0) return true;
  }
}

Result<std::string> Connection::ReadToEnd(std::chrono::milliseconds within) {
  std::string out(static_cast<const char*>(impl_->buffer.data().data()), impl_->buffer.size());
  impl_->buffer.consume(impl_->buffer.size());
  std::vector<char> scratch(64 * 1024);
  for (;;) {
    const auto [ec, got] = ReadSome(impl_->io, impl_->socket, asio::buffer(scratch), within);
    out.append(scratch.data(), got);
    if (ec == asio::error::eof || ec == asio::error::connection_reset) return out;
    if (ec) return Fail("read: " + ec.message() + " after " + std::to_string(out.size()) + " bytes");
  }
}

void Connection::Close() {
  error_code ec;
  impl_->socket.close(ec);
}

std::string RequestBytes(std::string_view method, std::string_view target, std::uint16_t port, const Fields& headers,
                         std::string_view body) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool host = false;
  for (const auto& [name, value] : headers) host = host || EqualFold(name, "Host");
  if (!host) out += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [name, value] : headers) {
    if (!(EqualFold(name, "Host") && value.empty())) out += name + ": " + value + "\r\n";
  }
  if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + std::string(body);
}

Result<HttpAnswer> Exchange(std::uint16_t port, std::string_view bytes, bool head) {
  Connection connection(port);
  if (!connection.Ok()) return Fail("connect to port " + std::to_string(port) + " failed");
  if (Result<> sent = connection.Send(bytes); !sent) return Fail(sent.error());
  return connection.Read(head);
}

struct WsClient::Impl {
  asio::io_context& io = Io();
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
  int pongs = 0;
};

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}
WsClient::~WsClient() = default;
WsClient::WsClient(WsClient&&) noexcept = default;

Result<WsClient> WsClient::Connect(std::uint16_t port, std::string_view target, const Fields& headers) {
  WsClient client;
  Impl& impl = *client.impl_;
  error_code ec;
  impl.ws.next_layer().connect({asio::ip::address_v4::loopback(), port}, ec);
  if (ec) return Fail("connect: " + ec.message());
  impl.ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  impl.ws.control_callback([&impl](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) ++impl.pongs;
  });
  impl.ws.handshake("127.0.0.1:" + std::to_string(port), std::string(target), ec);
  if (ec) return Fail("handshake: " + ec.message());
  return client;
}

Result<> WsClient::Send(std::string_view text) {
  error_code ec;
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(text.data(), text.size()), ec);
  if (ec) return Fail("write: " + ec.message());
  return {};
}

Result<> WsClient::SendHead(std::uint64_t length) {
  // FIN and text; masked, with a 64-bit length; a mask key of zeros.
  std::string head{'\x81', '\xff'};
  for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>((length >> shift) & 0xff);
  head.append(4, '\0');
  error_code ec;
  asio::write(impl_->ws.next_layer(), asio::buffer(head), ec);
  if (ec) return Fail("write: " + ec.message());
  return {};
}

Result<> WsClient::Ping() {
  error_code ec;
  impl_->ws.ping({}, ec);
  if (ec) return Fail("ping: " + ec.message());
  return {};
}

Result<std::string> WsClient::Read(std::chrono::milliseconds within) {
  error_code result;
  bool done = false;
  impl_->ws.async_read(impl_->buffer, [&](error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  if (error_code ec = Await(impl_->io, impl_->ws.next_layer(), result, done, within)) return Fail(ec.message());
  std::string text = beast::buffers_to_string(impl_->buffer.data());
  impl_->buffer.consume(impl_->buffer.size());
  return text;
}

int WsClient::Pongs() const { return impl_->pongs; }

Result<int> WsClient::Close() {
  error_code ec;
  impl_->ws.close(websocket::close_code::normal, ec);
  if (ec) return Fail("close: " + ec.message());
  // The server's close frame has been read by now.
  return static_cast<int>(impl_->ws.reason().code);
}

int WsClient::CloseCode() const { return static_cast<int>(impl_->ws.reason().code); }

void WsClient::Drop() {
  error_code ec;
  impl_->ws.next_layer().close(ec);
}

}  // namespace tolvar::test
