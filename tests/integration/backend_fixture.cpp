#include "integration/backend_fixture.h"

#include "core/log.h"

namespace tolvar {
namespace embedded {
const FileSet& backendfiles();
}

namespace test {

Config DevConfig() {
  const Result<std::string_view> text = embedded::backendfiles().Open("config/dev.yml");
  const Result<Config> config = text ? DecodeConfig(*text) : Result<Config>(Fail(text.error()));
  EXPECT_TRUE(config.has_value()) << config.error().Text();
  return config.value_or(Config{});
}

Made BackendTest::MakeWith(const backend::Api& api, std::string_view method, std::string_view path,
                           const std::optional<nlohmann::ordered_json>& body, std::optional<std::string_view> token) {
  const log::Capture log;
  Result<Response> result = api.Make(method, path, body, token);
  return {std::move(result), log.Text()};
}

}  // namespace test
}  // namespace tolvar
