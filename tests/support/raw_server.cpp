#include <utility>  // before Asio: Boost 1.74 needs std::exchange declared (C++20)

#include "support/raw_server.h"

#include <boost/asio.hpp>
#include <mutex>
#include <thread>

namespace tolvar::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct RawServer::Impl {
  explicit Impl(std::vector<std::string> a) : answers(std::move(a)) {}

  // One connection at a time: read the head, write the answer, close.
  void Accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto s = std::make_shared<tcp::socket>(std::move(socket));
      auto head = std::make_shared<std::string>();
      asio::async_read_until(*s, asio::dynamic_buffer(*head), "\r\n\r\n",
                             [this, s, head](boost::system::error_code failed, std::size_t n) {
                               if (failed) return Accept();
                               std::string_view answer;
                               {
                                 const std::lock_guard lock(mu);
                                 requests.push_back(head->substr(0, n));
                                 answer = answers[std::min(requests.size(), answers.size()) - 1];
                               }
                               asio::async_write(*s, asio::buffer(answer),
                                                 [this, s](boost::system::error_code, std::size_t) {
                                                   boost::system::error_code ignored;
                                                   s->shutdown(tcp::socket::shutdown_both, ignored);
                                                   s->close(ignored);
                                                   Accept();
                                                 });
                             });
    });
  }

  const std::vector<std::string> answers;
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  const std::uint16_t port = acceptor.local_endpoint().port();
  std::thread thread;
  mutable std::mutex mu;
  std::vector<std::string> requests;
};

RawServer::RawServer(std::vector<std::string> answers) : impl_(std::make_unique<Impl>(std::move(answers))) {
  impl_->Accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

RawServer::~RawServer() {
  impl_->io.stop();
  impl_->thread.join();
}

std::string RawServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

std::vector<std::string> RawServer::Requests() const {
  const std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

}  // namespace tolvar::test
