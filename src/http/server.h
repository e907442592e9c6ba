// The local HTTP service on 127.0.0.1.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/error.h"

namespace tolvar::app {
struct Context;
}

namespace tolvar::http {

class Server {
 public:
  virtual ~Server() = default;
  // Serves until the process ends; an error when the address can't be
  // listened on.
  virtual Result<> Listen(std::string_view host, std::uint16_t port) = 0;
};

// A configured server with every route, not yet listening.
Result<std::unique_ptr<Server>> Init(app::Context& ctx);

}  // namespace tolvar::http
