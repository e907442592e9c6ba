// The stand-in backend's one Beast translation unit: the transport in front
// of State. Answers with a body in memory go through Beast's serializer;
// streams and answers with transfer knobs are written by hand, piece by
// piece, so that a large file is never whole in memory and a test can have
// its framing, cut and pace.
#include <utility>  // before Asio: Boost 1.74 needs std::exchange declared (C++20)

#include "devbackend/server.h"

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <span>
#include <thread>
#include <vector>

#include "core/text.h"
#include "platform/net.h"

namespace devbackend {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The most a stream's piece holds: large enough that a loopback download is
// not held back by the number of writes.
constexpr std::size_t kPiece = 256 * 1024;

// One TCP connection: reads requests one after another and answers each as
// the state says.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(State& state, tcp::socket socket, int id)
      : state_(state), socket_(std::move(socket)), timer_(socket_.get_executor()), id_(id) {}

  void Read() {
    parser_.emplace();
    parser_->body_limit(64 * 1024 * 1024);
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->OnRequest(self->parser_->release());
    });
  }

 private:
  void OnRequest(http::request<http::string_body> message) {
    Request request{.connection = id_,
                    .method = std::string(message.method_string()),
                    .target = std::string(message.target()),
                    .body = std::move(message.body())};
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    keepAlive_ = message.keep_alive();
    answer_ = state_.Handle(request);
    if (answer_.hold) return Hold();
    if (answer_.delay.count() <= 0) return Send();
    timer_.expires_after(answer_.delay);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Send();
    });
  }

  // Reads on without answering, until the client closes the connection.
  void Hold() {
    auto scratch = std::make_shared<std::array<char, 512>>();
    socket_.async_read_some(asio::buffer(*scratch),
                            [self = shared_from_this(), scratch](beast::error_code ec, std::size_t) {
                              if (ec) return self->Close();
                              self->Hold();
                            });
  }

  void Send() {
    if (answer_.drop == Drop::kBefore) return Close();
    if (answer_.stream || answer_.transfer != Transfer{}) return SendStream();
    response_ = {};
    response_.version(11);
    response_.result(static_cast<unsigned>(answer_.status));
    for (const auto& [name, value] : answer_.headers) response_.insert(name, value);
    if (!answer_.body.empty() && response_.find(http::field::content_type) == response_.end()) {
      response_.set(http::field::content_type, "application/json");
    }
    response_.keep_alive(keepAlive_);
    response_.body() = answer_.body;
    response_.prepare_payload();
    if (answer_.drop == Drop::kMidway) {
      if (answer_.body.size() < 2) response_.content_length(answer_.body.size() + 2);
      response_.body().resize(answer_.body.size() / 2);  // the head still promises all of it
    }
    http::async_write(socket_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || !self->keepAlive_ || self->answer_.drop == Drop::kMidway) return self->Close();
      self->Read();
    });
  }

  // The head by hand, then the body a piece at a time (WriteBody).
  void SendStream() {
    if (!answer_.stream) {
      auto body = std::make_shared<const std::string>(std::move(answer_.body));
      answer_.stream = Stream{.size = body->size(), .read = [body](std::uint64_t offset, std::span<char> out) {
                                std::copy_n(body->data() + offset, out.size(), out.data());
                              }};
      if (!body->empty() && !HasHeader("Content-Type"))
        answer_.headers.emplace_back("Content-Type", "application/json");
    }
    const Transfer& transfer = answer_.transfer;
    const std::uint64_t size = answer_.stream->size;
    end_ = size;
    if (transfer.cut) end_ = std::min(end_, *transfer.cut);
    if (answer_.drop == Drop::kMidway) end_ = std::min(end_, size / 2);
    stall_ = transfer.stall && *transfer.stall < end_;
    if (stall_) end_ = *transfer.stall;
    close_ =
        !keepAlive_ || transfer.framing == Framing::kClose || transfer.cut || end_ < size || transfer.overstate > 0;

    const auto status = static_cast<unsigned>(answer_.status);
    const auto reason = http::obsolete_reason(http::int_to_status(status));
    head_ = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason.data(), reason.size()) + "\r\n";
    for (const auto& [name, value] : answer_.headers) head_ += name + ": " + value + "\r\n";
    if (transfer.framing == Framing::kLength) {
      head_ += "Content-Length: " + std::to_string(size + transfer.overstate) + "\r\n";
    } else if (transfer.framing == Framing::kChunked) {
      head_ += "Transfer-Encoding: chunked\r\n";
    }
    if (close_) head_ += "Connection: close\r\n";
    head_ += "\r\n";

    sent_ = 0;
    started_ = std::chrono::steady_clock::now();
    asio::async_write(socket_, asio::buffer(head_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->WriteBody();
    });
  }

  // Paced, a piece waits until the bytes before it and itself are due, so
  // that the body never runs ahead of the rate.
  void WriteBody() {
    const Transfer& transfer = answer_.transfer;
    if (sent_ == end_) return EndBody();
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, end_ - sent_));
    if (transfer.rate == 0) return WritePiece(n);
    // Ten pieces a second, so that the rate holds over short spans too.
    n = static_cast<std::size_t>(std::clamp<std::uint64_t>(transfer.rate / 10, 1, n));
    timer_.expires_at(started_ + std::chrono::nanoseconds((sent_ + n) * 1'000'000'000 / transfer.rate));
    timer_.async_wait([self = shared_from_this(), n](beast::error_code ec) {
      if (!ec) self->WritePiece(n);
    });
  }

  void WritePiece(std::size_t n) {
    const bool chunked = answer_.transfer.framing == Framing::kChunked;
    const std::string chunk = chunked ? Hex(n) + "\r\n" : "";
    piece_.resize(chunk.size() + n + (chunked ? 2 : 0));
    std::ranges::copy(chunk, piece_.begin());
    answer_.stream->read(sent_, std::span(piece_).subspan(chunk.size(), n));
    if (chunked) std::ranges::copy(std::string_view("\r\n"), piece_.end() - 2);
    asio::async_write(socket_, asio::buffer(piece_), [self = shared_from_this(), n](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->sent_ += n;
      self->WriteBody();
    });
  }

  void EndBody() {
    if (stall_) return Hold();
    const auto next = [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || self->close_) return self->Close();
      self->Read();
    };
    if (answer_.transfer.framing == Framing::kChunked && end_ == answer_.stream->size) {
      static constexpr std::string_view kLast = "0\r\n\r\n";
      return asio::async_write(socket_, asio::buffer(kLast.data(), kLast.size()), next);
    }
    next({}, 0);
  }

  bool HasHeader(std::string_view name) const {
    return std::ranges::any_of(answer_.headers, [&](const auto& h) { return tolvar::EqualFold(h.first, name); });
  }

  static std::string Hex(std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    do {
      out.insert(out.begin(), kDigits[n % 16]);
      n /= 16;
    } while (n > 0);
    return out;
  }

  void Close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  State& state_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  const int id_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keepAlive_ = true;
  Answer answer_;
  http::response<http::string_body> response_;
  // A stream's transfer.
  std::string head_;
  std::vector<char> piece_;
  std::uint64_t sent_ = 0;  // bytes of the body
  std::uint64_t end_ = 0;   // where the body stops: its size, or where it is cut
  bool close_ = false;      // after the body
  bool stall_ = false;      // hold the connection at end_
  std::chrono::steady_clock::time_point started_;
};

}  // namespace

struct Server::Impl {
  Impl(const tolvar::Config& config, Options options) : state(config, std::move(options)) {}

  void Accept();

  State state;
  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::thread thread;
  std::uint16_t port = 0;
  int connections = 0;  // accepted so far; only the I/O thread counts them
};

void Server::Impl::Accept() {
  acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) std::make_shared<Connection>(state, std::move(socket), ++connections)->Read();
    Accept();
  });
}

Server::Server(const tolvar::Config& config, Options options)
    : impl_(std::make_unique<Impl>(config, std::move(options))) {}

Server::~Server() { Stop(); }

tolvar::Result<void> Server::Start(std::uint16_t port) {
  if (tolvar::Result<void> key = impl_->state.Key(); !key) return key;

  impl_->io = std::make_unique<asio::io_context>(1);
  impl_->acceptor = std::make_unique<tcp::acceptor>(*impl_->io);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  // Why the acceptor cannot listen; empty when it listens.
  const auto listen = [&](tcp::acceptor& acceptor) -> std::string {
    beast::error_code ec;
    if (acceptor.open(endpoint.protocol(), ec); ec) return ec.message();
    const tolvar::Result<> prepared =
        tolvar::platform::PrepareListener(static_cast<tolvar::platform::NativeSocket>(acceptor.native_handle()));
    if (!prepared) return prepared.error().Text();
    if (acceptor.bind(endpoint, ec); ec) return ec.message();
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return ec.message();
    return {};
  };
  if (const std::string failure = listen(*impl_->acceptor); !failure.empty()) {
    impl_->acceptor.reset();
    impl_->io.reset();
    return tolvar::Fail("devbackend: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + failure);
  }
  impl_->port = impl_->acceptor->local_endpoint().port();
  impl_->Accept();
  impl_->thread = std::thread([io = impl_->io.get()] { io->run(); });
  return {};
}

void Server::Stop() {
  if (!impl_->io) return;
  impl_->io->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  // Dropping the pending handlers closes every connection.
  impl_->acceptor.reset();
  impl_->io.reset();
}

std::uint16_t Server::Port() const { return impl_->port; }

std::string Server::Url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<std::string> Server::EndSessions(State::End how, std::optional<std::string_view> session) {
  return impl_->state.EndSessions(how, session);
}

void Server::Script(std::string_view method, std::string_view path, Answer answer, int times) {
  impl_->state.Script(method, path, std::move(answer), times);
}

void Server::SetUpdate(const UpdateSettings& settings) { impl_->state.SetUpdate(settings); }

std::vector<Request> Server::Requests() const { return impl_->state.Requests(); }

void Server::Reset() { impl_->state.Reset(); }

const std::vector<Account>& Server::Accounts() { return State::Accounts(); }

std::optional<std::uint16_t> PortOf(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find('/'));
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || authority.find(']', colon) != std::string_view::npos) return 80;
  const std::string_view digits = authority.substr(colon + 1);
  unsigned port = 0;
  if (digits.empty() || digits.size() > 5 ||
      !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  for (const char c : digits) port = port * 10 + static_cast<unsigned>(c - '0');
  if (port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

}  // namespace devbackend
