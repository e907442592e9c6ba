// The stand-in backend's one Beast translation unit: the transport in front
// of State.
#include <utility>  // before Asio: Boost 1.74 needs std::exchange declared (C++20)

#include "devbackend/server.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <thread>

#include "platform/net.h"

namespace devbackend {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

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
    keep_alive_ = message.keep_alive();
    answer_ = state_.Handle(std::move(request));
    if (answer_.delay.count() <= 0) return Send();
    timer_.expires_after(answer_.delay);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Send();
    });
  }

  void Send() {
    if (answer_.drop == Drop::kBefore) return Close();
    response_ = {};
    response_.version(11);
    response_.result(static_cast<unsigned>(answer_.status));
    for (const auto& [name, value] : answer_.headers) response_.insert(name, value);
    if (!answer_.body.empty() && response_.find(http::field::content_type) == response_.end()) {
      response_.set(http::field::content_type, "application/json");
    }
    response_.keep_alive(keep_alive_);
    response_.body() = answer_.body;
    response_.prepare_payload();
    if (answer_.drop == Drop::kMidway) {
      if (answer_.body.size() < 2) response_.content_length(answer_.body.size() + 2);
      response_.body().resize(answer_.body.size() / 2);  // the head still promises all of it
    }
    http::async_write(socket_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || !self->keep_alive_ || self->answer_.drop == Drop::kMidway) return self->Close();
      self->Read();
    });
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
  bool keep_alive_ = true;
  Answer answer_;
  http::response<http::string_body> response_;
};

}  // namespace

struct Server::Impl {
  explicit Impl(const tolvar::Config& config) : state(config) {}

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

Server::Server(const tolvar::Config& config) : impl_(std::make_unique<Impl>(config)) {}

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
