#include <utility>  // before Asio: Boost 1.74 needs std::exchange declared (C++20)

#include "devbackend/interrupts.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>

namespace devbackend {

struct Interrupts::Impl {
  boost::asio::io_context io{1};
  boost::asio::signal_set signals{io, SIGINT, SIGTERM};
};

Interrupts::Interrupts() : impl_(std::make_unique<Impl>()) {}
Interrupts::~Interrupts() = default;

void Interrupts::Wait() {
  impl_->signals.async_wait([](const boost::system::error_code&, int) {});
  impl_->io.run();
}

}  // namespace devbackend
