// A stand-in backend on an ephemeral port, and backend clients aimed at it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "backend/api.h"
#include "core/config.h"
#include "devbackend/server.h"
#include "support/built.h"
#include "support/config.h"
#include "support/files.h"

namespace tolvar::test {

// A backend client with settings and limits of its own.
struct Client {
  explicit Client(std::string host, const platform::TransferLimits& limits = {})
      : api(config, platform::NewHttpClient(limits)) {
    config.api.host = std::move(host);
  }
  Config config = DevConfig();
  backend::Api api;
};

// What one Call returned and what it logged.
struct Called {
  Result<Response> result;
  std::string log;
};

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Result<void> started = server.Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    client = std::make_unique<Client>(server.Url(), limits);
  }

  Called Call(std::string_view method, std::string_view path,
              const std::optional<nlohmann::ordered_json>& body = std::nullopt,
              std::optional<std::string_view> token = std::nullopt) {
    return CallWith(client->api, method, path, body, token);
  }
  static Called CallWith(const backend::Api& api, std::string_view method, std::string_view path,
                         const std::optional<nlohmann::ordered_json>& body = std::nullopt,
                         std::optional<std::string_view> token = std::nullopt);

  // The one request the stand-in received last.
  devbackend::Request Last() const {
    const auto requests = server.Requests();
    return requests.empty() ? devbackend::Request{} : requests.back();
  }

  // Serves the update executor built beside the tests.
  devbackend::Server server{DevConfig(), devbackend::Options{.executor = BuildTreeFile(built::UpdateExecutor())}};
  platform::TransferLimits limits;  // of `client`; a test's SetUp may shorten them first
  std::unique_ptr<Client> client;
};

}  // namespace tolvar::test
